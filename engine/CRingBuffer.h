#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// A byte ring between one producer thread and one consumer thread, without locks: the audio
// thread may be either side. Writes and reads are all-or-nothing: a write of more bytes than are
// free, or a read of more bytes than are filled, does nothing and returns false. A read with a
// null destination discards.
//
// The two counters only grow (their difference is the filled part), so the producer can hand
// the consumer a mark (WriteMark) and the consumer can later drop everything written before it
// (DiscardUntil). The producer must write nothing new until the consumer has discarded up to the
// mark, or the consumer may already have read past it: the owner arranges that handshake.
class CRingBuffer {
public:
    explicit CRingBuffer(size_t capacity);
    CRingBuffer(const CRingBuffer&) = delete;
    CRingBuffer& operator=(const CRingBuffer&) = delete;

    // Producer side.
    bool Write(const void* data, size_t bytes);
    [[nodiscard]] size_t Free() const;
    // The total of bytes written so far.
    [[nodiscard]] uint64_t WriteMark() const { return written_.load(std::memory_order_acquire); }

    // Consumer side.
    bool Read(void* destination, size_t bytes);
    // Drops whatever was written before `mark` and is still unread.
    void DiscardUntil(uint64_t mark);
    // Drops everything filled now.
    void DiscardAll() { DiscardUntil(WriteMark()); }

    // Either side.
    [[nodiscard]] size_t Filled() const;
    [[nodiscard]] size_t Capacity() const { return capacity_; }

private:
    const size_t capacity_;
    std::unique_ptr<unsigned char[]> data_;
    // Apart, so that the producer's and the consumer's updates do not share a cache line.
    alignas(64) std::atomic<uint64_t> written_{0};
    alignas(64) std::atomic<uint64_t> read_{0};
};
