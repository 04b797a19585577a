// Window messages: queues, dispatch, timers and queries in one process, and posts and queries
// between processes (children made with fork, waited for by pid).
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "WaitUntil.h"

#include "platform/ipc/WindowDatagram.h"
#include "platform/ipc/WindowMessages.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Message numbers used only by these tests. The echo child treats kQuitMessage as its signal to
// end, and echoes every other message except the liveness query.
constexpr uint32_t kTestMessage = 0x8010;
constexpr uint32_t kQuitMessage = 0x8011;
// Upper bound for every wait below, so that a layer that hangs makes a test fail instead of
// stalling the run.
constexpr auto kGenerousDeadline = 20s;

// Owns one window handle and destroys it when the scope ends. Copying is deleted so that
// DestroyWindow runs once per handle.
class ScopedWindow {
public:
    explicit ScopedWindow(WindowHandle handle)
        : handle_(handle)
    { }
    ~ScopedWindow() { DestroyWindow(handle_); }
    ScopedWindow(const ScopedWindow&) = delete;
    ScopedWindow& operator=(const ScopedWindow&) = delete;
    [[nodiscard]] WindowHandle Get() const { return handle_; }

private:
    WindowHandle handle_;
};

// Drops whatever waits in the calling thread's queue (leftovers of an earlier test).
void DrainQueue()
{
    // Messages are dropped without dispatch. The loop ends at the first PeekMessage that finds the
    // queue empty.
    while (PeekMessage()) { }
}

// Takes messages on the calling thread until `count` arrived for `window` or the deadline passed.
std::vector<WindowMessage> CollectMessages(WindowHandle window, size_t count)
{
    std::vector<WindowMessage> collected;
    const auto deadline = std::chrono::steady_clock::now() + kGenerousDeadline;
    // Messages for other windows are taken and dropped. On timeout the vector is shorter than
    // `count`, so callers check its size. The 100 ms wait lets the deadline be rechecked that
    // often.
    while (collected.size() < count && std::chrono::steady_clock::now() < deadline)
        if (const std::optional<WindowMessage> message = GetMessage(100ms);
            message && message->window == window)
            collected.push_back(*message);
    return collected;
}

// A forked child running `body` (its result is the exit code); killed and reaped if still running
// when the test ends.
class ChildProcess {
public:
    explicit ChildProcess(const std::function<int()>& body)
    {
        // In the child, fork returns 0 and the body's result goes straight to _exit, so the child
        // never returns into the test framework. If fork fails, pid_ is negative and the
        // destructor does nothing.
        pid_ = ::fork();
        if (pid_ == 0)
            ::_exit(body());
    }
    ~ChildProcess()
    {
        // A child still running here, for example after a failed assertion, is killed and reaped
        // so that it leaves no zombie behind.
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] pid_t Pid() const { return pid_; }
    // A window handle of the stand-in process.
    [[nodiscard]] WindowHandle Window() const { return (static_cast<uint32_t>(pid_) << 10) | 1; }
    // Waits for the child's end; its exit code, or -1 when it did not end normally in time.
    int Wait()
    {
        const auto deadline = std::chrono::steady_clock::now() + kGenerousDeadline;
        int status = 0;
        // Polls without blocking about once a millisecond. A timeout leaves reaped_ false, so the
        // destructor still kills the child. A child ended by a signal also yields -1.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(1ms);
        }
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Kill()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // Marked reaped so that the destructor does not signal a process id that may since have
        // been reused.
        reaped_ = true;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// A pipe whose two ends a forked child inherits. The child reports 32-bit values through it, and
// the parent reads them in the order sent.
class Pipe {
public:
    Pipe()
    {
        if (::pipe(fds_) != 0)
            ADD_FAILURE() << "pipe";
    }
    ~Pipe()
    {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void Send(uint32_t value) const
    {
        // Each value is one four-byte write, below PIPE_BUF, so a reader gets it whole.
        [[maybe_unused]] const ssize_t written = ::write(fds_[1], &value, sizeof(value));
    }
    // The next value, or nothing when none comes before the deadline (the child died early).
    [[nodiscard]] std::optional<uint32_t> Receive() const
    {
        pollfd ready{fds_[0], POLLIN, 0};
        // The poll timeout is the deadline in milliseconds. Any return other than 1, whether a
        // timeout or an error, yields nothing.
        if (::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kGenerousDeadline).count())) != 1)
            return std::nullopt;
        uint32_t value = 0;
        // A short read also counts as nothing received.
        return ::read(fds_[0], &value, sizeof(value)) == sizeof(value) ? std::optional(value) : std::nullopt;
    }

private:
    int fds_[2] = {-1, -1};
};

// The child side of the cross-process tests: a window that answers the liveness query with 1,
// echoes every test message back to `replyTo`, and ends the child on the quit message. A second
// window is made and destroyed so that the parent can query a window that is gone.
int RunEchoChild(WindowHandle replyTo, const Pipe& report)
{
    // Set inside the procedure while DispatchMessage runs, and read by the loop below.
    bool quit = false;
    const WindowHandle echo
        = CreateWindow([&](WindowHandle, uint32_t message, uint32_t wParam, uint32_t lParam) {
              // Liveness is answered before the quit check, so the query gets 1 and is never
              // echoed.
              if (message == kLivenessMessage)
                  return 1;
              // Quit only sets the flag. Any other message goes back to replyTo with its three
              // values unchanged, so the parent can check both content and order.
              if (message == kQuitMessage)
                  quit = true;
              else
                  PostMessage(replyTo, message, wParam, lParam);
              return 0;
          });
    // Destroyed at once, so its handle names a window that no longer exists in a process that is
    // still alive.
    const WindowHandle gone = CreateWindow([](WindowHandle, uint32_t, uint32_t, uint32_t) { return 1; });
    DestroyWindow(gone);
    // The parent reads the two handles in this same order.
    report.Send(echo);
    report.Send(gone);
    // If the parent never sends the quit message, the child gives up after 60 s and exits with 1.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!quit && std::chrono::steady_clock::now() < deadline)
        if (const std::optional<WindowMessage> message = GetMessage(100ms))
            DispatchMessage(*message);
    return quit ? 0 : 1;
}

struct EchoChild {
    ChildProcess process;
    WindowHandle echo = 0;
    WindowHandle gone = 0;
};

} // namespace

TEST(WindowMessages, PostedMessagesArriveInOrderPerWindowAndDispatchRunsTheProcedure)
{
    DrainQueue();
    std::vector<WindowMessage> seen;
    // Records each call and returns twice wParam. The values DispatchMessage returns therefore
    // show that it hands back the procedure's result.
    const auto record = [&](WindowHandle window, uint32_t message, uint32_t wParam, uint32_t lParam) {
        seen.push_back({window, message, wParam, lParam});
        return static_cast<int32_t>(wParam * 2);
    };
    const ScopedWindow first(CreateWindow(record));
    const ScopedWindow second(CreateWindow(record));
    ASSERT_NE(first.Get(), 0u);
    ASSERT_NE(second.Get(), 0u);
    ASSERT_NE(first.Get(), second.Get());
    // A handle made in this process maps back to this process's id.
    EXPECT_EQ(WindowProcess(first.Get()), ::getpid());
    constexpr uint32_t kCount = 100;
    // Every third message (i = 0, 3, 6, ...) goes to the second window, so posts to the two
    // windows interleave in one queue. lParam is ~i so that all 32 bits are used. For i = 3 the
    // second window sees kTestMessage + 3 with wParam 3, and dispatch returns 6.
    for (uint32_t i = 0; i < kCount; ++i)
        ASSERT_TRUE(PostMessage(i % 3 == 0 ? second.Get() : first.Get(), kTestMessage + i, i, ~i));
    std::vector<int32_t> results;
    // PeekMessage does not wait, so the loop ends once every posted message has been taken.
    // results[i] then belongs to the i-th post.
    while (const std::optional<WindowMessage> message = PeekMessage())
        results.push_back(DispatchMessage(*message));
    ASSERT_EQ(seen.size(), kCount);
    for (uint32_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(seen[i].window, i % 3 == 0 ? second.Get() : first.Get());
        EXPECT_EQ(seen[i].message, kTestMessage + i);
        EXPECT_EQ(seen[i].wParam, i);
        EXPECT_EQ(seen[i].lParam, ~i);
        EXPECT_EQ(results[i], static_cast<int32_t>(2 * i));
    }
}

TEST(WindowMessages, GetMessageOnAnEmptyQueueReturnsNothing)
{
    DrainQueue();
    const ScopedWindow window(CreateWindow([](WindowHandle, uint32_t, uint32_t, uint32_t) { return 0; }));
    // Every timeout, zero included, must come back empty rather than block or produce a message.
    for (const auto timeout : {0ms, 1ms, 10ms, 30ms})
        EXPECT_FALSE(GetMessage(timeout)) << timeout.count() << " ms";
    EXPECT_FALSE(PeekMessage());
}

TEST(WindowMessages, TimersTickRepeatedlyUntilKilled)
{
    DrainQueue();
    const ScopedWindow window(CreateWindow([](WindowHandle, uint32_t, uint32_t, uint32_t) { return 0; }));
    // Timer id 1 fires every 2 ms and id 100 every 5 ms. Each tick carries its id in wParam and 0
    // in lParam.
    ASSERT_TRUE(SetTimer(window.Get(), 1, 2ms));
    ASSERT_TRUE(SetTimer(window.Get(), 100, 5ms));
    size_t ticksOfOne = 0;
    size_t ticksOfHundred = 0;
    const auto deadline = std::chrono::steady_clock::now() + kGenerousDeadline;
    // Runs until id 1 has ticked at least 10 times and id 100 at least 5, or the deadline passes.
    // Ticks are counted, not timed, so a slow machine only makes the loop longer.
    while ((ticksOfOne < 10 || ticksOfHundred < 5) && std::chrono::steady_clock::now() < deadline) {
        const std::optional<WindowMessage> message = GetMessage(100ms);
        if (!message)
            continue;
        ASSERT_EQ(message->window, window.Get());
        ASSERT_EQ(message->message, kTimerMessage);
        ASSERT_EQ(message->lParam, 0u);
        (message->wParam == 1 ? ticksOfOne : ticksOfHundred) += 1;
    }
    EXPECT_GE(ticksOfOne, 10u);
    EXPECT_GE(ticksOfHundred, 5u);

    EXPECT_TRUE(KillTimer(window.Get(), 1));
    EXPECT_TRUE(KillTimer(window.Get(), 100));
    // Ticks queued before the kill are thrown away first. The following 100 ms of silence, many
    // times both periods, then shows that neither timer still runs.
    DrainQueue();
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(GetMessage(20ms));
}

TEST(WindowMessages, TimersRefuseWhatIsNotAQueuedWindowOfThisProcess)
{
    const WindowHandle destroyed = CreateWindow([](WindowHandle, uint32_t, uint32_t, uint32_t) { return 0; });
    DestroyWindow(destroyed);
    const ScopedWindow direct(
        CreateDirectWindow([](WindowHandle, uint32_t, uint32_t, uint32_t) { return 0; }));
    const ScopedWindow live(CreateWindow([](WindowHandle, uint32_t, uint32_t, uint32_t) { return 0; }));
    // A handle built from the parent process's id with low bits 1, that is, a window of another
    // process.
    const WindowHandle otherProcess = (static_cast<uint32_t>(::getppid()) << 10) | 1;
    // Timers are refused alike for the null handle, a destroyed window, a direct window and
    // another process's window.
    for (const WindowHandle window : {0u, destroyed, direct.Get(), otherProcess})
        EXPECT_FALSE(SetTimer(window, 1, 10ms)) << window;
    // Killing an id that was never set on a live window also fails.
    EXPECT_FALSE(KillTimer(live.Get(), 42));
}

TEST(WindowMessages, MessagesToADestroyedWindowAreDropped)
{
    DrainQueue();
    int calls = 0;
    const WindowHandle window
        = CreateWindow([&](WindowHandle, uint32_t, uint32_t, uint32_t) { return ++calls; });
    // A timer and a pending post both exist when the window goes, so the checks below cover a
    // queued tick and a queued message alike.
    ASSERT_TRUE(SetTimer(window, 1, 1ms));
    ASSERT_TRUE(PostMessage(window, kTestMessage, 1, 2)); // waiting when the window goes
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_FALSE(DestroyWindow(window));
    EXPECT_FALSE(IsWindowOfThisProcess(window));
    // Posting to a destroyed window of this process still reports success, though the message
    // never arrives.
    EXPECT_TRUE(PostMessage(window, kTestMessage, 3, 4));
    EXPECT_EQ(QueryWindow(window, kLivenessMessage, 0, 0, 1s).status, QueryStatus::noWindow);
    // GetMessage returns neither the earlier post, the new post nor any timer tick.
    EXPECT_FALSE(GetMessage(30ms));
    // Dispatching a hand-built message to the gone window returns 0 without calling the procedure,
    // since `calls` stays 0.
    EXPECT_EQ(DispatchMessage({window, kTestMessage, 0, 0}), 0);
    EXPECT_EQ(calls, 0);
}

TEST(WindowMessages, MalformedHandlesAreRefused)
{
    // This process's id with all of its low ten bits 0.
    const uint32_t self = static_cast<uint32_t>(::getpid()) << 10;
    // Handles whose low ten bits are all 0 (0 and self), or whose process id is 0 (1 and 0x3FF),
    // must be refused by posting, querying and destroying.
    for (const WindowHandle handle : {0u, self, 1u, 0x3FFu}) {
        EXPECT_FALSE(PostMessage(handle, kTestMessage, 0, 0)) << handle;
        EXPECT_EQ(QueryWindow(handle, kLivenessMessage, 0, 0, 1s).status, QueryStatus::malformedHandle)
            << handle;
        EXPECT_FALSE(DestroyWindow(handle)) << handle;
    }
}

TEST(WindowMessages, QueriesReachQueuedWindowsOfAnyThreadAndDirectWindows)
{
    // The worker thread writes this once its window exists and this thread reads it, hence the
    // atomic. WaitUntil keeps the queries from starting before the write.
    std::atomic<WindowHandle> workerWindow{0};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        // Answers liveness with 1 and any other message with wParam + 1.
        const ScopedWindow window(CreateWindow([](WindowHandle, uint32_t message, uint32_t wParam, uint32_t) {
            return message == kLivenessMessage ? 1 : static_cast<int32_t>(wParam + 1);
        }));
        workerWindow = window.Get();
        // The worker's own dispatch loop is what lets a query from the main thread get its answer.
        while (!stop)
            if (const std::optional<WindowMessage> message = GetMessage(10ms))
                DispatchMessage(*message);
    });
    ASSERT_TRUE(WaitUntil([&] { return workerWindow != 0; }));
    const ScopedWindow own(CreateWindow(
        [](WindowHandle, uint32_t, uint32_t wParam, uint32_t) { return static_cast<int32_t>(wParam + 10); }));
    std::thread::id directCaller;
    const ScopedWindow direct(CreateDirectWindow([&](WindowHandle, uint32_t, uint32_t wParam, uint32_t) {
        directCaller = std::this_thread::get_id();
        return static_cast<int32_t>(wParam + 100);
    }));

    struct Case {
        WindowHandle window;
        int32_t expected;
    };
    // With wParam 7 the expected answers are: worker window 7 + 1 = 8, this thread's queued window
    // 7 + 10 = 17 (expected answered even though this thread runs no loop of its own), and direct
    // window 7 + 100 = 107.
    for (const Case& c : {Case{workerWindow, 8}, Case{own.Get(), 17}, Case{direct.Get(), 107}}) {
        const QueryResult answer = QueryWindow(c.window, kTestMessage, 7, 0, 20s);
        EXPECT_EQ(answer.status, QueryStatus::answered) << c.window;
        EXPECT_EQ(answer.result, c.expected) << c.window;
    }
    EXPECT_TRUE(WindowAnswersLiveness(workerWindow, 20s));

    // A direct window's procedure runs at once on the posting thread.
    EXPECT_TRUE(PostMessage(direct.Get(), kTestMessage, 1, 0));
    EXPECT_EQ(directCaller, std::this_thread::get_id());
    stop = true;
    worker.join();
    // The worker's ScopedWindow destroyed its window before join returned, so the handle now
    // reports noWindow.
    EXPECT_EQ(QueryWindow(workerWindow, kLivenessMessage, 0, 0, 1s).status, QueryStatus::noWindow);
}

TEST(WindowMessages, PostsAndQueriesCrossProcesses)
{
    DrainQueue();
    const ScopedWindow parent(CreateWindow([](WindowHandle, uint32_t, uint32_t, uint32_t) { return 0; }));
    // Created before the fork so that the child inherits both ends.
    const Pipe report;
    ChildProcess child([&] { return RunEchoChild(parent.Get(), report); });
    // Each read waits at most kGenerousDeadline, so a child that dies early fails the assertion
    // below instead of hanging.
    const std::optional<uint32_t> echo = report.Receive();
    const std::optional<uint32_t> gone = report.Receive();
    ASSERT_TRUE(echo && gone);
    EXPECT_EQ(WindowProcess(*echo), child.Pid());

    // More posts at once than a receiving socket holds: the rest wait in the sender's queue.
    constexpr uint32_t kCount = 500;
    // Each post carries i in wParam, and i with the top 16 bits set in lParam. For example, i = 5
    // gives 0xFFFF0005, so the echoes show both order and that no bits were lost.
    for (uint32_t i = 0; i < kCount; ++i)
        ASSERT_TRUE(PostMessage(*echo, kTestMessage, i, 0xFFFF0000u | i));
    // The parent's window belongs to this thread, so the echoes are taken here.
    const std::vector<WindowMessage> echoes = CollectMessages(parent.Get(), kCount);
    ASSERT_EQ(echoes.size(), kCount);
    for (uint32_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(echoes[i].message, kTestMessage);
        EXPECT_EQ(echoes[i].wParam, i);
        EXPECT_EQ(echoes[i].lParam, 0xFFFF0000u | i);
    }

    EXPECT_TRUE(WindowAnswersLiveness(*echo, 20s));
    // The child's destroyed window: its process is still alive, and the status must be noWindow.
    const QueryResult goneAnswer = QueryWindow(*gone, kLivenessMessage, 0, 0, 20s);
    EXPECT_EQ(goneAnswer.status, QueryStatus::noWindow);
    EXPECT_FALSE(WindowAnswersLiveness(*gone, 20s));
    // A post to that window still reports success.
    EXPECT_TRUE(PostMessage(*gone, kTestMessage, 0, 0));

    // Ends the child's loop. Exit code 0 shows that the quit message arrived.
    ASSERT_TRUE(PostMessage(*echo, kQuitMessage, 0, 0));
    EXPECT_EQ(child.Wait(), 0);
}

TEST(WindowMessages, AWindowOfAKilledProcessFailsFastAndPostsToItAreHarmless)
{
    DrainQueue();
    const ScopedWindow parent(CreateWindow([](WindowHandle, uint32_t, uint32_t, uint32_t) { return 0; }));
    const Pipe report;
    ChildProcess child([&] { return RunEchoChild(parent.Get(), report); });
    const std::optional<uint32_t> echo = report.Receive();
    ASSERT_TRUE(echo && report.Receive());
    ASSERT_TRUE(WindowAnswersLiveness(*echo, 20s));

    // Kills and reaps the child before any query is sent.
    child.Kill();
    // The status says the query ended because the process is gone, not because time ran out.
    EXPECT_EQ(QueryWindow(*echo, kLivenessMessage, 0, 0, 20s).status, QueryStatus::processGone);
    EXPECT_FALSE(WindowAnswersLiveness(*echo, 20s));
    // Posts to the dead process's window keep returning true, however many are sent.
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(PostMessage(*echo, kTestMessage, 0, 0));
}

namespace {

// The address of the abstract socket `name`.
struct SocketAddress {
    // The zero-initialized address leaves sun_path[0] as 0, which puts the name in the abstract
    // namespace. The length counts that byte plus the name's bytes with no terminator, for example
    // offsetof(sockaddr_un, sun_path) + 1 + 8 for an eight-byte name.
    explicit SocketAddress(const std::string& name)
        : length(static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size()))
    {
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
    }
    [[nodiscard]] const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&address); }
    sockaddr_un address{};
    socklen_t length;
};

// The receiving socket of a stand-in process that takes nothing: once Fill has run, its queue is
// full and a sender that may wait blocks until Drain makes room.
class StuckReceiver {
public:
    StuckReceiver()
    {
        // Non-blocking, so that Drain stops once the queue is empty instead of waiting.
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        // Process ids near the top of the 22 bits a handle holds, free of any process.
        for (pid_t candidate = (1 << 22) - 1; fd_ >= 0 && candidate > (1 << 22) - 100; --candidate) {
            // kill with signal 0 only checks whether a process exists. An id is used only when
            // that check fails with ESRCH, meaning no such process.
            if (::kill(candidate, 0) == 0 || errno != ESRCH)
                continue;
            const SocketAddress address(MessageSocketName(candidate));
            // A failed bind means another socket holds that name, so the next candidate is tried.
            // If all 99 candidates fail, pid_ stays 0 and the test asserts on it.
            if (::bind(fd_, address.Get(), address.length) == 0) {
                pid_ = candidate;
                break;
            }
        }
    }
    ~StuckReceiver() { ::close(fd_); }
    StuckReceiver(const StuckReceiver&) = delete;
    StuckReceiver& operator=(const StuckReceiver&) = delete;

    [[nodiscard]] pid_t Pid() const { return pid_; }
    // A window handle of the stand-in process.
    [[nodiscard]] WindowHandle Window() const { return (static_cast<uint32_t>(pid_) << 10) | 1; }
    // Sends from fresh sockets until one cannot send even its first datagram: the queue is full
    // (a sender's own buffer limits only its own datagrams).
    [[nodiscard]] bool Fill() const
    {
        const WindowDatagramBytes post = EncodeWindowDatagram({DatagramKind::post, Window()});
        const SocketAddress address(MessageSocketName(pid_));
        for (int sockets = 0; sockets < 1000; ++sockets) {
            const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
            int sent = 0;
            // Each fresh socket sends until sendto fails, because its own buffer may run out
            // before the receiver's queue does.
            while (::sendto(sender, post.data(), post.size(), 0, address.Get(), address.length) >= 0)
                ++sent;
            // The queue is full only when not even the first datagram of a new socket went
            // through.
            const bool full = errno == EAGAIN && sent == 0;
            ::close(sender);
            if (full)
                return true;
        }
        return false;
    }
    void Drain() const
    {
        uint8_t bytes[kWindowDatagramSize];
        // recv fails with EAGAIN once the non-blocking socket is empty, which ends the loop.
        while (::recv(fd_, bytes, sizeof bytes, 0) >= 0) { }
    }

private:
    int fd_ = -1;
    pid_t pid_ = 0;
};

} // namespace

// A query that may not wait never blocks, even when the receiver's queue is full.
TEST(WindowMessages, AQueryWithoutWaitNeverBlocksOnAFullReceiver)
{
    const StuckReceiver receiver;
    ASSERT_NE(receiver.Pid(), 0) << "no free stand-in process id";
    ASSERT_TRUE(receiver.Fill());
    const WindowHandle window = receiver.Window();
    // Both 0 ms and -1 ms are checked as timeouts that may not wait.
    for (const std::chrono::milliseconds timeout : {0ms, -1ms}) {
        // Runs on another thread so that a blocked query shows up as a timeout of wait_for rather
        // than a hung test.
        auto query = std::async(
            std::launch::async, [&] { return QueryWindow(window, kLivenessMessage, 0, 0, timeout); });
        EXPECT_EQ(query.wait_for(kGenerousDeadline), std::future_status::ready)
            << timeout.count() << " ms: blocked on the full queue";
        receiver.Drain(); // lets a blocked query go, so that the test ends either way
        EXPECT_EQ(query.get().status, QueryStatus::timedOut) << timeout.count() << " ms";
        // Drain emptied the queue, so it is filled again for the next timeout.
        ASSERT_TRUE(receiver.Fill());
    }
}

namespace {

// Sends raw bytes from a fresh socket to the abstract socket `name`; false on failure.
bool SendRawTo(const std::string& name, const void* bytes, size_t size)
{
    // A blocking socket. The send succeeds only if all bytes go out as one datagram.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const ssize_t sent = ::sendto(fd, bytes, size, 0, reinterpret_cast<const sockaddr*>(&address), length);
    ::close(fd);
    // A zero-byte datagram counts as sent when sendto returns 0.
    return sent == static_cast<ssize_t>(size);
}

void SendRaw(const void* bytes, size_t size)
{
    // Sends to this process's own message socket. A failed send becomes a test failure that names
    // the size.
    EXPECT_TRUE(SendRawTo(MessageSocketName(::getpid()), bytes, size)) << size << " bytes";
}

WindowDatagramBytes PostBytes(WindowHandle window, uint32_t wParam)
{
    // lParam is 0, and fields not listed keep their defaults.
    return EncodeWindowDatagram({DatagramKind::post, window, kTestMessage, wParam, 0});
}

} // namespace

TEST(WindowMessages, MalformedDatagramsAreDroppedAndTheLayerKeepsWorking)
{
    DrainQueue();
    const ScopedWindow window(CreateWindow([](WindowHandle, uint32_t, uint32_t, uint32_t) { return 0; }));
    const WindowDatagramBytes valid = PostBytes(window.Get(), 1);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The altered cases start as copies of `valid` and are changed below by index, so the order
    // here must match those indices.
    std::vector<Case> cases = {
        {"empty", {}},
        {"one byte short", {valid.begin(), valid.end() - 1}},
        {"one byte long", {valid.begin(), valid.end()}},
        {"wrong magic", {valid.begin(), valid.end()}},
        {"wrong version", {valid.begin(), valid.end()}},
        {"unknown kind", {valid.begin(), valid.end()}},
        {"an answer nobody asked for",
            [&] {
                const auto b
                    = EncodeWindowDatagram({DatagramKind::answer, window.Get(), kTestMessage, 0, 0, 5});
                return std::vector<uint8_t>(b.begin(), b.end());
            }()},
        {"another process's window",
            [&] {
                const auto b = PostBytes((static_cast<uint32_t>(::getppid()) << 10) | 1, 0);
                return std::vector<uint8_t>(b.begin(), b.end());
            }()},
        {"large", std::vector<uint8_t>(4096, 0x4D)},
    };
    // Index 2 gets a trailing zero byte. Index 3 flips every bit of byte 0, index 4 raises byte 4
    // by one, and index 5 sets byte 6 to 9, giving the wrong magic, version and kind cases.
    cases[2].bytes.push_back(0);
    cases[3].bytes[0] ^= 0xFF;
    cases[4].bytes[4] += 1;
    cases[5].bytes[6] = 9;
    for (const Case& c : cases)
        SendRaw(c.bytes.data(), c.bytes.size());
    // The valid post, with wParam 1, is sent last. It must be the only message that arrives, which
    // shows that the malformed datagrams were dropped and the receiver still runs.
    SendRaw(valid.data(), valid.size());

    const std::vector<WindowMessage> arrived = CollectMessages(window.Get(), 1);
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].wParam, 1u);
    EXPECT_FALSE(GetMessage(30ms));
}

TEST(WindowMessages, DatagramsFromAnotherUserAreDropped)
{
    // Switching to another user needs root, so otherwise the test is skipped.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to send as another user";
    DrainQueue();
    const ScopedWindow window(CreateWindow([](WindowHandle, uint32_t, uint32_t, uint32_t) { return 0; }));
    const WindowDatagramBytes foreign = PostBytes(window.Get(), 2);
    const std::string ours = MessageSocketName(::getpid()); // named after our user, not the stranger's
    ChildProcess stranger([&] {
        // The group is changed first, since after setuid the process could no longer change it.
        // Exit code 2 or 3 tells which step failed.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 2;
        return SendRawTo(ours, foreign.data(), foreign.size()) ? 0 : 3;
    });
    ASSERT_EQ(stranger.Wait(), 0);
    // Our own post, with wParam 1, follows. The stranger's post, with wParam 2, must never appear.
    const WindowDatagramBytes own = PostBytes(window.Get(), 1);
    SendRaw(own.data(), own.size());
    const std::vector<WindowMessage> arrived = CollectMessages(window.Get(), 1);
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].wParam, 1u);
    EXPECT_FALSE(GetMessage(30ms));
}

TEST(WindowDatagram, EncodedDatagramsDecodeToThemselves)
{
    // One datagram of each kind, with extreme values such as an all-ones wParam and a negative
    // result, to catch truncation or sign errors.
    const WindowDatagram cases[] = {
        {DatagramKind::post, 0x12345401, 1392, 0xFFFFFFFF, 7, 0, AnswerStatus::answered, 0},
        {DatagramKind::query, 1, 2, 3, 4, 99, AnswerStatus::answered, 0},
        {DatagramKind::answer, 1, 2, 3, 4, 99, AnswerStatus::noWindow, -5},
    };
    for (const WindowDatagram& d : cases) {
        const WindowDatagramBytes bytes = EncodeWindowDatagram(d);
        const std::optional<WindowDatagram> back = DecodeWindowDatagram(bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->kind, d.kind);
        EXPECT_EQ(back->window, d.window);
        EXPECT_EQ(back->message, d.message);
        EXPECT_EQ(back->wParam, d.wParam);
        EXPECT_EQ(back->lParam, d.lParam);
        EXPECT_EQ(back->queryId, d.queryId);
        EXPECT_EQ(back->status, d.status);
        EXPECT_EQ(back->result, d.result);
    }
    // An answer datagram with byte 28 set to 7 must fail to decode.
    WindowDatagramBytes badStatus = EncodeWindowDatagram(cases[2]);
    badStatus[28] = 7;
    EXPECT_FALSE(DecodeWindowDatagram(badStatus));
}
