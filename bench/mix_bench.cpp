// Full-mix benchmark: one second of a whole mix — two decks playing (one with key lock), three
// effects on each channel, equaliser, cut-off filter, master limiter, and the recorder fed —
// as a real-time factor on one core.
//
//   mix_bench
//
// Needs ffmpeg on the PATH (scripts/install-deps installs it).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FullMix.h"
#include "effects/BuiltInEffects.h"
#include "engine/CMixRecorder.h"
#include "engine/CMixer.h"
#include "engine/CSoundSource.h"
#include "engine/CVIMMixerChannel.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBuffer = 512;

} // namespace

int main()
{
    const auto folder = std::filesystem::temp_directory_path() / ("mixora-mix-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    if (!bench::MakeMixTracks(folder, 120)) {
        std::fprintf(stderr, "mix_bench: ffmpeg could not make the test tracks\n");
        return 1;
    }
    bench::PlayingDecks playing(folder);
    auto& decks = playing.decks;
    CMixer mixer(22050);
    bench::MixChannels mix(mixer, decks[0].get(), decks[1].get());
    CEffectDynamics* limiter = mix.limiter.get();
    CMixRecorder recorder;
    if (!recorder.StartRecording((folder / "mix.wav").string()))
        return 1;

    std::vector<float> master(2 * kBuffer), monitor(2 * kBuffer);
    constexpr double kSeconds = 60;
    const int buffers = static_cast<int>(kSeconds * 44100 / kBuffer);
    double busy = 0;
    for (int i = 0; i < buffers; ++i) {
        const auto start = Clock::now();
        mixer.Mix(master.data(), monitor.data(), kBuffer);
        limiter->Process(master.data(), kBuffer, 120);
        recorder.Feed(master.data(), kBuffer);
        busy += std::chrono::duration<double>(Clock::now() - start).count();
        if (i % 40 == 0)
            recorder.Flush(std::chrono::seconds(10)); // the writer's time is not the mix's
    }
    recorder.StopRecording();
    std::printf(
        "full mix (2 decks, key lock on one, 3 effects + EQ + filter per channel, limiter, recorder): "
        "%.0fx real time\n",
        kSeconds / busy);
    std::filesystem::remove_all(folder);
    return 0;
}
