#include "platform/devices/PowerNotifications.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

constexpr auto kCheckPeriod = std::chrono::seconds(1);

struct PowerState {
    std::mutex mutex;
    std::condition_variable stopRequested;
    std::vector<WindowHandle> windows;
    std::thread detector;
    // The running detector's own stop flag: a detector being stopped never sees a new one's.
    std::shared_ptr<bool> stop;
};

PowerState& State()
{
    static PowerState* state = new PowerState; // never destroyed: a detector may outlive statics
    return *state;
}

int64_t ClockNs(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Posts the resume notice to the windows registered now, outside the lock: a direct window's
// procedure runs at once and may unregister.
void PostResume(PowerState& state)
{
    std::vector<WindowHandle> windows;
    {
        std::lock_guard lock(state.mutex);
        windows = state.windows;
    }
    for (const WindowHandle window : windows)
        PostMessage(window, kPowerBroadcastMessage, kPowerResumeAutomatic, 0);
}

void Detect(PowerState& state, const std::shared_ptr<bool>& stop)
{
    int64_t asleep = TimeAsleepNs();
    std::unique_lock lock(state.mutex);
    while (!state.stopRequested.wait_for(lock, kCheckPeriod, [&] { return *stop; })) {
        const int64_t now = TimeAsleepNs();
        if (SleptBetween(asleep, now)) {
            lock.unlock();
            PostResume(state);
            lock.lock();
        }
        asleep = now;
    }
}

} // namespace

int64_t TimeAsleepNs()
{
    return ClockNs(CLOCK_BOOTTIME) - ClockNs(CLOCK_MONOTONIC);
}

bool SleptBetween(int64_t asleepBeforeNs, int64_t asleepNowNs)
{
    return asleepNowNs - asleepBeforeNs >= kMinimumSleepMs * 1'000'000;
}

bool RegisterPowerNotification(WindowHandle window)
{
    if (!IsWindowOfThisProcess(window))
        return false;
    PowerState& state = State();
    std::lock_guard lock(state.mutex);
    if (std::find(state.windows.begin(), state.windows.end(), window) != state.windows.end())
        return false;
    state.windows.push_back(window);
    if (!state.detector.joinable()) {
        state.stop = std::make_shared<bool>(false);
        state.detector = std::thread([&state, stop = state.stop] { Detect(state, stop); });
    }
    return true;
}

bool UnregisterPowerNotification(WindowHandle window)
{
    PowerState& state = State();
    std::thread ended;
    {
        std::lock_guard lock(state.mutex);
        const auto found = std::find(state.windows.begin(), state.windows.end(), window);
        if (found == state.windows.end())
            return false;
        state.windows.erase(found);
        if (!state.windows.empty() || !state.detector.joinable())
            return true;
        *state.stop = true;
        ended = std::move(state.detector);
    }
    state.stopRequested.notify_all();
    // Called from a resume notice on the detector itself (a direct window's procedure), it cannot
    // wait for its own end: it is let go, and ends once the notice returns. It touches nothing but
    // the state, which is never destroyed, and its own stop flag, which it shares.
    if (ended.get_id() == std::this_thread::get_id())
        ended.detach();
    else
        ended.join();
    return true;
}

void AnnounceResume()
{
    PostResume(State());
}

} // namespace platform
