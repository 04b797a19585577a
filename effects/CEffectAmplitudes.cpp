/*
 * Modulates stereo gain with a raised cosine whose phase is a frame counter times a per-frame step
 * plus an origin; a tempo change folds the elapsed phase into the origin at the old step before
 * the counter restarts.
 */
#include "effects/CEffectAmplitudes.h"

#include <cmath>
#include <cstddef>
#include <numbers>

#include "effects/EffectMath.h"

namespace {
constexpr double kTremoloCyclesPerBeat = 4.0;
constexpr double kAutoPanCyclesPerBeat = 0.1;
} // namespace

CEffectAmplitudes::CEffectAmplitudes(CVIMMixerChannel* owner)
    : CEffect(owner)
{ }

void CEffectAmplitudes::Reset()
{
    counter_ = -1;
    phaseOrigin_ = 0.0;
}

void CEffectAmplitudes::SetParameter(int index, int value)
{
    if (index == 0 && (value == Tremolo || value == AutoPan))
        mode_ = static_cast<Mode>(value);
}

double CEffectAmplitudes::PhasePerFrame(double tempo) const
{
    const double cyclesPerBeat = mode_ == AutoPan ? kAutoPanCyclesPerBeat : kTremoloCyclesPerBeat;
    // At 120 BPM tremolo runs at 8 Hz and auto-pan at 0.2 Hz, one sweep in 5 s.
    return 2.0 * std::numbers::pi / effects::kSampleRate * tempo / 60.0 * cyclesPerBeat;
}

void CEffectAmplitudes::Rebase(double tempo)
{
    // Before the first block tempo_ is 0, so the step is 0 and the origin stays put.
    phaseOrigin_ += static_cast<double>(counter_) * PhasePerFrame(tempo_);
    counter_ = 0;
    tempo_ = tempo;
}

void CEffectAmplitudes::Process(float* frames, int count, float tempo)
{
    if (!IsActive() || count <= 0)
        return;
    const double beatsPerMinute = EffectiveTempo(tempo);
    if (beatsPerMinute != tempo_)
        Rebase(beatsPerMinute);
    const double step = PhasePerFrame(beatsPerMinute);
    const bool pan = mode_ == AutoPan;
    for (float* frame = frames; frame < frames + 2 * static_cast<ptrdiff_t>(count); frame += 2) {
        const double phase = static_cast<double>(counter_) * step + phaseOrigin_;
        // Gain runs from 0 to 1; at phase 0 it is 1, so auto-pan starts full left.
        const double gain = 0.5 * std::cos(phase) + 0.5;
        frame[0] = static_cast<float>(frame[0] * gain);
        frame[1] = static_cast<float>(frame[1] * (pan ? 1.0 - gain : gain));
        ++counter_;
    }
}
