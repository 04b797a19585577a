/*
 * Keeps one delay line per channel, sharing one write index and one fractional read offset.
 * ApplyPreset turns a preset into gains and sweep bounds. Each frame, Process interpolates both
 * lines at the offset, Run writes the feedback sum back and mixes the output, and Advance moves
 * both the write index and the offset.
 */
#include "effects/CEffectFlangers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "effects/EffectMath.h"

CEffectFlangers::CEffectFlangers(CVIMMixerChannel* owner)
    : CEffect(owner)
    , left_(kLineFrames, 0.0f)
    , right_(kLineFrames, 0.0f)
{
    ApplyPreset(0);
}

void CEffectFlangers::SetParameter(int index, int value)
{
    if (index == 0 && value >= 0 && value < kPresetCount)
        ApplyPreset(value);
}

void CEffectFlangers::ApplyPreset(int preset)
{
    const Preset& p = kPresets[static_cast<size_t>(preset)];
    preset_ = preset;
    gains_ = {p.dry / 100.0f, p.wet / 100.0f, p.feedback / 100.0f};
    // A larger offset reads a newer sample, since slot write_ + k was written kLineFrames − k
    // frames ago. For preset 0, 2 ms is 88 frames, so upper_ is 10935, a 90-frame delay.
    upper_ = kLineFrames - effects::MsToFrames(p.minDelayMs) - 2;
    const double depthFrames = effects::kSampleRate * p.depthMs / 1000.0;
    // For preset 0, 3 ms is 132.3 frames, so lower_ = nearbyint(10802.2) = 10802.
    lower_ = std::max(0, static_cast<int>(std::nearbyint(upper_ - depthFrames - 0.5)));
    step_ = p.speed * 0.001;
    Restart();
}

void CEffectFlangers::Reset()
{
    Restart();
    // Restart keeps the sign of step_; making it positive starts every reset sweep upward.
    step_ = std::fabs(step_);
}

void CEffectFlangers::Restart()
{
    std::fill(left_.begin(), left_.end(), 0.0f);
    std::fill(right_.begin(), right_.end(), 0.0f);
    write_ = 0;
    // For preset 0, (10935 + 10802) / 2 = 10868, so the first read has p = 0.
    const int midpoint = (upper_ + lower_) / 2; // a whole frame
    offset_ = midpoint;
}

float CEffectFlangers::Run(std::vector<float>& line, float x, int newer, int older, float p) const
{
    // This is linear interpolation: p weights the newer slot and 1 − p the older one.
    const float delayed
        = line[static_cast<size_t>(newer)] * p + line[static_cast<size_t>(older)] * (1.0f - p);
    const float v = effects::FlushTiny(delayed * gains_.feedback + x);
    line[static_cast<size_t>(write_)] = v;
    // The dry gain scales v, the input plus feedback, not the bare input.
    return v * gains_.dry + delayed * gains_.wet;
}

// One frame on: the offset sweeps, turning back at either bound.
void CEffectFlangers::Advance()
{
    offset_ += step_;
    write_ = (write_ + 1) % kLineFrames;
    // The offset may pass a bound by one step before it turns back.
    if (offset_ > upper_ || offset_ < lower_)
        step_ = -step_;
}

void CEffectFlangers::Process(float* frames, int count, float)
{
    if (!IsActive() || count <= 0)
        return;
    if (TakeSwitchOn())
        Reset(); // switched back on: what the lines held belongs to the past
    for (float* frame = frames; frame < frames + 2 * static_cast<ptrdiff_t>(count); frame += 2) {
        const double whole = std::floor(offset_);
        const auto p = static_cast<float>(offset_ - whole);
        // The outer modulo keeps the index in range even for a negative whole, and both channels
        // read the same slots.
        const int newer = ((write_ + static_cast<int>(whole)) % kLineFrames + kLineFrames) % kLineFrames;
        const int older = newer == 0 ? kLineFrames - 1 : newer - 1; // the ring wraps
        frame[0] = Run(left_, frame[0], newer, older, p);
        frame[1] = Run(right_, frame[1], newer, older, p);
        Advance();
    }
}
