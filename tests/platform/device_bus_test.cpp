/*
 * Exercises the device bus: ClassGuid text parsing, the virtual backend whose devices live as
 * records in a private folder, the hidraw backend's path claims and the default bus's routing.
 * Virtual devices are plugged either in this process or in a forked child that exchanges lines
 * with the test over two LinePipes, which covers devices seen across processes, driver-request
 * mailboxes and requesters killed mid-request. EventRecorder gathers watch callbacks under a mutex
 * so the test thread can wait on them with a deadline; Child wraps fork and waitpid, and
 * ReadReport one poll of the current input report. Several tests set and unset the environment
 * variables that choose the bus folder.
 */
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "WaitUntil.h"
#include "platform/devices/DeviceBus.h"
#include "platform/devices/HidrawDeviceBus.h"
#include "platform/devices/VirtualDeviceBus.h"

using namespace platform;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Deadlines only bound a wait that would otherwise never end; a passing run returns as soon as the
// awaited event or answer arrives.
constexpr auto kGenerous = std::chrono::seconds(20);
constexpr uint32_t kAnswerWaitMs = 20000;
// Parse answers an optional that is dereferenced directly, so each literal must be in a form Parse
// accepts; ClassGuidTest checks this form for the first one.
const ClassGuid kConsoleOne = *ClassGuid::Parse("EAE02A9A-57C2-4A9F-A2AB-06C012014605");
const ClassGuid kConsoleTwo = *ClassGuid::Parse("0270DBE7-9695-4ACE-A1D1-C11761817492");
const ClassGuid kControlPad = *ClassGuid::Parse("07EA431C-3FDC-4E5B-9045-E9152CCCB15A");

// Collects the events of a watch, for the test thread to await.
class EventRecorder {
public:
    DeviceEventCallback Callback()
    {
        // The lambda holds this recorder by pointer, so the recorder must outlive the watch
        // calling it; the tests declare it before the DeviceWatch, which is therefore destroyed
        // first.
        return [this](const DeviceEvent& event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
            // Every waiter is woken after each push so that Await re-scans the list under the
            // lock.
            changed_.notify_all();
        };
    }
    // Waits for an event of `kind` at `path` (any path when empty); false after the deadline.
    bool Await(DeviceEventKind kind, const std::string& path, DeviceEvent* found = nullptr)
    {
        std::unique_lock lock(mutex_);
        // The predicate scans all recorded events, not only new ones, so an event that came before
        // Await was called still counts; the first match in arrival order is copied out, and false
        // comes back only at the deadline.
        return changed_.wait_for(lock, kGenerous, [&] {
            for (const DeviceEvent& event : events_)
                if (event.kind == kind && (path.empty() || event.path == path)) {
                    if (found)
                        *found = event;
                    return true;
                }
            return false;
        });
    }
    // Counting lets a test prove an event was announced exactly once rather than merely at least
    // once.
    std::size_t Count(DeviceEventKind kind)
    {
        std::lock_guard lock(mutex_);
        std::size_t count = 0;
        for (const DeviceEvent& event : events_)
            count += event.kind == kind ? 1 : 0;
        return count;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DeviceEvent> events_;
};

// A pipe carrying lines between a parent and its forked child; a read answers empty once the
// other side has gone, so a child that fails early never leaves the parent waiting.
class LinePipe {
public:
    LinePipe()
    {
        // A failed pipe leaves both descriptors at -1, so every later read fails at once and
        // Receive answers empty instead of blocking.
        if (::pipe(fds_) != 0)
            ADD_FAILURE() << "pipe";
    }
    ~LinePipe()
    {
        CloseRead();
        CloseWrite();
    }
    void Send(const std::string& line)
    {
        const std::string data = line + "\n";
        // A short or failed write is not retried; the peer then gets a partial or empty line,
        // which no expected command matches.
        [[maybe_unused]] const ssize_t written = ::write(fds_[1], data.data(), data.size());
    }
    std::string Receive()
    {
        std::string line;
        char c = 0;
        // One byte at a time, so nothing past the newline is consumed; end of stream or an error
        // ends the line early, which is how a vanished peer shows up.
        while (::read(fds_[0], &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    void CloseRead()
    {
        // Marking the end -1 after closing makes the destructor's second close a no-op.
        if (fds_[0] >= 0)
            ::close(fds_[0]);
        fds_[0] = -1;
    }
    void CloseWrite()
    {
        if (fds_[1] >= 0)
            ::close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
};

// Runs `body` in a forked child and answers the child's exit code (0 = all its checks passed).
class Child {
public:
    explicit Child(const std::function<int()>& body)
    {
        pid_ = ::fork();
        // In the child the body's result becomes the exit code through _exit, which skips the
        // atexit handlers of the address space copied from the parent.
        if (pid_ == 0)
            ::_exit(body());
    }
    ~Child()
    {
        // Reaping here means a test that returns early never leaves a zombie, though it blocks
        // until the child ends.
        if (pid_ > 0 && !waited_)
            ::waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void Kill() { ::kill(pid_, SIGKILL); }
    int Wait()
    {
        int status = 0;
        waited_ = ::waitpid(pid_, &status, 0) == pid_;
        // Answers -1 when waitpid fails or the child did not exit by itself, for example when
        // killed by a signal, as RequestOfAKilledProcessDoesNotBlockTheMailbox expects.
        return waited_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    bool waited_ = false;
};

// Any status but Ok becomes an empty vector, which never equals an expected report, so callers
// compare without checking the status.
Bytes ReadReport(DeviceHandle& handle)
{
    uint8_t buffer[kMaxReportSize];
    const IoResult result = handle.ReadInputReport(buffer, sizeof buffer);
    if (result.status != DeviceStatus::Ok)
        return {};
    return Bytes(buffer, buffer + result.bytes);
}

class DeviceBusTest : public ::testing::Test {
protected:
    std::string Bus() const { return temp_ / "bus"; }
    std::unique_ptr<VirtualDevice> Plug(
        const ClassGuid& guid, uint16_t product = 0xC101, std::optional<uint32_t> instance = std::nullopt)
    {
        // A failed plug adds a non-fatal failure with the message and returns null, so each caller
        // ASSERTs on the result before using it.
        VirtualDeviceResult plugged = VirtualDevice::Plug(Bus(), {guid, 0xB7E4, product, instance});
        EXPECT_TRUE(plugged.device) << plugged.message;
        return std::move(plugged.device);
    }

    // Each test has a fresh temporary folder, so devices plugged by one test are never seen by
    // another.
    TempFolder temp_;
};

} // namespace

TEST(ClassGuidTest, ParsesAndFormatsTheTextForm)
{
    struct Case {
        const char* text;
        bool valid;
    };
    // Accepted forms differ only in letter case and a pair of braces; a digit too few or too many,
    // a non-hex digit, a lone brace or a separator other than a hyphen is refused.
    const Case cases[] = {
        {"EAE02A9A-57C2-4A9F-A2AB-06C012014605", true},
        {"eae02a9a-57c2-4a9f-a2ab-06c012014605", true},
        {"{EAE02A9A-57C2-4A9F-A2AB-06C012014605}", true},
        {"", false},
        {"EAE02A9A-57C2-4A9F-A2AB-06C01201460", false},
        {"EAE02A9A-57C2-4A9F-A2AB-06C0120146050", false},
        {"EAE02A9A_57C2-4A9F-A2AB-06C012014605", false},
        {"EAE02A9G-57C2-4A9F-A2AB-06C012014605", false},
        {"{EAE02A9A-57C2-4A9F-A2AB-06C012014605", false},
        {"EAE02A9A-57C2-4A9F-A2AB+06C012014605", false},
    };
    for (const Case& c : cases) {
        const auto guid = ClassGuid::Parse(c.text);
        EXPECT_EQ(guid.has_value(), c.valid) << c.text;
        if (guid) {
            // Every accepted spelling formats back to the same upper-case text without braces.
            EXPECT_EQ(guid->ToString(), "EAE02A9A-57C2-4A9F-A2AB-06C012014605");
        }
    }
    // The first two hex digits land in bytes[0] and the last two in bytes[15], so the bytes keep
    // the text's order.
    EXPECT_EQ(kConsoleOne.bytes[0], 0xEA);
    EXPECT_EQ(kConsoleOne.bytes[15], 0x05);
}

// The whole life of a device seen from another process: arrival, enumeration, input report
// changes, an output report, an answered driver request, removal.
TEST_F(DeviceBusTest, DevicePluggedInAnotherProcessIsSeenReadWrittenAndRemoved)
{
    // An empty answer means the folder is ready; the child below plugs into the same folder.
    ASSERT_EQ(PrepareVirtualBusFolder(Bus()), "");
    LinePipe toParent;
    LinePipe toChild;
    const std::string folder = Bus();
    // The child is forked before this process starts its watcher thread.
    Child simulator([&]() -> int {
        // Each failing step of the child returns its own code from 9 to 16, so the final Wait
        // shows which step broke; 0 means every step passed.
        if (toChild.Receive() != "plug")
            return 9;
        auto plugged = VirtualDevice::Plug(folder, {kConsoleOne, 0xB7E4, 0xC101, std::nullopt});
        if (!plugged.device)
            return 10;
        VirtualDevice& device = *plugged.device;
        const Bytes first = {1, 2, 3};
        device.SetInputReport(first.data(), first.size());
        // The path is sent only after the first report is set, so the parent's first read sees {1,
        // 2, 3}.
        toParent.Send(device.Path());
        if (toChild.Receive() != "written")
            return 11;
        const VirtualOutputLog log = device.OutputReports(0);
        // Reading from sequence 0 must show exactly the one report the parent wrote before sending
        // "written".
        if (log.total != 1 || log.reports.size() != 1 || log.reports[0] != Bytes{9, 8, 7})
            return 12;
        const Bytes second = {4, 5};
        device.SetInputReport(second.data(), second.size());
        // The second report is set before waiting for the request, while the parent polls for it
        // with WaitUntil.
        const auto request = device.WaitForDriverRequest(kAnswerWaitMs);
        if (!request || request->controlCode != 0x222044 || request->data != Bytes{0x44, 0xAC})
            return 13;
        if (!device.AnswerDriverRequest(request->sequence, 0, {0x12, 0x34, 0x56}))
            return 14;
        if (toChild.Receive() != "unplug")
            return 15;
        return device.Unplug() ? 0 : 16;
    });
    // Each side closes the ends it does not use; otherwise a process's own write end would keep
    // its pipe open and Receive would never see end of stream when the peer dies.
    toParent.CloseWrite();
    toChild.CloseRead();
    std::vector<std::unique_ptr<DeviceBackend>> backends;
    backends.push_back(std::make_unique<VirtualDeviceBackend>(Bus()));
    const DeviceBus bus(std::move(backends));
    EventRecorder events;
    // The watch runs before the child is told to plug, so the arrival happens while it is
    // watching.
    DeviceWatch watch = bus.Watch(events.Callback());
    ASSERT_EQ(watch.BackendCount(), 1u);
    toChild.Send("plug");

    const std::string path = toParent.Receive();
    ASSERT_FALSE(path.empty());
    DeviceEvent arrival;
    // The path the child reported must be the one the arrival event names.
    ASSERT_TRUE(events.Await(DeviceEventKind::InterfaceArrival, path, &arrival));
    EXPECT_EQ(arrival.classGuid, kConsoleOne);
    EXPECT_EQ(bus.Enumerate(kConsoleOne), std::vector<std::string>{path});
    EXPECT_TRUE(bus.Enumerate(kControlPad).empty());

    DeviceOpenResult opened = bus.Open(path);
    ASSERT_TRUE(opened.handle) << opened.message;
    DeviceHandle& handle = *opened.handle;
    EXPECT_EQ(ReadReport(handle), (Bytes{1, 2, 3}));
    const Bytes output = {9, 8, 7};
    EXPECT_EQ(handle.WriteOutputReport(output.data(), output.size()).status, DeviceStatus::Ok);
    toChild.Send("written");
    // The child sets the second report only after reading "written", so the parent polls until it
    // appears.
    EXPECT_TRUE(WaitUntil([&] { return ReadReport(handle) == Bytes{4, 5}; }));

    const Bytes rate = {0x44, 0xAC};
    uint8_t answer[16] = {};
    const DriverRequestResult request
        = handle.DriverRequest(0x222044, rate.data(), rate.size(), answer, sizeof answer, kAnswerWaitMs);
    EXPECT_EQ(request.status, DeviceStatus::Ok) << DeviceStatusName(request.status);
    EXPECT_EQ(Bytes(answer, answer + request.outSize), (Bytes{0x12, 0x34, 0x56}));

    toChild.Send("unplug");
    DeviceEvent removal;
    ASSERT_TRUE(events.Await(DeviceEventKind::InterfaceRemoveComplete, path, &removal));
    EXPECT_EQ(removal.classGuid, kConsoleOne);
    EXPECT_EQ(simulator.Wait(), 0);
    uint8_t buffer[kMaxReportSize];
    // Once the device is unplugged, a handle opened earlier answers Gone for reads, writes and
    // driver requests alike.
    EXPECT_EQ(handle.ReadInputReport(buffer, sizeof buffer).status, DeviceStatus::Gone);
    EXPECT_EQ(handle.WriteOutputReport(output.data(), output.size()).status, DeviceStatus::Gone);
    EXPECT_EQ(handle.DriverRequest(1, nullptr, 0, nullptr, 0, 1000).status, DeviceStatus::Gone);
    EXPECT_TRUE(bus.Enumerate(kConsoleOne).empty());
    EXPECT_EQ(bus.Open(path).status, DeviceStatus::NotFound);
    // Exactly one arrival: the device must not be announced again while it stays plugged.
    EXPECT_EQ(events.Count(DeviceEventKind::InterfaceArrival), 1u);
}

TEST_F(DeviceBusTest, DriverRequestNobodyAnswersTimesOutAndFreesTheMailbox)
{
    auto device = Plug(kConsoleOne);
    ASSERT_TRUE(device);
    VirtualDeviceBackend backend(Bus());
    DeviceOpenResult opened = backend.Open(device->Path());
    ASSERT_TRUE(opened.handle) << opened.message;

    uint8_t out[8] = {};
    // With 50 ms and nobody answering, the request must end with TimedOut instead of waiting on.
    EXPECT_EQ(opened.handle->DriverRequest(0x222060, nullptr, 0, out, sizeof out, 50).status,
        DeviceStatus::TimedOut);
    // A wait of 0 only polls, so false shows the timed-out request left the mailbox.
    EXPECT_FALSE(device->WaitForDriverRequest(0)) << "a request that timed out is withdrawn";

    // The next request is answered (with a failure code, which the requester sees as refused).
    std::thread answerer([&] {
        const auto request = device->WaitForDriverRequest(kAnswerWaitMs);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->controlCode, 0x222064u);
        EXPECT_EQ(request->outCapacity, sizeof out);
        // The answer carries 10 bytes and code 31 for an 8-byte buffer: the nonzero code makes the
        // requester see Refused and the answer is cut to 8.
        EXPECT_TRUE(device->AnswerDriverRequest(request->sequence, 31, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7}));
    });
    const DriverRequestResult refused
        = opened.handle->DriverRequest(0x222064, nullptr, 0, out, sizeof out, kAnswerWaitMs);
    answerer.join();
    EXPECT_EQ(refused.status, DeviceStatus::Refused);
    EXPECT_EQ(refused.answerCode, 31u);
    EXPECT_EQ(refused.outSize, sizeof out) << "an answer is cut to the requester's buffer";
    // A sequence no request carries is refused.
    EXPECT_FALSE(device->AnswerDriverRequest(12345, 0, {})) << "no such request is waiting";
}

// A requester killed while its request waits never blocks the mailbox for the others.
TEST_F(DeviceBusTest, RequestOfAKilledProcessDoesNotBlockTheMailbox)
{
    auto device = Plug(kConsoleTwo, 0xC102);
    ASSERT_TRUE(device);
    const std::string path = device->Path();
    const std::string folder = Bus();
    Child requester([&]() -> int {
        VirtualDeviceBackend backend(folder);
        DeviceOpenResult opened = backend.Open(path);
        if (!opened.handle)
            return 10;
        uint8_t out[4];
        (void)opened.handle->DriverRequest(0x222488, nullptr, 0, out, sizeof out, 600000);
        return 11; // never reached: killed while waiting
    });
    // The parent waits until the child's request is in the mailbox, so the kill lands while it
    // waits.
    const auto stale = device->WaitForDriverRequest(kAnswerWaitMs);
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->controlCode, 0x222488u);
    requester.Kill();
    // -1 because the child was killed by a signal and did not exit by itself.
    EXPECT_EQ(requester.Wait(), -1);

    VirtualDeviceBackend backend(Bus());
    DeviceOpenResult opened = backend.Open(path);
    ASSERT_TRUE(opened.handle);
    std::thread answerer([&] {
        // The dead requester's request may still be handed out for a while; the loop ignores it
        // until the live request with code 0x22248C appears.
        for (;;) {
            const auto request = device->WaitForDriverRequest(kAnswerWaitMs);
            ASSERT_TRUE(request);
            if (request->controlCode == 0x22248C) {
                EXPECT_TRUE(device->AnswerDriverRequest(request->sequence, 0, {1}));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // still the dead one's request
        }
    });
    uint8_t out[4] = {};
    const DriverRequestResult result
        = opened.handle->DriverRequest(0x22248C, nullptr, 0, out, sizeof out, kAnswerWaitMs);
    answerer.join();
    EXPECT_EQ(result.status, DeviceStatus::Ok) << DeviceStatusName(result.status);
    // The one byte answered is the whole answer.
    EXPECT_EQ(result.outSize, 1u);
}

TEST_F(DeviceBusTest, BadArgumentsAreRefused)
{
    auto device = Plug(kConsoleOne);
    ASSERT_TRUE(device);
    VirtualDeviceBackend backend(Bus());
    DeviceOpenResult opened = backend.Open(device->Path());
    ASSERT_TRUE(opened.handle);
    DeviceHandle& handle = *opened.handle;
    // Each buffer is one byte over its limit, the smallest size that must be refused.
    const Bytes big(kMaxReportSize + 1, 0);
    const Bytes huge(kMaxDriverRequestData + 1, 0);
    uint8_t out[4];
    EXPECT_EQ(handle.WriteOutputReport(big.data(), big.size()).status, DeviceStatus::InvalidArgument);
    EXPECT_EQ(handle.WriteOutputReport(nullptr, 3).status, DeviceStatus::InvalidArgument);
    // A zero-length report is refused as well as an over-long one.
    EXPECT_EQ(handle.WriteOutputReport(out, 0).status, DeviceStatus::InvalidArgument);
    EXPECT_EQ(handle.ReadInputReport(nullptr, 3).status, DeviceStatus::InvalidArgument);
    EXPECT_EQ(
        handle.DriverRequest(1, huge.data(), huge.size(), out, 4, 10).status, DeviceStatus::InvalidArgument);
    // A null input with a nonzero length is refused before anything is sent.
    EXPECT_EQ(handle.DriverRequest(1, nullptr, 2, out, 4, 10).status, DeviceStatus::InvalidArgument);
    EXPECT_FALSE(device->SetInputReport(big.data(), big.size()));
    EXPECT_EQ(backend.Open("VIRTUAL#nonsense").status, DeviceStatus::NotFound);
    // A well-formed path is still NotFound when no device with that instance was plugged.
    EXPECT_EQ(
        backend.Open("VIRTUAL#VID_B7E4&PID_C101#00000001#{EAE02A9A-57C2-4A9F-A2AB-06C012014605}").status,
        DeviceStatus::NotFound);
}

TEST_F(DeviceBusTest, OutputLogKeepsTheLatestReports)
{
    auto device = Plug(kControlPad, 0xC103);
    ASSERT_TRUE(device);
    VirtualDeviceBackend backend(Bus());
    DeviceOpenResult opened = backend.Open(device->Path());
    ASSERT_TRUE(opened.handle);
    // Writing the log size plus 8 makes the log drop the 8 oldest: total counts all writes, first
    // is 8, the index of the oldest kept, and the kept reports run from value 8 to written - 1.
    const std::size_t written = kVirtualOutputLogSize + 8;
    for (std::size_t i = 0; i < written; ++i) {
        const Bytes report = {static_cast<uint8_t>(i), 0xEE};
        ASSERT_EQ(opened.handle->WriteOutputReport(report.data(), report.size()).status, DeviceStatus::Ok);
    }
    const VirtualOutputLog all = device->OutputReports(0);
    EXPECT_EQ(all.total, written);
    EXPECT_EQ(all.first, 8u);
    ASSERT_EQ(all.reports.size(), kVirtualOutputLogSize);
    EXPECT_EQ(all.reports.front(), (Bytes{8, 0xEE}));
    EXPECT_EQ(all.reports.back(), (Bytes{static_cast<uint8_t>(written - 1), 0xEE}));
    // Asking from index written - 2 gives only the last two reports; asking from written gives
    // none.
    const VirtualOutputLog recent = device->OutputReports(written - 2);
    EXPECT_EQ(recent.reports.size(), 2u);
    EXPECT_TRUE(device->OutputReports(written).reports.empty());
}

// A reader of every report gets them in order, from its opening on, and loses only the oldest
// when it falls more than the queue behind; polling the current report consumes the queue.
TEST_F(DeviceBusTest, QueuedInputReportsAreReadInOrder)
{
    auto device = Plug(kConsoleTwo, 0xC102);
    ASSERT_TRUE(device);
    const auto send = [&](uint8_t value) {
        const Bytes report = {value, static_cast<uint8_t>(~value)};
        return device->SetInputReport(report.data(), report.size());
    };
    ASSERT_TRUE(send(100)); // before the handle exists: never queued for it
    VirtualDeviceBackend backend(Bus());
    DeviceOpenResult opened = backend.Open(device->Path());
    ASSERT_TRUE(opened.handle);
    DeviceHandle& handle = *opened.handle;
    const auto next = [&](uint32_t timeoutMs) -> Bytes {
        uint8_t buffer[kMaxReportSize];
        const IoResult result = handle.ReadNextInputReport(buffer, sizeof buffer, timeoutMs);
        return result.status == DeviceStatus::Ok ? Bytes(buffer, buffer + result.bytes) : Bytes{};
    };
    uint8_t buffer[kMaxReportSize];
    // Nothing was sent since the handle opened, so a zero wait times out at once.
    EXPECT_EQ(handle.ReadNextInputReport(buffer, sizeof buffer, 0).status, DeviceStatus::TimedOut);

    ASSERT_TRUE(send(1));
    ASSERT_TRUE(send(2));
    EXPECT_EQ(next(0), (Bytes{1, 0xFE}));
    EXPECT_EQ(next(0), (Bytes{2, 0xFD}));
    EXPECT_TRUE(next(0).empty());

    // A waiting reader wakes for a report sent by another thread.
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        send(3);
    });
    EXPECT_EQ(next(kAnswerWaitMs), (Bytes{3, 0xFC}));
    sender.join();

    for (std::size_t i = 0; i < kVirtualInputQueueSize + 6; ++i)
        ASSERT_TRUE(send(static_cast<uint8_t>(10 + i)));
    // Queue size plus 6 reports valued 10 onward overflow the queue by six, so 10 to 15 are lost
    // and the oldest left is 16.
    EXPECT_EQ(next(0), (Bytes{16, static_cast<uint8_t>(~16)})) << "the six oldest were lost";

    ASSERT_TRUE(send(200));
    // The second byte is ~200 as uint8_t, which is 55.
    EXPECT_EQ(ReadReport(handle), (Bytes{200, 55}));
    EXPECT_TRUE(next(0).empty()) << "polling the current report consumed the queue";

    ASSERT_TRUE(device->Unplug());
    EXPECT_EQ(handle.ReadNextInputReport(buffer, sizeof buffer, 0).status, DeviceStatus::Gone);
    EXPECT_EQ(handle.ReadNextInputReport(nullptr, 4, 0).status, DeviceStatus::InvalidArgument);
}

TEST_F(DeviceBusTest, PathsAreStableAcrossReplugsAndOpenInAnyCase)
{
    // Instance 0x2A appears in the path as eight upper-case hex digits, 0000002A.
    auto first = Plug(kConsoleOne, 0xC101, 0x2A);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Path(), "VIRTUAL#VID_B7E4&PID_C101#0000002A#{EAE02A9A-57C2-4A9F-A2AB-06C012014605}");
    EXPECT_FALSE(VirtualDevice::Plug(Bus(), {kConsoleOne, 0xB7E4, 0xC101, 0x2A}).device)
        << "one device per path";
    VirtualDeviceBackend backend(Bus());
    std::string lower = first->Path();
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The path opens in lower case, so case does not matter when opening.
    EXPECT_TRUE(backend.Open(lower).handle);

    // Attach gives a second object for the device already plugged; unplugging through it leaves
    // the first object nothing to unplug.
    auto attached = VirtualDevice::Attach(Bus(), first->Path());
    ASSERT_TRUE(attached.device) << attached.message;
    EXPECT_TRUE(attached.device->Unplug());
    EXPECT_FALSE(first->Unplug()) << "already unplugged";
    auto again = Plug(kConsoleOne, 0xC101, 0x2A);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Path(), first->Path());
    // Plugging the same identity again yields the same path and still a single entry.
    EXPECT_EQ(backend.Enumerate(kConsoleOne).size(), 1u);
}

// Entries that are not well-formed devices are never enumerated, opened or announced.
TEST_F(DeviceBusTest, DamagedEntriesAreIgnored)
{
    auto genuine = Plug(kConsoleOne, 0xC101, 1);
    ASSERT_TRUE(genuine);
    // substr(8) drops the eight characters of "VIRTUAL#", leaving the record's file name inside
    // the bus folder.
    const std::string genuineFile = Bus() + "/" + genuine->Path().substr(8);
    const std::string record = ReadTextFile(genuineFile);
    ASSERT_GT(record.size(), 64u);

    std::vector<std::unique_ptr<DeviceBackend>> backends;
    backends.push_back(std::make_unique<VirtualDeviceBackend>(Bus()));
    const DeviceBus bus(std::move(backends));
    EventRecorder events;
    DeviceWatch watch = bus.Watch(events.Callback());

    auto name = [](uint32_t instance) {
        char text[32];
        // %08X writes the instance as eight upper-case hex digits, e.g. 2 becomes 00000002, the
        // same form the real device path uses.
        std::snprintf(text, sizeof text, "VID_B7E4&PID_C101#%08X#{", instance);
        return std::string(text) + kConsoleOne.ToString() + "}";
    };
    std::string badMagic = record;
    badMagic[0] = 'X';
    struct Damage {
        std::string name;
        std::string contents;
    };
    const Damage damages[] = {
        {name(2), record.substr(0, record.size() / 2)}, // truncated
        {name(3), record + "extra"}, // too long
        {name(4), badMagic},
        {name(5), record}, // a copy under another name: the header does not match the name
        {"VID_B7E4&PID_C101#6#{" + kConsoleOne.ToString() + "}", record}, // not a device name
        {name(7), ""},
    };
    for (const Damage& damage : damages) {
        const std::string temporary = Bus() + "/.damage";
        WriteTextFile(temporary, damage.contents);
        // Each damaged record is written under a temporary name and then renamed into place, so
        // the watcher only ever sees it complete.
        ASSERT_EQ(::rename(temporary.c_str(), (Bus() + "/" + damage.name).c_str()), 0);
    }
    ::mkdir((Bus() + "/" + name(8)).c_str(), 0700); // a folder with a device name

    auto late = Plug(kConsoleOne, 0xC101, 9);
    ASSERT_TRUE(late);
    ASSERT_TRUE(events.Await(DeviceEventKind::InterfaceArrival, late->Path()));
    // The genuine device was plugged before the watch started, and no damaged entry counts, so
    // only the late device's arrival is announced.
    EXPECT_EQ(events.Count(DeviceEventKind::InterfaceArrival), 1u);
    // Enumeration lists only the two well-formed devices, genuine before late.
    EXPECT_EQ(bus.Enumerate(kConsoleOne), (std::vector<std::string>{genuine->Path(), late->Path()}));
    const auto listing = ListVirtualDevices(Bus());
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing[1].path, late->Path());
    EXPECT_EQ(listing[1].identity.instance, 9u);
    EXPECT_EQ(listing[1].identity.productId, 0xC101);
    for (const Damage& damage : damages)
        EXPECT_EQ(bus.Open("VIRTUAL#" + damage.name).status, DeviceStatus::NotFound) << damage.name;
}

TEST_F(DeviceBusTest, OnlyAPrivateFolderOfThisUserIsUsed)
{
    const std::string target = temp_ / "target";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        bool usable;
    };
    const Case cases[] = {
        {"new", [](const std::string&) {}, true},
        {"private", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }, true},
        {"group-readable",
            [](const std::string& p) {
                ::mkdir(p.c_str(), 0750);
                ::chmod(p.c_str(), 0750);
            },
            false},
        {"world-open",
            [](const std::string& p) {
                ::mkdir(p.c_str(), 0777);
                ::chmod(p.c_str(), 0777);
            },
            false},
        {"symlink",
            [&](const std::string& p) { [[maybe_unused]] int r = ::symlink(target.c_str(), p.c_str()); },
            false},
        {"file", [](const std::string& p) { WriteTextFile(p, "x"); }, false},
        {"other-owner",
            [](const std::string& p) {
                ::mkdir(p.c_str(), 0700);
                // The folder is given to another user id; the result is not checked, and the case
                // is skipped below unless running as the superuser.
                [[maybe_unused]] int r = ::chown(p.c_str(), 65534, 65534);
            },
            false},
    };
    for (const Case& c : cases) {
        const std::string folder = temp_ / c.name;
        c.make(folder);
        // The case's entry is made before this check, but a non-superuser skips every check on it.
        if (std::string(c.name) == "other-owner" && ::geteuid() != 0)
            continue; // only the superuser can give a folder away
        // An empty answer means the folder was accepted; only a new or already private folder
        // owned by this user qualifies.
        EXPECT_EQ(PrepareVirtualBusFolder(folder).empty(), c.usable) << c.name;
        auto plugged = VirtualDevice::Plug(folder, {kConsoleOne, 0xB7E4, 0xC101, 1});
        EXPECT_EQ(plugged.device != nullptr, c.usable) << c.name << ": " << plugged.message;
        std::vector<std::unique_ptr<DeviceBackend>> backends;
        backends.push_back(std::make_unique<VirtualDeviceBackend>(folder));
        const DeviceBus bus(std::move(backends));
        // On an unusable folder the watch starts no backend, so its count is 0.
        EXPECT_EQ(bus.Watch([](const DeviceEvent&) {}).BackendCount(), c.usable ? 1u : 0u) << c.name;
        EXPECT_EQ(bus.Enumerate(kConsoleOne).size(), c.usable ? 1u : 0u) << c.name;
        if (c.usable) {
            struct stat info { };
            ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
            // A usable folder ends with mode 0700, including the one that did not exist before.
            EXPECT_EQ(info.st_mode & 0777, 0700u) << c.name;
        }
    }
}

TEST(VirtualBusFolderTest, OverrideThenRuntimeFolderThenSharedMemory)
{
    TempFolder runtime;
    // XDG_RUNTIME_DIR is saved so it can be restored; hadRuntime tells an unset variable from an
    // empty one.
    const std::string saved = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    const bool hadRuntime = std::getenv("XDG_RUNTIME_DIR") != nullptr;
    ::setenv("MIXORA_DEVICE_BUS_DIR", "/some/where", 1);
    EXPECT_EQ(VirtualBusFolder(), "/some/where");
    ::unsetenv("MIXORA_DEVICE_BUS_DIR");
    ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    EXPECT_EQ(VirtualBusFolder(), runtime.Path() + "/mixora-devices");
    ::setenv("XDG_RUNTIME_DIR", (runtime.Path() + "/missing").c_str(), 1);
    const std::string shm = "/dev/shm/mixora-devices-" + std::to_string(::geteuid());
    EXPECT_EQ(VirtualBusFolder(), shm);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(VirtualBusFolder(), shm);
    // The runtime variable is put back only if it was set before; the override variable stays
    // unset.
    if (hadRuntime)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST(HidrawBackendTest, EnumeratesOnlyHidrawNodesWithoutError)
{
    HidrawDeviceBackend backend;
    for (const HidrawModel& model : KnownHidrawModels()) {
        for (const std::string& path : backend.Enumerate(model.classGuid)) {
            // rfind with position 0 only matches at the start, so this checks each path begins
            // with /dev/hidraw.
            EXPECT_EQ(path.rfind("/dev/hidraw", 0), 0u) << path;
        }
    }
    // Watching starts and stops cleanly, or is unavailable where udev sends no events.
    std::atomic<int> events{0};
    auto watch = backend.Watch([&](const DeviceEvent&) { ++events; });
    // Resetting stops the watch; no event is expected in that short span.
    watch.reset();
    EXPECT_EQ(events.load(), 0);

    struct Case {
        const char* path;
        bool claimed;
    };
    // A path is claimed only as /dev/hidraw followed by digits, in any letter case.
    const Case cases[] = {{"/dev/hidraw0", true}, {"/DEV/HIDRAW12", true}, {"/dev/hidraw", false},
        {"/dev/hidraw1x", false}, {"/dev/sda", false}, {"VIRTUAL#X", false}};
    for (const Case& c : cases)
        EXPECT_EQ(backend.Claims(c.path), c.claimed) << c.path;
    EXPECT_EQ(backend.Open("/dev/hidraw987").status, DeviceStatus::NotFound);
}

TEST(DeviceBusRoutingTest, DefaultBusRoutesPathsToTheirBackend)
{
    TempFolder temp;
    const std::string folder = temp / "bus";
    ::setenv("MIXORA_DEVICE_BUS_DIR", folder.c_str(), 1);
    const DeviceBus bus = DeviceBus::CreateDefault();
    auto plugged = VirtualDevice::Plug(folder, {kControlPad, 0xB7E4, 0xC103, std::nullopt});
    ASSERT_TRUE(plugged.device) << plugged.message;
    EXPECT_EQ(bus.Enumerate(kControlPad), std::vector<std::string>{plugged.device->Path()});
    EXPECT_TRUE(bus.Open(plugged.device->Path()).handle);
    EXPECT_EQ(bus.Open("/dev/hidraw987").status, DeviceStatus::NotFound);
    // A path no backend claims, and a hidraw node that does not exist, both end as NotFound.
    EXPECT_EQ(bus.Open("COM1").status, DeviceStatus::NotFound);
    ::unsetenv("MIXORA_DEVICE_BUS_DIR");
}
