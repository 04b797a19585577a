#pragma once

#include <cstdint>

#include "platform/ipc/WindowMessages.h"

namespace platform {

// Power notices to windows: a window registered here is posted kPowerBroadcastMessage with
// wParam = kPowerResumeAutomatic when the machine has resumed from standby (sleep or hibernation),
// so that the device libraries can set up their devices again.
//
// Resume is detected by a thread of this process, running while a window is registered: every
// second it compares CLOCK_BOOTTIME (which counts the time asleep) with CLOCK_MONOTONIC (which
// does not); when their difference grew by kMinimumSleepMs or more since the last look, the
// machine slept in between.
inline constexpr uint32_t kPowerBroadcastMessage = 0x0218;
inline constexpr uint32_t kPowerResumeAutomatic = 0x0012;
inline constexpr int64_t kMinimumSleepMs = 1000;

// Registers a window of this process; false for a handle of no window here, or one already
// registered.
bool RegisterPowerNotification(WindowHandle window);
// False when the window was not registered. Stops the detecting thread with the last one (and
// waits for its end, unless called on that thread from a resume notice).
bool UnregisterPowerNotification(WindowHandle window);
// Posts the resume notice to every registered window now (what the detector does on a resume;
// also for a resume learnt otherwise).
void AnnounceResume();

// The time this machine has spent asleep since it started, in nanoseconds.
[[nodiscard]] int64_t TimeAsleepNs();
// True when the time asleep grew from `before` to `now` by kMinimumSleepMs or more.
[[nodiscard]] bool SleptBetween(int64_t asleepBeforeNs, int64_t asleepNowNs);

} // namespace platform
