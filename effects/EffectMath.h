#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/base/FastLog.h"

// Constants and level conversions shared by the built-in effects.
namespace effects {

constexpr int kSampleRate = 44100;
constexpr double kFramesPerMs = kSampleRate / 1000.0;

// Levels at or below this many dB are silence.
constexpr double kSilentDb = -318.8;

[[nodiscard]] inline double DbToLinear(double db)
{
    return db <= kSilentDb ? 0.0 : std::pow(10.0, db / 20.0);
}

// Adding and taking away a small constant rounds anything below about 1e-25 to zero, so a decaying
// recursion ends in zero instead of running on denormal numbers; audible values pass unchanged.
constexpr float kFlushConstant = 1e-18f;

[[nodiscard]] inline float FlushTiny(float x)
{
    return (x + kFlushConstant) - kFlushConstant;
}

[[nodiscard]] inline double FlushTiny(double x)
{
    return (x + 1e-18) - 1e-18;
}

// Integer sample count of a whole number of milliseconds (truncating, as the presets are fixed in).
[[nodiscard]] constexpr int MsToFrames(int ms)
{
    return kSampleRate * ms / 1000;
}

} // namespace effects
