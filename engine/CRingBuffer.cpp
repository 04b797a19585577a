/*
 * Implements the lock-free byte ring: each side loads its own counter relaxed and the other's with
 * acquire, copies in at most two memcpy calls split at the array's end, and publishes its counter
 * with release so the other side sees the bytes before the count.
 */
#include "engine/CRingBuffer.h"

#include <algorithm>
#include <cstring>

// A capacity of 0 becomes 1 so the modulo positions are defined.
CRingBuffer::CRingBuffer(size_t capacity)
    : capacity_(std::max<size_t>(capacity, 1))
    , data_(new unsigned char[capacity_])
{ }

size_t CRingBuffer::Filled() const
{
    const uint64_t read = read_.load(std::memory_order_acquire);
    const uint64_t written = written_.load(std::memory_order_acquire);
    return written > read ? static_cast<size_t>(written - read) : 0;
}

size_t CRingBuffer::Free() const
{
    return capacity_ - std::min(Filled(), capacity_);
}

bool CRingBuffer::Write(const void* data, size_t bytes)
{
    if (bytes == 0)
        return true;
    if (data == nullptr || bytes > Free())
        return false;
    const uint64_t written = written_.load(std::memory_order_relaxed);
    // Capacity 8, 14 bytes written, writing 5: at = 6, two bytes fill slots 6–7, three wrap to
    // 0–2, and the counter becomes 19.
    const size_t at = static_cast<size_t>(written % capacity_);
    const size_t first = std::min(bytes, capacity_ - at);
    const auto* source = static_cast<const unsigned char*>(data);
    std::memcpy(data_.get() + at, source, first);
    std::memcpy(data_.get(), source + first, bytes - first);
    written_.store(written + bytes, std::memory_order_release);
    return true;
}

bool CRingBuffer::Read(void* destination, size_t bytes)
{
    const uint64_t read = read_.load(std::memory_order_relaxed);
    const uint64_t written = written_.load(std::memory_order_acquire);
    if (bytes > written - read)
        return false;
    if (bytes == 0)
        return true;
    // A null destination still advances read_, discarding the bytes.
    if (destination != nullptr) {
        const size_t at = static_cast<size_t>(read % capacity_);
        const size_t first = std::min(bytes, capacity_ - at);
        auto* target = static_cast<unsigned char*>(destination);
        std::memcpy(target, data_.get() + at, first);
        std::memcpy(target + first, data_.get(), bytes - first);
    }
    read_.store(read + bytes, std::memory_order_release);
    return true;
}

void CRingBuffer::DiscardUntil(uint64_t mark)
{
    const uint64_t read = read_.load(std::memory_order_relaxed);
    const uint64_t written = written_.load(std::memory_order_acquire);
    const uint64_t until = std::min(mark, written);
    // The read counter only moves forward; a mark at or behind it changes nothing.
    if (until > read)
        read_.store(until, std::memory_order_release);
}
