#pragma once

#include <array>
#include <vector>

#include "effects/CEffect.h"

// The delay-line effects (flangers and a sweeping delay): one 250 ms line per channel read at a
// fractional offset that sweeps in a triangle between two bounds, with feedback into the line and
// a dry/wet mix. Six fixed presets.
class CEffectFlangers : public CEffect {
public:
    static constexpr int kLineFrames = 11025;
    static constexpr int kPresetCount = 6;

    // Percentages, milliseconds and the sweep speed (thousandths of a sample per frame).
    struct Preset {
        int dry;
        int wet;
        int feedback;
        int minDelayMs;
        double depthMs;
        double speed;
    };
    static constexpr std::array<Preset, kPresetCount> kPresets{{
        {60, 50, 30, 2, 3.0, 0.2},
        {60, 50, 60, 1, 3.0, 0.3},
        {0, 100, 80, 2, 3.0, 0.3},
        {90, 90, 20, 3, 0.5, 6.1},
        {0, 100, 0, 100, 8.0, 100.0},
        {60, 60, 0, 20, 20.0, 11.0},
    }};

    // Allocates the lines (not real-time) and applies preset 0.
    explicit CEffectFlangers(CVIMMixerChannel* owner);

    void Reset() override;
    void Process(float* frames, int count, float tempo) override;
    // Parameter 0 selects a preset 0 to 5 and clears the lines; other indices do nothing.
    void SetParameter(int index, int value) override;

    [[nodiscard]] int GetPreset() const { return preset_; }
    // The sweep bounds of the read offset, in frames from the write position.
    [[nodiscard]] int UpperBound() const { return upper_; }
    [[nodiscard]] int LowerBound() const { return lower_; }

private:
    struct Gains {
        float dry = 0, wet = 0, feedback = 0;
    };

    void ApplyPreset(int preset);
    void Restart();
    [[nodiscard]] float Run(std::vector<float>& line, float x, int newer, int older, float p) const;
    void Advance();

    std::vector<float> left_;
    std::vector<float> right_;
    int preset_ = 0;
    Gains gains_;
    int upper_ = 0;
    int lower_ = 0;
    int write_ = 0;
    double offset_ = 0.0;
    double step_ = 0.0;
};
