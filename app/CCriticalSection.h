#pragma once

#include <mutex>

// A recursive lock: the thread that holds it may enter again. Never to be entered on the audio
// thread (checked builds abort): the audio thread reads single words and lock-free rings only.
class CCriticalSection {
public:
    CCriticalSection() = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void Enter();
    void Leave();

    // Standard lockable names, so that std::lock_guard and std::scoped_lock work.
    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex mutex_;
};

// Holds a critical section for the lifetime of the object.
using CCriticalSectionLock = std::lock_guard<CCriticalSection>;
