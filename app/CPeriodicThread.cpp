#include "app/CPeriodicThread.h"

#include <cerrno>
#include <ctime>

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

// Waits for the wake signal or the end of the period (interruptions do not shorten it), merges
// the wakes that came in meanwhile, then calls the function unless a stop was asked for.
void CPeriodicThread::Run(
    ThreadState& state, ThreadFunction function, void* argument, std::chrono::milliseconds period)
{
    for (;;) {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        const auto ms = period.count();
        deadline.tv_sec += static_cast<time_t>(ms / 1000);
        deadline.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000;
        }
        while (sem_clockwait(&state.wake, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) { }
        while (sem_trywait(&state.wake) == 0) { }
        if (state.stopping.load(std::memory_order_acquire))
            return;
        function(argument);
    }
}

void CPeriodicThread::Wake()
{
    int value = 0;
    // Enough to wake it; more posts would only be drained.
    if (sem_getvalue(&state_->wake, &value) == 0 && value > 0)
        return;
    sem_post(&state_->wake);
}

bool CPeriodicThread::Stop(std::chrono::milliseconds timeout)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->stopRequested = true;
    }
    state_->stopping.store(true, std::memory_order_release);
    sem_post(&state_->wake);
    return JoinOrAbandon(thread_, *state_, timeout);
}

platform::SchedulingResult CPeriodicThread::Scheduling() const
{
    return state_->WaitStarted();
}
