// The effect interface shared by every built-in: switching, parameters, the channel's bank and
// the real-time promise that processing never allocates.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "AllocationCounter.h"
#include "EffectSignals.h"
#include "effects/BuiltInEffects.h"
#include "effects/CEffectAmplitudes.h"
#include "effects/CEffectDynamics.h"
#include "effects/CEffectEqualizerIIR.h"
#include "effects/CEffectFlangers.h"
#include "effects/CEffectPhaser.h"
#include "effects/CEffectReverbs.h"

using namespace effects_test;

namespace {

// Every built-in preset under a name used in failure messages; each make call returns a new effect
// that is not enabled, so no state carries from one test to the next.
std::vector<NamedEffect> AllBuiltIns()
{
    std::vector<NamedEffect> all = {
        Make<CEffectAmplitudes>("tremolo", 0),
        Make<CEffectAmplitudes>("autopan", 1),
        Make<CEffectReverbs>("reverb", 0),
        Make<CEffectReverbs>("echo", 1),
        Make<CEffectPhaser>("delay", 0),
        Make<CEffectEqualizerIIR>("equaliser", 0),
    };
    // Flanger and dynamics presets are counted through kPresetCount, so every preset of these two
    // is covered here.
    for (int p = 0; p < CEffectFlangers::kPresetCount; ++p)
        all.push_back(Make<CEffectFlangers>("flanger" + std::to_string(p), p));
    for (int p = 0; p < CEffectDynamics::kPresetCount; ++p)
        all.push_back(Make<CEffectDynamics>("dynamics" + std::to_string(p), p));
    return all;
}

// Compares raw bytes, which is stricter than ==: -0.0 and 0.0 differ, while NaNs with equal bits
// match.
bool BitEqual(const Stereo& a, const Stereo& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

} // namespace

// The bare base starts inactive with no editor and no parameters, gives 0 for a parameter it
// lacks, and its GetName leaves the buffer as it was.
TEST(EffectInterface, BaseDefaultsAndSwitching)
{
    CEffect effect(nullptr);
    EXPECT_FALSE(effect.IsActive());
    EXPECT_EQ(effect.GetEditor(), nullptr);
    EXPECT_EQ(effect.GetParameterCount(), 0);
    EXPECT_EQ(effect.GetParameter(0), 0);
    char name[64] = "unchanged";
    effect.GetName(name);
    EXPECT_STREQ(name, "unchanged");
    effect.Enable();
    EXPECT_TRUE(effect.IsActive());
    effect.Disable();
    EXPECT_FALSE(effect.IsActive());
}

TEST(EffectInterface, InactiveEffectsPassAudioBitForBit)
{
    for (const auto& [name, make] : AllBuiltIns()) {
        auto effect = make();
        // Noise at 0.9 on both channels, so a change to any sample would show.
        const Stereo input = Noise(kBlockFrames, 0.9f);
        Stereo never = input;
        effect->Process(never.data(), kBlockFrames, 120.0f);
        EXPECT_TRUE(BitEqual(never, input)) << name << " never enabled";

        // One enabled block fills whatever state the effect keeps; its output is not checked, only
        // that a later block passes through unchanged once the effect is disabled again.
        effect->Enable();
        Stereo on = input;
        effect->Process(on.data(), kBlockFrames, 120.0f);
        effect->Disable();
        Stereo off = input;
        effect->Process(off.data(), kBlockFrames, 120.0f);
        EXPECT_TRUE(BitEqual(off, input)) << name << " disabled again";
    }
}

TEST(EffectInterface, ParametersOtherThanThePresetChangeNothing)
{
    // Only the preset parameter 0 counts for these; the equaliser and dynamics are not in this
    // list because their other parameters do change the sound.
    const std::vector<NamedEffect> plain = {
        Make<CEffectAmplitudes>("tremolo", 0),
        Make<CEffectAmplitudes>("autopan", 1),
        Make<CEffectFlangers>("flanger", 3),
        Make<CEffectReverbs>("reverb", 0),
        Make<CEffectPhaser>("delay", 0),
    };
    for (const auto& [name, make] : plain) {
        auto reference = make();
        auto poked = make();
        // -1 and 13 are included, so out-of-range indices must be ignored as well.
        for (int index : {-1, 1, 2, 3, 4, 5, 13})
            poked->SetParameter(index, 1);
        reference->Enable();
        poked->Enable();
        // Three blocks, so any difference that builds up across block boundaries shows.
        Stereo a = Noise(3 * kBlockFrames, 0.5f);
        Stereo b = a;
        ProcessInBlocks(*reference, a, 128.0f);
        ProcessInBlocks(*poked, b, 128.0f);
        EXPECT_TRUE(BitEqual(a, b)) << name;
    }
}

TEST(EffectInterface, ChannelBankHasTheTwelveBuiltInsInOrder)
{
    // The bank holds tremolo at 0, autopan at kAutoPanIndex, six flangers at indices 2 to 7 with
    // presets 5, 0, 1, 2, 3 and 4, and reverb, echo, phaser and equaliser at their named indices.
    const effects::BuiltInEffects bank = effects::CreateBuiltInEffects(nullptr);
    const auto amplitudes
        = [&](int i) { return dynamic_cast<CEffectAmplitudes*>(bank[static_cast<size_t>(i)].get()); };
    const auto flangers
        = [&](int i) { return dynamic_cast<CEffectFlangers*>(bank[static_cast<size_t>(i)].get()); };
    const auto reverbs
        = [&](int i) { return dynamic_cast<CEffectReverbs*>(bank[static_cast<size_t>(i)].get()); };

    ASSERT_NE(amplitudes(0), nullptr);
    EXPECT_EQ(amplitudes(0)->GetMode(), CEffectAmplitudes::Tremolo);
    ASSERT_NE(amplitudes(effects::kAutoPanIndex), nullptr);
    EXPECT_EQ(amplitudes(effects::kAutoPanIndex)->GetMode(), CEffectAmplitudes::AutoPan);
    const int flangerPresets[] = {5, 0, 1, 2, 3, 4};
    for (int i = 0; i < 6; ++i) {
        ASSERT_NE(flangers(2 + i), nullptr) << i;
        EXPECT_EQ(flangers(2 + i)->GetPreset(), flangerPresets[i]) << i;
    }
    ASSERT_NE(reverbs(effects::kReverbIndex), nullptr);
    EXPECT_EQ(reverbs(effects::kReverbIndex)->GetPreset(), 0);
    ASSERT_NE(reverbs(effects::kEchoIndex), nullptr);
    EXPECT_EQ(reverbs(effects::kEchoIndex)->GetPreset(), 1);
    EXPECT_NE(dynamic_cast<CEffectPhaser*>(bank[effects::kPhaserIndex].get()), nullptr);
    EXPECT_NE(dynamic_cast<CEffectEqualizerIIR*>(bank[effects::kEqualizerIndex].get()), nullptr);
    // Only the equaliser starts switched on.
    for (int i = 0; i < effects::kBuiltInEffectCount; ++i)
        EXPECT_EQ(bank[static_cast<size_t>(i)]->IsActive(), i == effects::kEqualizerIndex) << i;

    // The master limiter is a look-ahead compressor and starts switched off.
    const auto limiter = effects::CreateMasterLimiter();
    EXPECT_EQ(limiter->GetMode(), CEffectDynamics::Compressor);
    EXPECT_TRUE(limiter->LooksAhead());
    EXPECT_FALSE(limiter->IsActive());
}

TEST(EffectInterface, ProcessingAllocatesNothing)
{
    // Effects and buffer are made before counting begins, so their own allocations are not
    // counted.
    std::vector<std::unique_ptr<CEffect>> effects;
    for (const auto& [name, make] : AllBuiltIns())
        effects.push_back(make());
    for (auto& effect : effects)
        effect->Enable();
    Stereo buffer = Noise(kBlockFrames, 0.8f);
    const float tempos[] = {120.0f, 0.0f, 133.5f};

    const size_t probe = AllocationsOnThisThread();
    // A 100-character string is too long for the small-string buffer of common standard libraries,
    // so it must allocate; if the count does not rise, a zero result below would prove nothing.
    const std::string counted(100, 'x');
    ASSERT_GT(AllocationsOnThisThread(), probe) << "the counting operator new is not linked in";

    const size_t before = AllocationsOnThisThread();
    // Every tempo, 0 included, goes through every effect, with Reset after each block, so neither
    // processing nor resetting may allocate.
    for (float tempo : tempos) {
        for (auto& effect : effects) {
            effect->Process(buffer.data(), kBlockFrames, tempo);
            effect->Reset();
        }
    }
    const size_t after = AllocationsOnThisThread();
    EXPECT_EQ(after - before, 0u);
}
