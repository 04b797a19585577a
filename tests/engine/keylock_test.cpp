#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "DeckFixtures.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBeatFrames = 22050; // 120 BPM
constexpr int kFirstBeat = 4410;
constexpr double kToneHz = 440;
constexpr double kToneLevel = 0.2;
constexpr int kClickFrames = 132; // 3 ms of noise
constexpr int kKickFrames = 11025;

// A 120 BPM click track: a steady 440 Hz tone, and on every beat the same short noise click over
// a 55 Hz kick. Both channels carry the same signal.
std::string WriteClickTrack(const TempFolder& folder, double seconds)
{
    std::mt19937 noise(14);
    std::uniform_real_distribution<double> uniform(-1, 1);
    std::vector<double> click(kClickFrames);
    for (int i = 0; i < kClickFrames; ++i)
        click[static_cast<size_t>(i)] = 0.3 * uniform(noise) * std::exp(-i / 60.0);
    const auto frames = static_cast<int64_t>(seconds * kRate);
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
    for (int64_t f = 0; f < frames; ++f) {
        double v = kToneLevel * std::sin(2 * M_PI * kToneHz * static_cast<double>(f) / kRate);
        const int64_t sinceBeat = (f - kFirstBeat) % kBeatFrames;
        if (f >= kFirstBeat && sinceBeat < kClickFrames)
            v += click[static_cast<size_t>(sinceBeat)];
        if (f >= kFirstBeat && sinceBeat < kKickFrames) {
            const double t = static_cast<double>(sinceBeat) / kRate;
            v += 0.4 * std::sin(2 * M_PI * 55 * t) * std::exp(-t * 20);
        }
        const auto s = static_cast<int16_t>(std::lround(v * 32767));
        samples[static_cast<size_t>(2 * f)] = samples[static_cast<size_t>(2 * f + 1)] = s;
    }
    const std::string path = folder / "clicks.wav";
    WavFile(1, 2, kRate, 16, Int16Samples(samples)).WriteTo(path);
    return path;
}

struct Click {
    int64_t frame; // where the click's energy first crosses the threshold
    double level; // its peak energy over a 1 ms window
};

// Clicks in a mono signal: a second difference keeps the noise and removes the tone and the kick;
// its energy over a sliding 1 ms window crossing `threshold` starts a click, and a click ends
// after 5 ms below it.
std::vector<Click> FindClicks(const std::vector<float>& mono, double threshold)
{
    constexpr int kWindow = 44;
    constexpr int kGap = 220;
    std::vector<double> high(mono.size(), 0.0);
    for (size_t i = 2; i < mono.size(); ++i)
        high[i] = static_cast<double>(mono[i]) - 2.0 * mono[i - 1] + mono[i - 2];
    std::vector<Click> clicks;
    double energy = 0;
    int64_t below = kGap;
    for (size_t i = 0; i < high.size(); ++i) {
        energy += high[i] * high[i];
        if (i >= kWindow)
            energy -= high[i - kWindow] * high[i - kWindow];
        if (energy <= threshold) {
            ++below;
            continue;
        }
        if (below >= kGap)
            clicks.push_back({static_cast<int64_t>(i), 0.0});
        clicks.back().level = std::max(clicks.back().level, energy);
        below = 0;
    }
    return clicks;
}

std::vector<float> LeftOf(const std::vector<float>& stereo)
{
    std::vector<float> left(stereo.size() / 2);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = stereo[2 * i];
    return left;
}

// Amplitude of the `hz` component of a stretch of a mono signal.
double Amplitude(const std::vector<float>& mono, size_t from, size_t frames, double hz)
{
    double re = 0, im = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double phase = 2 * M_PI * hz * static_cast<double>(i) / kRate;
        re += mono[from + i] * std::cos(phase);
        im += mono[from + i] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(frames);
}

// Renders `frames` in 512-frame buffers; counts what the rendering thread allocates meanwhile.
std::vector<float> Play(CSoundSource& deck, int frames, size_t& allocations)
{
    constexpr int kBuffer = 512;
    std::vector<float> out(2 * static_cast<size_t>(frames + kBuffer));
    const size_t before = AllocationsOnThisThread();
    for (int at = 0; at < frames; at += kBuffer)
        deck.Render(&out[2 * static_cast<size_t>(at)], kBuffer);
    allocations = AllocationsOnThisThread() - before;
    out.resize(2 * static_cast<size_t>(frames));
    return out;
}

// What became of the clicks of a click track with beats `period` frames apart, against the
// clean click's level.
struct Beats {
    long clicks = 0;
    int lost = 0;
    int doubled = 0;
    double worstSpacingMs = 0; // off the period
    double weakestDb = 1e9;
};

Beats JudgeBeats(const std::vector<Click>& clicks, double period, double clean)
{
    Beats beats;
    for (size_t i = 1; i < clicks.size(); ++i) {
        const double spacing = static_cast<double>(clicks[i].frame - clicks[i - 1].frame);
        const long periods = std::lround(spacing / period);
        beats.lost += periods > 1 ? static_cast<int>(periods - 1) : 0;
        beats.doubled += periods < 1 ? 1 : 0;
        const double off = std::fabs(spacing - static_cast<double>(periods) * period) * 1000 / kRate;
        beats.worstSpacingMs = std::max(beats.worstSpacingMs, off);
    }
    for (const Click& k : clicks)
        beats.weakestDb = std::min(beats.weakestDb, 10 * std::log10(k.level / clean));
    const double played = static_cast<double>(clicks.back().frame - clicks.front().frame);
    beats.clicks = std::lround(played / period) + 1;
    return beats;
}

// Switches key lock on at `startFrame` of a playing deck, sets the pitch and plays `frames`.
std::vector<float> PlayWithKeyLock(
    CSoundSource& deck, int pitch, int startFrame, int frames, size_t& allocations)
{
    deck.SetKeyLock(false);
    EXPECT_TRUE(deck.RequestSeek(startFrame));
    deck.PagingRun();
    deck.SetKeyLock(true);
    Play(deck, 512, allocations);
    deck.SetPitch(pitch); // on a moving deck, where a new pitch always takes effect
    return LeftOf(Play(deck, frames, allocations));
}

} // namespace

// A click track played with key lock keeps its tone and every beat: each click once, at full
// level, the clicks one beat period apart.
TEST(KeyLock, KeepsEveryBeatOfAClickTrack)
{
    constexpr double kPlaySeconds = 55;
    constexpr double kSpacingToleranceMs = 8;
    constexpr double kWeakestClickDb = -3; // a click a splice cuts loses 7 to 20 dB
    TempFolder folder;
    const std::string path = WriteClickTrack(folder, 66);
    CSoundSource deck(0, TestDeckEnvironment());
    LoadNow(deck, path);
    deck.PagingRun();

    // The clean click's level, from the track played as it is: the median of its clicks.
    deck.SetPlaying(1);
    size_t allocations = 0;
    std::vector<Click> reference = FindClicks(LeftOf(Play(deck, 10 * kRate, allocations)), 1e-3);
    ASSERT_GE(reference.size(), 15u);
    std::sort(
        reference.begin(), reference.end(), [](const Click& a, const Click& b) { return a.level < b.level; });
    const double clean = reference[reference.size() / 2].level;
    const double threshold = clean * std::pow(10.0, -12.0 / 10);

    const struct {
        int pitch;
        int startFrame; // where key lock is switched on, relative to the beats
    } cases[] = {{800, 0}, {800, 7000}, {1600, 0}, {-1600, 0}};
    for (const auto& c : cases) {
        const double speed = 1 + c.pitch / 10000.0;
        const auto frames = static_cast<int>(kPlaySeconds * kRate);
        const std::vector<float> left = PlayWithKeyLock(deck, c.pitch, c.startFrame, frames, allocations);
        EXPECT_EQ(allocations, 0u) << c.pitch;

        // Past the first beat, where the speed has settled.
        std::vector<Click> clicks = FindClicks(left, threshold);
        clicks.erase(clicks.begin(),
            std::find_if(clicks.begin(), clicks.end(), [](const Click& k) { return k.frame > kBeatFrames; }));
        ASSERT_GE(clicks.size(), 2u) << c.pitch;
        const Beats beats = JudgeBeats(clicks, kBeatFrames / speed, clean);
        std::ostringstream what;
        what << "pitch " << c.pitch << ", key lock on at " << c.startFrame << ": " << beats.lost << " of "
             << beats.clicks << " clicks lost, " << beats.doubled << " doubled, weakest " << beats.weakestDb
             << " dB, spacing off by up to " << beats.worstSpacingMs << " ms";
        EXPECT_EQ(beats.lost, 0) << what.str();
        EXPECT_EQ(beats.doubled, 0) << what.str();
        EXPECT_GT(beats.weakestDb, kWeakestClickDb) << what.str();
        EXPECT_LE(beats.worstSpacingMs, kSpacingToleranceMs) << what.str();

        // The tone keeps its pitch.
        const auto from = static_cast<size_t>(10 * kRate);
        const double kept = Amplitude(left, from, 2 * kRate, kToneHz);
        const double moved = Amplitude(left, from, 2 * kRate, kToneHz * speed);
        EXPECT_GT(kept, kToneLevel / 2) << what.str();
        EXPECT_LT(moved, kept / 10) << what.str();
    }
}
