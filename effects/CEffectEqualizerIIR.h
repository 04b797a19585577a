#pragma once

#include <array>

#include "effects/CBiquad.h"
#include "effects/CEffect.h"

// The three-band equaliser of a mixer channel: a low shelf at 260 Hz, a peaking band between
// 260 Hz and 10 kHz (their geometric mean) and a high shelf at 6 kHz, in cascade on each channel.
// Flat (0 dB) after construction. Reset keeps the section histories.
class CEffectEqualizerIIR : public CEffect {
public:
    enum Band { Low = 0, Mid = 1, High = 2 };
    static constexpr int kBands = 3;
    static constexpr double kLowHz = 260.0;
    static constexpr double kHighHz = 6000.0;
    static constexpr double kShelfSlope = 0.95;
    static constexpr double kMidQuality = 0.6;
    [[nodiscard]] static double MidHz();

    explicit CEffectEqualizerIIR(CVIMMixerChannel* owner);

    void Process(float* frames, int count, float tempo) override;
    // Parameters 1, 2 and 3 set the low, mid and high band to value dB; other indices do nothing.
    void SetParameter(int index, int value) override;

    // Designs one band for both channels (allocates nothing; the mixer calls it between blocks).
    void SetBandGain(int band, double gainDb);
    [[nodiscard]] const CBiquad& Section(int channel, int band) const;

private:
    std::array<std::array<CBiquad, kBands>, 2> sections_;
};
