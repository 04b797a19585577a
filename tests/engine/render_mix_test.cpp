// Signal path: a short mix rendered by mixora-render, checked for where each deck is heard and
// at what level. When it differs, the output is kept beside the test's build folder.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "analysis/BeatTrack.h"
#include "codecs/PcmFixtures.h"

namespace {

// A stereo 16-bit tone.
void WriteTone(const std::string& path, double hz, double seconds, double amplitude)
{
    const auto frames = static_cast<size_t>(seconds * 44100);
    std::vector<int16_t> samples(2 * frames);
    for (size_t i = 0; i < frames; ++i)
        samples[2 * i] = samples[2 * i + 1] = static_cast<int16_t>(
            std::lround(amplitude * 32767 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 44100)));
    WavFile(1, 2, 44100, 16, Int16Samples(samples)).WriteTo(path);
}

// The amplitude of one frequency in the left channel over [from, to) seconds (Goertzel).
double ToneLevel(const std::vector<int16_t>& stereo, double hz, double from, double to)
{
    const auto a = static_cast<size_t>(from * 44100);
    const auto b = std::min(static_cast<size_t>(to * 44100), stereo.size() / 2);
    const double w = 2 * M_PI * hz / 44100;
    double s1 = 0, s2 = 0;
    for (size_t i = a; i < b; ++i) {
        const double s = stereo[2 * i] / 32768.0 + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(b - a);
}

constexpr double kMarkerLevel = 0.8;
constexpr double kClickTrackLevel = 0.2;

// A click track in one channel of a stereo file (the other silent), with a sharp pulse on each
// beat that stands above everything else in that channel, so that a rendered mix shows where
// each deck's beats fall.
void WriteMarkedClickTrack(const std::string& path, const ClickTrackStyle& style, int channel)
{
    constexpr int kPulseFrames = 22; // half a millisecond
    const std::vector<float> mono = SynthesiseClickTrack(style);
    std::vector<double> left(mono.begin(), mono.end());
    for (double& v : left)
        v *= kClickTrackLevel;
    for (double at = style.firstBeat; at < style.seconds; at += 60 / style.bpm) {
        const auto start = static_cast<size_t>(std::lround(at * 44100));
        for (size_t i = 0; i < kPulseFrames && start + i < left.size(); ++i)
            left[start + i]
                += kMarkerLevel * 0.5 * (1 - std::cos(2 * M_PI * static_cast<double>(i) / kPulseFrames));
    }
    std::vector<int16_t> samples(2 * left.size());
    for (size_t i = 0; i < left.size(); ++i)
        samples[2 * i + static_cast<size_t>(channel)] = static_cast<int16_t>(std::lround(left[i] * 32767));
    WavFile(1, 2, 44100, 16, Int16Samples(samples)).WriteTo(path);
}

// The times (seconds) of the beat pulses in one channel: the peak of each run above half the
// channel's largest value.
std::vector<double> BeatPulses(const std::vector<int16_t>& stereo, int channel)
{
    constexpr size_t kPulseSpan = 441; // a pulse and its surroundings: 10 ms
    const size_t frames = stereo.size() / 2;
    int peak = 1;
    for (size_t i = 0; i < frames; ++i)
        peak = std::max(peak, std::abs(int{stereo[2 * i + static_cast<size_t>(channel)]}));
    std::vector<double> times;
    for (size_t i = 0; i < frames; ++i) {
        if (2 * std::abs(int{stereo[2 * i + static_cast<size_t>(channel)]}) <= peak)
            continue;
        size_t best = i;
        for (size_t k = i; k < std::min(i + kPulseSpan, frames); ++k) {
            if (stereo[2 * k + static_cast<size_t>(channel)]
                > stereo[2 * best + static_cast<size_t>(channel)])
                best = k;
        }
        times.push_back(static_cast<double>(best) / 44100);
        i += kPulseSpan;
    }
    return times;
}

std::vector<int16_t> RenderScript(const TempFolder& folder, const std::string& script)
{
    WriteTextFile(folder / "mix.txt", script);
    const std::string output = folder / "mix.wav";
    if (std::system(("'" MIXORA_RENDER_TOOL "' '" + folder / "mix.txt" + "' '" + output + "'").c_str()) != 0)
        return {};
    const std::string bytes = ReadTextFile(output);
    std::vector<int16_t> samples(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

} // namespace

// Deck B (126 BPM) synchronised to deck A (120 BPM) must stay on A's beat for as long as a
// blend lasts: both tempos have to be right to a few hundredths of a per cent. B is synchronised
// while it plays, and while it waits at the start of its track (sync starts it there: a deck that
// would have to move back before its first frame moves on to the next beat instead).
TEST(RenderedMix, ASynchronisedDeckStaysOnTheBeat)
{
    constexpr double kSyncAt = 3.0;
    constexpr int kBeatsChecked = 80;
    constexpr double kTolerance = 0.005;
    for (const char* startOfB : {"1 play B\n", ""}) {
        SCOPED_TRACE(*startOfB ? "B playing" : "B stopped at its start");
        TempFolder folder;
        WriteMarkedClickTrack(folder / "a.wav", {120, 50, 0.1, 0, 1}, 0);
        WriteMarkedClickTrack(folder / "b.wav", {126, 50, 0.37, 0, 2}, 1);
        const std::vector<int16_t> mix = RenderScript(folder,
            "0 load A " + folder / "a.wav" + "\n0 load B " + folder / "b.wav" + "\n0 crossfader 64\n0 play A\n"
                + startOfB + "3 sync B\n46 stop\n");
        ASSERT_FALSE(mix.empty());
        const std::vector<double> a = BeatPulses(mix, 0);
        const std::vector<double> b = BeatPulses(mix, 1);
        const auto first = std::find_if(a.begin(), a.end(), [](double t) { return t > kSyncAt + 0.1; });
        ASSERT_GE(a.end() - first, kBeatsChecked);
        ASSERT_FALSE(b.empty());
        double worst = 0;
        for (auto beat = first; beat != first + kBeatsChecked; ++beat) {
            const auto next = std::lower_bound(b.begin(), b.end(), *beat);
            double gap = 1e9;
            if (next != b.end())
                gap = *next - *beat;
            if (next != b.begin() && *beat - *(next - 1) < std::fabs(gap))
                gap = *(next - 1) - *beat;
            worst = std::max(worst, std::fabs(gap));
            EXPECT_LE(std::fabs(gap), kTolerance) << "A's beat " << (beat - first) << " at " << *beat << " s";
        }
        std::printf("largest distance between the decks' beats: %.2f ms\n", worst * 1000);
    }
}

TEST(RenderedMix, DecksAreHeardWhereTheCrossfaderPutsThem)
{
    TempFolder folder;
    WriteTone(folder / "a.wav", 440, 8, 0.5);
    WriteTone(folder / "b.wav", 1000, 8, 0.5);
    WriteTextFile(folder / "mix.txt",
        "0 load A " + folder / "a.wav" + "\n0 load B " + folder / "b.wav"
            + "\n0 play A\n2 play B\n3 fade 127 2\n6 stop\n");
    const std::string output = folder / "mix.wav";
    ASSERT_EQ(
        std::system(("'" MIXORA_RENDER_TOOL "' '" + folder / "mix.txt" + "' '" + output + "'").c_str()), 0);
    const std::string bytes = ReadTextFile(output);
    ASSERT_GT(bytes.size(), 44u);
    std::vector<int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    ASSERT_NEAR(samples.size() / 2.0 / 44100, 6.0, 0.02);

    // Recorded at 30000 of 32768: a 0.5 tone at unity records at 0.458.
    const double unity = 0.5 * 30000 / 32768;
    const struct {
        double from, to, a, b;
    } expected[] = {
        {0.1, 1.9, unity, 0}, // A alone
        {2.1, 2.9, unity, 0}, // B plays but the crossfader is at A
        {5.1, 5.9, 0, unity}, // after the fade: B alone
    };
    bool same = true;
    for (const auto& e : expected) {
        const double a = ToneLevel(samples, 440, e.from, e.to);
        const double b = ToneLevel(samples, 1000, e.from, e.to);
        EXPECT_NEAR(a, e.a, 0.01) << e.from;
        EXPECT_NEAR(b, e.b, 0.01) << e.from;
        same = same && std::fabs(a - e.a) < 0.01 && std::fabs(b - e.b) < 0.01;
    }
    // Halfway through the fade both are heard, neither at full level.
    const double midA = ToneLevel(samples, 440, 3.95, 4.05);
    const double midB = ToneLevel(samples, 1000, 3.95, 4.05);
    EXPECT_GT(midA, 0.2 * unity);
    EXPECT_GT(midB, 0.2 * unity);
    same = same && midA > 0.2 * unity && midB > 0.2 * unity;
    if (!same) {
        std::filesystem::copy_file(
            output, "rendered-mix-actual.wav", std::filesystem::copy_options::overwrite_existing);
        WriteTextFile("rendered-mix-expected.txt",
            "0-2 s: 440 Hz at 0.458 only; 2-3 s: the same; 3-5 s: crossfade; 5-6 s: 1000 Hz at 0.458 only\n");
    }
}
