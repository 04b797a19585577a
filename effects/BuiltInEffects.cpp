/*
 * Builds each channel's bank of built-in effects, setting each preset through parameter 0 and
 * switching on only the equaliser, and the master limiter, a dynamics processor with no owning
 * channel and the look-ahead preset.
 */
#include "effects/BuiltInEffects.h"

#include "effects/CEffectAmplitudes.h"
#include "effects/CEffectEqualizerIIR.h"
#include "effects/CEffectFlangers.h"
#include "effects/CEffectPhaser.h"
#include "effects/CEffectReverbs.h"

namespace effects {

namespace {

// The look-ahead compressor row of the dynamics presets.
constexpr int kLimiterPreset = 2;

template <typename Effect> std::unique_ptr<CEffect> WithPreset(CVIMMixerChannel* owner, int preset)
{
    auto effect = std::make_unique<Effect>(owner);
    effect->SetParameter(0, preset);
    return effect;
}

} // namespace

BuiltInEffects CreateBuiltInEffects(CVIMMixerChannel* owner)
{
    // The order must match BuiltInIndex: flanger preset 5 sits at index 2, presets 0 to 4 at 3 to
    // 7, reverb presets 0 and 1 at 8 and 9.
    BuiltInEffects bank{
        WithPreset<CEffectAmplitudes>(owner, CEffectAmplitudes::Tremolo),
        WithPreset<CEffectAmplitudes>(owner, CEffectAmplitudes::AutoPan),
        WithPreset<CEffectFlangers>(owner, 5),
        WithPreset<CEffectFlangers>(owner, 0),
        WithPreset<CEffectFlangers>(owner, 1),
        WithPreset<CEffectFlangers>(owner, 2),
        WithPreset<CEffectFlangers>(owner, 3),
        WithPreset<CEffectFlangers>(owner, 4),
        WithPreset<CEffectReverbs>(owner, 0),
        WithPreset<CEffectReverbs>(owner, 1),
        WithPreset<CEffectPhaser>(owner, 0),
        std::make_unique<CEffectEqualizerIIR>(owner),
    };
    bank[kEqualizerIndex]->Enable();
    return bank;
}

std::unique_ptr<CEffectDynamics> CreateMasterLimiter()
{
    auto limiter = std::make_unique<CEffectDynamics>(nullptr);
    limiter->ApplyPreset(kLimiterPreset);
    return limiter;
}

} // namespace effects
