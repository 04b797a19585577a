/*
 * Runs a cascade of three biquad sections (low shelf, peaking, high shelf) on each of the two
 * interleaved channels. SetBandGain designs a band for both channels at once, so the channels
 * always share coefficients. Process runs each sample through its channel's sections in that
 * order.
 */
#include "effects/CEffectEqualizerIIR.h"

#include <algorithm>
#include <cmath>

namespace {
// Added to every sample before filtering: keeps the recursive sections out of denormal numbers.
constexpr float kDenormalGuard = 1e-25f;
} // namespace

double CEffectEqualizerIIR::MidHz()
{
    // This is the geometric mean of 260 Hz and 10 kHz: sqrt(2,600,000), about 1612 Hz.
    return std::sqrt(kLowHz * 10000.0);
}

CEffectEqualizerIIR::CEffectEqualizerIIR(CVIMMixerChannel* owner)
    : CEffect(owner)
{
    for (int band = 0; band < kBands; ++band)
        SetBandGain(band, 0.0);
}

void CEffectEqualizerIIR::SetParameter(int index, int value)
{
    // The int value is used as whole dB, and indices shift down by one: index 2 sets the Mid band.
    if (index >= 1 && index <= kBands)
        SetBandGain(index - 1, value);
}

void CEffectEqualizerIIR::SetBandGain(int band, double gainDb)
{
    for (auto& channel : sections_) {
        switch (band) {
        case Low:
            channel[Low].Design(CBiquad::LowShelf, kLowHz, gainDb, kShelfSlope);
            break;
        case Mid:
            channel[Mid].Design(CBiquad::Peaking, MidHz(), gainDb, kMidQuality);
            break;
        case High:
            channel[High].Design(CBiquad::HighShelf, kHighHz, gainDb, kShelfSlope);
            break;
        default:
            break;
        }
    }
}

const CBiquad& CEffectEqualizerIIR::Section(int channel, int band) const
{
    // Out-of-range arguments are folded rather than rejected: channel 3 reads channel 1, and band
    // 5 reads the High section.
    return sections_[static_cast<size_t>(channel & 1)][static_cast<size_t>(std::clamp(band, 0, kBands - 1))];
}

void CEffectEqualizerIIR::Process(float* frames, int count, float)
{
    if (!IsActive() || count <= 0)
        return;
    // Frames are interleaved left and right, so there are 2 * count floats and i & 1 picks the
    // channel's sections.
    for (int i = 0; i < 2 * count; ++i) {
        auto& bands = sections_[static_cast<size_t>(i & 1)];
        const float x = frames[i] + kDenormalGuard;
        frames[i] = bands[High].Run(bands[Mid].Run(bands[Low].Run(x)));
    }
}
