// ALSA output benchmark: the writer thread's share of one core while a full mix plays at the
// default buffer (configured length 3600, three buffers of 1200 frames): two decks playing (one
// with key lock), three effects, equaliser and cut-off filter per channel, the master limiter.
// The share is the thread's CPU time over the duration of the audio it produced. By default the
// device is ALSA's `null` PCM, which takes audio faster than real time (the thread then wakes
// fewer times per second of audio than with a sound card); with --jack it is the JACK PCM
// plug-in on a dummy JACK server the bench starts, which plays in real time like a card.
//
//   alsa_output_bench [seconds of audio, default 20] [--jack]
//
// Needs ffmpeg on the PATH, and jackd for --jack (scripts/install-deps installs both).
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <alsa/asoundlib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FullMix.h"
#include "effects/BuiltInEffects.h"
#include "engine/CAudioRender.h"
#include "engine/CMixer.h"
#include "engine/CSoundSource.h"
#include "engine/CVIMMixerChannel.h"
#include "engine/TDSoutput.h"

namespace {

constexpr int kConfiguredLength = 3600;
constexpr int kBuffers = 3;
constexpr int kFrames = kConfiguredLength / kBuffers;

double ThreadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The render callback the application gives the clock owner (mixer, master limiter, the buses
// laid out on the device's channels), wrapped to measure the writer thread's CPU time from its
// first call on and the part of it spent rendering.
struct MeasuredRender {
    CAudioRender* render = nullptr;
    double firstCpu = -1;
    double lastCpu = 0;
    double renderCpu = 0;
    std::atomic<int64_t> frames{0};

    static int Render(void* context, float* out, int frames, int channels)
    {
        auto* self = static_cast<MeasuredRender*>(context);
        const double start = ThreadCpuSeconds();
        if (self->firstCpu < 0)
            self->firstCpu = start;
        const int result = self->render->Render(out, frames, channels);
        self->lastCpu = ThreadCpuSeconds();
        self->renderCpu += self->lastCpu - start;
        self->frames.fetch_add(frames);
        return result;
    }
};

// A dummy JACK server of the bench's own, and an ALSA configuration with a PCM playing into it.
// Returns the server's process id, or -1.
pid_t StartJack(const std::filesystem::path& folder)
{
    const std::string name = "mixora-bench-" + std::to_string(::getpid());
    const std::string command = "JACK_NO_AUDIO_RESERVATION=1 exec jackd -n '" + name
        + "' -d dummy -r 44100 -p 256 >'" + (folder / "jackd.log").string() + "' 2>&1";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    const std::string wait = "jack_wait -s '" + name + "' -w -t 20 >/dev/null 2>&1";
    if (std::system(wait.c_str()) != 0)
        return pid;
    const std::string conf = (folder / "bench.conf").string();
    std::FILE* file = std::fopen(conf.c_str(), "w");
    if (file == nullptr)
        return pid;
    std::fputs(
        "pcm.mixora_bench_jack { type plug; slave.pcm { type jack; playback_ports { 0 system:playback_1 "
        "1 system:playback_2 } } }\n",
        file);
    std::fclose(file);
    ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf).c_str(), 1);
    ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    snd_config_update_free_global();
    return pid;
}

void StopJack(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 20.0;
    bool jack = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--jack")
            jack = true;
        else
            seconds = std::atof(argv[i]);
    }
    const auto folder
        = std::filesystem::temp_directory_path() / ("mixora-alsa-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    if (!bench::MakeMixTracks(folder, 120)) {
        std::fprintf(stderr, "alsa_output_bench: ffmpeg could not make the test tracks\n");
        return 1;
    }
    bench::PlayingDecks playing(folder);
    auto& decks = playing.decks;
    CMixer mixer(22050);
    bench::MixChannels mix(mixer, decks[0].get(), decks[1].get());
    CEffectDynamics* limiter = mix.limiter.get();

    CAudioRender render(mixer, TDSoutput::kMaxFramesPerBuffer);
    render.SetLimiter(limiter);
    MeasuredRender callback;
    callback.render = &render;
    const pid_t server = jack ? StartJack(folder) : -1;
    const char* pcm = jack ? "mixora_bench_jack" : "null";
    TDSoutput output;
    if (!output.Open(1, pcm, kFrames, kBuffers, false, {&MeasuredRender::Render, &callback})) {
        std::fprintf(stderr, "alsa_output_bench: the PCM %s did not open\n", pcm);
        StopJack(server);
        return 1;
    }
    const auto target = static_cast<int64_t>(seconds * TDSoutput::kSampleRate);
    while (callback.frames.load() < target)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto started = std::chrono::steady_clock::now();
    output.Stop();
    const double stopMs
        = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    StopJack(server);

    const double audio = static_cast<double>(callback.frames.load()) / TDSoutput::kSampleRate;
    const double total = callback.lastCpu - callback.firstCpu;
    std::printf(
        "ALSA writer thread on %s at %d-frame buffers (configured length %d), full mix of two decks "
        "(key lock on one, 3 effects + EQ + filter per channel, limiter) through the render callback, %.1f s "
        "of audio:\n"
        "  CPU share %.2f%% of one core (render %.2f%%, back-end %.3f%%), timer period %d ms, stop %.1f ms, "
        "%ld underruns\n",
        pcm, output.FramesPerBuffer(), kConfiguredLength, audio, 100 * total / audio,
        100 * callback.renderCpu / audio, 100 * (total - callback.renderCpu) / audio,
        TDSoutput::TimerPeriodMs(output.BytesPerBuffer(), false), stopMs, output.UnderrunCount());
    std::filesystem::remove_all(folder);
    return 0;
}
