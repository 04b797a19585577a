/*
 * Records a thread's start and finish under the mutex and wakes every waiter. The waits recheck
 * the flags under the same lock, so a notify sent before a wait begins is not lost.
 */
#include "app/ThreadState.h"

void ThreadState::MarkStarted(platform::SchedulingResult result)
{
    std::lock_guard lock(mutex);
    scheduling = result;
    started = true;
    changed.notify_all();
}

void ThreadState::MarkFinished()
{
    std::lock_guard lock(mutex);
    finished = true;
    changed.notify_all();
}

bool ThreadState::WaitFinished(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [this] { return finished; });
}

platform::SchedulingResult ThreadState::WaitStarted()
{
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return started; });
    return scheduling;
}
