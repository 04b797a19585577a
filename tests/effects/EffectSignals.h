#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "effects/CEffect.h"

// Interleaved stereo test signals and measurements for the effect tests.
namespace effects_test {

constexpr int kRate = 44100;
constexpr int kBlockFrames = 4410;

using Stereo = std::vector<float>;

// An effect under test by name, made afresh for each use with one preset.
struct NamedEffect {
    std::string name;
    std::function<std::unique_ptr<CEffect>()> make;
};

template <typename Effect> NamedEffect Make(std::string name, int preset)
{
    return {std::move(name), [preset] {
                auto effect = std::make_unique<Effect>(nullptr);
                effect->SetParameter(0, preset);
                return std::unique_ptr<CEffect>(std::move(effect));
            }};
}

inline Stereo Silence(int frames)
{
    return Stereo(static_cast<size_t>(2 * frames), 0.0f);
}

inline Stereo Constant(int frames, float value)
{
    return Stereo(static_cast<size_t>(2 * frames), value);
}

inline Stereo Sine(int frames, double hz, double amplitude)
{
    Stereo s = Silence(frames);
    for (int i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / kRate));
        s[2 * static_cast<size_t>(i)] = v;
        s[2 * static_cast<size_t>(i) + 1] = v;
    }
    return s;
}

// Deterministic noise in [-amplitude, amplitude], different on the two channels.
inline Stereo Noise(int frames, float amplitude, uint32_t seed = 12345)
{
    Stereo s = Silence(frames);
    for (auto& v : s) {
        seed = seed * 1664525u + 1013904223u;
        v = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return s;
}

// Runs the whole signal through the effect in blocks of kBlockFrames.
inline void ProcessInBlocks(CEffect& effect, Stereo& s, float tempo, int blockFrames = kBlockFrames)
{
    const int frames = static_cast<int>(s.size() / 2);
    for (int start = 0; start < frames; start += blockFrames) {
        const int count = std::min(blockFrames, frames - start);
        effect.Process(s.data() + 2 * static_cast<size_t>(start), count, tempo);
    }
}

// Amplitude of the hz component of one channel over frames [from, to), by correlation.
inline double AmplitudeAt(const Stereo& s, int channel, double hz, int from, int to)
{
    double sinSum = 0.0;
    double cosSum = 0.0;
    for (int i = from; i < to; ++i) {
        const double phase = 2.0 * std::numbers::pi * hz * i / kRate;
        const double v = s[2 * static_cast<size_t>(i) + static_cast<size_t>(channel)];
        sinSum += v * std::sin(phase);
        cosSum += v * std::cos(phase);
    }
    return 2.0 * std::hypot(sinSum, cosSum) / (to - from);
}

inline float Peak(const Stereo& s, int fromFrame = 0)
{
    float peak = 0.0f;
    for (size_t i = 2 * static_cast<size_t>(fromFrame); i < s.size(); ++i)
        peak = std::max(peak, std::fabs(s[i]));
    return peak;
}

inline float Left(const Stereo& s, int frame)
{
    return s[2 * static_cast<size_t>(frame)];
}

inline float Right(const Stereo& s, int frame)
{
    return s[2 * static_cast<size_t>(frame) + 1];
}

} // namespace effects_test
