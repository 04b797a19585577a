#pragma once

namespace platform {

// How the calling thread is scheduled after a priority request.
enum class SchedulingClass {
    Idle, // SCHED_IDLE: runs only when nothing else wants the processor
    Nice, // SCHED_OTHER with the nice value asked for
    NiceCapped, // SCHED_OTHER, but the system refused a nice value that low; the thread keeps its nice value
    Realtime, // SCHED_FIFO
};

struct SchedulingResult {
    SchedulingClass applied;
    int value; // the nice value or the SCHED_FIFO priority in effect
};

// Gives the calling thread the scheduling that the priority code asks for: 1 lowest, 2 below
// normal, 3 normal, 4 above normal, 5 highest, 6 time-critical, anything else idle. Highest and
// time-critical get SCHED_FIFO where the system permits it and a raised nice value otherwise.
// A refused request never fails: the thread runs with the best scheduling it was allowed.
SchedulingResult ApplyThreadPriority(int priorityCode);

} // namespace platform
