// The controller library as its clients meet it: through libTAVAPI.so, with virtual consoles on a
// bus folder of the test's own, client processes of their own, and a wireless pad behind a
// virtual radio dongle.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "DeviceClientSupport.h"
#include "TempFolder.h"
#include "platform/devices/VirtualDeviceBus.h"
#include "platform/ipc/NamedMutex.h"
#include "platform/ipc/Registry.h"
#include "platform/ipc/SharedMemory.h"
#include "platform/ipc/WindowMessages.h"
#include "rivdongle/SharedTable.h"
#include "tavapi/SharedTable.h"
#include "tavapi/TAVAPI.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kClientMessage = 2261;
constexpr auto kGenerous = 20s;
const platform::ClassGuid kConsoleOne = *platform::ClassGuid::Parse("EAE02A9A-57C2-4A9F-A2AB-06C012014605");
const platform::ClassGuid kDongleClass = *platform::ClassGuid::Parse("32EABD09-0F8A-4649-84BC-59D7EA0C1157");

std::string InNamespace(const char* name)
{
    return std::string(name) + "@" + std::getenv("MIXORA_SHARED_NAMESPACE");
}

// The shared table and its lock as another process of the library sees them, opened by name.
class TableOutside {
public:
    TableOutside()
    {
        mutex_ = std::move(platform::NamedMutex::Open(InNamespace(tavapi::kSharedMutexName)).mutex);
        block_ = std::move(
            platform::SharedMemory::Open(InNamespace(tavapi::kSharedTableName), tavapi::kSharedTableSize).block);
    }
    [[nodiscard]] bool IsOpen() const { return mutex_ && block_; }
    platform::NamedMutex& Mutex() { return *mutex_; }
    tavapi::SharedTable& Table() { return *static_cast<tavapi::SharedTable*>(block_->Data()); }

private:
    std::optional<platform::NamedMutex> mutex_;
    std::optional<platform::SharedMemory> block_;
};

// Each test process gets its own bus and shared table.
class TavInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("MIXORA_DEVICE_BUS_DIR", (temp_ / "bus").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (temp_ / "config").c_str(), 1);
        ::setenv("MIXORA_SHARED_NAMESPACE", ("tav-" + std::to_string(::getpid())).c_str(), 1);
        ASSERT_EQ(platform::PrepareVirtualBusFolder(temp_ / "bus"), "");
    }
    // The next test of this process starts from a new table.
    void TearDown() override
    {
        platform::SharedMemory::Remove(InNamespace(tavapi::kSharedTableName));
        platform::NamedMutex::Remove(InNamespace(tavapi::kSharedMutexName));
        platform::SharedMemory::Remove(InNamespace(rivdongle::kSharedTableName));
        platform::NamedMutex::Remove(InNamespace(rivdongle::kSharedMutexName));
    }
    std::unique_ptr<platform::VirtualDevice> Plug(const platform::ClassGuid& guid, uint16_t product, uint32_t serial)
    {
        auto plugged = platform::VirtualDevice::Plug(temp_ / "bus", {guid, 0xB7E4, product, serial});
        EXPECT_TRUE(plugged.device) << plugged.message;
        return std::move(plugged.device);
    }

    TempFolder temp_;
};

} // namespace

TEST_F(TavInterfaceTest, CreateInterfaceChecksItsArgumentsAndRegistrations)
{
    ClientWindow client(kClientMessage), driver(kClientMessage);
    const uint32_t window = client.Handle();
    EXPECT_EQ(CTAVInterface::CreateInterface(window, kClientMessage, 511, 0), nullptr);
    EXPECT_EQ(CTAVInterface::CreateInterface(window, kClientMessage, TAV_INTERFACE_VERSION + 1, 0), nullptr);
    EXPECT_EQ(CTAVInterface::CreateInterface(0, kClientMessage, TAV_INTERFACE_VERSION, 0), nullptr);
    EXPECT_EQ(CTAVInterface::CreateInterface(window, kClientMessage, TAV_INTERFACE_VERSION, 1), nullptr);
    EXPECT_EQ(cdecl_GetDeviceCount(nullptr), 0);
    EXPECT_EQ(cdecl_Open(nullptr, 0, nullptr), TAV_E_INVALIDARG);

    CTAVInterface* tav = CTAVInterface::CreateInterface(window, kClientMessage, 512, 0);
    ASSERT_NE(tav, nullptr);
    EXPECT_EQ(CTAVInterface::CreateInterface(window, kClientMessage + 1, 512, 0), nullptr)
        << "one client window, message and version per process";
    EXPECT_EQ(CTAVInterface::CreateInterface(driver.Handle(), 7, 512, TAV_FLAG_SECOND_WINDOW), tav);
    EXPECT_EQ(cdecl_GetDeviceCount(tav), 0) << "an ordinary client does not see the software device";
    EXPECT_EQ(tav->GetDeviceIndex(1), -1);
    DJDEVINFO info{};
    info.cbSize = sizeof info;
    EXPECT_EQ(tav->GetDeviceInfo(0, &info), TAV_E_HANDLE);
    EXPECT_EQ(tav->GetDeviceInfo(9, &info), TAV_E_INVALIDARG);
    uint16_t handle = 0;
    EXPECT_EQ(tav->Open(0, &handle), TAV_E_HANDLE);
    EXPECT_EQ(tav->Close(10), TAV_E_INVALIDARG);

    // Hidden mode: the software device shows, in the first slot.
    EXPECT_EQ(CTAVInterface::CreateInterface(0, 0, TAV_HIDDEN_MODE_VERSION, TAV_HIDDEN_MODE_FLAGS), nullptr);
    EXPECT_EQ(tav->GetDeviceCount(), 1);
    ASSERT_EQ(tav->GetDeviceInfo(0, &info), TAV_S_OK);
    EXPECT_STREQ(info.szModelName, "Brevik DJ Software API");
    EXPECT_EQ(tav->GetDeviceIndex(1), 0);

    EXPECT_EQ(CTAVInterface::Release(), tav) << "the second window's reference is left";
    EXPECT_EQ(cdecl_Release(tav), nullptr);
    EXPECT_EQ(CTAVInterface::Release(), nullptr);
    EXPECT_EQ(CTAVInterface::CreateInterface(window, kClientMessage, 513, 0), tav)
        << "a new state takes a new registration";
    EXPECT_EQ(tav->GetDeviceCount(), 1) << "hidden mode stays with the process";
    const auto built = client.Await(TAV_MSG_STATE);
    ASSERT_TRUE(built) << "a hidden-mode client hears of the state being built";
    EXPECT_EQ(built->lParam, 1u | 1u << 16) << "the attach counter: one process";
    EXPECT_EQ(CTAVInterface::Release(), nullptr);
}

// A console plugged while the library runs is taken in after its delay; a second one of its model
// is named "(2)"; openings count per client; a console unplugged and plugged again leaves and comes
// back in its own slot.
TEST_F(TavInterfaceTest, ConsolesArriveAfterTheirDelayAndComeBackToTheirSlot)
{
    ClientWindow client(kClientMessage);
    CTAVInterface* tav = CTAVInterface::CreateInterface(client.Handle(), kClientMessage, TAV_INTERFACE_VERSION, 0);
    ASSERT_NE(tav, nullptr);
    const auto plugged = Clock::now();
    auto first = Plug(kConsoleOne, 0xC101, 1);
    const auto arrived = client.Await(TAV_MSG_DEVICE_ARRIVED);
    ASSERT_TRUE(arrived);
    EXPECT_GE(Clock::now() - plugged, 250ms) << "the driver's start is waited for";
    EXPECT_EQ(arrived->lParam, 1u) << "the slot after the software device's";
    auto second = Plug(kConsoleOne, 0xC101, 2);
    ASSERT_TRUE(client.Await(TAV_MSG_DEVICE_ARRIVED));
    EXPECT_EQ(tav->GetDeviceCount(), 2);

    DJDEVINFO info;
    std::memset(&info, 0xAB, sizeof info);
    info.cbSize = 531;
    EXPECT_EQ(tav->GetDeviceInfo(1, &info), TAV_E_INVALIDARG);
    EXPECT_EQ(static_cast<unsigned char>(info.szDisplayName[0]), 0xABu) << "nothing written";
    info.cbSize = sizeof info;
    ASSERT_EQ(tav->GetDeviceInfo(1, &info), TAV_S_OK);
    EXPECT_STREQ(info.szDisplayName, "Brevik Console One (2)");
    EXPECT_EQ(info.dwDecks, 2u);

    uint16_t handle = 0, again = 0;
    ASSERT_EQ(tav->Open(0, &handle), TAV_S_OK);
    ASSERT_EQ(tav->Open(0, &again), TAV_S_OK);
    EXPECT_EQ(handle, 2);
    EXPECT_EQ(again, handle);
    EXPECT_EQ(tav->GetDeviceIndex(handle), 0);
    EXPECT_EQ(tav->Close(handle), TAV_S_OK);
    EXPECT_EQ(tav->Close(handle), TAV_S_OK);
    EXPECT_EQ(tav->Close(handle), TAV_E_FAIL) << "no opening left";

    ASSERT_TRUE(first->Unplug());
    const auto left = client.Await(TAV_MSG_DEVICE_LEFT);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->lParam, 2u) << "the device handle";
    EXPECT_EQ(tav->GetDeviceIndex(2), -1) << "an empty slot names no device";
    EXPECT_EQ(tav->GetDeviceIndex(3), 0);
    first = Plug(kConsoleOne, 0xC101, 1);
    const auto back = client.Await(TAV_MSG_DEVICE_ARRIVED);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->lParam, 1u);
    EXPECT_EQ(tav->GetDeviceCount(), 2);
    EXPECT_EQ(CTAVInterface::Release(), nullptr);
}

namespace {

// A client process: registers, waits for a console, opens it, waits until the library has read
// the console (deck B's high EQ knob at 7), then follows the test's steps: 'o' opens it again,
// 'k' waits for deck A's high EQ knob to be told at 200 (once), 's' lights LED 537 of deck B,
// 't' waits to be told so, 'l' takes the table's lock and keeps it (until killed), 'q' ends.
// Reports each result as one byte.
[[noreturn]] void RunClient(StepPipe& toParent, StepPipe& toChild)
{
    toParent.KeepWriteEnd();
    toChild.KeepReadEnd();
    ClientWindow client(kClientMessage);
    CTAVInterface* tav = CTAVInterface::CreateInterface(client.Handle(), kClientMessage, TAV_INTERFACE_VERSION, 0);
    if (!tav)
        ::_exit(3);
    toParent.Send('r');
    if (!client.Await(TAV_MSG_DEVICE_ARRIVED))
        ::_exit(4);
    uint16_t handle = 0;
    if (tav->Open(0, &handle) != TAV_S_OK)
        ::_exit(5);
    const auto valueOf = [&](uint16_t id, uint16_t sub) {
        int32_t value[2] = {-1, -1};
        uint32_t length = sizeof value;
        return tav->GetPropertyValue(handle, id, sub, value, &length) == TAV_S_OK ? value[0] : -1;
    };
    for (const auto deadline = Clock::now() + kGenerous; valueOf(512, 1) != 7 && Clock::now() < deadline;)
        client.Await(0xFFFF, 5ms);
    toParent.Send(static_cast<char>('0' + handle));
    for (char step = toChild.Receive(); step != 0 && step != 'q'; step = toChild.Receive()) {
        if (step == 'o') {
            toParent.Send(tav->Open(0, &handle) == TAV_S_OK ? static_cast<char>('0' + handle) : 'f');
        } else if (step == 'k') {
            const auto moved = client.Await(512);
            const bool once = moved && moved->lParam >> 16 == 200 && !client.Await(512, 100ms);
            toParent.Send(once ? 'K' : 'f');
        } else if (step == 's') {
            const int32_t on = 1;
            toParent.Send(tav->SetPropertyValue(handle, 537, 1, &on, sizeof on) == TAV_S_OK ? 'S' : 'f');
        } else if (step == 't') {
            const auto lit = client.Await(537u | 1u << 16);
            toParent.Send(lit && lit->lParam >> 16 == 1 ? 'T' : 'f');
        } else if (step == 'l') {
            TableOutside table;
            const bool locked = table.IsOpen() && table.Mutex().Lock(5000) == platform::MutexLockResult::Acquired;
            toParent.Send(locked ? 'L' : 'f');
            for (;;)
                ::pause();
        }
    }
    CTAVInterface::Release();
    ::_exit(0);
}

pid_t SpawnSimulator(const std::vector<std::string>& args, const std::string& output = "/dev/null")
{
    std::vector<char*> argv{const_cast<char*>(MIXORA_DEVSIM_TOOL)};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (::posix_spawn(&pid, MIXORA_DEVSIM_TOOL, &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs the device simulator and waits for it; its exit status.
int RunSimulator(const std::vector<std::string>& args)
{
    const pid_t pid = SpawnSimulator(args);
    int status = -1;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Two client processes and the device simulator: both hear of the console and get the same
// handle, both are told a knob the simulator moved, once, and an LED one of them lit (one LED
// report goes out); one dies holding the table's lock, the other carries on and the dead one is
// forgotten.
TEST_F(TavInterfaceTest, ProcessesShareTheConsoleAndOutliveOneThatDiedHoldingTheLock)
{
    // The clients are forked before this process starts any thread.
    StepPipe fromFirst, toFirst, fromSecond, toSecond;
    const pid_t first = ::fork();
    if (first == 0)
        RunClient(fromFirst, toFirst);
    fromFirst.KeepReadEnd();
    toFirst.KeepWriteEnd();
    ASSERT_EQ(fromFirst.Receive(), 'r');
    const pid_t second = ::fork();
    if (second == 0)
        RunClient(fromSecond, toSecond);
    fromSecond.KeepReadEnd();
    toSecond.KeepWriteEnd();
    ASSERT_EQ(fromSecond.Receive(), 'r');

    ASSERT_EQ(RunSimulator({"plug", "console-one"}), 0);
    const auto plugged = platform::ListVirtualDevices(temp_ / "bus");
    ASSERT_EQ(plugged.size(), 1u);
    const std::string path = plugged[0].path;
    ASSERT_EQ(RunSimulator({"control", path, "512/1", "7"}), 0);
    EXPECT_EQ(fromFirst.Receive(), '2') << "the console's handle";
    EXPECT_EQ(fromSecond.Receive(), '2');

    ASSERT_EQ(RunSimulator({"control", path, "512/0", "200"}), 0);
    toFirst.Send('k');
    toSecond.Send('k');
    EXPECT_EQ(fromFirst.Receive(), 'K') << "told once";
    EXPECT_EQ(fromSecond.Receive(), 'K');
    auto console = platform::VirtualDevice::Attach(temp_ / "bus", path);
    ASSERT_TRUE(console.device);
    const uint64_t before = console.device->OutputReports(0).total;
    toFirst.Send('s');
    EXPECT_EQ(fromFirst.Receive(), 'S');
    toFirst.Send('t');
    toSecond.Send('t');
    EXPECT_EQ(fromFirst.Receive(), 'T');
    EXPECT_EQ(fromSecond.Receive(), 'T') << "the other client is told too";
    EXPECT_EQ(console.device->OutputReports(0).total, before + 1) << "one LED report";
    int status = 0;

    toFirst.Send('l');
    ASSERT_EQ(fromFirst.Receive(), 'L');
    ::kill(first, SIGKILL);
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    toSecond.Send('o');
    EXPECT_EQ(fromSecond.Receive(), '2') << "the lock its dead holder left is taken";
    {
        TableOutside table;
        ASSERT_TRUE(table.IsOpen());
        const platform::NamedMutexLock lock(table.Mutex(), 5000);
        ASSERT_TRUE(lock.Owns());
        const tavapi::SharedTable& shared = table.Table();
        ASSERT_EQ(shared.slots[1].openingCount, 1) << "only the living client's opening";
        EXPECT_EQ(platform::WindowProcess(shared.slots[1].openings[0].window), second);
        EXPECT_EQ(shared.slots[1].openings[0].openings, 2u);
        int records = 0;
        for (const tavapi::ClientRecord& record : shared.clients)
            if (record.window != 0) {
                ++records;
                EXPECT_EQ(platform::WindowProcess(record.window), second);
            }
        EXPECT_EQ(records, 1);
    }
    toSecond.Send('q');
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Another process holding the table: a call gives up after 5 s with the abort code.
TEST_F(TavInterfaceTest, ATableLockedElsewhereGivesTheAbortCode)
{
    StepPipe toHolder, fromHolder;
    const pid_t holder = ::fork();
    if (holder == 0) {
        toHolder.KeepReadEnd();
        fromHolder.KeepWriteEnd();
        if (toHolder.Receive() != 'g')
            ::_exit(1);
        TableOutside table;
        if (!table.IsOpen() || table.Mutex().Lock(5000) != platform::MutexLockResult::Acquired)
            ::_exit(2);
        fromHolder.Send('L');
        toHolder.Receive(); // until the test is done
        table.Mutex().Unlock();
        ::_exit(0);
    }
    toHolder.KeepWriteEnd();
    fromHolder.KeepReadEnd();
    ClientWindow client(kClientMessage);
    CTAVInterface* tav = CTAVInterface::CreateInterface(client.Handle(), kClientMessage, TAV_INTERFACE_VERSION, 0);
    ASSERT_NE(tav, nullptr);
    toHolder.Send('g');
    ASSERT_EQ(fromHolder.Receive(), 'L');
    DJDEVINFO info{};
    info.cbSize = sizeof info;
    EXPECT_EQ(tav->GetDeviceInfo(0, &info), TAV_E_ABORT);
    toHolder.Send('d');
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(tav->GetDeviceInfo(0, &info), TAV_E_HANDLE) << "the table is had again";
    EXPECT_EQ(CTAVInterface::Release(), nullptr);
}

namespace {

// The radio side of a virtual dongle: its packets as the dongle's input reports.
void SendRadio(platform::VirtualDevice& dongle, const std::vector<uint8_t>& packet)
{
    std::vector<uint8_t> report(64, 0);
    report[0] = static_cast<uint8_t>(packet.size());
    std::copy(packet.begin(), packet.end(), report.begin() + 1);
    ASSERT_TRUE(dongle.SetInputReport(report.data(), report.size()));
}

// The next address reply (frame type 23) written to the dongle since `seen`, within a while.
std::optional<std::vector<uint8_t>> AwaitAddressReply(platform::VirtualDevice& dongle, uint64_t& seen)
{
    const auto deadline = Clock::now() + 250ms;
    while (Clock::now() < deadline) {
        const platform::VirtualOutputLog log = dongle.OutputReports(seen);
        seen = log.total;
        for (const auto& report : log.reports)
            if (report.size() > 2 && report[1] == 23)
                return std::vector<uint8_t>(report.begin() + 1, report.end());
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

} // namespace

// A mobile pad joins a dongle: it takes a slot and is opened (its radio link with it); when its
// dongle goes, its slot is freed and the client told.
TEST_F(TavInterfaceTest, AMobilePadTakesASlotAndItsDepartureFreesIt)
{
    auto dongle = Plug(kDongleClass, 0xD100, 9);
    ClientWindow client(kClientMessage);
    CTAVInterface* tav = CTAVInterface::CreateInterface(client.Handle(), kClientMessage, TAV_INTERFACE_VERSION, 0);
    ASSERT_NE(tav, nullptr);
    // The pad asks for an address until the dongle's library answers, then reports itself.
    uint64_t seen = 0;
    std::optional<std::vector<uint8_t>> reply;
    for (const auto deadline = Clock::now() + kGenerous; !reply && Clock::now() < deadline;) {
        SendRadio(*dongle, {0xC0});
        reply = AwaitAddressReply(*dongle, seen);
    }
    ASSERT_TRUE(reply);
    SendRadio(*dongle, {0xD8, (*reply)[1], 2});
    const auto arrived = client.Await(TAV_MSG_DEVICE_ARRIVED);
    ASSERT_TRUE(arrived);
    ASSERT_EQ(tav->GetDeviceCount(), 1);
    DJDEVINFO info{};
    info.cbSize = sizeof info;
    ASSERT_EQ(tav->GetDeviceInfo(0, &info), TAV_S_OK);
    EXPECT_STREQ(info.szModelName, "Brevik Mobile Pad");
    EXPECT_EQ(info.dwDeviceKind, TAV_KIND_WIRELESS_PAD);
    uint16_t handle = 0;
    ASSERT_EQ(tav->Open(0, &handle), TAV_S_OK);
    EXPECT_EQ(handle, arrived->lParam + 1);
    {
        // The library's hidden window holds the pad's radio link, and says it is alive when the
        // radio library asks (before it would give the pad to another process).
        TableOutside table;
        ASSERT_TRUE(table.IsOpen());
        const tavapi::RadioData radio = table.Table().slots[arrived->lParam].radio;
        EXPECT_NE(radio.openHandle, 0);
        EXPECT_TRUE(platform::WindowAnswersLiveness(radio.linkOwner, 5s));
    }

    // The pad's jog wheel and a button in one packet; an LED back to the pad.
    const uint8_t cad = (*reply)[1];
    SendRadio(*dongle, {0x10, cad, 0x0E, 0x02, 0x01, 200, 0x0C, 0x02, 0x00, 1});
    const auto jog = client.Await(526u | 1u << 16);
    ASSERT_TRUE(jog);
    EXPECT_EQ(jog->lParam, 200u << 16 | handle);
    const auto button = client.Await(524);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->lParam >> 16, 1u);
    const int32_t blinking = 2;
    ASSERT_EQ(tav->SetPropertyValue(handle, 539, 0, &blinking, sizeof blinking), TAV_S_OK);
    const std::vector<uint8_t> ledFrame = {0, 12, cad, 0x1B, 0x02, 0, 2}; // report id, type, address, 539/0, 2
    bool sent = false;
    for (const auto& report : dongle->OutputReports(0).reports)
        sent = sent || report == ledFrame;
    EXPECT_TRUE(sent) << "the LED went to the pad over the radio";

    ASSERT_TRUE(dongle->Unplug());
    const auto left = client.Await(TAV_MSG_DEVICE_LEFT);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->lParam, handle);
    EXPECT_EQ(tav->GetDeviceCount(), 0) << "the pad's slot is free";
    EXPECT_EQ(CTAVInterface::Release(), nullptr);
}

// A console's controls and LEDs through the library: a knob moved in its report reaches the client
// as a change message; an LED set goes out as one LED report and is told; the same value again
// sends and tells nothing.
TEST_F(TavInterfaceTest, AConsolesKnobIsToldAndItsLedGoesOut)
{
    ClientWindow client(kClientMessage);
    CTAVInterface* tav = CTAVInterface::CreateInterface(client.Handle(), kClientMessage, TAV_INTERFACE_VERSION, 0);
    ASSERT_NE(tav, nullptr);
    auto console = Plug(kConsoleOne, 0xC101, 3);
    std::vector<uint8_t> report(20, 0);
    report[1 + 6] = 7; // deck B's high EQ knob, before the library takes the console in
    ASSERT_TRUE(console->SetInputReport(report.data(), report.size()));
    ASSERT_TRUE(client.Await(TAV_MSG_DEVICE_ARRIVED));
    uint16_t handle = 0;
    ASSERT_EQ(tav->Open(0, &handle), TAV_S_OK);
    // The library's first look at the console takes its controls in without telling them.
    const auto valueOf = [&](uint16_t id, uint16_t sub) {
        int32_t value[2] = {-1, -1};
        uint32_t length = sizeof value;
        return tav->GetPropertyValue(handle, id, sub, value, &length) == TAV_S_OK ? value[0] : -1;
    };
    for (const auto deadline = Clock::now() + kGenerous; valueOf(512, 1) != 7 && Clock::now() < deadline;)
        client.Await(0xFFFF, 5ms);
    ASSERT_EQ(valueOf(512, 1), 7);
    EXPECT_FALSE(client.Await(512u | 1u << 16, 0ms)) << "the first poll tells nothing";
    int definitions = 0;
    ASSERT_EQ(tav->EnumDeviceProperties(
                  handle, [](const DJPROPDEF*, intptr_t user) { return ++*reinterpret_cast<int*>(user), 1; },
                  reinterpret_cast<intptr_t>(&definitions)),
        TAV_S_OK);
    EXPECT_EQ(definitions, 76) << "84, less the hidden ones and the audio driver's numbers";

    report[1 + 9] = 200; // deck A's high EQ knob
    ASSERT_TRUE(console->SetInputReport(report.data(), report.size()));
    const auto moved = client.Await(512);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->lParam, 200u << 16 | handle);
    EXPECT_EQ(valueOf(512, 0), 200);

    const int32_t on = 1;
    const uint64_t before = console->OutputReports(0).total;
    ASSERT_EQ(tav->SetPropertyValue(handle, 537, 1, &on, sizeof on), TAV_S_OK);
    const auto lit = client.Await(537u | 1u << 16);
    ASSERT_TRUE(lit);
    EXPECT_EQ(lit->lParam, 1u << 16 | handle);
    const platform::VirtualOutputLog log = console->OutputReports(before);
    ASSERT_EQ(log.reports.size(), 1u) << "one LED report";
    EXPECT_EQ(log.reports[0].size(), 17u);
    EXPECT_EQ(log.reports[0][1 + 7], 1) << "537 deck B, eighth in the report";
    ASSERT_EQ(tav->SetPropertyValue(handle, 537, 1, &on, sizeof on), TAV_S_OK);
    EXPECT_EQ(console->OutputReports(0).total, before + 1) << "the value it has is not sent again";
    EXPECT_EQ(CTAVInterface::Release(), nullptr);
}

// Console Two under its driver (the simulator serving its requests): a buffer size is taken and
// kept in the registry; once its audio stream runs, the sample rate may not change.
TEST_F(TavInterfaceTest, ConsoleTwoTakesAudioSettingsUntilItsStreamRuns)
{
    const platform::ClassGuid consoleTwo = *platform::ClassGuid::Parse("0270DBE7-9695-4ACE-A1D1-C11761817492");
    ClientWindow client(kClientMessage);
    CTAVInterface* tav = CTAVInterface::CreateInterface(client.Handle(), kClientMessage, TAV_INTERFACE_VERSION, 0);
    ASSERT_NE(tav, nullptr);
    auto console = Plug(consoleTwo, 0xC102, 4);
    std::vector<uint8_t> rest(21, 0); // the console's report at rest
    rest[1 + 7] = 7; // deck B's high EQ knob, for knowing when the library has read it
    ASSERT_TRUE(console->SetInputReport(rest.data(), rest.size()));
    const std::string served = temp_ / "served.txt";
    const pid_t server = SpawnSimulator({"serve", console->Path(), "--fail", "0x2220D8"}, served);
    ASSERT_GT(server, 0);
    // The server ends with the test, whatever happens.
    const std::unique_ptr<void, std::function<void(void*)>> stopServer(reinterpret_cast<void*>(1), [server](void*) {
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
    });
    ASSERT_TRUE(client.Await(TAV_MSG_DEVICE_ARRIVED));
    uint16_t handle = 0;
    ASSERT_EQ(tav->Open(0, &handle), TAV_S_OK);
    const auto knob = [&] {
        int32_t value[2] = {-1, -1};
        uint32_t length = sizeof value;
        return tav->GetPropertyValue(handle, 512, 1, value, &length) == TAV_S_OK ? value[0] : -1;
    };
    for (const auto deadline = Clock::now() + kGenerous; knob() != 7 && Clock::now() < deadline;)
        client.Await(0xFFFF, 5ms);
    ASSERT_EQ(knob(), 7);

    const int32_t size = 882;
    ASSERT_EQ(tav->SetPropertyValue(handle, 561, 0, &size, sizeof size), TAV_S_OK);
    const auto told = client.Await(561);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->lParam, 882u << 16 | handle);
    const platform::Registry registry(temp_ / "config/mixora");
    EXPECT_EQ(registry.ReadDword(platform::RegistryRoot::CurrentUser, "Software\\Brevik Technologies\\ConsoleSeries",
                  "ASIOBufSize_44100"),
        882u);
    const int32_t tooBig = 900;
    EXPECT_EQ(tav->SetPropertyValue(handle, 561, 0, &tooBig, sizeof tooBig), TAV_E_INVALIDARG);
    // A request the driver refuses fails the write, and nothing is stored.
    const int32_t locked = 2;
    EXPECT_EQ(tav->SetPropertyValue(handle, 4, 0, &locked, sizeof locked), TAV_E_FAIL);
    int32_t lockValue[2] = {-1, -1};
    uint32_t lockLength = sizeof lockValue;
    ASSERT_EQ(tav->GetPropertyValue(handle, 4, 0, lockValue, &lockLength), TAV_S_OK);
    EXPECT_EQ(lockValue[0], 0);

    // The control panel: the program the registry names, started without a shell.
    EXPECT_EQ(tav->SetPropertyValue(handle, 573, 0, nullptr, 0), TAV_E_FAIL) << "no control panel recorded";
    const std::string panel = temp_ / "panel.sh";
    const std::string started = temp_ / "panel-started";
    WriteTextFile(panel, "#!/bin/sh\ntouch '" + started + "'\n");
    ::chmod(panel.c_str(), 0700);
    const std::string modelKey = "Software\\Brevik Technologies\\ConsoleSeries\\ConsoleTwo";
    ASSERT_EQ(registry.CreateKey(platform::RegistryRoot::CurrentUser, modelKey), platform::RegistryResult::Success);
    ASSERT_EQ(registry.SetValue(platform::RegistryRoot::CurrentUser, modelKey, "cplFullPath", platform::RegistryValue::String(panel)),
        platform::RegistryResult::Success);
    EXPECT_EQ(tav->SetPropertyValue(handle, 573, 0, nullptr, 0), TAV_S_OK);
    for (const auto deadline = Clock::now() + kGenerous; !std::filesystem::exists(started) && Clock::now() < deadline;)
        client.Await(0xFFFF, 5ms);
    EXPECT_TRUE(std::filesystem::exists(started)) << "the control panel ran";

    // The stream starts; a knob moved after it shows the library has read the report since.
    ASSERT_EQ(RunSimulator({"stream", console->Path(), "start"}), 0);
    ASSERT_EQ(RunSimulator({"control", console->Path(), "512/0", "77"}), 0);
    ASSERT_TRUE(client.Await(512));
    const int32_t rate = 48000;
    EXPECT_EQ(tav->SetPropertyValue(handle, 549, 0, &rate, sizeof rate), TAV_E_ACCESSDENIED);
    ASSERT_EQ(RunSimulator({"stream", console->Path(), "stop"}), 0);
    ASSERT_EQ(RunSimulator({"control", console->Path(), "512/0", "78"}), 0);
    ASSERT_TRUE(client.Await(512));
    EXPECT_EQ(tav->SetPropertyValue(handle, 549, 0, &rate, sizeof rate), TAV_S_OK);
    int32_t stored[2] = {};
    uint32_t length = sizeof stored;
    ASSERT_EQ(tav->GetPropertyValue(handle, 549, 0, stored, &length), TAV_S_OK);
    EXPECT_EQ(stored[0], 48000) << "read back whole (the message carries 16 bits)";
    EXPECT_EQ(CTAVInterface::Release(), nullptr);
    const std::string lines = ReadTextFile(served);
    EXPECT_NE(lines.find("buffer-size 882\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("sample-rate 48000\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("crossfader-lock 32 refused\n"), std::string::npos) << lines;
}
