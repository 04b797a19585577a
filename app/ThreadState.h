#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <semaphore.h>

#include "platform/base/ThreadScheduling.h"

// State shared between a wrapper thread object and its running thread. It is held by both
// through a shared pointer, so that a thread that outlives its join time-out never touches
// freed memory.
struct ThreadState {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false; // the thread has applied its priority
    bool finished = false; // the thread function has returned
    bool stopRequested = false;
    // A periodic thread's wake signal: posting a semaphore takes no lock, so the audio thread
    // may wake a thread.
    sem_t wake{};
    std::atomic<bool> stopping{false};

    ThreadState() { sem_init(&wake, 0, 0); }
    ~ThreadState() { sem_destroy(&wake); }
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;
    platform::SchedulingResult scheduling{platform::SchedulingClass::Nice, 0};

    void MarkStarted(platform::SchedulingResult result);
    void MarkFinished();
    // Waits until the thread has finished or the time-out has passed; true when finished.
    bool WaitFinished(std::chrono::milliseconds timeout);
    platform::SchedulingResult WaitStarted();
};

// How long joining and stopping wait for a thread before they give up on it.
inline constexpr std::chrono::milliseconds kThreadJoinTimeout{30000};
