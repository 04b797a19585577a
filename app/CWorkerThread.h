#pragma once

#include <memory>
#include <thread>

#include "app/ThreadState.h"

using ThreadFunction = void (*)(void* argument);

// A thread that runs `function(argument)` once at the given priority code and ends.
// Construction starts it; Join (or destruction) waits for it at most 30 seconds.
class CWorkerThread {
public:
    CWorkerThread(ThreadFunction function, void* argument, int priorityCode);
    ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // Waits for the function to return, at most `timeout`; true when it did. A thread that
    // does not end in time is abandoned (left running, detached) and reported on stderr.
    bool Join(std::chrono::milliseconds timeout = kThreadJoinTimeout);
    [[nodiscard]] bool IsFinished() const;
    // The scheduling the thread obtained for its priority code; waits until it has started.
    [[nodiscard]] platform::SchedulingResult Scheduling() const;

private:
    std::shared_ptr<ThreadState> state_;
    std::thread thread_;
};

// Ends a std::thread after its ThreadState reported it finished, or abandons it; shared by
// the thread wrappers.
bool JoinOrAbandon(std::thread& thread, ThreadState& state, std::chrono::milliseconds timeout);
