#include "effects/CEffectPhaser.h"

#include <algorithm>
#include <cstddef>

#include "effects/EffectMath.h"

CEffectPhaser::CEffectPhaser(CVIMMixerChannel* owner)
    : CEffect(owner)
    , ring_(kRingFloats, 0.0f)
{
    SetDelay(kDefaultChannel, kDefaultDelayMs);
}

void CEffectPhaser::SetParameter(int index, int)
{
    if (index == 0)
        SetDelay(kDefaultChannel, kDefaultDelayMs);
}

void CEffectPhaser::Reset()
{
    SetDelay(channel_, delayMs_);
}

void CEffectPhaser::SetDelay(int channel, int delayMs)
{
    channel_ = std::clamp(channel, 0, 1);
    delayMs_ = std::clamp(delayMs, 0, kMaxDelayMs);
    // A ring of N values delays by at most N - 1 frames; 500 ms would wrap to no delay at all.
    delayFrames_ = std::min(effects::MsToFrames(delayMs_), kRingFloats - 1);
    std::fill(ring_.begin(), ring_.end(), 0.0f);
    write_ = -1;
    read_ = kRingFloats - delayFrames_ - 1;
    filling_ = true;
}

void CEffectPhaser::Process(float* frames, int count, float)
{
    if (!IsActive() || count <= 0)
        return;
    if (TakeSwitchOn())
        Reset(); // switched back on: what the lines held belongs to the past
    for (float* frame = frames; frame < frames + 2 * static_cast<ptrdiff_t>(count); frame += 2) {
        float& sample = frame[channel_];
        write_ = (write_ + 1) % kRingFloats;
        ring_[static_cast<size_t>(write_)] = sample;
        read_ = (read_ + 1) % kRingFloats;
        if (!filling_)
            sample = ring_[static_cast<size_t>(read_)];
        else if (read_ == 0)
            filling_ = false;
    }
}
