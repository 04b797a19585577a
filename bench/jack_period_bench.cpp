// JACK period benchmark: the whole mix (decks → mixer channels → mixer → render callback)
// through the JACK back-end at each period size, on a dummy-driver server of the benchmark's own
// at 44100 Hz. Both decks play (key lock on deck B), three effects run on each channel with
// equaliser and cut-off filter, the master limiter takes the master bus, and a third track (MP3)
// is loaded on deck A a third of the way through each run (decks with their own paging threads,
// as the application runs them). Prints the xruns per period size and the smallest period that
// ran without an xrun of ours.
//
//   jack_period_bench [--seconds S] [--baseline] [period ...]
//
// Default: 60 s for each of the periods 64, 128, 256, 512 and 1024. --baseline also runs, for
// each period, a client that renders nothing, on a fresh server for as long: the late periods
// it sees are the machine's (other processes, the virtual processor), not the mix's.
//
// The duration is counted in frames at the server, which the dummy driver clocks a little
// slower than real time. Needs jackd and ffmpeg on the PATH.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FullMix.h"
#include "effects/BuiltInEffects.h"
#include "engine/CAudioRender.h"
#include "engine/CJackHost.h"
#include "engine/CMixer.h"
#include "engine/CSoundSource.h"
#include "engine/CVIMMixerChannel.h"
#include "engine/JackServerFixture.h" // tests/engine: the dummy server of a test

namespace {

struct Settings {
    double seconds = 60;
    bool baseline = false;
    std::vector<int> periods = {64, 128, 256, 512, 1024};
};

struct Tracks {
    std::string a, b, c;
};

// Wraps the render callback and keeps a histogram of how long each call took, in per cent of the
// period (the last bucket collects everything longer). Written on the audio thread only.
struct TimedRender {
    static constexpr int kBuckets = 1001;
    OutputCallback inner;
    double periodUsecs = 1;
    std::vector<std::atomic<long>> histogram = std::vector<std::atomic<long>>(kBuckets);

    static int Render(void* context, float* out, int frames, int channels)
    {
        auto& self = *static_cast<TimedRender*>(context);
        const jack_time_t start = jack_get_time();
        const int made = self.inner(out, frames, channels);
        const auto percent
            = static_cast<int>(100.0 * static_cast<double>(jack_get_time() - start) / self.periodUsecs);
        self.histogram[static_cast<size_t>(std::clamp(percent, 0, kBuckets - 1))].fetch_add(
            1, std::memory_order_relaxed);
        return made;
    }
    OutputCallback Callback() { return {&TimedRender::Render, this}; }

    // The share of the period below which `fraction` of the calls stayed.
    [[nodiscard]] int Percentile(double fraction) const
    {
        long total = 0;
        for (const auto& bucket : histogram)
            total += bucket.load();
        long seen = 0;
        for (int b = 0; b < kBuckets; ++b) {
            seen += histogram[static_cast<size_t>(b)].load();
            if (total > 0 && static_cast<double>(seen) >= fraction * static_cast<double>(total))
                return b;
        }
        return 0;
    }
    [[nodiscard]] int Longest() const
    {
        for (int b = kBuckets - 1; b >= 0; --b) {
            if (histogram[static_cast<size_t>(b)].load() > 0)
                return b;
        }
        return 0;
    }
};

struct Result {
    int period = 0;
    bool ran = false;
    CJackHost::Counters mix;
    long mixLateBeforeLoad = 0;
    long mixServerLate = 0;
    int renderMedian = 0;
    int render999 = 0;
    int renderLongest = 0;
    bool emptyRan = false;
    CJackHost::Counters empty;
    long emptyServerLate = 0;
};

Settings ParseArguments(int argc, char** argv)
{
    Settings settings;
    std::vector<int> periods;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--baseline") == 0) {
            settings.baseline = true;
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            settings.seconds = std::max(1.0, std::atof(argv[++i]));
        } else if (const int period = std::atoi(argv[i]); period >= 16 && period <= 8192) {
            periods.push_back(period);
        } else {
            std::fprintf(stderr, "jack_period_bench: ignoring \"%s\"\n", argv[i]);
        }
    }
    if (!periods.empty())
        settings.periods = periods;
    return settings;
}

bool MakeTracks(const std::filesystem::path& folder, double seconds, Tracks& tracks)
{
    tracks = {(folder / "a.wav").string(), (folder / "b.wav").string(), (folder / "c.mp3").string()};
    return bench::MakeMixTracks(folder, static_cast<int>(seconds), true);
}

long CountLines(const std::string& text, const std::string& needle)
{
    long count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// The server writes one such line for each period in which a client had not finished.
long ServerLateLines(const JackTestServer& server)
{
    return CountLines(server.Log(), "was not finished");
}

CJackHost::Counters Difference(const CJackHost::Counters& end, const CJackHost::Counters& start)
{
    CJackHost::Counters d = end;
    d.cycles -= start.cycles;
    d.frames -= start.frames;
    d.xruns -= start.xruns;
    d.lateCycles -= start.lateCycles;
    d.overloadedCycles -= start.overloadedCycles;
    d.oversizePeriods -= start.oversizePeriods;
    d.shortConversions -= start.shortConversions;
    return d;
}

// Lets the host run for `seconds` of server frames, calling during(framesSoFar, total) while it
// waits; the counters of that stretch, and the server's late lines in `serverLate`.
template <typename During>
CJackHost::Counters Measure(
    CJackHost& host, const JackTestServer& server, double seconds, long& serverLate, During during)
{
    const long lateBefore = ServerLateLines(server);
    host.ResetWorstLoad();
    const auto start = host.ReadCounters();
    const long total = static_cast<long>(seconds * 44100);
    WaitUntil(
        [&] {
            const long frames = host.ReadCounters().frames - start.frames;
            during(frames, total);
            return frames >= total;
        },
        std::chrono::seconds(static_cast<long>(seconds * 3 + 60)));
    const auto end = host.ReadCounters();
    serverLate = ServerLateLines(server) - lateBefore;
    return Difference(end, start);
}

int RenderNothing(void*, float*, int, int)
{
    return 0;
}

// A client that renders nothing, on a server of its own.
void RunEmpty(Result& result, const Settings& settings)
{
    JackTestServer server({.sampleRate = 44100, .period = result.period});
    CJackHost host;
    if (!server.Start() || !host.Open(server.Name(), {}, {&RenderNothing, nullptr}))
        return;
    result.empty = Measure(host, server, settings.seconds, result.emptyServerLate, [](long, long) {});
    result.emptyRan = true;
}

// The whole mix on a server of its own; the third track is loaded a third of the way in.
void RunMix(Result& result, const Settings& settings, const Tracks& tracks)
{
    JackTestServer server({.sampleRate = 44100, .period = result.period});
    if (!server.Start()) {
        std::fprintf(stderr, "jack_period_bench: jackd did not start:\n%s\n", server.Log().c_str());
        return;
    }
    CSoundSource::Environment environment;
    environment.allowanceKB = 4u << 20;
    std::unique_ptr<CSoundSource> decks[2]
        = {std::make_unique<CSoundSource>(0, environment), std::make_unique<CSoundSource>(1, environment)};
    CMixer mixer(CAudioRender::kPieceFrames);
    bench::MixChannels mix(mixer, decks[0].get(), decks[1].get());
    CEffectDynamics* limiter = mix.limiter.get();
    CAudioRender render(mixer, 8192);
    render.SetLimiter(limiter);

    TimedRender timed{render.RenderCallback(), 1e6 * result.period / 44100};

    CJackHost host;
    if (!host.Open(server.Name(), render.InputCallbackFor(), timed.Callback()))
        return;
    decks[0]->RequestLoad(tracks.a, true);
    decks[1]->RequestLoad(tracks.b, true);
    decks[1]->SetPitch(500);
    decks[1]->SetKeyLock(true);
    if (!WaitUntil(
            [&] { return decks[0]->IsPlaying() && decks[1]->IsPlaying(); }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "jack_period_bench: the decks did not start playing\n");
        return;
    }
    for (auto& bucket : timed.histogram)
        bucket.store(0);
    bool loaded = false;
    const long lateAtStart = host.ReadCounters().lateCycles;
    result.mix = Measure(host, server, settings.seconds, result.mixServerLate, [&](long frames, long total) {
        if (!loaded && frames >= total / 3) {
            result.mixLateBeforeLoad = host.ReadCounters().lateCycles - lateAtStart;
            loaded = decks[0]->RequestLoad(tracks.c, true) == 1;
        }
    });
    host.Close(); // before the decks and the mix go
    result.ran = loaded && decks[0]->IsPlaying();
    result.renderMedian = timed.Percentile(0.5);
    result.render999 = timed.Percentile(0.999);
    result.renderLongest = timed.Longest();
}

void PrintTable(const std::vector<Result>& results, const Settings& settings)
{
    std::printf(
        "\nJACK dummy server at 44100 Hz, %.0f s of server frames per period size; two decks playing (key "
        "lock\n"
        "on B), 3 effects + EQ + filter per channel, limiter, a track loaded on deck A during the run.\n\n",
        settings.seconds);
    std::printf("%7s %6s %7s %6s %6s %6s %6s %6s | %6s %6s %6s %6s", "period", "ms", "periods", "xruns",
        "late", "b.load", "cpu>", "server", "median", "99.9%", "max", "cpu");
    if (settings.baseline)
        std::printf(" | %6s %6s %6s", "late", "max", "server");
    std::printf("\n");
    int smallest = 0;
    for (const auto& r : results) {
        const auto& c = r.mix;
        std::printf("%7d %6.2f %7ld %6ld %6ld %6ld %6ld %6ld | %5d%% %5d%% %5d%% %5d%%", r.period,
            1000.0 * r.period / 44100, c.cycles, c.xruns, c.lateCycles, r.mixLateBeforeLoad,
            c.overloadedCycles, r.mixServerLate, r.renderMedian, r.render999, r.renderLongest,
            c.worstCpuPercent);
        if (settings.baseline)
            std::printf(
                " | %6ld %5d%% %6ld", r.empty.lateCycles, r.empty.worstLoadPercent, r.emptyServerLate);
        std::printf("%s\n", r.ran ? "" : "   (the run failed)");
        if (smallest == 0 && r.ran && c.lateCycles == 0)
            smallest = r.period;
    }
    std::printf(
        "\nxruns: xruns the server reported to the client (the dummy driver's own timing slips too).\n"
        "late: periods whose processing took longer than the period; b.load: those before the third\n"
        "track was loaded; cpu>: those that also used that much processor time. server: periods in\n"
        "which the server found the client unfinished (its log; the machine's delays count too).\n"
        "median, 99.9%%, max: the render callback's time per call as a share of the period; cpu: the\n"
        "most processor time one period's processing used, as a share of the period.\n");
    if (settings.baseline)
        std::printf(
            "Right of the second bar: a client that renders nothing, on a fresh server for as long.\n");
    if (smallest != 0)
        std::printf("Smallest period with no xrun of ours: %d frames (%.2f ms)\n", smallest,
            1000.0 * smallest / 44100);
    else
        std::printf("Every period size had late periods\n");
}

} // namespace

int main(int argc, char** argv)
{
    const Settings settings = ParseArguments(argc, argv);
    const auto folder
        = std::filesystem::temp_directory_path() / ("mixora-jack-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    Tracks tracks;
    if (!MakeTracks(folder, std::max(120.0, settings.seconds * 2 + 30), tracks)) {
        std::fprintf(stderr, "jack_period_bench: ffmpeg could not make the test tracks\n");
        std::filesystem::remove_all(folder);
        return 1;
    }
    std::vector<Result> results;
    for (const int period : settings.periods) {
        Result result;
        result.period = period;
        if (settings.baseline)
            RunEmpty(result, settings);
        RunMix(result, settings, tracks);
        results.push_back(result);
        std::fflush(stdout);
    }
    PrintTable(results, settings);
    std::filesystem::remove_all(folder);
    return 0;
}
