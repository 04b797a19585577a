// The dongle library as its clients meet it: through libRIVDongle.so, with a virtual dongle on a
// bus folder of the test's own and a wireless pad played by the test.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "DeviceClientSupport.h"
#include "TempFolder.h"
#include "platform/ipc/DebugOutput.h"
#include "platform/devices/PowerNotifications.h"
#include "platform/ipc/NamedMutex.h"
#include "platform/ipc/Registry.h"
#include "platform/ipc/SharedMemory.h"
#include "platform/devices/VirtualDeviceBus.h"
#include "platform/ipc/WindowMessages.h"
#include "rivdongle/RIVDongle.h"
#include "rivdongle/SharedTable.h"

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kClientMessage = 0x8010;
constexpr uint32_t kVersion = 0x01000206;
constexpr auto kGenerous = 20s;
const platform::ClassGuid kDongleClass = *platform::ClassGuid::Parse("32EABD09-0F8A-4649-84BC-59D7EA0C1157");
const char* const kLinkKey = "Software\\Brevik Technologies\\RadioDongle\\iTunesRemote";

// The radio side of a virtual dongle: sends packets as the dongle's input reports, and watches
// the frames the library writes to it.
class RadioSide {
public:
    explicit RadioSide(platform::VirtualDevice& dongle)
        : dongle_(dongle)
    { }
    void Send(const Bytes& packet)
    {
        Bytes report(64, 0);
        report[0] = static_cast<uint8_t>(packet.size());
        std::copy(packet.begin(), packet.end(), report.begin() + 1);
        ASSERT_TRUE(dongle_.SetInputReport(report.data(), report.size()));
    }
    // The next frame written since the last one seen that `matches`; nothing after a generous wait.
    std::optional<Bytes> AwaitFrame(
        const std::function<bool(const Bytes&)>& matches, std::chrono::milliseconds wait = kGenerous)
    {
        const auto deadline = Clock::now() + wait;
        while (Clock::now() < deadline) {
            const platform::VirtualOutputLog log = dongle_.OutputReports(seen_);
            for (const Bytes& report : log.reports) {
                ++seen_;
                // Each frame comes after the report id 0.
                EXPECT_FALSE(report.empty() || report[0] != 0) << "not a frame";
                const Bytes frame(report.begin() + (report.empty() ? 0 : 1), report.end());
                if (matches(frame))
                    return frame;
            }
            seen_ = log.total;
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }
    std::optional<Bytes> AwaitType(uint8_t type, std::chrono::milliseconds wait = kGenerous)
    {
        return AwaitFrame([type](const Bytes& frame) { return !frame.empty() && frame[0] == type; }, wait);
    }
    // Asks for an address as a pad does: again and again until a reply comes (or a generous while).
    std::optional<Bytes> RequestAddress()
    {
        const auto deadline = Clock::now() + kGenerous;
        while (Clock::now() < deadline) {
            Send({0xC0});
            if (auto reply = AwaitType(23, 250ms))
                return reply;
        }
        return std::nullopt;
    }

private:
    platform::VirtualDevice& dongle_;
    uint64_t seen_ = 0;
};

// Debug lines written by the library, collected.
class DebugLines {
public:
    DebugLines()
    {
        platform::SetDebugSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
            written_.notify_all();
        });
    }
    ~DebugLines() { platform::SetDebugSink({}); }
    // Waits a generous while for `line` (the library may write it just after acting).
    bool Has(const std::string& line)
    {
        std::unique_lock lock(mutex_);
        return written_.wait_for(
            lock, kGenerous, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable written_;
    std::vector<std::string> lines_;
};

// Each test process gets its own bus, registry and shared table.
class DongleInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("MIXORA_DEVICE_BUS_DIR", (temp_ / "bus").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (temp_ / "config").c_str(), 1);
        ::setenv("MIXORA_SHARED_NAMESPACE", ("test-" + std::to_string(::getpid())).c_str(), 1);
        ASSERT_EQ(platform::PrepareVirtualBusFolder(temp_ / "bus"), "");
    }
    std::unique_ptr<platform::VirtualDevice> PlugDongle(uint16_t product)
    {
        auto plugged
            = platform::VirtualDevice::Plug(temp_ / "bus", {kDongleClass, 0xB7E4, product, std::nullopt});
        EXPECT_TRUE(plugged.device) << plugged.message;
        return std::move(plugged.device);
    }
    platform::Registry Registry() const { return platform::Registry(temp_ / "config/mixora"); }

    TempFolder temp_;
};

std::string Hex8(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.8X", value);
    return text;
}

} // namespace

TEST_F(DongleInterfaceTest, CreateInterfaceChecksItsArgumentsAndCountsReferences)
{
    ClientWindow client(kClientMessage);
    const uint32_t window = client.Handle();
    EXPECT_EQ(CRIVDongleInterface::CreateInterface(window, kClientMessage, 0x01000000, 0), nullptr);
    EXPECT_EQ(CRIVDongleInterface::CreateInterface(window, kClientMessage, 0x01000207, 0), nullptr);
    EXPECT_EQ(CRIVDongleInterface::CreateInterface(0, kClientMessage, kVersion, 0), nullptr);
    EXPECT_EQ(CRIVDongleInterface::CreateInterface(window, kClientMessage, kVersion, 1), nullptr);

    CRIVDongleInterface* dongles = CRIVDongleInterface::CreateInterface(window, kClientMessage, kVersion, 0);
    ASSERT_NE(dongles, nullptr);
    EXPECT_EQ(CRIVDongleInterface::CreateInterface(window, kClientMessage, kVersion, 0), dongles);
    EXPECT_EQ(CRIVDongleInterface::CreateInterface(window, kClientMessage + 1, kVersion, 0), nullptr)
        << "one window, message and version per process";

    uint16_t dongleVersion = 0;
    uint16_t deviceVersion = 0;
    EXPECT_EQ(dongles->GetVersions(0, &dongleVersion, &deviceVersion), RIV_E_INVALIDARG);
    EXPECT_EQ(dongleVersion, 0xFFFF);
    EXPECT_EQ(deviceVersion, 0xFFFE);
    EXPECT_EQ(dongles->GetDeviceInfo(0, nullptr), RIV_E_INVALIDARG);
    RFDEVINFO info{};
    info.cbSize = 525;
    EXPECT_EQ(dongles->GetDeviceInfo(0, &info), RIV_E_INVALIDARG);
    info.cbSize = sizeof info;
    EXPECT_EQ(dongles->GetDeviceInfo(0, &info), RIV_E_FAIL);
    EXPECT_EQ(dongles->GetDeviceCount(), 0);
    uint16_t handle = 0;
    EXPECT_EQ(dongles->Open(0, &handle), RIV_E_FAIL);
    EXPECT_EQ(dongles->Open(0, nullptr), RIV_E_INVALIDARG);
    EXPECT_EQ(dongles->Close(6), RIV_E_INVALIDARG);
    DebugLines debug;
    const uint8_t packet[] = {4, 0, 1};
    EXPECT_EQ(dongles->SendPacket(6, packet, sizeof packet), RIV_E_INVALIDARG);
    EXPECT_TRUE(debug.Has("SendPacket Error ----> E_INVALIDARG!!!\n"));

    // The base network address was made at the first start and is kept by the next one.
    const auto base = Registry().ReadDword(platform::RegistryRoot::CurrentUser, kLinkKey, "BaseNAD");
    ASSERT_TRUE(base);
    EXPECT_LE(*base, 0x3FFFFFu);
    EXPECT_EQ(CRIVDongleInterface::Release(), dongles);
    EXPECT_EQ(CRIVDongleInterface::Release(), nullptr);
    ASSERT_NE(CRIVDongleInterface::CreateInterface(window, kClientMessage, kVersion, 0), nullptr);
    EXPECT_EQ(Registry().ReadDword(platform::RegistryRoot::CurrentUser, kLinkKey, "BaseNAD"), base);
    EXPECT_EQ(CRIVDongleInterface::Release(), nullptr);
}

// A pad joins a dongle found at start-up, is opened, talks both ways, times out, joins again and
// leaves with its dongle; the client hears of each step.
TEST_F(DongleInterfaceTest, PadJoinsTalksTimesOutAndLeavesWithItsDongle)
{
    auto dongle = PlugDongle(0xD101);
    ASSERT_TRUE(dongle);
    RadioSide radio(*dongle);
    ClientWindow client(kClientMessage);
    DebugLines debug;
    CRIVDongleInterface* dongles
        = CRIVDongleInterface::CreateInterface(client.Handle(), kClientMessage, kVersion, 0);
    ASSERT_NE(dongles, nullptr);

    // A lone second-kind dongle without a device announces its network in mode 0x82.
    const auto base = Registry().ReadDword(platform::RegistryRoot::CurrentUser, kLinkKey, "BaseNAD");
    ASSERT_TRUE(base);
    const uint32_t nad = *base & 0xFFFFFF;
    const Bytes setNad = {30, static_cast<uint8_t>(nad >> 16), static_cast<uint8_t>(nad >> 8),
        static_cast<uint8_t>(nad), 0, 0x82};
    EXPECT_EQ(radio.AwaitType(30), setNad);

    // Nothing to send to before a device joins.
    const uint8_t early[] = {12, 0, 1};
    EXPECT_EQ(dongles->ForceSendPacket(1, early, sizeof early), RIV_E_FAIL);
    EXPECT_TRUE(debug.Has("SendPacket Error ----> (pWirelessDevice->ucDeviceType==DEVICE_TYPE_NONE)!!!\n"));

    // Joining: an address from the table, then the controller id status.
    radio.Send({0xC0});
    const auto reply = radio.AwaitType(23);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 2u);
    const uint8_t cad = (*reply)[1];
    EXPECT_EQ(cad, 1) << "a fresh table gives the lowest address";
    radio.Send({0xD8, cad, 2});
    const auto arrived = client.Await(1);
    ASSERT_TRUE(arrived);
    EXPECT_EQ(arrived->lParam, 0u);
    EXPECT_EQ(dongles->GetDeviceCount(), 1);
    RFDEVINFO info{};
    info.cbSize = sizeof info;
    ASSERT_EQ(dongles->GetDeviceInfo(0, &info), RIV_S_OK);
    EXPECT_STREQ(info.szProductName, "Brevik Mobile Pad RF");
    EXPECT_STREQ(info.szDisplayName, "Brevik Mobile Pad RF (1)");
    EXPECT_EQ(info.usVendorId, 0xB7E4);
    EXPECT_EQ(info.usProductId, 0xD101);
    EXPECT_EQ(info.ucCAD, cad);
    EXPECT_EQ(info.ucDeviceKind, 2);
    platform::RegistryValue stamped;
    char key[128];
    std::snprintf(key, sizeof key, "%s\\NAD_%06X", kLinkKey, nad);
    ASSERT_EQ(Registry().GetValue(platform::RegistryRoot::CurrentUser, key, "CADTable_01", stamped),
        platform::RegistryResult::Success);
    ASSERT_EQ(stamped.bytes.size(), 12u);
    EXPECT_EQ(stamped.bytes[0], 2) << "in use";
    EXPECT_EQ(radio.AwaitType(30), (Bytes{setNad[0], setNad[1], setNad[2], setNad[3], 0, 0}))
        << "with a device active, the dongle goes back to mode 0";

    uint16_t handle = 0;
    ASSERT_EQ(dongles->Open(0, &handle), RIV_S_OK);
    EXPECT_EQ(handle, 1);
    EXPECT_EQ(dongles->GetDeviceIndex(handle), 0);
    Bytes status(15, 0);
    status[0] = 0x08;
    status[1] = cad;
    status[2] = 0x80;
    status[14] = 7;
    radio.Send(status);
    EXPECT_EQ(radio.AwaitType(3), (Bytes{3, cad}));
    uint16_t dongleVersion = 0;
    uint16_t deviceVersion = 0;
    EXPECT_EQ(dongles->GetVersions(handle, &dongleVersion, &deviceVersion), RIV_S_OK);
    EXPECT_EQ(dongleVersion, 0x0100);
    EXPECT_EQ(deviceVersion, 7);

    // Seventeen data packets not taken: the latest sixteen wait, in order.
    for (uint8_t i = 1; i <= 17; ++i) {
        radio.Send({0x10, cad, i, 0xEE});
        const auto waiting = client.Await(3);
        ASSERT_TRUE(waiting);
        EXPECT_EQ(waiting->lParam, handle);
    }
    uint8_t buffer[32];
    uint32_t length = 2;
    EXPECT_EQ(dongles->GetPacket(handle, buffer, &length), RIV_E_OUTOFMEMORY);
    EXPECT_EQ(length, 4u) << "the size the packet needs";
    for (uint8_t i = 2; i <= 17; ++i) {
        length = sizeof buffer;
        ASSERT_EQ(dongles->GetPacket(handle, buffer, &length), RIV_S_OK) << int(i);
        EXPECT_EQ(Bytes(buffer, buffer + length), (Bytes{0x10, cad, i, 0xEE}));
    }
    length = sizeof buffer;
    EXPECT_EQ(dongles->GetPacket(handle, buffer, &length), RIV_E_FAIL);

    // Data packets gave credit: a client packet goes out framed with the pad's address.
    const uint8_t out[] = {4, 0x55, 0x66};
    ASSERT_EQ(dongles->SendPacket(handle, out, sizeof out), RIV_S_OK);
    EXPECT_EQ(radio.AwaitType(4), (Bytes{4, cad, 0x55, 0x66}));

    // Silence: the pad times out.
    const auto left = client.Await(2);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->lParam, handle);
    EXPECT_EQ(radio.AwaitType(28), (Bytes{28, cad, 1}));
    // By the time the clients are told, the network no longer uses the pad's address.
    char line[160];
    std::snprintf(line, sizeof line,
        "RIVDongle (0x%.8X, CAD-Used 00) -> Time-out Device, Post device_depart on HWND: %s\n", nad,
        Hex8(client.Handle()).c_str());
    EXPECT_TRUE(debug.Has(line)) << line;
    EXPECT_EQ(dongles->GetDeviceCount(), 0);
    EXPECT_EQ(radio.AwaitType(30), setNad) << "alone again: mode 0x82";

    // After a resume from standby the network address goes out again.
    platform::AnnounceResume();
    EXPECT_EQ(radio.AwaitType(30), setNad);
    EXPECT_TRUE(debug.Has("Set Time Send NAD (to set Network Address from standby mode)\n"));

    // The pad joins again; its dongle leaves with it.
    radio.Send({0xC0});
    ASSERT_TRUE(radio.AwaitType(23));
    radio.Send({0xD8, cad, 2});
    ASSERT_TRUE(client.Await(1));
    ASSERT_TRUE(dongle->Unplug());
    const auto gone = client.Await(2);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->lParam, handle);
    EXPECT_EQ(dongles->GetDeviceCount(), 0);
    EXPECT_EQ(CRIVDongleInterface::Release(), nullptr);
}

namespace {

// A client process: registers, waits for the pad, then opens it when told, reporting each result
// as one byte: 'o' opened, 'b' busy (held by a live process), 'f' anything else.
[[noreturn]] void RunClient(StepPipe& toParent, StepPipe& toChild)
{
    toParent.KeepWriteEnd();
    toChild.KeepReadEnd();
    ClientWindow client(kClientMessage);
    CRIVDongleInterface* dongles
        = CRIVDongleInterface::CreateInterface(client.Handle(), kClientMessage, kVersion, 0);
    if (!dongles)
        ::_exit(3);
    toParent.Send('r');
    if (!client.Await(1))
        ::_exit(4);
    for (char step = toChild.ReceiveDispatching(); step == 'o'; step = toChild.ReceiveDispatching()) {
        uint16_t handle = 0;
        const int32_t result = dongles->Open(0, &handle);
        // Busy: the device is another's, so neither its packets nor closing it are for us.
        uint8_t buffer[32];
        uint32_t length = sizeof buffer;
        const bool othersOnly = result == RIV_E_OUTOFMEMORY
            && dongles->GetPacket(1, buffer, &length) == RIV_E_FAIL && dongles->Close(1) == RIV_E_FAIL;
        toParent.Send(result == RIV_S_OK && handle == 1     ? 'o'
                : result == RIV_E_OUTOFMEMORY && othersOnly ? 'b'
                                                            : 'f');
    }
    CRIVDongleInterface::Release();
    ::_exit(0);
}

} // namespace

// A device opened by a live process cannot be opened by another; once that process is gone, it
// can, and the other process answers the radio in its place.
TEST_F(DongleInterfaceTest, OpenByASecondProcessWaitsForTheOwnerToGo)
{
    auto dongle = PlugDongle(0xD100);
    ASSERT_TRUE(dongle);
    RadioSide radio(*dongle);
    // The clients are forked before this process starts any thread; it only plays the pad.
    StepPipe fromFirst, toFirst, fromSecond, toSecond;
    const pid_t first = ::fork();
    if (first == 0)
        RunClient(fromFirst, toFirst);
    fromFirst.KeepReadEnd();
    toFirst.KeepWriteEnd();
    ASSERT_EQ(fromFirst.Receive(), 'r'); // the first client: its process answers the radio
    const pid_t second = ::fork();
    if (second == 0)
        RunClient(fromSecond, toSecond);
    fromSecond.KeepReadEnd();
    toSecond.KeepWriteEnd();
    ASSERT_EQ(fromSecond.Receive(), 'r');

    radio.Send({0xC0});
    const auto reply = radio.AwaitType(23);
    ASSERT_TRUE(reply);
    radio.Send({0xD8, (*reply)[1], 2});
    // Both clients hear of the pad; the first opens it.
    toFirst.Send('o');
    EXPECT_EQ(fromFirst.Receive(), 'o');
    toSecond.Send('o');
    EXPECT_EQ(fromSecond.Receive(), 'b') << "held by a live window of another process";

    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    toSecond.Send('o');
    EXPECT_EQ(fromSecond.Receive(), 'o') << "its owner is gone";
    // The second process, now the first client, answers the radio.
    EXPECT_TRUE(radio.RequestAddress()) << "no process took the radio over";
    toSecond.Send('q');
    int status = 0;
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

namespace {

// Runs the device simulator with `args`, its output in `outputFile`; answers its process id.
pid_t SpawnSimulator(const std::vector<std::string>& args, const std::string& outputFile)
{
    std::vector<char*> argv{const_cast<char*>(MIXORA_DEVSIM_TOOL)};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (::posix_spawn(&pid, MIXORA_DEVSIM_TOOL, &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace

// A dongle plugged while the library runs is taken in after its delay; a pad played by the
// device simulator joins it, sends data to its owner, falls silent and times out.
TEST_F(DongleInterfaceTest, SimulatedPadJoinsADonglePluggedLater)
{
    ClientWindow client(kClientMessage);
    CRIVDongleInterface* dongles
        = CRIVDongleInterface::CreateInterface(client.Handle(), kClientMessage, kVersion, 0);
    ASSERT_NE(dongles, nullptr);
    auto dongle = PlugDongle(0xD100);
    ASSERT_TRUE(dongle);
    RadioSide radio(*dongle);
    const auto announced = radio.AwaitType(30);
    ASSERT_TRUE(announced) << "the dongle was taken in";
    EXPECT_EQ((*announced)[5], 0x81) << "the first kind of dongle announces itself once";

    const std::string output = temp_ / "pad.out";
    const pid_t pad = SpawnSimulator({"pad", dongle->Path(), "--kind", "2", "--version", "9", "--every", "50",
                                         "--data", "ABCD", "--for", "500", "--timeout", "15000"},
        output);
    ASSERT_GT(pad, 0);
    const auto arrived = client.Await(1);
    ASSERT_TRUE(arrived);
    uint16_t handle = 0;
    ASSERT_EQ(dongles->Open(static_cast<int32_t>(arrived->lParam), &handle), RIV_S_OK);
    ASSERT_TRUE(client.Await(3)) << "data from the pad";
    uint8_t buffer[32];
    uint32_t length = sizeof buffer;
    ASSERT_EQ(dongles->GetPacket(handle, buffer, &length), RIV_S_OK);
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(buffer[0], 0x10);
    EXPECT_EQ(buffer[2], 0xAB);
    EXPECT_EQ(buffer[3], 0xCD);

    const auto left = client.Await(2);
    ASSERT_TRUE(left) << "the silent pad timed out";
    EXPECT_EQ(left->lParam, handle);
    int status = 0;
    ASSERT_EQ(::waitpid(pad, &status, 0), pad);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadTextFile(output).substr(0, 4), "cad=");
    EXPECT_EQ(CRIVDongleInterface::Release(), nullptr);
}

// A client whose window procedure runs at once (a direct window) may call the library from it,
// even to release it: the library posts only once it has let go of the shared table.
TEST_F(DongleInterfaceTest, DirectClientWindowMayCallTheLibraryBack)
{
    auto dongle = PlugDongle(0xD100);
    ASSERT_TRUE(dongle);
    RadioSide radio(*dongle);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    const auto note = [&](std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
        changed.notify_all();
    };
    // Set here, read by the library's threads in the procedure.
    std::atomic<CRIVDongleInterface*> dongles{nullptr};
    const platform::WindowHandle window = platform::CreateDirectWindow(
        [&](platform::WindowHandle, uint32_t message, uint32_t wParam, uint32_t lParam) -> int32_t {
            if (message == platform::kLivenessMessage)
                return 1;
            if (message != kClientMessage)
                return 0;
            uint16_t handle = 0;
            uint8_t buffer[32];
            uint32_t length = sizeof buffer;
            if (wParam == 1)
                note(dongles.load()->Open(static_cast<int32_t>(lParam), &handle) == RIV_S_OK ? "opened"
                                                                                             : "open failed");
            else if (wParam == 3)
                note(dongles.load()->GetPacket(static_cast<uint16_t>(lParam), buffer, &length) == RIV_S_OK
                        ? "packet"
                        : "no packet");
            else if (wParam == 2)
                note(CRIVDongleInterface::Release() == nullptr ? "released" : "still held");
            return 0;
        });
    dongles = CRIVDongleInterface::CreateInterface(window, kClientMessage, kVersion, 0);
    ASSERT_NE(dongles.load(), nullptr);
    const auto await = [&](const std::string& call) {
        std::unique_lock lock(mutex);
        return changed.wait_for(
            lock, kGenerous, [&] { return std::find(calls.begin(), calls.end(), call) != calls.end(); });
    };
    radio.Send({0xC0});
    const auto reply = radio.AwaitType(23);
    ASSERT_TRUE(reply);
    radio.Send({0xD8, (*reply)[1], 2});
    ASSERT_TRUE(await("opened"));
    radio.Send({0x10, (*reply)[1], 0x42});
    ASSERT_TRUE(await("packet"));
    ASSERT_TRUE(dongle->Unplug());
    ASSERT_TRUE(await("released"));
    // The released state ends; a new one can be built and sees no device.
    ClientWindow client(kClientMessage);
    CRIVDongleInterface* again
        = CRIVDongleInterface::CreateInterface(client.Handle(), kClientMessage, kVersion, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetDeviceCount(), 0);
    EXPECT_EQ(CRIVDongleInterface::Release(), nullptr);
    platform::DestroyWindow(window);
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls, (std::vector<std::string>{"opened", "packet", "released"}));
}

namespace {

// The names the library gives the shared table and its lock in this test's namespace.
std::string InNamespace(const char* name)
{
    return std::string(name) + "@" + std::getenv("MIXORA_SHARED_NAMESPACE");
}

// The shared table and its lock as another process of the library sees them, opened by name.
// Opened while the library has the table, it keeps both alive when the library lets go of them.
class TableOutside {
public:
    explicit TableOutside(bool withTable = true)
    {
        mutex_ = std::move(platform::NamedMutex::Open(InNamespace(rivdongle::kSharedMutexName)).mutex);
        if (!withTable)
            return;
        const std::string table = InNamespace(rivdongle::kSharedTableName);
        block_ = std::move(platform::SharedMemory::Open(table, rivdongle::kSharedTableSize).block);
    }
    [[nodiscard]] bool IsOpen() const { return mutex_ && block_; }
    platform::NamedMutex& Mutex() { return *mutex_; }
    rivdongle::SharedTable& Table() { return *static_cast<rivdongle::SharedTable*>(block_->Data()); }

private:
    std::optional<platform::NamedMutex> mutex_;
    std::optional<platform::SharedMemory> block_;
};

// Half-written values in slot 2, as a holder that died while writing it may leave them.
void TearSlot(rivdongle::SharedTable& table)
{
    rivdongle::DongleSlot& slot = table.slots[2];
    slot.radioHandle = 0xBEEF;
    slot.device.kind = 0x7F;
    slot.device.ringRead = 77;
    slot.device.ringCount = 1000;
    std::memset(slot.device.productName, 'x', sizeof slot.device.productName);
}

} // namespace

// A process whose join is the first to take the lock a dead holder left repairs the table before
// anyone uses it.
TEST_F(DongleInterfaceTest, JoinRepairsTheTableItsDeadHolderTore)
{
    // The holder is forked before this process starts any thread; it waits for its turn.
    StepPipe toHolder;
    const pid_t holder = ::fork();
    if (holder == 0) {
        toHolder.KeepReadEnd();
        if (toHolder.Receive() != 'g')
            ::_exit(1);
        TableOutside table;
        if (!table.IsOpen()
            || table.Mutex().Lock(platform::kWaitForever) != platform::MutexLockResult::Acquired)
            ::_exit(2);
        TearSlot(table.Table());
        ::_exit(0); // dies holding the lock
    }
    toHolder.KeepWriteEnd();
    ClientWindow client(kClientMessage);
    ASSERT_NE(CRIVDongleInterface::CreateInterface(client.Handle(), kClientMessage, kVersion, 0), nullptr);
    TableOutside table;
    ASSERT_TRUE(table.IsOpen());
    ASSERT_EQ(CRIVDongleInterface::Release(), nullptr);
    toHolder.Send('g');
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    ASSERT_NE(CRIVDongleInterface::CreateInterface(client.Handle(), kClientMessage, kVersion, 0), nullptr);
    {
        const platform::NamedMutexLock lock(table.Mutex(), platform::kWaitForever);
        ASSERT_EQ(lock.Result(), platform::MutexLockResult::Acquired) << "the join took the abandoned lock";
        const rivdongle::DongleSlot& slot = table.Table().slots[2];
        EXPECT_EQ(slot.radioHandle, 3);
        EXPECT_EQ(slot.device.kind, rivdongle::kKindNone);
        EXPECT_EQ(slot.device.ringRead, 77u % rivdongle::kReceiveRingSize);
        EXPECT_EQ(slot.device.ringCount, rivdongle::kReceiveRingSize);
        EXPECT_EQ(slot.device.productName[rivdongle::kNameTextSize - 1], 0);
    }
    EXPECT_EQ(CRIVDongleInterface::Release(), nullptr);
}

// Two processes starting together make one base network address: it is read, and made when
// missing, only under the table's lock.
TEST_F(DongleInterfaceTest, CreateInterfaceMakesTheBaseAddressOnlyUnderTheTableLock)
{
    TableOutside table(false);
    ASSERT_EQ(table.Mutex().Lock(platform::kWaitForever), platform::MutexLockResult::Acquired);
    ClientWindow client(kClientMessage);
    CRIVDongleInterface* started = nullptr;
    // Another thread: this one holds the lock (a thread may take it again).
    std::thread([&] {
        started = CRIVDongleInterface::CreateInterface(client.Handle(), kClientMessage, kVersion, 0);
    }).join();
    EXPECT_EQ(started, nullptr) << "the table stayed locked";
    EXPECT_FALSE(Registry().ReadDword(platform::RegistryRoot::CurrentUser, kLinkKey, "BaseNAD"))
        << "made without the table's lock";
    ASSERT_TRUE(table.Mutex().Unlock());
    ASSERT_NE(CRIVDongleInterface::CreateInterface(client.Handle(), kClientMessage, kVersion, 0), nullptr);
    EXPECT_TRUE(Registry().ReadDword(platform::RegistryRoot::CurrentUser, kLinkKey, "BaseNAD"));
    EXPECT_EQ(CRIVDongleInterface::Release(), nullptr);
}

namespace {

// Leaves the table's lock unusable, as a process does that takes the lock from a dead holder and
// lets it go without marking it consistent: every later lock fails.
void MakeTheLockUnrecoverable()
{
    const int fd = ::shm_open(
        platform::NamedMutex::SystemName(InNamespace(rivdongle::kSharedMutexName)).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    struct stat status { };
    ASSERT_EQ(::fstat(fd, &status), 0);
    void* block = ::mmap(
        nullptr, static_cast<std::size_t>(status.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(block, MAP_FAILED);
    // The lock's block: a ready word, a reserved word, then the process-shared mutex.
    auto* mutex = reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(block) + 8);
    std::thread([mutex] { pthread_mutex_lock(mutex); }).join(); // ends holding it
    EXPECT_EQ(pthread_mutex_lock(mutex), EOWNERDEAD);
    pthread_mutex_unlock(mutex);
    EXPECT_EQ(pthread_mutex_lock(mutex), ENOTRECOVERABLE);
    ::munmap(block, static_cast<std::size_t>(status.st_size));
}

} // namespace

// The last Release never writes the table without its lock: the client's record is left for the
// purge of dead clients.
TEST_F(DongleInterfaceTest, ReleaseLeavesTheTableAloneWithoutItsLock)
{
    ClientWindow client(kClientMessage);
    ASSERT_NE(CRIVDongleInterface::CreateInterface(client.Handle(), kClientMessage, kVersion, 0), nullptr);
    TableOutside table;
    ASSERT_TRUE(table.IsOpen());
    MakeTheLockUnrecoverable();
    const rivdongle::SharedTable before = table.Table();
    ASSERT_EQ(before.attachCounter, 1u);
    EXPECT_EQ(CRIVDongleInterface::Release(), nullptr);
    EXPECT_EQ(std::memcmp(&table.Table(), &before, sizeof before), 0) << "written without the lock";
    platform::NamedMutex::Remove(InNamespace(rivdongle::kSharedMutexName));
}
