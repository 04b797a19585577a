#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ipc/SharedMemory.h"

namespace platform {

// A mutex shared by every process of this user that opens the same name: it guards the device
// libraries' machine-wide tables. It lives in a small shared block of its own, initialised by the
// process that creates the block before any other process can map it, and it is:
// - robust: when its holder dies (process killed, or thread ended) while holding it, the next
//   Lock acquires it and answers AcquiredAbandoned, so the caller can check and repair the data
//   it guards; nobody waits forever on a dead holder;
// - recursive: the holding thread may lock it again, and unlocks once per successful Lock.
// A NamedMutex object may be shared by the threads of one process. Destroying it while another
// thread of this process holds it is a caller error; the destroying thread's own holds are
// released first.

enum class MutexLockResult {
    Acquired,
    AcquiredAbandoned, // acquired; its previous holder died holding it, the guarded data may be half-written
    TimedOut,
    Failed,
};

// Lock timeout meaning "wait as long as it takes".
constexpr uint32_t kWaitForever = UINT32_MAX;

struct NamedMutexOpenResult;

class NamedMutex {
public:
    // Creates the mutex `name` or opens the one that exists (names as for SharedMemory).
    [[nodiscard]] static NamedMutexOpenResult Open(std::string_view name);
    // Removes the name now (tests, cleanup after a crash); holders keep their mutex.
    static bool Remove(std::string_view name);
    // The POSIX shared-memory name that holds the mutex `name`.
    [[nodiscard]] static std::string SystemName(std::string_view name);

    NamedMutex(NamedMutex&&) noexcept;
    NamedMutex& operator=(NamedMutex&&) noexcept;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    ~NamedMutex();

    // Waits at most `timeoutMs` milliseconds (0: only tries; kWaitForever: no limit).
    [[nodiscard]] MutexLockResult Lock(uint32_t timeoutMs);
    // Releases one Lock of the calling thread; false when this thread does not hold it.
    bool Unlock();

private:
    struct Holder;
    NamedMutex(SharedMemory block, std::unique_ptr<Holder> holder);
    void ReleaseOwnHolds();

    SharedMemory block_;
    std::unique_ptr<Holder> holder_; // which thread of this process holds it through this object
};

struct NamedMutexOpenResult {
    std::optional<NamedMutex> mutex; // set on success
    std::string message; // what went wrong, for the log; empty on success
};

// Holds a NamedMutex for a scope when Lock succeeded (with or without abandonment).
class NamedMutexLock {
public:
    NamedMutexLock(NamedMutex& mutex, uint32_t timeoutMs)
        : mutex_(mutex)
        , result_(mutex.Lock(timeoutMs))
    { }
    ~NamedMutexLock()
    {
        if (Owns())
            mutex_.Unlock();
    }
    NamedMutexLock(const NamedMutexLock&) = delete;
    NamedMutexLock& operator=(const NamedMutexLock&) = delete;

    [[nodiscard]] MutexLockResult Result() const { return result_; }
    [[nodiscard]] bool Owns() const
    {
        return result_ == MutexLockResult::Acquired || result_ == MutexLockResult::AcquiredAbandoned;
    }

private:
    NamedMutex& mutex_;
    MutexLockResult result_;
};

} // namespace platform
