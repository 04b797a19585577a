#pragma once

#include <memory>
#include <thread>

#include "app/CWorkerThread.h"

// A thread that calls `function(argument)` every `periodMs` milliseconds at the given priority
// code until stopped. Wake runs the function at once instead of at the end of the period.
// Construction starts it; Stop (or destruction) ends it.
class CPeriodicThread {
public:
    CPeriodicThread(ThreadFunction function, void* argument, int priorityCode, unsigned periodMs);
    ~CPeriodicThread();
    CPeriodicThread(const CPeriodicThread&) = delete;
    CPeriodicThread& operator=(const CPeriodicThread&) = delete;

    // Runs the function as soon as the thread is free; wakes merged while it runs count once.
    void Wake();
    // Sets the stop flag, wakes the thread and waits at most `timeout` for it to end; the
    // function is not called again once Stop has returned true. Safe to call twice.
    bool Stop(std::chrono::milliseconds timeout = kThreadJoinTimeout);
    [[nodiscard]] platform::SchedulingResult Scheduling() const;

private:
    static void Run(ThreadState& state, ThreadFunction function, void* argument, std::chrono::milliseconds period);

    std::shared_ptr<ThreadState> state_;
    std::thread thread_;
};
