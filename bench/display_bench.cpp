// What the 38 ms display refresh costs while both decks play, and how long a click takes to reach
// the engine, each beside its target.
//
//   display_bench [SECONDS]     (default 20 seconds of playing)
//
// The default skin in a window of this process with the program's handlers and a real engine
// (two decks, their channels and the mixer; no sound card): both decks play generated tracks
// whose 38 ms of audio are rendered between refreshes, as the audio thread would. Timed per
// refresh: the deck display update of both decks (texts, sliders, the waveform's columns, meters)
// and one repaint of the window (Refresh(); Update();). Their sum as a share of the 38 ms period
// is the interface thread's share of one core (target under 5 %).
//
// Click to engine: a left press is queued to deck A's play button as the window system delivers
// one, and the time until the deck reports the change is taken (100 clicks; target 38 ms, one
// refresh, since a DJ sees the result at the next one).
//
// Starts a virtual display of its own (xvfb-run -a); running it under another xvfb-run does no harm.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <wx/app.h>
#include <wx/init.h>

#include "app/MainWindowActions.h"
#include "control/ActionTable.h"
#include "engine/CMixer.h"
#include "engine/CSoundSource.h"
#include "engine/CVIMMixerChannel.h"
#include "engine/MixerSetup.h"
#include "OwnDisplay.h"
#include "skin/SkinWindow.h"
#include "skin/ZUDCustomControl.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRefreshMs = 38;
constexpr int kRefreshFrames = 44100 * kRefreshMs / 1000;
constexpr int kClicks = 100;

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

void PutLE(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A stereo 16-bit track of `seconds`: a tone with a click on every beat at 120 BPM.
bool WriteTrack(const fs::path& path, double frequency, int seconds)
{
    const int frames = 44100 * seconds;
    std::string wav = "RIFF";
    PutLE(wav, 36 + static_cast<uint32_t>(frames) * 4, 4);
    wav += "WAVEfmt ";
    PutLE(wav, 16, 4);
    PutLE(wav, 1, 2);
    PutLE(wav, 2, 2);
    PutLE(wav, 44100, 4);
    PutLE(wav, 44100 * 4, 4);
    PutLE(wav, 4, 2);
    PutLE(wav, 16, 2);
    wav += "data";
    PutLE(wav, static_cast<uint32_t>(frames) * 4, 4);
    for (int i = 0; i < frames; ++i) {
        const double beat = (i % 22050) < 600 ? 0.6 * std::exp(-(i % 22050) / 120.0) : 0.0;
        const double value = 0.3 * std::sin(2 * M_PI * frequency * i / 44100.0) + beat;
        const auto sample = static_cast<int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32000));
        PutLE(wav, static_cast<uint16_t>(sample), 2);
        PutLE(wav, static_cast<uint16_t>(sample), 2);
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(wav.data(), 1, wav.size(), file) == wav.size();
    return std::fclose(file) == 0 && ok;
}

struct Figures {
    double mean = 0, median = 0, worst = 0;
};

Figures Summarise(std::vector<double> samples)
{
    Figures f;
    if (samples.empty())
        return f;
    std::sort(samples.begin(), samples.end());
    for (double s : samples)
        f.mean += s;
    f.mean /= static_cast<double>(samples.size());
    f.median = samples[samples.size() / 2];
    f.worst = samples.back();
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    RunOnOwnDisplay(argc, argv, "display_bench");
    const int seconds = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 600) : 20;
    const fs::path work = fs::temp_directory_path() / ("mixora-display-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const int trackSeconds = seconds + 10;
    if (!WriteTrack(work / "a.wav", 440, trackSeconds) || !WriteTrack(work / "b.wav", 660, trackSeconds)) {
        std::fprintf(stderr, "display_bench: could not write the tracks\n");
        fs::remove_all(work);
        return 1;
    }

    wxApp::SetInstance(new wxApp());
    int toolkitArgc = 1; // the benchmark's own arguments are not the toolkit's
    if (!wxEntryStart(toolkitArgc, argv)) {
        std::fprintf(stderr, "display_bench: the toolkit could not start\n");
        fs::remove_all(work);
        return 1;
    }
    wxTheApp->CallOnInit();
    std::array<std::unique_ptr<CSoundSource>, 2> decks;
    std::array<std::unique_ptr<CVIMMixerChannel>, 3> channels;
    CMixer mixer(22050);
    for (int d = 0; d < 2; ++d) {
        CSoundSource::Environment environment;
        environment.startPagingThread = false;
        decks[static_cast<size_t>(d)] = std::make_unique<CSoundSource>(d, environment);
    }
    for (int c = 0; c < 3; ++c)
        channels[static_cast<size_t>(c)] = std::make_unique<CVIMMixerChannel>(c + 1, false);
    channels[0]->SetSource(decks[0].get());
    channels[1]->SetSource(decks[1].get());
    mixer.AddInput(channels[0].get());
    mixer.AddInput(channels[1].get());
    mixer.SetMicChannel(channels[2].get());
    ApplyStartMixerSettings(mixer);

    auto* window = new SkinWindow("Mixora bench", wxPoint(0, 0), wxSize(400, 400), [](int, int) {});
    ActionTargets targets;
    targets.decks = {decks[0].get(), decks[1].get()};
    targets.channels = {channels[0].get(), channels[1].get(), channels[2].get()};
    targets.mixer = &mixer;
    MainWindowActions actions(*window, targets, ActionSettings{});
    actions.Wire();
    const bool loaded = window->LoadSkin(std::string(MIXORA_SOURCE_DIR) + "/skins/Mixora - White.xml")
        && actions.LoadDeck(0, (work / "a.wav").string()) && actions.LoadDeck(1, (work / "b.wav").string());
    for (auto& deck : decks) {
        deck->PagingRun();
        deck->JoinAnalysis();
    }
    for (int i = 0; i < 20; ++i) {
        wxTheApp->Yield(true);
        ::usleep(10000);
    }
    std::vector<double> updates, repaints;
    std::vector<float> master(2 * kRefreshFrames), monitor(2 * kRefreshFrames);
    if (loaded) {
        decks[0]->SetPlaying(1);
        decks[1]->SetPlaying(1);
        const int refreshes = seconds * 1000 / kRefreshMs;
        for (int i = 0; i < refreshes; ++i) {
            mixer.Mix(master.data(), monitor.data(), kRefreshFrames);
            if (i % 10 == 0) {
                for (auto& deck : decks)
                    deck->PagingRun();
            }
            const auto start = Clock::now();
            actions.DisplayUpdate();
            const auto updated = Clock::now();
            window->Refresh();
            window->Update();
            const auto painted = Clock::now();
            updates.push_back(Milliseconds(updated - start));
            repaints.push_back(Milliseconds(painted - updated));
        }
    }
    // Click to engine: a press and a release queued to the play button, as the window system
    // delivers them; the deck's state is watched from the event loop.
    std::vector<double> clicks;
    ZUDCustomControl* play = window->Control(action::decka_play_pause);
    for (int i = 0; loaded && play != nullptr && i < kClicks; ++i) {
        const bool before = decks[0]->IsPlaying();
        const auto start = Clock::now();
        for (const wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
            auto* event = new wxMouseEvent(type);
            event->SetEventObject(play);
            event->SetPosition(wxPoint(2, 2));
            event->SetLeftDown(type == wxEVT_LEFT_DOWN);
            play->GetEventHandler()->QueueEvent(event);
        }
        while (decks[0]->IsPlaying() == before && Milliseconds(Clock::now() - start) < 1000)
            wxTheApp->Yield(true);
        clicks.push_back(Milliseconds(Clock::now() - start));
    }
    const wxSize size = window->GetClientSize();
    actions.Unwire();
    window->CloseNow();
    wxTheApp->Yield(true);
    wxEntryCleanup();
    fs::remove_all(work);
    if (!loaded || updates.empty()) {
        std::fprintf(stderr, "display_bench: the skin or the tracks did not load\n");
        return 1;
    }

    const Figures update = Summarise(updates), repaint = Summarise(repaints), click = Summarise(clicks);
    const double share = 100.0 * (update.mean + repaint.mean) / kRefreshMs;
    std::printf("Mixora display benchmark (%d x %d window, both decks playing, %zu refreshes of %d ms)\n",
        size.x, size.y, updates.size(), kRefreshMs);
    std::printf("%-34s %9s %9s %9s\n", "milliseconds", "mean", "median", "worst");
    std::printf("%-34s %9.3f %9.3f %9.3f\n", "deck display update (both decks)", update.mean, update.median, update.worst);
    std::printf("%-34s %9.3f %9.3f %9.3f\n", "repaint of the window", repaint.mean, repaint.median, repaint.worst);
    std::printf("%-34s %9.3f %9.3f %9.3f\n", "click to the engine", click.mean, click.median, click.worst);
    std::printf("share of one core at one refresh per %d ms: %.2f %% (target 5 %%, ratio %.2f)\n", kRefreshMs, share,
        share / 5.0);
    std::printf("click to engine, median: %.3f ms (target %d ms, ratio %.3f)\n", click.median, kRefreshMs,
        click.median / kRefreshMs);
    return 0;
}
