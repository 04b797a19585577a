#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "WaitUntil.h"
#include "platform/devices/DeviceNotifications.h"
#include "platform/devices/PowerNotifications.h"
#include "platform/devices/VirtualDeviceBus.h"
#include "platform/ipc/WindowMessages.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

const ClassGuid kConsoleOne = *ClassGuid::Parse("EAE02A9A-57C2-4A9F-A2AB-06C012014605");
const ClassGuid kControlPad = *ClassGuid::Parse("07EA431C-3FDC-4E5B-9045-E9152CCCB15A");

struct Received {
    uint32_t event = 0;
    std::optional<DeviceNotice> notice;
};

// A queued window whose procedure takes every device notice it is sent.
class NoticeWindow {
public:
    explicit NoticeWindow(DeviceNotifier& notifier)
        : notifier_(notifier)
    {
        window_ = CreateWindow([this](WindowHandle, uint32_t message, uint32_t wParam, uint32_t lParam) {
            if (message == kDeviceChangeMessage)
                received_.push_back({wParam, notifier_.TakeNotice(lParam)});
            return 0;
        });
    }
    ~NoticeWindow() { DestroyWindow(window_); }
    NoticeWindow(const NoticeWindow&) = delete;
    NoticeWindow& operator=(const NoticeWindow&) = delete;

    WindowHandle Handle() const { return window_; }

    // Dispatches messages until `count` notices have come, or a generous wait passes.
    const std::vector<Received>& Await(std::size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (received_.size() < count && std::chrono::steady_clock::now() < deadline)
            if (const auto message = GetMessage(100ms))
                DispatchMessage(*message);
        return received_;
    }
    void Clear() { received_.clear(); }

private:
    DeviceNotifier& notifier_;
    WindowHandle window_ = 0;
    std::vector<Received> received_;
};

DeviceBus VirtualBus(const std::string& folder)
{
    std::vector<std::unique_ptr<DeviceBackend>> backends;
    backends.push_back(std::make_unique<VirtualDeviceBackend>(folder));
    return DeviceBus(std::move(backends));
}

// A test cannot put the machine to sleep. What the resume detector sees of a sleep is the time
// asleep growing (CLOCK_BOOTTIME running ahead of CLOCK_MONOTONIC), so this program's
// clock_gettime, which takes the place of the C library's for everything linked into it, adds
// `simulatedSleepNs` to CLOCK_BOOTTIME and counts the reads of that clock.
std::atomic<int64_t> simulatedSleepNs{0};
std::atomic<uint64_t> bootClockReads{0};

} // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* time) noexcept
{
    const long result = ::syscall(SYS_clock_gettime, clock, time);
    if (result != 0 || clock != CLOCK_BOOTTIME)
        return static_cast<int>(result);
    ++bootClockReads;
    const int64_t ns = time->tv_sec * 1'000'000'000LL + time->tv_nsec + simulatedSleepNs.load();
    time->tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    time->tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return 0;
}

namespace {

// The machine "sleeps" once the resume detector started since `readsBefore` has taken its first
// look at the clocks, so that it sees the time asleep grow.
bool SleepAfterTheDetectorsFirstLook(uint64_t readsBefore)
{
    if (!WaitUntil([&] { return bootClockReads.load() > readsBefore; }))
        return false;
    simulatedSleepNs += 2 * kMinimumSleepMs * 1'000'000;
    return true;
}

} // namespace

// A window registered for a class and for a handle gets the arrival of a device plugged by
// another process, then the stages of its orderly removal, each notice taken exactly once.
TEST(DeviceNotifierTest, ArrivalAndOrderlyRemovalReachRegisteredWindows)
{
    TempFolder temp;
    const std::string folder = temp / "bus";
    ASSERT_EQ(PrepareVirtualBusFolder(folder), "");
    int toChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    // The simulator is forked before this process starts any thread.
    const pid_t simulator = ::fork();
    if (simulator == 0) {
        ::close(toChild[1]);
        char step = 0;
        if (::read(toChild[0], &step, 1) != 1)
            ::_exit(9);
        auto pad = VirtualDevice::Plug(folder, {kControlPad, 0xB7E4, 0xC103, 7});
        auto console = VirtualDevice::Plug(folder, {kConsoleOne, 0xB7E4, 0xC101, 5});
        if (!pad.device || !console.device || ::read(toChild[0], &step, 1) != 1)
            ::_exit(10);
        ::_exit(console.device->UnplugOrderly(5ms) && pad.device->Unplug() ? 0 : 11);
    }
    ::close(toChild[0]);

    const DeviceBus bus = VirtualBus(folder);
    DeviceNotifier notifier(bus);
    NoticeWindow window(notifier);
    const uint32_t consoles = notifier.RegisterInterface(window.Handle(), kConsoleOne);
    ASSERT_NE(consoles, 0u);
    ASSERT_EQ(::write(toChild[1], "p", 1), 1);

    const std::vector<Received>& arrival = window.Await(1);
    ASSERT_EQ(arrival.size(), 1u) << "only the console's class was registered";
    EXPECT_EQ(arrival[0].event, kDeviceArrival);
    ASSERT_TRUE(arrival[0].notice);
    const DeviceNotice notice = *arrival[0].notice; // a copy: the window's list is cleared below
    EXPECT_EQ(notice.type, DeviceNoticeType::DeviceInterface);
    EXPECT_EQ(notice.event, kDeviceArrival);
    EXPECT_EQ(notice.classGuid, kConsoleOne);
    EXPECT_EQ(notice.registration, consoles);
    EXPECT_EQ(notice.path, "VIRTUAL#VID_B7E4&PID_C101#00000005#{EAE02A9A-57C2-4A9F-A2AB-06C012014605}");

    DeviceOpenResult opened = bus.Open(notice.path);
    ASSERT_TRUE(opened.handle) << opened.message;
    const uint32_t held = notifier.RegisterHandle(window.Handle(), *opened.handle);
    ASSERT_NE(held, 0u);
    window.Clear();
    ASSERT_EQ(::write(toChild[1], "u", 1), 1);

    // Query-remove and remove-pending for the handle; removal complete for the handle and for the
    // interface (in registration order); nothing for the pad's removal.
    const std::vector<Received>& removal = window.Await(4);
    ASSERT_EQ(removal.size(), 4u);
    const std::pair<uint32_t, uint32_t> expected[] = {
        {kDeviceQueryRemove, held},
        {kDeviceRemovePending, held},
        {kDeviceRemoveComplete, consoles},
        {kDeviceRemoveComplete, held},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(removal[i].event, expected[i].first) << i;
        ASSERT_TRUE(removal[i].notice) << i;
        EXPECT_EQ(removal[i].notice->registration, expected[i].second) << i;
        EXPECT_EQ(removal[i].notice->type,
            expected[i].second == held ? DeviceNoticeType::Handle : DeviceNoticeType::DeviceInterface);
        EXPECT_EQ(removal[i].notice->path, notice.path);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(simulator, &status, 0), simulator);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(toChild[1]);
}

TEST(DeviceNotifierTest, RegistrationsNoticesAndForeignWindows)
{
    TempFolder temp;
    const std::string folder = temp / "bus";
    const DeviceBus bus = VirtualBus(folder);
    DeviceNotifier notifier(bus);
    NoticeWindow window(notifier);

    // Only windows of this process can be registered: notices live in this process.
    const WindowHandle foreign = ((static_cast<uint32_t>(::getppid()) & 0x3FFFFF) << 10) | 1;
    EXPECT_EQ(notifier.RegisterInterface(foreign, kConsoleOne), 0u);
    EXPECT_EQ(notifier.RegisterInterface(0, kConsoleOne), 0u);

    // A window that only notes its notice's number; registered first, so it is posted to first.
    uint32_t number = 0;
    const WindowHandle peeker = CreateWindow([&](WindowHandle, uint32_t message, uint32_t, uint32_t lParam) {
        if (message == kDeviceChangeMessage)
            number = lParam;
        return 0;
    });
    ASSERT_NE(notifier.RegisterInterface(peeker, kConsoleOne), 0u);
    const uint32_t first = notifier.RegisterInterface(window.Handle(), kConsoleOne);
    const uint32_t second = notifier.RegisterInterface(window.Handle(), kConsoleOne);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, first);
    EXPECT_TRUE(notifier.Unregister(second));
    EXPECT_FALSE(notifier.Unregister(second));

    auto device = VirtualDevice::Plug(folder, {kConsoleOne, 0xB7E4, 0xC101, std::nullopt});
    ASSERT_TRUE(device.device) << device.message;
    const std::vector<Received>& arrival = window.Await(1);
    ASSERT_EQ(arrival.size(), 1u) << "the ended registration gets nothing";
    EXPECT_EQ(arrival[0].notice->registration, first);
    EXPECT_FALSE(notifier.TakeNotice(0));
    EXPECT_FALSE(notifier.TakeNotice(0xFFFFFF00u)) << "never made";
    ASSERT_NE(number, 0u) << "the peeking window's notice was dispatched too";
    EXPECT_TRUE(notifier.TakeNotice(number));
    EXPECT_FALSE(notifier.TakeNotice(number)) << "a notice is taken once";
    DestroyWindow(peeker);

    // A destroyed window's notices are dropped without harm to the others.
    ASSERT_TRUE(device.device->Unplug());
    const std::vector<Received>& removal = window.Await(2);
    ASSERT_EQ(removal.size(), 2u);
    EXPECT_EQ(removal[1].event, kDeviceRemoveComplete);
}

TEST(PowerNotificationTest, ResumeNoticesReachRegisteredWindows)
{
    EXPECT_FALSE(SleptBetween(5'000'000'000, 5'500'000'000)) << "half a second is a late thread";
    EXPECT_TRUE(SleptBetween(5'000'000'000, 6'000'000'000));
    EXPECT_TRUE(SleptBetween(0, 3'600'000'000'000));

    int resumes = 0;
    const WindowHandle window = CreateWindow([&](WindowHandle, uint32_t message, uint32_t wParam, uint32_t) {
        if (message == kPowerBroadcastMessage && wParam == kPowerResumeAutomatic)
            ++resumes;
        return 0;
    });
    const WindowHandle foreign = ((static_cast<uint32_t>(::getppid()) & 0x3FFFFF) << 10) | 1;
    EXPECT_FALSE(RegisterPowerNotification(foreign));
    ASSERT_TRUE(RegisterPowerNotification(window));
    EXPECT_FALSE(RegisterPowerNotification(window)) << "registered once";
    AnnounceResume();
    while (const auto message = GetMessage(0ms))
        DispatchMessage(*message);
    EXPECT_EQ(resumes, 1);

    EXPECT_TRUE(UnregisterPowerNotification(window));
    EXPECT_FALSE(UnregisterPowerNotification(window));
    AnnounceResume();
    while (const auto message = GetMessage(0ms))
        DispatchMessage(*message);
    EXPECT_EQ(resumes, 1) << "no notice after unregistering";
    DestroyWindow(window);
}

// A direct window's procedure runs on the detector thread; unregistering the last registration
// there ends the detector without harm, and a later registration starts a new one.
TEST(PowerNotificationTest, TheResumeNoticeMayUnregisterTheLastWindow)
{
    std::atomic<int> unregistered{0};
    const WindowHandle window
        = CreateDirectWindow([&](WindowHandle self, uint32_t message, uint32_t wParam, uint32_t) {
              if (message == kPowerBroadcastMessage && wParam == kPowerResumeAutomatic
                  && UnregisterPowerNotification(self))
                  ++unregistered;
              return 0;
          });
    for (int round = 1; round <= 2; ++round) {
        const uint64_t reads = bootClockReads.load();
        ASSERT_TRUE(RegisterPowerNotification(window)) << "round " << round;
        ASSERT_TRUE(SleepAfterTheDetectorsFirstLook(reads)) << "round " << round << ": no detector runs";
        ASSERT_TRUE(WaitUntil([&] { return unregistered.load() == round; })) << "round " << round;
    }
    EXPECT_FALSE(UnregisterPowerNotification(window));
    DestroyWindow(window);
}
