#include "effects/CEffectDynamics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "effects/EffectMath.h"

namespace {

// Level reported for a silent detector.
constexpr double kSilentLevelDb = -318.7;

struct Preset {
    CEffectDynamics::Mode mode;
    bool lookAhead;
    double inputGainDb, thresholdDb, ratio, upperDb, attackMs, releaseMs, makeUpDb;
};

constexpr Preset kPresets[CEffectDynamics::kPresetCount] = {
    {CEffectDynamics::Leveller, false, 6.0, -42.0, 1.0, -12.0, 5000.0, 35000.0, 0.0},
    {CEffectDynamics::Compressor, false, 0.0, -9.0, 9.0, 0.0, 1.0, 300.0, 8.0},
    {CEffectDynamics::Compressor, true, 0.0, -1.5, 500.0, 0.0, 0.3, 100.0, 0.0},
};

// The detector reads the louder channel. For centred material this equals the mid signal
// |L + R| / 2, but a hard-panned or out-of-phase peak cannot slip past it.
double StereoPeak(float left, float right)
{
    return std::max(std::fabs(left), std::fabs(right));
}

bool ChangesSign(float now, float before)
{
    return (now < 0.0f && before > 0.0f) || (now > 0.0f && before < 0.0f);
}

} // namespace

CEffectDynamics::CEffectDynamics(CVIMMixerChannel* owner)
    : CEffect(owner)
{
    ApplyPreset(0);
}

void CEffectDynamics::ApplyPreset(int preset)
{
    const Preset& p = kPresets[std::clamp(preset, 0, kPresetCount - 1)];
    mode_ = p.mode;
    lookAhead_ = p.lookAhead;
    SetInputGainDb(p.inputGainDb);
    thresholdDb_ = p.thresholdDb;
    ratio_ = p.ratio;
    upperDb_ = p.upperDb;
    attackMs_ = p.attackMs;
    releaseMs_ = p.releaseMs;
    makeUp_ = effects::DbToLinear(p.makeUpDb);
}

void CEffectDynamics::SetParameter(int index, int value)
{
    switch (index) {
    case 0:
        if (value >= 0 && value < kPresetCount)
            ApplyPreset(value);
        break;
    case 1:
        SetAttackMs(value);
        break;
    case 2:
        SetReleaseMs(value);
        break;
    case 3:
        SetInputGainDb(value);
        break;
    case 4:
        SetThresholdDb(value);
        break;
    default:
        break;
    }
}

void CEffectDynamics::SetInputGainDb(double db)
{
    inputGainDb_ = db;
    inputGain_ = effects::DbToLinear(db);
}

void CEffectDynamics::SetThresholdDb(double db)
{
    thresholdDb_ = db;
    if (mode_ == Compressor)
        makeUp_ = 1.0 / effects::DbToLinear((0.0 - db) / ratio_ + db);
}

void CEffectDynamics::Reset()
{
    gain_ = 1.0;
    target_ = 1.0;
    step_ = 1.0;
    env_ = 0.0;
    hold_ = 0;
    previousLeft_ = 0.0f;
}

// The look-ahead detector holds the peak of the frames not yet processed, from this one up to 12
// ahead (fewer at the end of the block). Holding the peak keeps the gain falling until the loudest
// frame has passed; including this frame covers the first frames of a block, which the previous
// block could not see.
double CEffectDynamics::LookAheadEnvelope(const float* frames, int index, int count) const
{
    const int last = std::min(index + kLookAheadFrames, count - 1);
    double peak = 0.0;
    for (auto j = static_cast<ptrdiff_t>(index); j <= last; ++j)
        peak = std::max(peak, StereoPeak(frames[2 * j], frames[2 * j + 1]));
    return peak * inputGain_;
}

double CEffectDynamics::CompressorTarget(double env, double level) const
{
    if (level <= thresholdDb_)
        return 1.0;
    return effects::DbToLinear(thresholdDb_ + (level - thresholdDb_) / ratio_) / env;
}

double CEffectDynamics::LevellerTarget(double env, double level)
{
    double target = target_;
    if (level > thresholdDb_) {
        target = effects::DbToLinear(upperDb_) / env;
        hold_ = 0;
    } else if (++hold_ > kHoldFrames) {
        target = 1.0;
        hold_ = 0;
    }
    if (level > upperDb_)
        target = effects::DbToLinear(upperDb_) / env;
    return target;
}

// A new target: the gain gets there in constant ratio steps over the attack or release time.
void CEffectDynamics::Retarget(double target)
{
    const double ms = target <= gain_ ? attackMs_ : releaseMs_;
    const double frames = std::max(1.0, ms * effects::kFramesPerMs);
    step_ = std::pow(target / gain_, 1.0 / frames);
    target_ = target;
}

void CEffectDynamics::MoveGain(float left)
{
    if (gain_ < target_) {
        gain_ = std::min(gain_ * step_, target_);
    } else if (gain_ > target_) {
        const bool crossing = left == 0.0f || ChangesSign(left, previousLeft_);
        if (attackMs_ < kZeroCrossingAttackMs && crossing)
            gain_ = target_;
        else
            gain_ = std::max(gain_ * step_, target_);
    }
    previousLeft_ = left;
}

// A frame that the falling ramp has not reached in time (the first frames of a block, or a peak
// steeper than the attack) gets the gain it needs at once rather than going over the ceiling.
void CEffectDynamics::CatchUp(double peak)
{
    if (peak <= 0.0)
        return;
    const double level = 20.0 * platform::FastLog10(static_cast<float>(peak));
    gain_ = std::min(gain_, std::max(CompressorTarget(peak, level), target_));
}

void CEffectDynamics::ProcessFrame(float* frames, int index, int count)
{
    float* frame = frames + 2 * static_cast<ptrdiff_t>(index);
    const auto left = static_cast<float>(frame[0] * inputGain_);
    const auto right = static_cast<float>(frame[1] * inputGain_);
    if (lookAhead_)
        env_ = LookAheadEnvelope(frames, index, count);
    else
        env_ = effects::FlushTiny(StereoPeak(left, right) * 0.5 + env_ * 0.5);
    const double level = env_ > 0.0 ? 20.0 * platform::FastLog10(static_cast<float>(env_)) : kSilentLevelDb;
    const double target = mode_ == Compressor ? CompressorTarget(env_, level) : LevellerTarget(env_, level);
    if (target != target_)
        Retarget(target);
    MoveGain(left);
    if (lookAhead_ && gain_ > target_)
        CatchUp(StereoPeak(left, right));
    const double gain = mode_ == Compressor ? gain_ * makeUp_ : gain_;
    frame[0] = static_cast<float>(left * gain);
    frame[1] = static_cast<float>(right * gain);
}

void CEffectDynamics::Process(float* frames, int count, float)
{
    if (!IsActive() || count <= 0)
        return;
    for (int i = 0; i < count; ++i)
        ProcessFrame(frames, i, count);
}
