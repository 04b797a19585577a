#include "app/CPeriodicThread.h"

CPeriodicThread::CPeriodicThread(ThreadFunction function, void* argument, int priorityCode, unsigned periodMs)
    : state_(std::make_shared<ThreadState>())
{
    const std::chrono::milliseconds period(periodMs);
    thread_ = std::thread([state = state_, function, argument, priorityCode, period] {
        state->MarkStarted(platform::ApplyThreadPriority(priorityCode));
        Run(*state, function, argument, period);
        state->MarkFinished();
    });
}

CPeriodicThread::~CPeriodicThread()
{
    Stop();
}

// Waits for the wake signal or the end of the period (spurious wake-ups do not shorten it),
// then calls the function unless a stop was asked for.
void CPeriodicThread::Run(ThreadState& state, ThreadFunction function, void* argument,
                          std::chrono::milliseconds period)
{
    for (;;) {
        {
            std::unique_lock lock(state.mutex);
            state.changed.wait_for(lock, period, [&state] { return state.wakeSignalled || state.stopRequested; });
            state.wakeSignalled = false;
            if (state.stopRequested)
                return;
        }
        function(argument);
    }
}

void CPeriodicThread::Wake()
{
    std::lock_guard lock(state_->mutex);
    state_->wakeSignalled = true;
    state_->changed.notify_all();
}

bool CPeriodicThread::Stop(std::chrono::milliseconds timeout)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->stopRequested = true;
        state_->changed.notify_all();
    }
    return JoinOrAbandon(thread_, *state_, timeout);
}

platform::SchedulingResult CPeriodicThread::Scheduling() const
{
    return state_->WaitStarted();
}
