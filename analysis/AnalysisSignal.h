#pragma once

#include <cstdint>

class CChebyshevFilter;

// The analysis signal: 441 band-limited mono values per second of audio (one per 100 frames at
// 44100 Hz). The beat tracker marks beats in it by adding offsets; every reader removes them
// before using a value as a level.
namespace analysis {

inline constexpr int kValuesPerSecond = 441;
inline constexpr int kFramesPerValue = 100;
inline constexpr int kFramesPerSecond = 44100;
inline constexpr int kFilterBlock = 8820;
inline constexpr float kBeatMark = 55.0f;
inline constexpr float kResyncMark = 65.0f;
inline constexpr float kThirdMark = 75.0f;
inline constexpr float kMarkThreshold = 50.0f;
inline constexpr float kLowPassHz = 215.0f;
inline constexpr float kHighPassHz = 132.0f;

// The value without its mark offset.
[[nodiscard]] float WithoutMark(float value);
// Removes a mark from a value in place (a value without one stays as it is).
void ClearMark(float& value);

// One second of 44100 mono values, filtered in place through the low-pass then the high-pass
// in five blocks, reduced to 441 values in `out`. Non-finite samples are taken as silence.
void FilterSecond(float* mono, CChebyshevFilter& lowPass, CChebyshevFilter& highPass, float* out);
// One second of interleaved 16-bit stereo (44100 frames) into 441 analysis values, using
// `scratch` (44100 floats) for the mono mix.
void AnalyseSecondPcm16(
    const int16_t* stereo, CChebyshevFilter& lowPass, CChebyshevFilter& highPass, float* scratch, float* out);

} // namespace analysis
