#pragma once

#include <vector>

#include "effects/CEffect.h"

// The channel delay: one channel (the right by default) played late through a ring buffer, which
// widens the stereo image. Until the ring has filled once the channel passes unchanged.
class CEffectPhaser : public CEffect {
public:
    static constexpr int kRingFloats = 22050;
    static constexpr int kMaxDelayMs = 500;
    static constexpr int kDefaultChannel = 1;
    static constexpr int kDefaultDelayMs = 25;

    // Allocates the ring (not real-time) and delays the right channel by 25 ms.
    explicit CEffectPhaser(CVIMMixerChannel* owner);

    // Clears the ring and starts filling it again with the current setting.
    void Reset() override;
    void Process(float* frames, int count, float tempo) override;
    // Parameter 0 restores the one setting (right channel, 25 ms); other indices do nothing.
    void SetParameter(int index, int value) override;

    // Delays channel (0 left, 1 right) by delayMs (0 to 500); clears the ring. Not real-time.
    void SetDelay(int channel, int delayMs);
    // The delay in frames that the current setting gives once the ring has filled.
    [[nodiscard]] int DelayFrames() const { return delayFrames_; }

private:
    std::vector<float> ring_;
    int channel_ = kDefaultChannel;
    int delayMs_ = kDefaultDelayMs;
    int delayFrames_ = 0;
    int read_ = 0;
    int write_ = 0;
    bool filling_ = true;
};
