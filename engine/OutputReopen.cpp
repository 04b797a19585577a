#include "engine/OutputReopen.h"

#include <atomic>

namespace {

constexpr int kNothingPending = -1;
constexpr int kReset = kOutputReopenReset;
constexpr int kResync = kOutputReopenResync;

std::atomic<int> gPending{kNothingPending};
static_assert(std::atomic<int>::is_always_lock_free);

} // namespace

void PostOutputReopen(int parameter)
{
    const int request = parameter == kReset ? kReset : kResync;
    int pending = gPending.load(std::memory_order_relaxed);
    // A pending reset stays; anything else is replaced by the stronger or equal request.
    while (pending != kReset && pending != request) {
        if (gPending.compare_exchange_weak(
                pending, request, std::memory_order_release, std::memory_order_relaxed))
            return;
    }
}

std::optional<int> TakeOutputReopen()
{
    // Polled every few tens of milliseconds: the common case only reads.
    if (gPending.load(std::memory_order_relaxed) == kNothingPending)
        return std::nullopt;
    const int pending = gPending.exchange(kNothingPending, std::memory_order_acquire);
    if (pending == kNothingPending)
        return std::nullopt;
    return pending;
}
