#pragma once

#include <cstdint>
#include <cstring>

// Fast logarithms from a float's bits: the exponent field (less 128, so that with the parabola
// on the mantissa the sum is log2) and the mantissa m in [1, 2).
namespace platform {

struct FloatParts {
    int exponent = 0;
    float mantissa = 1.0f;
};

[[nodiscard]] inline FloatParts SplitFloat(float x)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &x, 4);
    FloatParts parts;
    parts.exponent = static_cast<int>((bits >> 23) & 0xFF) - 128;
    const uint32_t mantissaBits = (bits & 0x807FFFFFu) | 0x3F800000u;
    std::memcpy(&parts.mantissa, &mantissaBits, 4);
    return parts;
}

// log2 x ≈ e + (2 − m/3)·m − 2/3, exact at powers of two (levels, loop lengths).
[[nodiscard]] inline double FastLog2(float x)
{
    const FloatParts p = SplitFloat(x);
    const double m = p.mantissa;
    return p.exponent + (2.0 - m / 3.0) * m - 2.0 / 3.0;
}

// log10 with single-precision constants: the overview's level thresholds and the dynamics
// effects' level detectors.
[[nodiscard]] inline float FastLog10(float x)
{
    const FloatParts p = SplitFloat(x);
    return (static_cast<float>(p.exponent) + (2.0f - p.mantissa * 0.33333334f) * p.mantissa - 0.6666667f)
        / 3.3125f;
}

} // namespace platform
