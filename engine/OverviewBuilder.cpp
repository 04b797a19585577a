/*
 * Turns decoded blocks into overview values on a worker thread and hands each block's values to
 * the sink. Submit queues a block under mutex_ and wakes the periodic thread; Work empties the
 * queue in arrival order, setting busy_ while it filters. Drain and Cancel wait on idle_ until the
 * queue and busy_ settle.
 */
#include "engine/OverviewBuilder.h"

#include "analysis/AnalysisSignal.h"
#include "app/CPeriodicThread.h"

namespace {
constexpr int kIdlePriority = 0;
constexpr unsigned kPollMs = 1000;  // woken by every submission; the period is only a safety net
}  // namespace

OverviewBuilder::OverviewBuilder(Sink sink) : sink_(std::move(sink))
{
    lowPass_.SetCutoff(analysis::kLowPassHz, CChebyshevFilter::LowPass);
    highPass_.SetCutoff(analysis::kHighPassHz, CChebyshevFilter::HighPass);
    thread_ = std::make_unique<CPeriodicThread>(&Thunk, this, kIdlePriority, kPollMs);
}

OverviewBuilder::~OverviewBuilder()
{
    // Empties the queue before stopping, so the thread has nothing left to filter.
    Cancel();
    thread_->Stop();
}

void OverviewBuilder::Thunk(void* self)
{
    static_cast<OverviewBuilder*>(self)->Work();
}

void OverviewBuilder::Submit(int block, std::vector<float> mono)
{
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(block, std::move(mono));
    }
    thread_->Wake();
}

void OverviewBuilder::Work()
{
    for (;;) {
        std::pair<int, std::vector<float>> item;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                busy_ = false;
                idle_.notify_all();
                return;
            }
            item = std::move(queue_.front());
            queue_.pop_front();
            // Set under the lock, so Cancel never sees an empty queue while a block is in hand.
            busy_ = true;
        }
        Filter(item.first, item.second);
    }
}

void OverviewBuilder::Filter(int block, std::vector<float>& mono)
{
    // FilterNow may run beside Work, and both use the same pair of filters.
    std::lock_guard lock(filterMutex_);
    float values[analysis::kValuesPerSecond];
    analysis::FilterSecond(mono.data(), lowPass_, highPass_, values);
    sink_(block, values);
}

void OverviewBuilder::FilterNow(int block, std::vector<float>& mono)
{
    // Blocks queued earlier pass through the filters first, keeping the filter state in block
    // order.
    Drain();
    Filter(block, mono);
}

void OverviewBuilder::Drain()
{
    thread_->Wake();
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void OverviewBuilder::Cancel()
{
    std::unique_lock lock(mutex_);
    queue_.clear();
    idle_.wait(lock, [this] { return !busy_; });
}
