#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

// Lets a non-real-time thread free memory that readers may still hold: a reader (the audio
// thread's render, or another thread's short look at the same memory) marks its start and end,
// and the freeing thread, after unpublishing the memory, waits until every reader that might
// have seen it has left. Readers never wait and may nest.
//
// Readers count themselves in one of two phases. Synchronise moves new readers to the other
// phase and waits for the old one to empty, so a stream of later readers never holds it up. The
// phase word and the counters are sequentially consistent: a reader that counts itself after the
// freeing thread looked at its counter must also see the memory unpublished.
class RenderEpoch {
public:
    // Any thread: returns the phase to hand back to Leave.
    [[nodiscard]] int Enter()
    {
        for (;;) {
            const int phase = phase_.load(std::memory_order_seq_cst);
            readers_[phase].fetch_add(1, std::memory_order_seq_cst);
            if (phase_.load(std::memory_order_seq_cst) == phase)
                return phase;
            // A synchronise moved on meanwhile and may already have found this phase empty.
            readers_[phase].fetch_sub(1, std::memory_order_release);
        }
    }
    void Leave(int phase) { readers_[phase].fetch_sub(1, std::memory_order_release); }

    // Any thread but a reader: returns once no reader that began before the call is still running.
    void Synchronise()
    {
        const std::lock_guard<std::mutex> one(synchronising_);
        const int old = phase_.load(std::memory_order_relaxed);
        phase_.store(1 - old, std::memory_order_seq_cst);
        while (readers_[old].load(std::memory_order_seq_cst) != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

private:
    std::atomic<int> phase_{0};
    std::array<std::atomic<uint32_t>, 2> readers_{};
    std::mutex synchronising_; // one synchronise at a time: each must see its own old phase empty
};

// Marks a reader (a render) for the lifetime of the object.
class RenderScope {
public:
    explicit RenderScope(RenderEpoch& epoch)
        : epoch_(epoch)
        , phase_(epoch.Enter())
    { }
    ~RenderScope() { epoch_.Leave(phase_); }
    RenderScope(const RenderScope&) = delete;
    RenderScope& operator=(const RenderScope&) = delete;

private:
    RenderEpoch& epoch_;
    const int phase_;
};
