#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace platform {

// Window messages: the way the device libraries tell client windows (in this process or in
// another process of the same user) about devices and data, and the way their hidden worker
// windows get timer ticks.
//
// A window is a 32-bit handle. Its top 22 bits are the owning process id, its low 10 bits a
// serial number within that process (never 0), so a handle can be posted to from any process
// without a lookup. Message parameters are 32-bit fixed-width values (the device libraries pass
// 32-bit numbers and window handles); a window procedure returns a signed 32-bit result.
//
// Two kinds of window:
// - a queued window belongs to the thread that created it; its messages wait in that thread's
//   queue until the thread takes them (GetMessage / PeekMessage) and dispatches them to the
//   window's procedure. Timers work only on queued windows.
// - a direct window has no queue: its procedure is called at once, on the thread that posted
//   (same process) or on this process's receiver thread (posts from another process). It is the
//   adapter for a window whose messages go into another event loop (for example the
//   application's main window turning them into toolkit events): its procedure must be
//   thread-safe, must not block, and answers queries itself.
//
// Posting to another process goes through a Unix datagram socket in the abstract namespace that
// each process binds when it creates its first window (see MessageSocketName); datagrams from
// other users are dropped. Posting never blocks and never fails for a window that is gone: the
// message is dropped.
using WindowHandle = uint32_t;

using WindowProcedure
    = std::function<int32_t(WindowHandle window, uint32_t message, uint32_t wParam, uint32_t lParam)>;

struct WindowMessage {
    WindowHandle window = 0;
    uint32_t message = 0;
    uint32_t wParam = 0;
    uint32_t lParam = 0;
};

// The message a timer posts; wParam is the timer id, lParam 0.
inline constexpr uint32_t kTimerMessage = 0x0113;
// The liveness query a device library sends to a window it remembers: a live window's procedure
// answers 1.
inline constexpr uint32_t kLivenessMessage = 1392;
// At most this many messages wait in one thread's queue; later posts are dropped (and logged).
inline constexpr size_t kMaxQueuedMessages = 10000;
// At most this many windows exist at once in one process.
inline constexpr size_t kMaxWindowsPerProcess = 1023;

// Creates a queued window owned by the calling thread. Returns 0 when the process already has
// kMaxWindowsPerProcess windows.
[[nodiscard]] WindowHandle CreateWindow(WindowProcedure procedure);
// Creates a direct window (see above). Returns 0 when no handle is left.
[[nodiscard]] WindowHandle CreateDirectWindow(WindowProcedure procedure);
// Destroys a window of this process: its waiting messages and timers are dropped, queries
// waiting on it fail, later posts to it are dropped. A procedure call already running elsewhere
// finishes. Returns false when the handle names no window of this process.
bool DestroyWindow(WindowHandle window);
// True while `window` is a window of this process that has not been destroyed.
[[nodiscard]] bool IsWindowOfThisProcess(WindowHandle window);

// Queues a message for `window` without waiting. Returns false only for a malformed handle
// (0, or a zero serial); a message for a window that does not exist is dropped silently.
bool PostMessage(WindowHandle window, uint32_t message, uint32_t wParam, uint32_t lParam);

// Takes the next message for any queued window of the calling thread, waiting at most `timeout`.
// Due timers produce kTimerMessage when no posted message waits. Queries to the thread's windows
// are answered while waiting (they are never returned). Empty on time-out.
[[nodiscard]] std::optional<WindowMessage> GetMessage(std::chrono::milliseconds timeout);
// GetMessage without waiting.
[[nodiscard]] std::optional<WindowMessage> PeekMessage();
// Calls the procedure of the message's window and returns its result (0 when the window is gone).
int32_t DispatchMessage(const WindowMessage& message);

// Starts (or restarts with a new period) timer `id` of a queued window of this process: every
// `period` (at least 1 ms) the owning thread's GetMessage yields kTimerMessage with wParam = id.
// Pending ticks never pile up: a late thread gets one tick. False for any other window.
bool SetTimer(WindowHandle window, uint32_t id, std::chrono::milliseconds period);
// Stops the timer; no tick of it is returned afterwards. False when no such timer runs.
bool KillTimer(WindowHandle window, uint32_t id);

enum class QueryStatus {
    answered, // the window's procedure ran; `result` holds its answer
    malformedHandle, // the handle cannot name a window
    noWindow, // the owning process is alive but has no such window
    processGone, // no process of this user owns the handle's process id any more
    timedOut, // no answer within the wait
};

struct QueryResult {
    QueryStatus status = QueryStatus::timedOut;
    int32_t result = 0;
};

// Sends a message to `window` and waits at most `timeout` for its procedure's answer. The owning
// thread of a queued window answers while it waits for messages; a query to one's own queued
// window runs the procedure at once. Fails fast when the owning process or the window is gone.
// With a `timeout` of 0 it never waits for another thread or process, even one whose queue is full.
// The caller does not answer queries to its own windows while it waits.
[[nodiscard]] QueryResult QueryWindow(WindowHandle window, uint32_t message, uint32_t wParam, uint32_t lParam,
    std::chrono::milliseconds timeout);
// True when the window's process is alive, the window exists and its procedure answered
// kLivenessMessage with 1 within `timeout`.
[[nodiscard]] bool WindowAnswersLiveness(WindowHandle window, std::chrono::milliseconds timeout);

// The process id a handle names (0 for a malformed handle).
[[nodiscard]] pid_t WindowProcess(WindowHandle window);
// True when no process of that id runs any more: none has it, or it ended and its parent has not
// reaped it yet. A process id of 0 or less counts as gone.
[[nodiscard]] bool ProcessIsGone(pid_t pid);
// The abstract socket name (without the leading zero byte) on which process `pid` of this user
// receives window messages.
[[nodiscard]] std::string MessageSocketName(pid_t pid);

} // namespace platform
