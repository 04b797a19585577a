/*
 * Runs a function once on its own thread. A ThreadState is shared between the wrapper and the
 * thread, so either can outlive the other, and the thread records its start and finish in it.
 * JoinOrAbandon waits on that finish record instead of on join, so a stuck thread is detached and
 * does not block the caller.
 */
#include "app/CWorkerThread.h"

#include <cstdio>

CWorkerThread::CWorkerThread(ThreadFunction function, void* argument, int priorityCode)
    : state_(std::make_shared<ThreadState>())
{
    thread_ = std::thread([state = state_, function, argument, priorityCode] {
        state->MarkStarted(platform::ApplyThreadPriority(priorityCode));
        function(argument);
        state->MarkFinished();
    });
}

CWorkerThread::~CWorkerThread()
{
    Join();
}

bool CWorkerThread::Join(std::chrono::milliseconds timeout)
{
    return JoinOrAbandon(thread_, *state_, timeout);
}

bool CWorkerThread::IsFinished() const
{
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}

platform::SchedulingResult CWorkerThread::Scheduling() const
{
    return state_->WaitStarted();
}

bool JoinOrAbandon(std::thread& thread, ThreadState& state, std::chrono::milliseconds timeout)
{
    // The thread was already joined or detached, so this only reports whether it has finished.
    if (!thread.joinable())
        return state.WaitFinished(std::chrono::milliseconds(0));
    if (state.WaitFinished(timeout)) {
        thread.join();
        return true;
    }
    std::fprintf(stderr, "thread did not end within %lld ms; abandoned\n",
                 static_cast<long long>(timeout.count()));
    thread.detach();
    return false;
}
