#include "platform/ipc/NamedMutex.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <utility>

#include <pthread.h>
#include <unistd.h>

namespace platform {

namespace {

// Written last by the creator: an opener that finds another value refuses the block.
constexpr uint32_t kMutexReady = 0x4D584D58; // "XMXM"

struct MutexBlock {
    std::atomic<uint32_t> ready;
    uint32_t reserved;
    pthread_mutex_t mutex;
};

void InitialiseMutexBlock(void* data, std::size_t /*size*/)
{
    auto* block = static_cast<MutexBlock*>(data);
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0)
        return;
    const bool configured = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0
        && pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0
        && pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0;
    if (configured && pthread_mutex_init(&block->mutex, &attributes) == 0)
        block->ready.store(kMutexReady, std::memory_order_release);
    pthread_mutexattr_destroy(&attributes);
}

// ThreadSanitizer does not follow pthread_mutex_clocklock; its builds wait on the wall clock.
#if defined(__SANITIZE_THREAD__)
constexpr clockid_t kDeadlineClock = CLOCK_REALTIME;
int TimedLock(pthread_mutex_t* mutex, const timespec* deadline)
{
    return pthread_mutex_timedlock(mutex, deadline);
}
#else
constexpr clockid_t kDeadlineClock = CLOCK_MONOTONIC;
int TimedLock(pthread_mutex_t* mutex, const timespec* deadline)
{
    return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, deadline);
}
#endif

timespec LockDeadline(uint32_t timeoutMs)
{
    timespec deadline{};
    clock_gettime(kDeadlineClock, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

MutexBlock* BlockOf(const SharedMemory& memory)
{
    return static_cast<MutexBlock*>(memory.Data());
}

} // namespace

// Only the holding thread writes `depth`; `thread` is read by other threads of this process.
struct NamedMutex::Holder {
    std::atomic<pid_t> thread{0};
    int depth = 0;
};

std::string NamedMutex::SystemName(std::string_view name)
{
    return PrivateSystemName("mutex", name);
}

NamedMutexOpenResult NamedMutex::Open(std::string_view name)
{
    NamedMutexOpenResult result;
    if (name.empty() || name.size() > kMaxSharedNameLength) {
        result.message = "mutex name empty or too long";
        return result;
    }
    SharedMemoryOpenResult opened
        = SharedMemory::OpenSystemName(SystemName(name), sizeof(MutexBlock), InitialiseMutexBlock);
    if (!opened.block) {
        result.message = opened.message;
        return result;
    }
    if (BlockOf(*opened.block)->ready.load(std::memory_order_acquire) != kMutexReady) {
        result.message = "mutex " + opened.block->Name() + " was never initialised";
        return result;
    }
    result.mutex = NamedMutex(std::move(*opened.block), std::make_unique<Holder>());
    return result;
}

bool NamedMutex::Remove(std::string_view name)
{
    return SharedMemory::RemoveSystemName(SystemName(name));
}

NamedMutex::NamedMutex(SharedMemory block, std::unique_ptr<Holder> holder)
    : block_(std::move(block))
    , holder_(std::move(holder))
{ }

NamedMutex::NamedMutex(NamedMutex&&) noexcept = default;

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept
{
    if (this != &other) {
        ReleaseOwnHolds();
        block_ = std::move(other.block_);
        holder_ = std::move(other.holder_);
    }
    return *this;
}

NamedMutex::~NamedMutex()
{
    ReleaseOwnHolds();
}

// Unmapping a robust mutex that the thread still holds would leave the thread's list of held
// robust mutexes pointing at unmapped memory.
void NamedMutex::ReleaseOwnHolds()
{
    if (!holder_ || holder_->thread.load(std::memory_order_relaxed) != ::gettid())
        return;
    while (holder_->depth > 0)
        Unlock();
}

MutexLockResult NamedMutex::Lock(uint32_t timeoutMs)
{
    pthread_mutex_t* mutex = &BlockOf(block_)->mutex;
    int code = 0;
    if (timeoutMs == kWaitForever) {
        code = pthread_mutex_lock(mutex);
    } else {
        const timespec deadline = LockDeadline(timeoutMs);
        code = TimedLock(mutex, &deadline);
    }
    MutexLockResult result = MutexLockResult::Acquired;
    if (code == EOWNERDEAD) {
        // The holder died: mark the mutex usable again and let the caller repair the data.
        if (pthread_mutex_consistent(mutex) != 0) {
            pthread_mutex_unlock(mutex);
            return MutexLockResult::Failed;
        }
        result = MutexLockResult::AcquiredAbandoned;
    } else if (code == ETIMEDOUT) {
        return MutexLockResult::TimedOut;
    } else if (code != 0) {
        return MutexLockResult::Failed;
    }
    if (result == MutexLockResult::AcquiredAbandoned)
        holder_->depth = 0; // the dead holder may have been a thread of ours: its count is void
    if (holder_->depth++ == 0)
        holder_->thread.store(::gettid(), std::memory_order_relaxed);
    return result;
}

bool NamedMutex::Unlock()
{
    // `thread` is this thread's id only while this thread holds it, so `depth` is ours to read.
    if (holder_->thread.load(std::memory_order_relaxed) != ::gettid())
        return false;
    if (--holder_->depth == 0)
        holder_->thread.store(0, std::memory_order_relaxed);
    return pthread_mutex_unlock(&BlockOf(block_)->mutex) == 0;
}

} // namespace platform
