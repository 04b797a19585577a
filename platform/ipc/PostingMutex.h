#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ipc/NamedMutex.h"
#include "platform/ipc/WindowMessages.h"

namespace platform {

// The named mutex of a table the device libraries share between processes, holding back the
// window messages its holder posts until the holder lets go: a client's direct window procedure
// runs at once and may call the library back, and a client must not find the table locked by its
// own news. The mutex is recursive for its holding thread; the messages go out at the outermost
// release, in the order they were posted.
class PostingMutex {
public:
    explicit PostingMutex(NamedMutex mutex)
        : mutex_(std::move(mutex))
    { }

    // Holds the mutex for the calling thread, waiting at most `timeoutMs` (kWaitForever: no
    // limit).
    class Lock {
    public:
        Lock(PostingMutex& owner, uint32_t timeoutMs)
            : owner_(owner)
            , result_(owner.mutex_.Lock(timeoutMs))
        {
            if (!Owns())
                return;
            owner_.holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
            ++owner_.depth_;
        }
        ~Lock()
        {
            if (!Owns())
                return;
            std::vector<WindowMessage> posts;
            if (--owner_.depth_ == 0) {
                posts.swap(owner_.pending_);
                owner_.holder_.store(std::thread::id(), std::memory_order_relaxed);
            }
            owner_.mutex_.Unlock();
            for (const WindowMessage& post : posts)
                PostMessage(post.window, post.message, post.wParam, post.lParam);
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

        [[nodiscard]] bool Owns() const
        {
            return result_ == MutexLockResult::Acquired || result_ == MutexLockResult::AcquiredAbandoned;
        }
        // The previous holder died holding the mutex: what it guards may be half written. Told to
        // this lock only.
        [[nodiscard]] bool Abandoned() const { return result_ == MutexLockResult::AcquiredAbandoned; }

    private:
        PostingMutex& owner_;
        MutexLockResult result_;
    };

    // Posts now, or, on the thread holding the mutex, once it lets go of it.
    void Post(WindowHandle window, uint32_t message, uint32_t wParam, uint32_t lParam)
    {
        if (holder_.load(std::memory_order_relaxed) == std::this_thread::get_id())
            pending_.push_back({window, message, wParam, lParam});
        else
            PostMessage(window, message, wParam, lParam);
    }

private:
    NamedMutex mutex_;
    // The thread holding the mutex (no thread while none of this process does); only that thread
    // sets it to itself, so a thread that finds itself here holds the mutex.
    std::atomic<std::thread::id> holder_{};
    int depth_ = 0; // the holder's
    std::vector<WindowMessage> pending_; // the holder's
};

} // namespace platform
