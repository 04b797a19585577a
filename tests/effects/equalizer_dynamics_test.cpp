// The three-band equaliser measured with sine waves, and the dynamics processor as the master
// output's limiter and compressor.
#include <gtest/gtest.h>

#include "EffectSignals.h"
#include "effects/BuiltInEffects.h"
#include "effects/CEffectDynamics.h"
#include "effects/CEffectEqualizerIIR.h"

using namespace effects_test;

namespace {

// Runs one second of a 0.5-amplitude sine through the equaliser and measures only the second half,
// after the filter has settled; both channels must agree, and the result is in dB relative to 0.5,
// so an output amplitude of 1.0 gives about 6.02 dB.
double GainDbAt(CEffectEqualizerIIR& eq, double hz)
{
    const int frames = kRate;
    Stereo s = Sine(frames, hz, 0.5);
    ProcessInBlocks(eq, s, 120.0f);
    const int from = frames / 2;
    const double left = AmplitudeAt(s, 0, hz, from, frames);
    const double right = AmplitudeAt(s, 1, hz, from, frames);
    EXPECT_NEAR(left, right, 1e-6) << hz;
    return 20.0 * std::log10(left / 0.5);
}

// One measurement: parameter set to gainDb, a sine at hz, and the gain expected to be expectedDb
// within toleranceDb.
struct BandCase {
    int parameter;
    int gainDb;
    double hz;
    double expectedDb;
    double toleranceDb;
};

} // namespace

TEST(Equaliser, FlatAtZeroDecibels)
{
    CEffectEqualizerIIR eq(nullptr);
    eq.Enable();
    const Stereo input = Noise(4 * kBlockFrames, 0.9f);
    Stereo s = input;
    ProcessInBlocks(eq, s, 120.0f);
    // At its default gains, every output sample must lie within 1e-6 of the input.
    for (size_t i = 0; i < s.size(); ++i)
        ASSERT_NEAR(s[i], input[i], 1e-6) << i;
}

TEST(Equaliser, BandGainsAtTheirFrequencies)
{
    // The centre frequency of the peak band, where parameter 2 acts.
    const double mid = CEffectEqualizerIIR::MidHz();
    EXPECT_NEAR(mid, 1612.45, 0.01);
    // Cookbook shelves pass half their gain (in dB) at the corner and the full gain well past it.
    const BandCase cases[] = {
        {1, 12, 260.0, 6.0, 0.05},
        {1, -12, 260.0, -6.0, 0.05},
        {1, 12, 30.0, 12.0, 0.3},
        {1, 12, 8000.0, 0.0, 0.05},
        {2, 12, mid, 12.0, 0.05},
        {2, -20, mid, -20.0, 0.05},
        {2, 6, 100.0, 0.0, 0.5},
        {3, 12, 6000.0, 6.0, 0.05},
        {3, -12, 6000.0, -6.0, 0.05},
        {3, 12, 20000.0, 12.0, 0.3},
        {3, 12, 100.0, 0.0, 0.05},
        {4, 12, 1000.0, 0.0, 0.01},
    };
    // Parameter 1 is the low shelf with its corner at 260 Hz, 2 is the peak at mid, and 3 is the
    // high shelf with its corner at 6000 Hz; parameter 4 leaves a 1000 Hz tone within 0.01 dB.
    for (const auto& c : cases) {
        // A new equaliser for each case, so gains from earlier cases don't carry over.
        CEffectEqualizerIIR eq(nullptr);
        eq.SetParameter(c.parameter, c.gainDb);
        eq.Enable();
        EXPECT_NEAR(GainDbAt(eq, c.hz), c.expectedDb, c.toleranceDb)
            << "parameter " << c.parameter << " at " << c.gainDb << " dB, " << c.hz << " Hz";
    }
}

TEST(Equaliser, NewSectionIsTheDefaultBandPass)
{
    // A default section is a band-pass at 1700 Hz with 6 dB gain and quality 1.
    const CBiquad section;
    EXPECT_EQ(section.GetKind(), CBiquad::BandPass);
    EXPECT_EQ(section.Frequency(), 1700.0);
    EXPECT_EQ(section.GainDb(), 6.0);
    EXPECT_EQ(section.Quality(), 1.0);
}

TEST(Dynamics, LimiterHoldsHotSignalsUnderFullScale)
{
    struct HotCase {
        const char* name;
        Stereo signal;
    };
    // Amplitudes of 2 and 4 are +6 and +12 dB over full scale; noise at 3 is about +10 dB.
    HotCase cases[] = {
        {"sine +6 dB", Sine(4 * kRate, 440.0, 2.0)},
        {"sine +12 dB", Sine(4 * kRate, 95.0, 4.0)},
        {"noise +10 dB", Noise(4 * kRate, 3.0f)},
    };
    for (auto& c : cases) {
        const auto limiter = effects::CreateMasterLimiter();
        limiter->Enable();
        ProcessInBlocks(*limiter, c.signal, 120.0f);
        // Every sample stays at or below 1.0, and in the last second the peak is still above 0.6,
        // so the limiter lets no overs through without holding the gain far down.
        EXPECT_LE(Peak(c.signal), 1.0f) << c.name;
        EXPECT_GT(Peak(c.signal, 3 * kRate), 0.6f) << c.name << " is not crushed";
    }
}

TEST(Dynamics, LimiterLeavesQuietSignalsAlone)
{
    const auto limiter = effects::CreateMasterLimiter();
    limiter->Enable();
    const Stereo input = Sine(kRate, 440.0, 0.5);
    Stereo s = input;
    ProcessInBlocks(*limiter, s, 120.0f);
    // Exact equality: a 0.5 sine comes out sample for sample as it went in, with no delay from the
    // look-ahead.
    for (size_t i = 0; i < s.size(); ++i)
        ASSERT_EQ(s[i], input[i]) << i;
}

TEST(Dynamics, CompressorBringsALoudSineDownAndMakesUp)
{
    CEffectDynamics compressor(nullptr);
    compressor.SetParameter(0, 1);
    compressor.Enable();
    // Preset 1 gives 8 dB of make-up gain, about 2.512.
    EXPECT_NEAR(compressor.MakeUpGain(), std::pow(10.0, 8.0 / 20.0), 1e-9);
    Stereo loud = Sine(2 * kRate, 440.0, 1.0);
    ProcessInBlocks(compressor, loud, 120.0f);
    // The peak is taken from the second second only, after the gain has settled.
    const double peakDb = 20.0 * std::log10(Peak(loud, kRate));
    // 0 dB in, threshold -9 dB, ratio 9: -8 dB, then 8 dB of make-up.
    EXPECT_NEAR(peakDb, 0.0, 1.5);
}

TEST(Dynamics, ThresholdParameterSetsTheMakeUpGain)
{
    CEffectDynamics compressor(nullptr);
    compressor.SetParameter(0, 1);
    compressor.SetParameter(4, -18);
    // With a threshold of -18 dB and a ratio of 9, a 0 dB peak comes out at -18 + 18/9 = -16 dB,
    // so the make-up is 10^(16/20), about 6.31.
    EXPECT_NEAR(compressor.MakeUpGain(), 1.0 / std::pow(10.0, (18.0 / 9.0 - 18.0) / 20.0), 1e-9);
}

TEST(Dynamics, ResetReturnsTheGainToUnity)
{
    const auto limiter = effects::CreateMasterLimiter();
    limiter->Enable();
    // A tenth of a second at amplitude 2 pulls the gain below 0.9; Reset must bring it back to
    // exactly 1.0.
    Stereo s = Sine(kRate / 10, 440.0, 2.0);
    ProcessInBlocks(*limiter, s, 120.0f);
    EXPECT_LT(limiter->CurrentGain(), 0.9);
    limiter->Reset();
    EXPECT_EQ(limiter->CurrentGain(), 1.0);
}
