#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/RenderEpoch.h"

// A deck's track held as one-second blocks of 16-bit stereo, decoded on demand. The paging
// thread installs and releases blocks; the audio thread reads them without locks: a block that
// is not resident reads as silence, and a released block is freed only after every reader that
// may still hold it (a render, or another thread inside a RenderScope) has finished.
namespace track {

inline constexpr int kBlockFrames = 44100;
inline constexpr int kChannels = 2;

struct Block {
    int16_t samples[kBlockFrames * kChannels];
    uint32_t validFrames = 0;
    std::atomic<int> pinned{0};
    std::atomic<int> tempoKnown{0};
    std::atomic<float> tempo{0.0f};
};

// Blocks of a track of `frames` frames: ceil(frames / 44100).
[[nodiscard]] int BlockCountOf(int64_t frames);

class BlockTable {
public:
    BlockTable() = default;
    ~BlockTable();
    BlockTable(const BlockTable&) = delete;
    BlockTable& operator=(const BlockTable&) = delete;

    // Paging thread, with no track published to the audio thread: sizes the table to the track
    // (so a track of any length fits) and frees every block.
    void Reset(int blockCount, RenderEpoch& epoch);
    [[nodiscard]] int Count() const { return count_.load(std::memory_order_acquire); }

    // Inside a RenderScope of the deck's epoch (or on the paging thread, which alone frees blocks):
    // the block, or null when it is not resident (or out of range).
    [[nodiscard]] const Block* Find(int index) const;
    [[nodiscard]] Block* FindMutable(int index);
    [[nodiscard]] bool IsResident(int index) const { return Find(index) != nullptr; }
    [[nodiscard]] int ResidentCount() const { return resident_.load(std::memory_order_relaxed); }

    // Paging thread: publishes a filled block.
    void Install(int index, std::unique_ptr<Block> block);
    // Paging thread: unpublishes a block and frees it once no render can read it.
    void Release(int index, RenderEpoch& epoch);

    // One stereo frame as floats (×1/32768); silence when its block is not resident or the frame
    // lies beyond the block's valid frames or the track.
    void Frame(int64_t frame, float& left, float& right) const;
    // The interleaved 16-bit samples of `count` frames from `first` when all of them lie within the
    // valid frames of one resident block; null otherwise.
    [[nodiscard]] const int16_t* Samples(int64_t first, int count) const;

private:
    std::unique_ptr<std::atomic<Block*>[]> slots_;
    std::atomic<int> count_{0};
    std::atomic<int> resident_{0};
};

}  // namespace track
