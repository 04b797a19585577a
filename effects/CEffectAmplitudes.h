#pragma once

#include <cstdint>

#include "effects/CEffect.h"

// Tremolo and auto-pan: a raised-cosine gain oscillator locked to the tempo. Tremolo runs at four
// cycles per beat on both channels; auto-pan at a tenth of a cycle per beat, the right channel
// getting the complement of the left's gain. A tempo change re-bases the phase so that it stays
// continuous (no click when the deck's pitch moves).
class CEffectAmplitudes : public CEffect {
public:
    enum Mode { Tremolo = 0, AutoPan = 1 };

    explicit CEffectAmplitudes(CVIMMixerChannel* owner);

    void Reset() override;
    void Process(float* frames, int count, float tempo) override;
    // Parameter 0 selects the mode (0 tremolo, 1 auto-pan); other indices do nothing.
    void SetParameter(int index, int value) override;

    [[nodiscard]] Mode GetMode() const { return mode_; }

private:
    [[nodiscard]] double PhasePerFrame(double tempo) const;
    void Rebase(double tempo);

    Mode mode_ = Tremolo;
    int64_t counter_ = 0;
    double phaseOrigin_ = 0.0;
    // The tempo the phase was last re-based at; 0 before the first block.
    double tempo_ = 0.0;
};
