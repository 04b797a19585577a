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

#include "effects/BuiltInEffects.h"
#include "engine/CMixRecorder.h"
#include "engine/CMixer.h"
#include "engine/CSoundSource.h"
#include "engine/CVIMMixerChannel.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBuffer = 512;

std::unique_ptr<CSoundSource> LoadedDeck(int index, const std::string& path)
{
    CSoundSource::Environment environment;
    environment.allowanceKB = 4u << 20;
    environment.startPagingThread = false;
    auto deck = std::make_unique<CSoundSource>(index, environment);
    deck->RequestLoad(path, false);
    deck->PagingRun();
    deck->JoinAnalysis();
    std::vector<float> quiet(2 * 256);
    deck->Render(quiet.data(), 256);
    deck->SetPlaying(1);
    return deck;
}

}  // namespace

int main()
{
    const auto folder = std::filesystem::temp_directory_path() / ("mixora-mix-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string a = (folder / "a.wav").string();
    const std::string b = (folder / "b.wav").string();
    const std::string make = "ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.4*sin(2*PI*110*t)+0.1*random(0)|0.4*sin(2*PI*220*t):s=44100:d=120\" '" +
                             a + "' && ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.3*sin(2*PI*330*t)+0.1*random(0):s=44100:d=120\" -ac 2 '" + b + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "mix_bench: ffmpeg could not make the test tracks\n");
        return 1;
    }
    std::unique_ptr<CSoundSource> decks[2] = {LoadedDeck(0, a), LoadedDeck(1, b)};
    decks[1]->SetPitch(500);
    decks[1]->SetKeyLock(true);
    CMixer mixer(22050);
    std::unique_ptr<CVIMMixerChannel> channels[2];
    for (int d = 0; d < 2; ++d) {
        channels[d] = std::make_unique<CVIMMixerChannel>(d + 1, false);
        channels[d]->SetSource(decks[d].get());
        for (const int position : {5, 9, 11})  // flanger, reverb, phaser
            channels[d]->SetEffectOn(position, true);
        channels[d]->SetEq(1, 3.0);
        channels[d]->SetEq(3, -3.0);
        channels[d]->SetCutoffKnob(d == 0 ? -20 : 10);
        mixer.AddInput(channels[d].get());
        mixer.SetVolume(d, 127);
    }
    mixer.SetSide(1, 0);
    mixer.SetSide(0, 1);
    mixer.SetCrossfader(64);
    auto limiter = effects::CreateMasterLimiter();
    limiter->Enable();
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
            recorder.Flush(std::chrono::seconds(10));  // the writer's time is not the mix's
    }
    recorder.StopRecording();
    std::printf("full mix (2 decks, key lock on one, 3 effects + EQ + filter per channel, limiter, recorder): "
                "%.0fx real time\n", kSeconds / busy);
    std::filesystem::remove_all(folder);
    return 0;
}
