#pragma once

#include "effects/CEffect.h"

// The dynamics processor of the master output: a slow leveller (preset 0) or a compressor
// (preset 1), or with look-ahead the limiter that keeps the output under full scale (preset 2).
// A detector follows the level, a target gain follows from the mode, and the current gain moves
// toward the target in constant dB steps over the attack (falling) or release (rising) time.
// In the look-ahead mode no frame leaves with more gain than its own peak allows, so the output
// stays at the threshold's level (about -1.5 dB for the limiter) however hot the input.
class CEffectDynamics : public CEffect {
public:
    enum Mode { Leveller = 0, Compressor = 1 };
    static constexpr int kPresetCount = 3;
    static constexpr int kLookAheadFrames = 12;
    // The leveller keeps a raised gain this long (4 s) after the signal falls under the threshold.
    static constexpr int kHoldFrames = 176400;
    // With an attack shorter than this a falling gain jumps to its target where the left channel
    // crosses zero (a gain change there does not click).
    static constexpr double kZeroCrossingAttackMs = 5.0;

    explicit CEffectDynamics(CVIMMixerChannel* owner);

    // Returns the gains to 1 and clears the detector and the hold counter.
    void Reset() override;
    void Process(float* frames, int count, float tempo) override;
    // 0 preset, 1 attack ms, 2 release ms, 3 input gain dB, 4 threshold dB.
    void SetParameter(int index, int value) override;

    void ApplyPreset(int preset);
    void SetAttackMs(double ms) { attackMs_ = ms; }
    void SetReleaseMs(double ms) { releaseMs_ = ms; }
    void SetInputGainDb(double db);
    // In the compressor modes this also sets the make-up gain from the ratio.
    void SetThresholdDb(double db);

    [[nodiscard]] Mode GetMode() const { return mode_; }
    [[nodiscard]] bool LooksAhead() const { return lookAhead_; }
    [[nodiscard]] double CurrentGain() const { return gain_; }
    [[nodiscard]] double MakeUpGain() const { return makeUp_; }

private:
    [[nodiscard]] double LookAheadEnvelope(const float* frames, int index, int count) const;
    [[nodiscard]] double CompressorTarget(double env, double level) const;
    [[nodiscard]] double LevellerTarget(double env, double level);
    void Retarget(double target);
    void MoveGain(float left);
    void CatchUp(double peak);
    void ProcessFrame(float* frames, int index, int count);

    Mode mode_ = Leveller;
    bool lookAhead_ = false;
    double inputGainDb_ = 0.0;
    double inputGain_ = 1.0;
    double thresholdDb_ = 0.0;
    double ratio_ = 1.0;
    double upperDb_ = 0.0;
    double attackMs_ = 1.0;
    double releaseMs_ = 1.0;
    double makeUp_ = 1.0;
    double env_ = 0.0;
    float previousLeft_ = 0.0f;
    int hold_ = 0;
    double target_ = 1.0;
    double gain_ = 1.0;
    double step_ = 1.0;
};
