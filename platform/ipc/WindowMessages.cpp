/*
 * Routes window messages either to windows of this process or, through message_socket, to another
 * process. A per-process table maps each handle's serial to a Window holding its procedure and,
 * for a queued window, the creating thread's ThreadQueue. AddWindow fills the table and starts the
 * datagram receiver, and DestroyWindow empties a slot and fails that window's waiting queries.
 * DeliverLocal either calls a direct window's procedure at once or pushes onto the thread queue,
 * whose Take answers queries inline and hands posts and timer ticks to GetMessage. After a fork,
 * the child gets a fresh table, and a generation counter makes each thread build a new queue.
 */
#include "platform/ipc/WindowMessages.h"

#include <algorithm>
#include <string>
#include <fstream>
#include <csignal>
#include <cerrno>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/ipc/MessageSocket.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
// Receives a query's answer, or nothing when the window went away before its procedure ran.
using Answer = std::function<void(std::optional<int32_t>)>;

constexpr unsigned kSerialBits = 10;
constexpr uint32_t kSerialMask = (1u << kSerialBits) - 1;
// Serial width and window limit must agree: 10 bits give serials 1 to 1023, and slot 0 of the
// 1024-entry table is never used.
static_assert(kMaxWindowsPerProcess == kSerialMask);
// The longest wait GetMessage honours, so that deadlines never overflow.
constexpr auto kLongestWait = std::chrono::hours(24);

std::atomic<bool> loggedQueueFull{false};
std::atomic<bool> loggedForeignWindow{false};
std::atomic<bool> loggedStrayAnswer{false};

uint32_t SerialOf(WindowHandle window)
{
    return window & kSerialMask;
}

bool IsMalformed(WindowHandle window)
{
    // Rejects a handle whose serial or process bits are zero: handle 0, or 1024 (process 1, serial
    // 0).
    return SerialOf(window) == 0 || WindowProcess(window) == 0;
}

struct QueuedItem {
    WindowMessage message;
    Answer answer; // set for queries only
};

struct Timer {
    WindowHandle window = 0;
    uint32_t id = 0;
    Clock::duration period{};
    Clock::time_point due;
};

std::optional<int32_t> CallProcedure(const WindowMessage& message);

// The message queue of one thread, shared by the queued windows it created, with their timers.
class ThreadQueue {
public:
    void Adopt(WindowHandle window)
    {
        std::lock_guard lock(mutex_);
        windows_.push_back(window);
    }

    // Drops the window's messages and timers; returns its waiting queries, to be failed by the
    // caller outside the lock.
    std::vector<Answer> Forget(WindowHandle window)
    {
        std::vector<Answer> orphans;
        std::lock_guard lock(mutex_);
        // The handle is removed under the same lock as the sweep, so any later Push or SetTimer
        // for it fails and nothing new arrives after the sweep.
        std::erase(windows_, window);
        std::erase_if(timers_, [&](const Timer& timer) { return timer.window == window; });
        std::erase_if(items_, [&](QueuedItem& item) {
            if (item.message.window != window)
                return false;
            if (item.answer)
                orphans.push_back(std::move(item.answer));
            return true;
        });
        return orphans;
    }

    // Appends the item (moving it) unless its window is no longer one of this queue's or the queue
    // is full; then the item is left to the caller.
    bool Push(QueuedItem& item)
    {
        std::lock_guard lock(mutex_);
        // Checking ownership under the queue lock closes the gap after Lookup: a message for a
        // window destroyed in between is refused here.
        if (!Owns(item.message.window))
            return false;
        if (items_.size() >= kMaxQueuedMessages) {
            message_socket::LogOnce(
                loggedQueueFull, "window messages: a thread's queue is full; messages were dropped");
            return false;
        }
        items_.push_back(std::move(item));
        ready_.notify_one();
        return true;
    }

    // The next posted message, else a due timer tick, waiting until `deadline`. Queries are
    // answered on the way and never returned.
    std::optional<WindowMessage> Take(Clock::time_point deadline)
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!items_.empty()) {
                QueuedItem item = std::move(items_.front());
                items_.pop_front();
                if (!item.answer)
                    return item.message;
                // The lock is released while the procedure runs, so it can post, set timers or
                // destroy windows on this same queue without deadlock. The loop then rereads the
                // queue, which may have changed.
                lock.unlock();
                item.answer(CallProcedure(item.message));
                lock.lock();
                continue;
            }
            const Clock::time_point now = Clock::now();
            // Ticks are produced only when no item waits, so posts can delay a timer but never the
            // reverse.
            if (std::optional<WindowMessage> tick = DueTick(now))
                return tick;
            if (now >= deadline)
                return std::nullopt;
            // Wakes on a new item, on a timer set by SetTimer, at the next timer due, or at the
            // deadline. With no timers NextDue is time_point::max, so only the deadline bounds the
            // wait; spurious wakeups just loop.
            ready_.wait_until(lock, std::min(deadline, NextDue()));
        }
    }

    bool SetTimer(WindowHandle window, uint32_t id, Clock::duration period)
    {
        std::lock_guard lock(mutex_);
        if (!Owns(window))
            return false;
        // Setting an existing id replaces it, so each (window, id) pair has at most one timer,
        // first due one full period from now.
        std::erase_if(timers_, [&](const Timer& timer) { return timer.window == window && timer.id == id; });
        timers_.push_back({window, id, period, Clock::now() + period});
        ready_.notify_one();
        return true;
    }

    bool KillTimer(WindowHandle window, uint32_t id)
    {
        std::lock_guard lock(mutex_);
        return std::erase_if(timers_, [&](const Timer& timer) {
            return timer.window == window && timer.id == id;
        }) > 0;
    }

private:
    bool Owns(WindowHandle window) const
    {
        return std::find(windows_.begin(), windows_.end(), window) != windows_.end();
    }

    // The earliest due timer yields one tick; a late timer is rescheduled from now, so ticks
    // never pile up.
    std::optional<WindowMessage> DueTick(Clock::time_point now)
    {
        const auto earliest = std::min_element(
            timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) { return a.due < b.due; });
        if (earliest == timers_.end() || earliest->due > now)
            return std::nullopt;
        // Example: with period 100 ms, due 1000 and now 1350, due first becomes 1100, still not
        // after now, so it moves to 1450 and only this one tick is returned.
        earliest->due += earliest->period;
        if (earliest->due <= now)
            earliest->due = now + earliest->period;
        return WindowMessage{earliest->window, kTimerMessage, earliest->id, 0};
    }

    Clock::time_point NextDue() const
    {
        Clock::time_point next = Clock::time_point::max();
        for (const Timer& timer : timers_)
            next = std::min(next, timer.due);
        return next;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<QueuedItem> items_;
    std::vector<WindowHandle> windows_;
    std::vector<Timer> timers_;
};

struct Window {
    WindowHandle handle = 0;
    WindowProcedure procedure;
    std::shared_ptr<ThreadQueue> queue; // empty for a direct window
};

// The windows of this process, indexed by serial. A forked child starts with none: the fork
// handler leaves the parent's table behind (its lock may be held by a thread that is gone).
struct ProcessWindows {
    pid_t pid = ::getpid();
    std::mutex mutex;
    std::array<std::shared_ptr<Window>, kSerialMask + 1> slots;
    // The serial search starts after this value, so freed serials are reused only after the
    // others.
    uint32_t lastSerial = 0;
    bool receiving = false;
};

std::atomic<unsigned> forkGeneration{0};

ProcessWindows& Windows()
{
    // The handler is installed once, on first use. In the child it replaces the table with a fresh
    // one holding the child's pid and leaves the old one allocated, so the old mutex is never
    // touched or destroyed.
    static ProcessWindows* windows = [] {
        ::pthread_atfork(nullptr, nullptr, [] {
            windows = new ProcessWindows;
            forkGeneration.fetch_add(1);
        });
        return new ProcessWindows;
    }();
    return *windows;
}

// The calling thread's queue, made on first use (again in a forked child).
struct ThreadQueueSlot {
    std::shared_ptr<ThreadQueue> queue;
    unsigned generation = 0;
};
thread_local ThreadQueueSlot threadQueue;

const std::shared_ptr<ThreadQueue>& ThisThreadQueue()
{
    Windows(); // installs the fork handler before any queue exists
    const unsigned generation = forkGeneration.load();
    if (!threadQueue.queue || threadQueue.generation != generation) {
        if (threadQueue.queue) // the parent's queue, in a forked child: left alone, as above
            new std::shared_ptr<ThreadQueue>(std::move(threadQueue.queue));
        threadQueue.queue = std::make_shared<ThreadQueue>();
        threadQueue.generation = generation;
    }
    return threadQueue.queue;
}

bool IsThisThreadsQueue(const std::shared_ptr<ThreadQueue>& queue)
{
    // After a fork the generation no longer matches, so a queue inherited from the parent never
    // counts as this thread's.
    return threadQueue.generation == forkGeneration.load() && threadQueue.queue == queue;
}

std::shared_ptr<Window> Lookup(WindowHandle handle)
{
    ProcessWindows& windows = Windows();
    if (IsMalformed(handle) || WindowProcess(handle) != windows.pid)
        return nullptr;
    std::lock_guard lock(windows.mutex);
    const std::shared_ptr<Window>& window = windows.slots[SerialOf(handle)];
    return window && window->handle == handle ? window : nullptr;
}

std::optional<int32_t> CallProcedure(const WindowMessage& message)
{
    // Empty when the window was destroyed after its message was queued; DispatchMessage turns that
    // into 0, and Take into a noWindow answer.
    const std::shared_ptr<Window> window = Lookup(message.window);
    if (!window)
        return std::nullopt;
    return window->procedure(message.window, message.message, message.wParam, message.lParam);
}

// Hands a message to a window of this process: into its thread's queue, or straight to the
// procedure of a direct window. A query's answer is given exactly once.
void DeliverLocal(const WindowMessage& message, Answer answer)
{
    const std::shared_ptr<Window> window = Lookup(message.window);
    if (!window) {
        if (answer)
            answer(std::nullopt);
        return;
    }
    if (!window->queue) {
        const int32_t result
            = window->procedure(message.window, message.message, message.wParam, message.lParam);
        if (answer)
            answer(result);
        return;
    }
    QueuedItem item{message, std::move(answer)};
    // A refused push leaves the item with the caller, so a query is answered with nothing at once
    // instead of never.
    if (!window->queue->Push(item) && item.answer)
        item.answer(std::nullopt);
}

// Runs on the receiver thread for every well-formed datagram from a process of this user.
void HandleDatagram(const WindowDatagram& datagram, const message_socket::ReplyAddress& from)
{
    if (WindowProcess(datagram.window) != Windows().pid) {
        message_socket::LogOnce(
            loggedForeignWindow, "window messages: dropped a datagram for another process's window");
        return;
    }
    const WindowMessage message{datagram.window, datagram.message, datagram.wParam, datagram.lParam};
    switch (datagram.kind) {
    case DatagramKind::post:
        DeliverLocal(message, {});
        break;
    case DatagramKind::query:
        // The callback copies the sender address and the query, so its answer echoes the window
        // and queryId. It runs on whichever thread settles the query: the receiver thread when
        // delivery settles it at once, the owning thread in Take, or the thread destroying the
        // window.
        DeliverLocal(message, [from, datagram](std::optional<int32_t> result) {
            WindowDatagram answer = datagram;
            answer.kind = DatagramKind::answer;
            answer.status = result ? AnswerStatus::answered : AnswerStatus::noWindow;
            answer.result = result.value_or(0);
            message_socket::SendAnswer(from, answer);
        });
        break;
    case DatagramKind::answer:
        message_socket::LogOnce(loggedStrayAnswer, "window messages: dropped an answer nobody waits for");
        break;
    }
}

WindowHandle AddWindow(WindowProcedure procedure, std::shared_ptr<ThreadQueue> queue)
{
    ProcessWindows& windows = Windows();
    if (!procedure)
        return 0;
    std::lock_guard lock(windows.mutex);
    if (!windows.receiving)
        windows.receiving = message_socket::StartReceiver(HandleDatagram);
    for (uint32_t step = 1; step <= kSerialMask; ++step) {
        // Tries serials after lastSerial, wrapping within 1..1023: after 5 it tries 6 first, after
        // 1023 it tries 1. With all slots taken the loop ends and 0 is returned.
        const uint32_t serial = (windows.lastSerial + step - 1) % kSerialMask + 1;
        if (windows.slots[serial])
            continue;
        // The pid fills the upper bits: pid 1234 with serial 6 gives 1234*1024+6 = 1263622.
        const WindowHandle handle = (static_cast<uint32_t>(windows.pid) << kSerialBits) | serial;
        // Adopt happens before the slot is published, both under the table lock, so a post that
        // finds the window also finds it owned by its queue.
        if (queue)
            queue->Adopt(handle);
        windows.slots[serial]
            = std::make_shared<Window>(Window{handle, std::move(procedure), std::move(queue)});
        windows.lastSerial = serial;
        return handle;
    }
    return 0;
}

struct PendingAnswer {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    std::optional<int32_t> result;
};

// A query to a queued window of another thread of this process.
QueryResult QueryOtherThread(const WindowMessage& message, std::chrono::milliseconds timeout)
{
    // The state is shared with the callback, so an answer arriving after a timeout still writes to
    // live memory.
    const auto pending = std::make_shared<PendingAnswer>();
    DeliverLocal(message, [pending](std::optional<int32_t> result) {
        std::lock_guard lock(pending->mutex);
        pending->done = true;
        pending->result = result;
        pending->ready.notify_all();
    });
    std::unique_lock lock(pending->mutex);
    // With a zero timeout this returns at once unless DeliverLocal already gave the answer.
    if (!pending->ready.wait_for(lock, timeout, [&] { return pending->done; }))
        return {QueryStatus::timedOut, 0};
    if (!pending->result)
        return {QueryStatus::noWindow, 0};
    return {QueryStatus::answered, *pending->result};
}

uint32_t NextQueryId()
{
    // Ids start at pid<<16 to keep different processes' ids apart: pid 100 starts at 6553600, and
    // its first id is 6553601.
    static std::atomic<uint32_t> last{static_cast<uint32_t>(::getpid()) << 16};
    return last.fetch_add(1) + 1;
}

} // namespace

pid_t WindowProcess(WindowHandle window)
{
    // Undoes the packing in AddWindow: 1263622 >> 10 gives 1234.
    return static_cast<pid_t>(window >> kSerialBits);
}

bool ProcessIsGone(pid_t pid)
{
    // Signal 0 only probes. ESRCH means no such process; any other outcome, such as EPERM for
    // another user's process, goes on to /proc.
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH))
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // A stat file that cannot be read counts as alive.
    if (!std::getline(stat, line))
        return false;
    const std::size_t end = line.rfind(')'); // the name may hold anything, parentheses included
    // The state letter is two characters after the last ')' in "pid (name) state ..."; Z (zombie)
    // or X (dead) counts as gone.
    return end != std::string::npos && end + 2 < line.size() && (line[end + 2] == 'Z' || line[end + 2] == 'X');
}

WindowHandle CreateWindow(WindowProcedure procedure)
{
    return AddWindow(std::move(procedure), ThisThreadQueue());
}

WindowHandle CreateDirectWindow(WindowProcedure procedure)
{
    return AddWindow(std::move(procedure), nullptr);
}

bool DestroyWindow(WindowHandle handle)
{
    ProcessWindows& windows = Windows();
    if (IsMalformed(handle) || WindowProcess(handle) != windows.pid)
        return false;
    std::shared_ptr<Window> window;
    {
        std::lock_guard lock(windows.mutex);
        std::shared_ptr<Window>& slot = windows.slots[SerialOf(handle)];
        if (!slot || slot->handle != handle)
            return false;
        // The window leaves the table before its queue is swept, so new Lookups miss it while
        // Forget clears what is already queued.
        window = std::move(slot);
        slot.reset();
    }
    if (window->queue)
        for (const Answer& orphan : window->queue->Forget(handle))
            orphan(std::nullopt);
    return true;
}

bool IsWindowOfThisProcess(WindowHandle window)
{
    return Lookup(window) != nullptr;
}

bool PostMessage(WindowHandle window, uint32_t message, uint32_t wParam, uint32_t lParam)
{
    if (IsMalformed(window))
        return false;
    const pid_t pid = WindowProcess(window);
    if (pid == Windows().pid)
        DeliverLocal({window, message, wParam, lParam}, {});
    else
        message_socket::SendPost(pid, {DatagramKind::post, window, message, wParam, lParam});
    return true;
}

std::optional<WindowMessage> GetMessage(std::chrono::milliseconds timeout)
{
    const auto wait
        = std::clamp<std::chrono::milliseconds>(timeout, std::chrono::milliseconds(0), kLongestWait);
    return ThisThreadQueue()->Take(Clock::now() + wait);
}

std::optional<WindowMessage> PeekMessage()
{
    return GetMessage(std::chrono::milliseconds(0));
}

int32_t DispatchMessage(const WindowMessage& message)
{
    return CallProcedure(message).value_or(0);
}

bool SetTimer(WindowHandle window, uint32_t id, std::chrono::milliseconds period)
{
    const std::shared_ptr<Window> target = Lookup(window);
    if (!target || !target->queue)
        return false;
    // A zero or negative period becomes 1 ms, so due always moves forward and one timer cannot
    // tick on every Take.
    return target->queue->SetTimer(window, id, std::max(period, std::chrono::milliseconds(1)));
}

bool KillTimer(WindowHandle window, uint32_t id)
{
    const std::shared_ptr<Window> target = Lookup(window);
    return target && target->queue && target->queue->KillTimer(window, id);
}

QueryResult QueryWindow(WindowHandle window, uint32_t message, uint32_t wParam, uint32_t lParam,
    std::chrono::milliseconds timeout)
{
    if (IsMalformed(window))
        return {QueryStatus::malformedHandle, 0};
    const pid_t pid = WindowProcess(window);
    if (pid != Windows().pid) {
        // Each cross-process query carries a fresh queryId, which the receiving side copies into
        // its answer.
        const WindowDatagram query{DatagramKind::query, window, message, wParam, lParam, NextQueryId()};
        return message_socket::Query(pid, query, timeout);
    }
    const std::shared_ptr<Window> target = Lookup(window);
    if (!target)
        return {QueryStatus::noWindow, 0};
    // A direct window, or a queued window of the calling thread, runs at once. This thread is not
    // inside Take, so a query left in its own queue would only time out.
    if (!target->queue || IsThisThreadsQueue(target->queue))
        return {QueryStatus::answered, target->procedure(window, message, wParam, lParam)};
    return QueryOtherThread({window, message, wParam, lParam}, timeout);
}

bool WindowAnswersLiveness(WindowHandle window, std::chrono::milliseconds timeout)
{
    const QueryResult answer = QueryWindow(window, kLivenessMessage, 0, 0, timeout);
    // Only an answered query returning exactly 1 counts; timeouts, missing windows and gone
    // processes all give false.
    return answer.status == QueryStatus::answered && answer.result == 1;
}

} // namespace platform
