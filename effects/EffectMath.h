#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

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

// A fast base-10 logarithm from the float's exponent and a parabola on its mantissa in [1, 2):
// the same approximation the level meters use, so levels agree across the program.
[[nodiscard]] inline float FastLog10(float x)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &x, 4);
    const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 128;
    const uint32_t mantissaBits = (bits & 0x807FFFFFu) | 0x3F800000u;
    float m = 1.0f;
    std::memcpy(&m, &mantissaBits, 4);
    return (static_cast<float>(exponent) + (2.0f - m * 0.33333334f) * m - 0.6666667f) / 3.3125f;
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
