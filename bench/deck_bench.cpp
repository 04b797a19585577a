// Deck benchmark: the cost of rendering one deck (at speed 1.0, at 1.08, 1.16 and 0.84 with key
// lock, and while scratching) as a real-time factor, and the time from a load request of a
// five-minute MP3 to a known tempo, against the time to decode the same file alone.
//
//   deck_bench
//
// Needs ffmpeg and lame on the PATH (scripts/install-deps installs them).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "codecs/CAudioFileReader.h"
#include "engine/CSoundSource.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

CSoundSource::Environment Environment(bool pagingThread)
{
    CSoundSource::Environment environment;
    environment.allowanceKB = 4u << 20;
    environment.startPagingThread = pagingThread;
    return environment;
}

// Seconds of audio rendered per second of work, over `seconds` of audio in 512-frame buffers.
double RealTimeFactor(CSoundSource& deck, double seconds, bool scratch)
{
    std::vector<float> out(2 * 512);
    const auto buffers = static_cast<int>(seconds * 44100 / 512);
    const auto start = Clock::now();
    for (int i = 0; i < buffers; ++i) {
        if (scratch && i % 2 == 0) {
            const int y = 300 - (i / 2) % 40 * ((i / 80) % 2 ? -1 : 1);
            deck.MouseScratchMove(y);
            deck.ScratchTick(y);
        }
        deck.Render(out.data(), 512);
    }
    return seconds / Since(start);
}

void RenderCosts(const std::string& track)
{
    const struct {
        const char* name;
        int pitch;
        bool keyLock;
        bool scratch;
    } cases[] = {{"speed 1.0", 0, false, false}, {"speed 1.08, key lock", 800, true, false},
                 {"speed 1.16, key lock", 1600, true, false}, {"speed 0.84, key lock", -1600, true, false},
                 {"scratching", 0, false, true}};
    for (const auto& c : cases) {
        CSoundSource deck(0, Environment(false));
        deck.RequestLoad(track, false);
        deck.PagingRun();
        deck.JoinAnalysis();
        deck.SetPitch(c.pitch);
        deck.SetKeyLock(c.keyLock);
        std::vector<float> out(2 * 512);
        deck.Render(out.data(), 512);
        deck.RequestSeek(44100);
        deck.PagingRun();
        deck.Render(out.data(), 512);
        deck.SetPlaying(1);
        if (c.scratch)
            deck.MouseScratchDown(300);
        const double factor = RealTimeFactor(deck, 60, c.scratch);
        std::printf("render, %-22s %8.0fx real time\n", c.name, factor);
    }
}

double BareDecode(const std::string& path)
{
    const auto start = Clock::now();
    CAudioFileReader reader;
    SoundFormat format{44100, 2, 32, 32, 0, 0};
    if (!reader.Open(path, format, 0, 88200))
        return -1;
    std::vector<int16_t> block(2 * 44100);
    for (int at = 0; at < format.length; at += 44100)
        reader.ReadPcm16(block.data(), 44100, at);
    return Since(start);
}

double LoadToReady(const std::string& path)
{
    CSoundSource deck(0, Environment(true));
    const auto start = Clock::now();
    deck.RequestLoad(path, false);
    while (deck.LoadState() != CSoundSource::kReady || !deck.TempoKnown()) {
        if (deck.LoadState() == CSoundSource::kFileNotLoaded)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a busier poll would preempt the idle-priority threads it measures
    }
    return Since(start);
}

}  // namespace

int main()
{
    const auto folder = std::filesystem::temp_directory_path() / ("mixora-deck-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string wav = (folder / "track.wav").string();
    const std::string mp3 = (folder / "track.mp3").string();
    const std::string make = "ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.5*sin(2*PI*55*t)*exp(-mod(t\\,0.469)*8)+"
                             "0.2*sin(2*PI*440*t)|0.4*sin(2*PI*110*t)*exp(-mod(t\\,0.469)*6)+0.05*random(0):s=44100:d=300\" '" +
                             wav + "' && lame --quiet -b 192 '" + wav + "' '" + mp3 + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "deck_bench: ffmpeg or lame could not make the test track\n");
        return 1;
    }
    RenderCosts(wav);
    const double decode = BareDecode(mp3);
    const double ready = LoadToReady(mp3);
    std::printf("5-minute MP3: decode alone %.3f s, load request to known tempo %.3f s (%.2fx)\n", decode, ready,
                decode > 0 ? ready / decode : 0.0);
    std::filesystem::remove_all(folder);
    return 0;
}
