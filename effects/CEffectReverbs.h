#pragma once

#include <array>
#include <vector>

#include "effects/CEffect.h"

// Multi-tap echoes: one 2-second line per channel, each fed with its own channel and half of the
// other, read by up to ten taps whose smoothed sum is mixed in at half level. Preset 0 is three
// short taps (a small room), preset 1 one long echo.
class CEffectReverbs : public CEffect {
public:
    static constexpr int kLineFrames = 88200;
    static constexpr int kMaxTaps = 10;
    static constexpr int kMaxTapMs = 2000;
    static constexpr int kPresetCount = 2;

    // Allocates the lines (not real-time) and applies preset 0.
    explicit CEffectReverbs(CVIMMixerChannel* owner);

    // Clears the lines and echo values and puts the taps back at their start.
    void Reset() override;
    void Process(float* frames, int count, float tempo) override;
    // Parameter 0 selects preset 0 or 1 and clears the lines; other indices do nothing.
    void SetParameter(int index, int value) override;

    [[nodiscard]] int GetPreset() const { return preset_; }

private:
    struct Tap {
        int index = 0;
        float gain = 0.0f;
    };

    void ApplyPreset(int preset);
    void AddTap(int delayMs, int gainPercent);
    [[nodiscard]] float TapSum(const std::vector<float>& line) const;
    void AdvanceTaps();
    void ProcessFrame(float* frame);

    std::vector<float> left_;
    std::vector<float> right_;
    std::array<Tap, kMaxTaps> taps_{};
    int tapCount_ = 0;
    int preset_ = 0;
    int write_ = 0;
    float echoLeft_ = 0.0f;
    float echoRight_ = 0.0f;
};
