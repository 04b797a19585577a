/*
 * Tests the analysis pieces at 44100 Hz: the Chebyshev filter's frequency response, its reset when
 * switched off and its recovery from non-finite input, the removal of beat marks from analysis
 * values, and the tempo detector's lag rounding, block search and accuracy on synthesised beat and
 * click tracks. The helpers rebuild the analysis signal by running one low-pass and one high-pass
 * filter over each whole second with FilterSecond, then hand it to the detector together with a
 * scratch buffer one value longer than the signal.
 */
#include <cmath>
#include <complex>

#include <gtest/gtest.h>

#include "analysis/AnalysisSignal.h"
#include "analysis/BeatTrack.h"
#include "analysis/CChebyshevFilter.h"
#include "analysis/CTempoDetector.h"

using namespace analysis;

namespace {

// |H| of the three designed sections and the output factor at a frequency.
double Gain(CChebyshevFilter& filter, double hz)
{
    // z1 is e^(-jω) with ω = 2π·hz/44100, so each section's response is (c0 + c1·z1 + c2·z1²) / (1
    // − c3·z1 − c4·z1²); at 0 Hz z1 is 1 and a section contributes (c0+c1+c2)/(1−c3−c4).
    const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * hz / 44100);
    std::complex<double> h = CChebyshevFilter::kOutputFactor;
    for (int s = 0; s < CChebyshevFilter::kSections; ++s) {
        const auto c = filter.Section(s);
        h *= (double(c[0]) + double(c[1]) * z1 + double(c[2]) * z1 * z1)
            / (1.0 - double(c[3]) * z1 - double(c[4]) * z1 * z1);
    }
    return std::abs(h);
}

// The analysis signal of a mono 44100 Hz track, as the library analysis builds it.
std::vector<float> AnalysisSignalOf(std::vector<float> mono, int& seconds)
{
    // Integer division drops a partial last second; WholeTrackTempoOf pads with zeros first so
    // that it is counted.
    seconds = static_cast<int>(mono.size() / kFramesPerSecond);
    CChebyshevFilter lowPass, highPass;
    lowPass.SetCutoff(kLowPassHz, CChebyshevFilter::LowPass);
    highPass.SetCutoff(kHighPassHz, CChebyshevFilter::HighPass);
    // kValuesPerSecond values for each whole second plus one spare value at the end.
    std::vector<float> signal(static_cast<size_t>(kValuesPerSecond * seconds) + 1, 0.0f);
    // The same two filters run over the seconds in order, so each second starts from the history
    // the previous one left.
    for (int s = 0; s < seconds; ++s)
        FilterSecond(mono.data() + static_cast<size_t>(s) * kFramesPerSecond, lowPass, highPass,
            signal.data() + kValuesPerSecond * s);
    return signal;
}

} // namespace

TEST(CChebyshevFilter, DesignHasTheRippleAndCutoffOfASixPoleChebyshev)
{
    // The kind is a plain int compared with CChebyshevFilter::LowPass below, so each pair is
    // checked as whichever band that comparison chooses.
    for (const auto& [cutoff, kind] : {std::pair{215.0f, 1}, std::pair{132.0f, 0}, std::pair{5000.0f, 1}}) {
        CChebyshevFilter filter;
        filter.SetCutoff(cutoff, kind);
        const bool lowPass = kind == CChebyshevFilter::LowPass;
        // Pass band: the gain stays within the 0.5 % ripple of its peak.
        double peak = 0, trough = 1e9;
        // The pass band is swept in 1 % steps: a low-pass from 5 Hz to three quarters of the
        // cutoff (5 to 150 Hz at 200 Hz), a high-pass from 1.3 times the cutoff up to 20 kHz.
        for (double f = lowPass ? 5 : cutoff * 1.3; lowPass ? f <= cutoff * 0.75 : f < 20000; f *= 1.01) {
            peak = std::max(peak, Gain(filter, f));
            trough = std::min(trough, Gain(filter, f));
        }
        EXPECT_GE(trough / peak, 0.995 - 1e-4) << cutoff;
        // -3 dB at the cutoff, and steep after it.
        EXPECT_NEAR(Gain(filter, cutoff) / peak, 0.7071, 0.02) << cutoff;
        // Past the cutoff the gain must fall under 0.2 of the peak within a factor of 1.3, and
        // under 0.01 (−40 dB) within an octave.
        EXPECT_LT(Gain(filter, cutoff * (lowPass ? 1.3 : 1 / 1.3)) / peak, 0.2) << cutoff;
        EXPECT_LT(Gain(filter, cutoff * (lowPass ? 2.0 : 0.5)) / peak, 0.01) << cutoff;
        // The fixed output factor leaves the pass band near unity.
        EXPECT_NEAR(peak, 1.0, 0.25) << cutoff;
    }
}

TEST(CChebyshevFilter, ConstantBlocksPassAndSwitchingOffForgetsTheHistory)
{
    CChebyshevFilter filter;
    filter.SetCutoff(215, CChebyshevFilter::LowPass);
    // 8820 frames is 0.2 s; a constant level must come back exactly, not merely close.
    std::vector<float> silence(8820, 0.25f);
    filter.ProcessMono(silence.data(), 8820);
    EXPECT_EQ(silence, std::vector<float>(8820, 0.25f));

    // 1000 interleaved stereo frames, 2000 floats.
    std::vector<float> stereo(2 * 1000);
    for (size_t i = 0; i < stereo.size(); ++i)
        stereo[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    const std::vector<float> input = stereo;
    CChebyshevFilter fresh;
    fresh.SetCutoff(300, CChebyshevFilter::LowPass);
    std::vector<float> expected = input;
    fresh.ProcessStereo(expected.data(), 1000);

    filter.SetCutoff(300, CChebyshevFilter::LowPass);
    std::vector<float> first = input;
    filter.ProcessStereo(first.data(), 1000); // leaves a history behind
    // Switching off must pass samples through unchanged and drop the history, so that turning the
    // filter on again gives the output of the fresh filter.
    filter.SetCutoff(CChebyshevFilter::kOff, CChebyshevFilter::LowPass);
    std::vector<float> passed = input;
    filter.ProcessStereo(passed.data(), 1000);
    EXPECT_EQ(passed, input);
    filter.SetCutoff(300, CChebyshevFilter::LowPass);
    std::vector<float> again = input;
    filter.ProcessStereo(again.data(), 1000);
    EXPECT_EQ(again, expected); // as from a fresh filter
}

TEST(AnalysisSignal, MarksAndTheirRemoval)
{
    // A mark adds 55, 65 or 75 to a value, and these cases expect it removed (55.2 gives 0.2, 54.9
    // gives −0.1), while 50, 60 and values below 50 come back unchanged.
    const std::pair<float, float> cases[] = {{0.2f, 0.2f}, {55.2f, 0.2f}, {65.1f, 0.1f}, {75.3f, 0.3f},
        {50.0f, 50.0f}, {60.0f, 60.0f}, {-0.1f, -0.1f}, {54.9f, -0.1f}};
    for (const auto& [value, level] : cases)
        EXPECT_NEAR(WithoutMark(value), level, 1e-5) << value;
}

TEST(CTempoDetector, LagsRoundHalvesToEven)
{
    EXPECT_EQ(CTempoDetector::LagOf(76), 348);
    EXPECT_EQ(CTempoDetector::LagOf(120), 220);
    EXPECT_EQ(CTempoDetector::LagOf(150), 176);
    EXPECT_EQ(CTempoDetector::LagOf(147), 180);
}

TEST(CTempoDetector, BlocksOfTheWholeTrackSearch)
{
    const struct {
        int seconds, blocks;
    } cases[] = {{10, 0}, {18, 0}, {19, 1}, {29, 2}, {30, 0}, {38, 0}, {39, 1}, {69, 2}};
    for (const auto& c : cases) {
        BeatTrackStyle style;
        style.seconds = c.seconds;
        int seconds = 0;
        std::vector<float> signal = AnalysisSignalOf(SynthesiseBeatTrack(style), seconds);
        std::vector<float> env(signal.size() + 1);
        CTempoDetector detector;
        const float tempo
            = detector.WholeTrackTempo(signal.data(), env.data(), kValuesPerSecond * seconds, seconds);
        EXPECT_EQ(detector.LastSearch().blocks, c.blocks) << c.seconds;
        if (c.blocks == 0) {
            EXPECT_EQ(detector.LastSearch().bestBpm, 150.0f) << c.seconds; // every score 0: the last wins
            EXPECT_EQ(detector.LastSearch().multiple, 16) << c.seconds;
        }
        // Even a search that scores no blocks must still report a positive tempo.
        EXPECT_GT(tempo, 0.0f) << c.seconds;
    }
    BeatTrackStyle nine;
    nine.seconds = 9;
    int seconds = 0;
    std::vector<float> signal = AnalysisSignalOf(SynthesiseBeatTrack(nine), seconds);
    std::vector<float> env(signal.size() + 1);
    // Nine seconds is too short for any search, and the tempo is 0.
    EXPECT_EQ(CTempoDetector().WholeTrackTempo(signal.data(), env.data(), kValuesPerSecond * 9, 9), 0.0f);
}

TEST(CTempoDetector, FindsTheTempoOfBeatTracks)
{
    const BeatTrackStyle styles[] = {
        {80, 40, 0, false, 0.02, 1},
        {92, 40, 0.2, false, 0.03, 2},
        {100, 40, 0, true, 0.02, 3},
        {112, 40, 0.1, false, 0.05, 4},
        {124, 40, 0, false, 0.02, 5},
        {128, 40, 0, true, 0.04, 6},
        {138, 40, 0.15, false, 0.02, 7},
        {150, 40, 0, false, 0.03, 8},
    };
    for (const BeatTrackStyle& style : styles) {
        int seconds = 0;
        std::vector<float> signal = AnalysisSignalOf(SynthesiseBeatTrack(style), seconds);
        std::vector<float> env(signal.size() + 1);
        CTempoDetector detector;
        const int n = kValuesPerSecond * seconds;
        const float tempo = detector.WholeTrackTempo(signal.data(), env.data(), n, seconds);
        // Each 40 s style must be found within 0.5 BPM, whatever its swing, syncopation or noise.
        EXPECT_NEAR(tempo, style.bpm, 0.5) << style.bpm;
        // Beats are marked, about one per beat.
        const auto marks
            = std::count_if(signal.begin(), signal.begin() + n, [](float v) { return v > 50 && v < 60; });
        // Values between 50 and 60 carry a mark; at 128 BPM over 40 s there are 85.3 beats, so
        // between about 77 and 94 marks pass.
        EXPECT_NEAR(static_cast<double>(marks), style.bpm * seconds / 60, style.bpm * seconds / 60 * 0.1)
            << style.bpm;
    }
}

TEST(CTempoDetector, WindowSearchLooksAt120To159)
{
    for (const double bpm : {124.0, 140.0, 155.0}) {
        BeatTrackStyle style;
        style.bpm = bpm;
        style.seconds = 10;
        int seconds = 0;
        std::vector<float> signal = AnalysisSignalOf(SynthesiseBeatTrack(style), seconds);
        // WindowTempo reads only the first kWindowValues values, so the scratch buffer is sized to
        // that window.
        std::vector<float> env(CTempoDetector::kWindowValues + 1);
        EXPECT_NEAR(CTempoDetector().WindowTempo(signal.data(), env.data()), bpm, 1.0) << bpm;
    }
}

namespace {

// The whole-track tempo of a mono 44100 Hz track, a partial last second counted as a whole one.
float WholeTrackTempoOf(std::vector<float> mono, CTempoDetector& detector)
{
    // Seconds are rounded up: a 10.5 s track is padded with zeros to 11 whole seconds, and
    // AnalysisSignalOf then counts all 11.
    const int seconds = static_cast<int>((mono.size() + kFramesPerSecond - 1) / kFramesPerSecond);
    mono.resize(static_cast<size_t>(seconds) * kFramesPerSecond, 0.0f);
    int whole = 0;
    std::vector<float> signal = AnalysisSignalOf(std::move(mono), whole);
    std::vector<float> env(signal.size() + 1);
    return detector.WholeTrackTempo(signal.data(), env.data(), kValuesPerSecond * seconds, seconds);
}

double RelativeError(double found, double truth)
{
    // Error relative to the true tempo: 1e-4 at 120 BPM allows 0.012 BPM.
    return std::fabs(found - truth) / truth;
}

} // namespace

// Two decks synchronised by their tempos drift apart by the tempos' error: at 0.01 % a beat
// moves 5 ms in under a minute and a half, well beyond any blend.
TEST(CTempoDetector, SteadyClickTracksKeepTheirTempoToATenThousandth)
{
    const ClickTrackStyle tracks[] = {
        {120, 60, 0.1, 0, 1},
        {150, 60, 0.1, 0, 2},
        {140, 60, 0.1, 0, 3},
        {95, 60, 0.1, 0, 4},
        {126, 60, 0.3, 1.5, 5},
        {84, 90, 0.05, 1.5, 6},
        {133, 45, 0.2, 1.5, 7},
        {76, 60, 0.1, 1.5, 8},
    };
    // Each track is checked with its own detector; the last four add 1.5 ms of jitter to every
    // beat.
    for (const ClickTrackStyle& track : tracks) {
        CTempoDetector detector;
        const float tempo = WholeTrackTempoOf(SynthesiseClickTrack(track), detector);
        EXPECT_LE(RelativeError(tempo, track.bpm), 1e-4) << track.bpm << " BPM found as " << tempo;
    }
}

// Loops and samples are often shorter than the whole-track search's first block.
TEST(CTempoDetector, ShortTracksTakeTheirTempoFromAWindowSearchOverAllTheirAudio)
{
    const ClickTrackStyle tracks[] = {
        {120, 12, 0.1, 0, 1},
        {126, 10.5, 0.2, 0, 2},
        {140, 17.9, 0.1, 1.5, 3},
        {128, 34, 0.1, 1.5, 4},
    };
    for (const ClickTrackStyle& track : tracks) {
        CTempoDetector detector;
        const float tempo = WholeTrackTempoOf(SynthesiseClickTrack(track), detector);
        // Every one of these lengths falls where the whole-track search scores no blocks, so the
        // tempo comes from the fallback, held to a looser 5e-4.
        EXPECT_EQ(detector.LastSearch().blocks, 0) << track.seconds;
        EXPECT_LE(RelativeError(tempo, track.bpm), 5e-4)
            << track.seconds << " s at " << track.bpm << " BPM found as " << tempo;
    }
}

// One bad block must not leave a filter producing nothing but NaN for the rest of its life.
TEST(CChebyshevFilter, ForgetsAHistoryThatTurnedNonFinite)
{
    std::vector<float> good(1000);
    for (size_t i = 0; i < good.size(); ++i)
        good[i] = static_cast<float>(0.5 * std::sin(0.02 * static_cast<double>(i)));
    for (const float bad : {std::nanf(""), HUGE_VALF, -HUGE_VALF}) {
        for (const bool stereo : {false, true}) {
            const auto process = [stereo](CChebyshevFilter& filter, std::vector<float>& values) {
                if (stereo)
                    filter.ProcessStereo(values.data(), static_cast<int>(values.size() / 2));
                else
                    filter.ProcessMono(values.data(), static_cast<int>(values.size()));
            };
            CChebyshevFilter filter, fresh;
            filter.SetCutoff(kLowPassHz, CChebyshevFilter::LowPass);
            fresh.SetCutoff(kLowPassHz, CChebyshevFilter::LowPass);
            std::vector<float> poisoned = good;
            // Two neighbouring values are poisoned: two mono samples, or both channels of frame
            // 250 in stereo.
            poisoned[500] = poisoned[501] = bad;
            process(filter, poisoned);
            std::vector<float> after = good, expected = good;
            process(filter, after);
            process(fresh, expected);
            // Processing the clean signal after the poisoned one must equal a fresh filter's
            // output exactly, so the non-finite history has been dropped.
            EXPECT_TRUE(after == expected) << bad << (stereo ? " stereo" : " mono");
        }
    }
}

TEST(AnalysisSignal, NonFiniteSamplesAreAnalysedAsSilence)
{
    std::vector<float> clean = SynthesiseClickTrack({120, 1, 0.1, 0, 1});
    std::vector<float> poisoned = clean;
    // The positions include an adjacent pair, 4410 and 4411, and the clean copy gets zeros there
    // for comparison.
    const size_t at[] = {10, 4410, 4411, 30000};
    const float bad[] = {std::nanf(""), HUGE_VALF, -HUGE_VALF, std::nanf("")};
    for (size_t k = 0; k < std::size(at); ++k) {
        poisoned[at[k]] = bad[k];
        clean[at[k]] = 0;
    }
    // Separate filter pairs, so the clean and the poisoned second each start from an empty
    // history.
    CChebyshevFilter lowPass[2], highPass[2];
    float expected[kValuesPerSecond], found[kValuesPerSecond];
    for (int f = 0; f < 2; ++f) {
        lowPass[f].SetCutoff(kLowPassHz, CChebyshevFilter::LowPass);
        highPass[f].SetCutoff(kHighPassHz, CChebyshevFilter::HighPass);
    }
    FilterSecond(clean.data(), lowPass[0], highPass[0], expected);
    FilterSecond(poisoned.data(), lowPass[1], highPass[1], found);
    // Exact equality means a non-finite sample is analysed exactly as a zero.
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), std::begin(found)));
}
