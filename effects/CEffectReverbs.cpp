/*
 * Keeps one line per channel that stores its own sample plus half of the other. Up to ten taps
 * read each line at fixed distances behind the shared write index. Each frame, ProcessFrame
 * smooths each line's tap sum into an echo value, writes the line, mixes the echo into the output,
 * and then moves the taps and the write index on. ApplyPreset clears everything and places the
 * taps anew.
 */
#include "effects/CEffectReverbs.h"

#include <algorithm>
#include <cstddef>

#include "effects/EffectMath.h"

namespace {

constexpr float kInputGain = 1.0f;
constexpr float kCrossFeed = 0.5f;
constexpr float kWetGain = 0.5f;
// With zero feedback the lines hold only input, so echoes are never written back into them.
constexpr float kFeedback = 0.0f;
// The tap sum is averaged with the previous echo value: a gentle low-pass on the echoes.
constexpr float kEchoSmoothing = 0.5f;

float Clamp(float x)
{
    return std::clamp(x, -1.0f, 1.0f);
}

} // namespace

CEffectReverbs::CEffectReverbs(CVIMMixerChannel* owner)
    : CEffect(owner)
    , left_(kLineFrames, 0.0f)
    , right_(kLineFrames, 0.0f)
{
    ApplyPreset(0);
}

void CEffectReverbs::SetParameter(int index, int value)
{
    if (index == 0 && value >= 0 && value < kPresetCount)
        ApplyPreset(value);
}

void CEffectReverbs::Reset()
{
    ApplyPreset(preset_);
}

void CEffectReverbs::ApplyPreset(int preset)
{
    preset_ = preset;
    std::fill(left_.begin(), left_.end(), 0.0f);
    std::fill(right_.begin(), right_.end(), 0.0f);
    write_ = 0;
    echoLeft_ = 0.0f;
    echoRight_ = 0.0f;
    // Counting from zero makes the preset's taps replace the old ones instead of adding to them.
    tapCount_ = 0;
    if (preset == 0) {
        AddTap(90, 60);
        AddTap(120, 40);
        AddTap(148, 20);
    } else {
        AddTap(400, 70);
    }
}

// A tap starts delayMs behind the write index (at least one frame, at most the line's length).
void CEffectReverbs::AddTap(int delayMs, int gainPercent)
{
    if (tapCount_ == kMaxTaps)
        return;
    // For preset 0, 90, 120 and 148 ms give 3969, 5292 and 6526 frames; for preset 1, 400 ms gives
    // 17640.
    const int delay = std::max(1, effects::MsToFrames(std::min(delayMs, kMaxTapMs)));
    // The tap and the write index both advance once a frame, so the tap keeps reading the slot
    // written delay frames earlier.
    taps_[static_cast<size_t>(tapCount_++)] = {kLineFrames - delay, gainPercent / 100.0f};
}

float CEffectReverbs::TapSum(const std::vector<float>& line) const
{
    float sum = 0.0f;
    for (int t = 0; t < tapCount_; ++t) {
        const Tap& tap = taps_[static_cast<size_t>(t)];
        sum += line[static_cast<size_t>(tap.index)] * tap.gain;
    }
    return sum;
}

void CEffectReverbs::AdvanceTaps()
{
    for (int t = 0; t < tapCount_; ++t) {
        Tap& tap = taps_[static_cast<size_t>(t)];
        tap.index = (tap.index + 1) % kLineFrames;
    }
}

void CEffectReverbs::ProcessFrame(float* frame)
{
    const float l = frame[0] * kInputGain;
    const float r = frame[1] * kInputGain;
    const auto w = static_cast<size_t>(write_);

    // The echo averages its last value with the tap sum. For a steady sum s it goes 0, s/2, 3s/4
    // and settles at s.
    echoLeft_ = effects::FlushTiny((echoLeft_ + TapSum(left_)) * kEchoSmoothing);
    left_[w] = Clamp(kFeedback * echoLeft_ + l + kCrossFeed * r);
    frame[0] = Clamp(l + kWetGain * echoLeft_);

    // The right sum is taken before AdvanceTaps, so the right line reads the same tap positions as
    // the left.
    const float sumRight = TapSum(right_);
    AdvanceTaps();
    echoRight_ = effects::FlushTiny((echoRight_ + sumRight) * kEchoSmoothing);
    right_[w] = Clamp(kFeedback * echoRight_ + r + kCrossFeed * l);
    frame[1] = Clamp(r + kWetGain * echoRight_);

    write_ = (write_ + 1) % kLineFrames;
}

void CEffectReverbs::Process(float* frames, int count, float)
{
    if (!IsActive() || count <= 0 || tapCount_ == 0)
        return;
    if (TakeSwitchOn())
        Reset(); // switched back on: what the lines held belongs to the past
    for (float* frame = frames; frame < frames + 2 * static_cast<ptrdiff_t>(count); frame += 2)
        ProcessFrame(frame);
}
