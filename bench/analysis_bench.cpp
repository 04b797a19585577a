// Tempo analysis benchmark: the time to analyse one minute of audio (filters plus whole-track
// tempo search), and an accuracy table over synthesised tracks of known tempo, for our analysis
// and for the `aubio tempo` and `bpm` (bpm-tools) commands run on the same files. Every hit of a
// track is moved by up to 1.5 ms at random, as a played or loosely sequenced track would be; the
// precision line gives the median relative error (of the tempo or of its double or half, so
// that an octave error counts as a miss only in the 4 % columns) and the share within 0.02 %,
// the precision that keeps two synchronised decks within 5 ms of each other over 80 beats.
//
//   analysis_bench [SECONDS-PER-TRACK]   (default 60)
//
// Needs aubio, bpm and sox on the PATH (scripts/install-deps installs them).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/AnalysisSignal.h"
#include "analysis/BeatTrack.h"
#include "analysis/CChebyshevFilter.h"
#include "analysis/CTempoDetector.h"
#include "analysis/Overview.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Capture(const std::string& command)
{
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

void WriteWav(const std::string& path, const std::vector<float>& mono)
{
    std::vector<int16_t> samples;
    samples.reserve(mono.size() * 2);
    for (const float v : mono) {
        const auto s = static_cast<int16_t>(std::lround(std::fmax(-1.0f, std::fmin(1.0f, v * 0.8f)) * 32767));
        samples.push_back(s);
        samples.push_back(s);
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    const auto put = [f](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), f);
    };
    const auto bytes = static_cast<uint32_t>(samples.size() * 2);
    std::fputs("RIFF", f);
    put(36 + bytes, 4);
    std::fputs("WAVEfmt ", f);
    put(16, 4), put(1, 2), put(2, 2), put(44100, 4), put(44100 * 4, 4), put(4, 2), put(16, 2);
    std::fputs("data", f);
    put(bytes, 4);
    std::fwrite(samples.data(), 2, samples.size(), f);
    std::fclose(f);
}

// One minute through the filters and the whole-track search, best of three.
double TimeOneMinute()
{
    BeatTrackStyle style;
    style.seconds = 60;
    const std::vector<float> mono = SynthesiseBeatTrack(style);
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        std::vector<float> scratch(mono);
        const auto start = Clock::now();
        CChebyshevFilter lowPass, highPass;
        lowPass.SetCutoff(analysis::kLowPassHz, CChebyshevFilter::LowPass);
        highPass.SetCutoff(analysis::kHighPassHz, CChebyshevFilter::HighPass);
        std::vector<float> signal(441 * 60 + 1), env(441 * 60 + 1);
        for (int s = 0; s < 60; ++s)
            analysis::FilterSecond(scratch.data() + 44100 * s, lowPass, highPass, signal.data() + 441 * s);
        CTempoDetector().WholeTrackTempo(signal.data(), env.data(), 441 * 60, 60);
        best = std::min(best, Since(start));
    }
    return best;
}

constexpr double kJitterMs = 1.5;
constexpr double kPreciseShare = 0.0002; // 0.02 %

struct Tally {
    const char* name;
    int exact = 0;
    int octave = 0;
    double seconds = 0;
    std::vector<double> errors; // relative, of the nearest of the tempo, its double and its half
    void Count(double found, double truth)
    {
        const auto near = [truth](double v) { return std::fabs(v - truth) <= 0.04 * truth; };
        exact += near(found);
        octave += near(found) || near(found * 2) || near(found / 2);
        const auto error = [truth](double v) { return std::fabs(v - truth) / truth; };
        errors.push_back(std::min({error(found), error(found * 2), error(found / 2)}));
    }
    [[nodiscard]] double MedianError() const
    {
        std::vector<double> sorted = errors;
        std::sort(sorted.begin(), sorted.end());
        const size_t half = sorted.size() / 2;
        return sorted.empty() ? 0 : sorted.size() % 2 ? sorted[half] : (sorted[half - 1] + sorted[half]) / 2;
    }
    [[nodiscard]] double PreciseShare() const
    {
        const auto precise
            = std::count_if(errors.begin(), errors.end(), [](double e) { return e <= kPreciseShare; });
        return errors.empty() ? 0 : static_cast<double>(precise) / static_cast<double>(errors.size());
    }
};

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max(15.0, std::atof(argv[1])) : 60.0;
    std::printf("analysis of one minute (filters + whole-track tempo): %.3f s\n\n", TimeOneMinute());

    const auto folder
        = std::filesystem::temp_directory_path() / ("mixora-tempo-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const double tempos[] = {76, 84, 90, 96, 100, 105, 110, 115, 120, 122, 124, 126, 128, 130, 132, 134, 138,
        140, 145, 150, 160, 170, 174, 180};
    Tally ours{"mixora"}, aubio{"aubio tempo"}, bpm{"bpm (bpm-tools)"};
    std::printf("every hit moved by up to %.1f ms at random\n", kJitterMs);
    std::printf(
        "%8s %6s %6s %6s %10s %10s %10s\n", "truth", "swing", "sync", "noise", "mixora", "aubio", "bpm");
    int index = 0;
    for (const double truth : tempos) {
        BeatTrackStyle style;
        style.bpm = truth;
        style.seconds = seconds;
        style.swing = (index % 3) * 0.12;
        style.syncopated = index % 2 == 1;
        style.noise = 0.01 + 0.02 * (index % 4);
        style.seed = static_cast<unsigned>(index + 1);
        style.jitterMs = kJitterMs;
        ++index;
        const std::string path = (folder / ("track" + std::to_string(index) + ".wav")).string();
        WriteWav(path, SynthesiseBeatTrack(style));

        CLibraryAnalyser analyser(nullptr, "");
        auto start = Clock::now();
        const double mine = analyser.Analyse(path).tempo;
        ours.seconds += Since(start);
        start = Clock::now();
        const double theirs
            = std::atof(Capture("aubio tempo -i '" + path + "' 2>/dev/null | tail -1").c_str());
        aubio.seconds += Since(start);
        start = Clock::now();
        const double other = std::atof(
            Capture("sox '" + path + "' -t raw -r 44100 -e float -c 1 - 2>/dev/null | bpm").c_str());
        bpm.seconds += Since(start);
        ours.Count(mine, truth);
        aubio.Count(theirs, truth);
        bpm.Count(other, truth);
        std::printf("%8.1f %6.2f %6s %6.2f %10.4f %10.4f %10.4f\n", truth, style.swing,
            style.syncopated ? "yes" : "no", style.noise, mine, theirs, other);
    }
    const int count = static_cast<int>(std::size(tempos));
    std::printf("\n%-16s %12s %22s %16s %16s %12s\n", "detector", "within 4 %", "within 4 % (x2, /2)",
        "median error", "within 0.02 %", "time (s)");
    for (const Tally& t : {ours, aubio, bpm})
        std::printf("%-16s %8d/%-3d %18d/%-3d %15.4f%% %15.0f%% %12.2f\n", t.name, t.exact, count, t.octave,
            count, 100 * t.MedianError(), 100 * t.PreciseShare(), t.seconds);
    std::filesystem::remove_all(folder);
    return 0;
}
