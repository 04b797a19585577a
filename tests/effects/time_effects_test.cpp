// Tremolo and auto-pan, the delay-line presets, the multi-tap echoes and the channel delay.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "EffectSignals.h"
#include "effects/CEffectAmplitudes.h"
#include "effects/CEffectFlangers.h"
#include "effects/CEffectPhaser.h"
#include "effects/CEffectReverbs.h"

using namespace effects_test;

namespace {

// Gain of a raised-cosine oscillator at `frame`: 1 at frame 0, 0 half a period later and back to 1
// after a full period, swinging between 0 and 1.
double RaisedCosine(double hz, int frame)
{
    return 0.5 * std::cos(2.0 * std::numbers::pi * hz * frame / kRate) + 0.5;
}

// One oscillator expectation: the mode, the tempo given to Process and the rate in Hz the gain
// must follow at that tempo.
struct OscillatorCase {
    CEffectAmplitudes::Mode mode;
    float tempo;
    double hz;
};

} // namespace

TEST(Amplitudes, OscillatorRunsAtItsRateForTheTempo)
{
    // Tremolo runs four cycles per beat and auto-pan a tenth of one, so 120 BPM gives 2 × 4 = 8 Hz
    // and 2 × 0.1 = 0.2 Hz; a tempo of 0 is expected to run as 100 BPM, giving 100/60 × 4 and
    // 100/60 × 0.1.
    const OscillatorCase cases[] = {
        {CEffectAmplitudes::Tremolo, 120.0f, 8.0},
        {CEffectAmplitudes::AutoPan, 120.0f, 0.2},
        {CEffectAmplitudes::Tremolo, 0.0f, 100.0 / 60.0 * 4.0},
        {CEffectAmplitudes::AutoPan, 0.0f, 100.0 / 60.0 * 0.1},
    };
    for (const auto& c : cases) {
        CEffectAmplitudes effect(nullptr);
        effect.SetParameter(0, c.mode);
        effect.Enable();
        // Five seconds plus one frame hold one whole auto-pan cycle at 0.2 Hz, its closing frame
        // included.
        const int frames = 5 * kRate + 1;
        Stereo s = Constant(frames, 1.0f);
        ProcessInBlocks(effect, s, c.tempo);
        // Every 97th frame samples the whole run without checking each frame.
        for (int i = 0; i < frames; i += 97) {
            const double g = RaisedCosine(c.hz, i);
            ASSERT_NEAR(Left(s, i), g, 1e-5) << c.mode << " " << c.tempo << " frame " << i;
            // Auto-pan splits the gain between the channels, so the right side is the complement
            // of the left; tremolo applies the same gain to both.
            const double right = c.mode == CEffectAmplitudes::AutoPan ? 1.0 - g : g;
            ASSERT_NEAR(Right(s, i), right, 1e-5) << c.mode << " " << c.tempo << " frame " << i;
        }
    }
}

// At 0.2 Hz the period is 5 s: left is fully up at frame 0, fully down at 2.5 s and up again at 5
// s, with right the mirror image.
TEST(Amplitudes, AutoPanAt120CompletesOneCycleInFiveSeconds)
{
    CEffectAmplitudes effect(nullptr);
    effect.SetParameter(0, CEffectAmplitudes::AutoPan);
    effect.Enable();
    Stereo s = Constant(5 * kRate + 1, 1.0f);
    ProcessInBlocks(effect, s, 120.0f);
    EXPECT_NEAR(Left(s, 0), 1.0f, 1e-6);
    EXPECT_NEAR(Right(s, 0), 0.0f, 1e-6);
    EXPECT_NEAR(Left(s, 5 * kRate / 2), 0.0f, 1e-6);
    EXPECT_NEAR(Right(s, 5 * kRate / 2), 1.0f, 1e-6);
    EXPECT_NEAR(Left(s, 5 * kRate), 1.0f, 1e-6);
}

// No mode is set, so the default mode runs; at 120 BPM it gives the 8 Hz of tremolo.
TEST(Amplitudes, PhaseStaysContinuousAcrossATempoChange)
{
    CEffectAmplitudes effect(nullptr);
    effect.Enable();
    Stereo first = Constant(kBlockFrames, 1.0f);
    Stereo second = Constant(kBlockFrames, 1.0f);
    effect.Process(first.data(), kBlockFrames, 120.0f);
    effect.Process(second.data(), kBlockFrames, 150.0f);
    // 150 BPM is 2.5 beats a second, so the tremolo rate moves from 8 Hz to 2.5 × 4 = 10 Hz.
    const double oldStep = 2.0 * std::numbers::pi * 8.0 / kRate;
    const double newStep = 2.0 * std::numbers::pi * 10.0 / kRate;
    for (int i = 0; i < kBlockFrames; i += 7) {
        // The phase carries on from where the first block left it and only then advances at the
        // new step; recomputing it from the frame count at 10 Hz would make the gain jump.
        const double phase = kBlockFrames * oldStep + i * newStep;
        ASSERT_NEAR(Left(second, i), 0.5 * std::cos(phase) + 0.5, 1e-5) << i;
    }
}

TEST(Flangers, PresetSweepBounds)
{
    struct Bounds {
        int upper, lower;
    };
    // Per-preset sweep bounds, read right after SetParameter without enabling, so they come from
    // the preset choice alone.
    const Bounds expected[CEffectFlangers::kPresetCount] = {
        {10935, 10802},
        {10979, 10846},
        {10935, 10802},
        {10891, 10868},
        {6613, 6260},
        {10141, 9258},
    };
    CEffectFlangers effect(nullptr);
    for (int p = 0; p < CEffectFlangers::kPresetCount; ++p) {
        effect.SetParameter(0, p);
        EXPECT_EQ(effect.UpperBound(), expected[p].upper) << p;
        EXPECT_EQ(effect.LowerBound(), expected[p].lower) << p;
    }
}

TEST(Flangers, DelayPresetIsAPureDelayOfAbout100To108Ms)
{
    CEffectFlangers effect(nullptr);
    effect.SetParameter(0, 4);
    effect.Enable();
    Stereo s = Silence(3 * kBlockFrames);
    s[0] = 1.0f;
    ProcessInBlocks(effect, s, 120.0f);
    // The delay in frames is the line length minus the sweep position, so the impulse must land
    // between the delays of the two bounds; the extra frame on each side leaves room for
    // interpolation.
    const int earliest = CEffectFlangers::kLineFrames - effect.UpperBound() - 1;
    const int latest = CEffectFlangers::kLineFrames - effect.LowerBound() + 1;
    float inWindow = 0.0f;
    for (int i = 0; i < 3 * kBlockFrames; ++i) {
        if (i >= earliest && i <= latest)
            inWindow = std::max(inWindow, std::fabs(Left(s, i)));
        else
            ASSERT_EQ(Left(s, i), 0.0f) << i;
        // The impulse is on the left channel only, so the right stays exactly silent.
        ASSERT_EQ(Right(s, i), 0.0f) << i;
    }
    // The echo has to keep a real part of the impulse, not a faint smear across the window.
    EXPECT_GT(inWindow, 0.4f);
}

TEST(Reverbs, EchoPresetImpulseResponse)
{
    CEffectReverbs effect(nullptr);
    effect.SetParameter(0, 1);
    effect.Enable();
    Stereo s = Silence(5 * kBlockFrames);
    s[0] = 1.0f;
    ProcessInBlocks(effect, s, 120.0f);
    // The dry signal passes at full level on its own channel and nothing else sounds before the
    // first tap.
    EXPECT_FLOAT_EQ(Left(s, 0), 1.0f);
    EXPECT_FLOAT_EQ(Right(s, 0), 0.0f);
    for (int i = 1; i < 17640; ++i) {
        ASSERT_EQ(Left(s, i), 0.0f) << i;
        ASSERT_EQ(Right(s, i), 0.0f) << i;
    }
    // The tap falls across two frames, and each frame sounds on the right at half its left level:
    // 0.175 and 0.0875, then 0.0875 and 0.04375.
    EXPECT_FLOAT_EQ(Left(s, 17640), 0.175f);
    EXPECT_FLOAT_EQ(Right(s, 17640), 0.0875f);
    EXPECT_FLOAT_EQ(Left(s, 17641), 0.0875f);
    EXPECT_FLOAT_EQ(Right(s, 17641), 0.04375f);
}

TEST(Reverbs, RoomPresetFirstTapAt90Ms)
{
    CEffectReverbs effect(nullptr);
    effect.Enable();
    Stereo s = Silence(2 * kBlockFrames);
    s[0] = 1.0f;
    ProcessInBlocks(effect, s, 120.0f);
    EXPECT_EQ(Left(s, 3968), 0.0f);
    // Parameter 0 is the room preset; its first tap carries 0.5 × 0.5 × 0.6 = 0.15 on the left and
    // half of that on the right.
    EXPECT_FLOAT_EQ(Left(s, 3969), 0.5f * 0.5f * 0.6f);
    EXPECT_FLOAT_EQ(Right(s, 3969), 0.5f * 0.5f * 0.5f * 0.6f);
}

TEST(Reverbs, PresetChangeClearsTheLines)
{
    CEffectReverbs effect(nullptr);
    effect.SetParameter(0, 1);
    effect.Enable();
    Stereo s = Noise(kBlockFrames, 0.5f);
    effect.Process(s.data(), kBlockFrames, 120.0f);
    // Selecting the preset already in use still empties the lines.
    effect.SetParameter(0, 1);
    Stereo quiet = Silence(5 * kBlockFrames);
    ProcessInBlocks(effect, quiet, 120.0f);
    EXPECT_EQ(Peak(quiet), 0.0f);
}

TEST(ChannelDelay, RightChannelPassesThenRuns1102SamplesLate)
{
    CEffectPhaser effect(nullptr);
    effect.Enable();
    EXPECT_EQ(effect.DelayFrames(), 1102);
    const int frames = 3 * kBlockFrames;
    Stereo input = Silence(frames);
    for (int i = 0; i < frames; ++i) {
        // The left channel carries a negative ramp and the right a positive one, so every sample
        // is distinct and a delayed right sample can be told apart from a left one.
        input[2 * static_cast<size_t>(i)] = -static_cast<float>(i + 1);
        input[2 * static_cast<size_t>(i) + 1] = static_cast<float>(i + 1);
    }
    Stereo s = input;
    ProcessInBlocks(effect, s, 120.0f, 1000);
    for (int i = 0; i < frames; ++i) {
        ASSERT_EQ(Left(s, i), Left(input, i)) << i;
        // Right frames up to 1102 pass unchanged; from frame 1103 the right channel plays the
        // input from 1102 frames earlier.
        const float expected = i < 1103 ? Right(input, i) : Right(input, i - 1102);
        ASSERT_EQ(Right(s, i), expected) << i;
    }
}

TEST(ChannelDelay, LongestDelayStillDelays)
{
    CEffectPhaser effect(nullptr);
    effect.SetDelay(0, CEffectPhaser::kMaxDelayMs);
    effect.Enable();
    // The longest delay takes the whole ring but one.
    EXPECT_EQ(effect.DelayFrames(), CEffectPhaser::kRingFloats - 1);
    const int frames = 6 * kBlockFrames;
    Stereo input = Noise(frames, 0.5f);
    Stereo s = input;
    ProcessInBlocks(effect, s, 120.0f);
    const int d = effect.DelayFrames();
    for (int i = d + 1; i < frames; i += 13)
        ASSERT_EQ(Left(s, i), Left(input, i - d)) << i;
}

TEST(Flangers, FeedbackTailEndsInZeroRatherThanDenormals)
{
    CEffectFlangers effect(nullptr);
    // Preset 2 feeds back, so its tail decays across many blocks; 1300 blocks give it time to die
    // away completely.
    effect.SetParameter(0, 2);
    effect.Enable();
    Stereo block = Silence(kBlockFrames);
    block[0] = 1.0f;
    block[1] = -1.0f;
    int subnormals = 0;
    float last = 1.0f;
    for (int b = 0; b < 1300; ++b) {
        effect.Process(block.data(), kBlockFrames, 120.0f);
        for (float v : block) {
            subnormals += std::fpclassify(v) == FP_SUBNORMAL ? 1 : 0;
            last = v;
        }
        std::fill(block.begin(), block.end(), 0.0f);
    }
    EXPECT_EQ(subnormals, 0);
    // The tail must end at exactly zero, not at a tiny value that never vanishes.
    EXPECT_EQ(last, 0.0f);
}

namespace {

// Every effect built on a delay line: both reverb presets, the channel delay and each flanger
// preset.
std::vector<NamedEffect> DelayLineEffects()
{
    std::vector<NamedEffect> all = {
        Make<CEffectReverbs>("reverb", 0),
        Make<CEffectReverbs>("echo", 1),
        Make<CEffectPhaser>("channel delay", 0),
    };
    for (int p = 0; p < CEffectFlangers::kPresetCount; ++p)
        all.push_back(Make<CEffectFlangers>("flanger" + std::to_string(p), p));
    return all;
}

// Longer than the longest line (2 s), so that anything left in a line would come out.
constexpr int kListenFrames = 25 * kBlockFrames;

} // namespace

TEST(DelayLines, SwitchingBackOnReplaysNothingOld)
{
    for (const auto& [name, make] : DelayLineEffects()) {
        auto effect = make();
        effect->Enable();
        Stereo loud = Noise(kListenFrames, 0.5f);
        ProcessInBlocks(*effect, loud, 120.0f);
        // While disabled the effect is fed fresh noise; none of it may reach the lines, since the
        // silence that follows re-enabling must come out at zero.
        effect->Disable();
        Stereo passing = Noise(kBlockFrames, 0.5f, 777);
        ProcessInBlocks(*effect, passing, 120.0f);
        effect->Enable();
        Stereo quiet = Silence(kListenFrames);
        ProcessInBlocks(*effect, quiet, 120.0f);
        EXPECT_EQ(Peak(quiet), 0.0f) << name;
    }
}

TEST(DelayLines, SwitchingOnAgainWhileOnKeepsTheTail)
{
    CEffectReverbs effect(nullptr);
    effect.SetParameter(0, 1);
    effect.Enable();
    Stereo loud = Noise(kBlockFrames, 0.5f);
    ProcessInBlocks(effect, loud, 120.0f);
    // A second Enable while on must not clear the lines: the echo tail of the noise still sounds.
    effect.Enable();
    Stereo quiet = Silence(kListenFrames);
    ProcessInBlocks(effect, quiet, 120.0f);
    EXPECT_GT(Peak(quiet), 0.01f);
}
