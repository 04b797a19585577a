#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "analysis/CChebyshevFilter.h"

class CPeriodicThread;

// Builds a deck's overview from its decoded blocks: each block's mono mix through the two band
// filters, 441 values per block. Blocks submitted by the paging thread are filtered on a thread
// of their own, so that filtering one block overlaps decoding the next; a block may also be
// filtered at once. Blocks are filtered in the order they arrive, through one pair of filters.
class OverviewBuilder {
public:
    // Receives the 441 values of a block (on the builder's thread, or the caller's for FilterNow).
    using Sink = std::function<void(int block, const float* values)>;

    explicit OverviewBuilder(Sink sink);
    ~OverviewBuilder();
    OverviewBuilder(const OverviewBuilder&) = delete;
    OverviewBuilder& operator=(const OverviewBuilder&) = delete;

    // Queues a block's mono mix (44100 values) for the builder's thread.
    void Submit(int block, std::vector<float> mono);
    // Filters a block's mono mix on the calling thread, after everything queued before it.
    void FilterNow(int block, std::vector<float>& mono);
    // Waits until every queued block has been filtered.
    void Drain();
    // Forgets the queued blocks and waits for the one being filtered.
    void Cancel();

private:
    static void Thunk(void* self);
    void Work();
    void Filter(int block, std::vector<float>& mono);

    Sink sink_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::pair<int, std::vector<float>>> queue_;
    bool busy_ = false;
    std::mutex filterMutex_;
    CChebyshevFilter lowPass_;
    CChebyshevFilter highPass_;
    std::unique_ptr<CPeriodicThread> thread_;
};
