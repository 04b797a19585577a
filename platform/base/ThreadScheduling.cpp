/*
 * Applies a priority code to the calling thread. The idle plan tries SCHED_IDLE, and codes 5 and 6
 * try SCHED_FIFO. Every refused or ordinary case ends in SCHED_OTHER with a nice value set for
 * this thread only. Example: code 5 without the right to FIFO priority 20 gets nice -10, or
 * NiceCapped when that is refused too.
 */
#include "platform/base/ThreadScheduling.h"

#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

struct PriorityPlan {
    // -1 marks the idle plan; a positive value is the SCHED_FIFO priority to try.
    int fifoPriority; // 0 = no SCHED_FIFO attempt
    int nice;
};

// Nice values spread like the desktop priority classes; SCHED_FIFO levels stay below the
// levels sound servers give their own threads (JACK uses 70 and more by default).
PriorityPlan PlanFor(int code)
{
    switch (code) {
    case 1:
        return {0, 10};
    case 2:
        return {0, 5};
    case 3:
        return {0, 0};
    case 4:
        return {0, -5};
    case 5:
        return {20, -10};
    case 6:
        return {60, -15};
    default:
        return {-1, 19}; // idle
    }
}

pid_t ThisThreadId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

bool TrySetPolicy(int policy, int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    return ::pthread_setschedparam(::pthread_self(), policy, &param) == 0;
}

SchedulingResult ApplyNice(int nice)
{
    const pid_t tid = ThisThreadId();
    errno = 0;
    // Given a thread id, Linux sets that thread's nice value only; lowering it below the current
    // value may be refused without privilege.
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0)
        return {SchedulingClass::Nice, nice};
    errno = 0;
    // getpriority may lawfully return -1, so errno is cleared first to tell an error apart; on
    // error the value reported is 0.
    const int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    return {SchedulingClass::NiceCapped, errno == 0 ? current : 0};
}

} // namespace

SchedulingResult ApplyThreadPriority(int priorityCode)
{
    const PriorityPlan plan = PlanFor(priorityCode);
    if (plan.fifoPriority < 0) {
        if (TrySetPolicy(SCHED_IDLE, 0))
            return {SchedulingClass::Idle, 0};
        return ApplyNice(plan.nice);
    }
    if (plan.fifoPriority > 0 && TrySetPolicy(SCHED_FIFO, plan.fifoPriority))
        return {SchedulingClass::Realtime, plan.fifoPriority};
    // Drops any earlier FIFO or idle policy before the nice value is set; a failure here is
    // ignored.
    TrySetPolicy(SCHED_OTHER, 0);
    return ApplyNice(plan.nice);
}

} // namespace platform
