/*
 * Keeps a track's decoded blocks in an array of atomic slots that the paging thread fills and
 * empties while readers look them up without locks. Reset and Release first make a block
 * unreachable and then wait on the epoch before deleting it. Frame and Samples both go through
 * Find.
 */
#include "engine/TrackBuffer.h"

namespace track {

int BlockCountOf(int64_t frames)
{
    // Rounds up, so a partial last block still counts: 44101 frames give (44101 + 44099) / 44100 =
    // 2 blocks. Zero or negative lengths give 0.
    return frames <= 0 ? 0 : static_cast<int>((frames + kBlockFrames - 1) / kBlockFrames);
}

BlockTable::~BlockTable()
{
    const int count = count_.load();
    for (int i = 0; i < count; ++i)
        delete slots_[static_cast<size_t>(i)].exchange(nullptr);
}

void BlockTable::Reset(int blockCount, RenderEpoch& epoch)
{
    // Publishing a count of zero first makes every later Find fail its range check. Synchronise
    // then waits out readers that loaded a slot earlier, so no block is deleted under them.
    const int old = count_.exchange(0, std::memory_order_acq_rel);
    epoch.Synchronise();
    for (int i = 0; i < old; ++i)
        delete slots_[static_cast<size_t>(i)].exchange(nullptr);
    resident_ = 0;
    slots_ = blockCount > 0 ? std::make_unique<std::atomic<Block*>[]>(static_cast<size_t>(blockCount)) : nullptr;
    for (int i = 0; i < blockCount; ++i)
        slots_[static_cast<size_t>(i)].store(nullptr, std::memory_order_relaxed);
    // Stored with release only after every slot is nulled, so a reader that sees the new count
    // also sees initialised slots.
    count_.store(std::max(blockCount, 0), std::memory_order_release);
}

const Block* BlockTable::Find(int index) const
{
    if (index < 0 || index >= count_.load(std::memory_order_acquire))
        return nullptr;
    return slots_[static_cast<size_t>(index)].load(std::memory_order_acquire);
}

Block* BlockTable::FindMutable(int index)
{
    return const_cast<Block*>(Find(index));
}

void BlockTable::Install(int index, std::unique_ptr<Block> block)
{
    if (index < 0 || index >= count_.load(std::memory_order_acquire))
        return;
    Block* previous = slots_[static_cast<size_t>(index)].exchange(block.release(), std::memory_order_acq_rel);
    if (previous)
        delete previous;  // never happens: the paging thread installs only into empty slots
    else
        resident_.fetch_add(1, std::memory_order_relaxed);
}

void BlockTable::Release(int index, RenderEpoch& epoch)
{
    if (index < 0 || index >= count_.load(std::memory_order_acquire))
        return;
    // Exchanging for null makes new readers see silence at once; the deletion waits for
    // Synchronise, because a render may still hold the old pointer.
    Block* block = slots_[static_cast<size_t>(index)].exchange(nullptr, std::memory_order_acq_rel);
    if (!block)
        return;
    resident_.fetch_sub(1, std::memory_order_relaxed);
    epoch.Synchronise();
    delete block;
}

void BlockTable::Frame(int64_t frame, float& left, float& right) const
{
    const int16_t* sample = Samples(frame, 1);
    left = sample ? static_cast<float>(sample[0]) * (1.0f / 32768.0f) : 0.0f;
    right = sample ? static_cast<float>(sample[1]) * (1.0f / 32768.0f) : 0.0f;
}

const int16_t* BlockTable::Samples(int64_t first, int count) const
{
    if (first < 0 || count < 0)
        return nullptr;
    const Block* block = Find(static_cast<int>(first / kBlockFrames));
    const auto offset = static_cast<uint32_t>(first % kBlockFrames);
    // The whole range must fit in one block. For first = 88205 and count 10, this is block 2 at
    // offset 5, and it needs validFrames of at least 15. The pointer is then samples + 10, since
    // frames are interleaved left and right.
    if (!block || offset + static_cast<uint32_t>(count) > block->validFrames)
        return nullptr;
    return block->samples + 2 * static_cast<size_t>(offset);
}

}  // namespace track
