#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

// Lets a non-real-time thread free memory the audio thread may be reading: the audio thread
// marks the start and end of each render, and the freeing thread, after unpublishing the memory,
// waits until a render that might have seen it has finished. The audio thread never waits.
class RenderEpoch {
public:
    // Audio thread: around every render.
    void Enter() { epoch_.fetch_add(1, std::memory_order_acq_rel); }
    void Leave() { epoch_.fetch_add(1, std::memory_order_release); }

    // Any thread but the audio thread: returns once no render that began before the call is
    // still running.
    void Synchronise() const
    {
        const uint64_t seen = epoch_.load(std::memory_order_acquire);
        if (seen % 2 == 0)
            return;
        while (epoch_.load(std::memory_order_acquire) == seen)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

private:
    std::atomic<uint64_t> epoch_{0};
};

// Marks a render for the lifetime of the object.
class RenderScope {
public:
    explicit RenderScope(RenderEpoch& epoch) : epoch_(epoch) { epoch_.Enter(); }
    ~RenderScope() { epoch_.Leave(); }
    RenderScope(const RenderScope&) = delete;
    RenderScope& operator=(const RenderScope&) = delete;

private:
    RenderEpoch& epoch_;
};
