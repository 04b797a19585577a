// Decode benchmark: reads a few minutes of WAV, MP3, Ogg Vorbis and AAC through the reader as
// a deck does (88200-frame positioned reads through ReadPcm16) and compares the time with a
// reference command decoding the same file to raw PCM in the same run. A 48 kHz MP3 is also
// read at its own rate, so that the cost of converting it to the deck's rate shows.
//
//   decode_bench [SECONDS]     (default 180 seconds of audio per file)
//
// Needs ffmpeg, lame, oggenc, oggdec and mpg123 on the PATH (scripts/install-deps installs them).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/CAudioFileReader.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBlockFrames = 88200;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

bool Run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// Best of three runs, to keep a busy machine from deciding the figure.
template <class F>
double BestOf3(F&& work)
{
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        if (!work())
            return -1;
        best = std::min(best, Seconds(Clock::now() - start));
    }
    return best;
}

// The best of three runs in this process's processor time, which other programs on a busy
// machine do not inflate.
template <class F> double BestOf3Processor(F&& work)
{
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const std::clock_t start = std::clock();
        if (!work())
            return -1;
        best = std::min(best, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
    }
    return best;
}

bool DecodeAsADeck(const std::string& path, std::string& codec, int rate = 44100)
{
    CAudioFileReader reader;
    SoundFormat format{rate, 2, 16, 32, 0, 0};
    if (!reader.Open(path, format, 0, kBlockFrames))
        return false;
    codec = reader.CodecName();
    std::vector<int16_t> block(2 * kBlockFrames);
    for (int start = 0; start < format.length; start += kBlockFrames)
        reader.ReadPcm16(block.data(), kBlockFrames, start);
    return true;
}

// Makes the test signal at `rate`, `seconds` long, as signal<rate>.wav in `dir`.
bool MakeSignal(const std::string& dir, int rate, int seconds)
{
    return Run("ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.4*sin(2*PI*(110+50*t)*t)+0.2*sin(2*PI*1760*t)|"
               "0.3*sin(2*PI*220*t)+0.1*random(0):s="
        + std::to_string(rate) + ":d=" + std::to_string(seconds) + "\" -ac 2 '" + dir + "/signal"
        + std::to_string(rate) + ".wav'");
}

// The 48 kHz MP3 read at the deck's rate against the same file read at its own rate, in
// processor time.
void PrintConversionCost(const std::string& path)
{
    std::string codec;
    const double converted = BestOf3Processor([&] { return DecodeAsADeck(path, codec, 44100); });
    const double native = BestOf3Processor([&] { return DecodeAsADeck(path, codec, 48000); });
    if (converted < 0 || native < 0) {
        std::printf("48 kHz MP3: could not be read\n");
        return;
    }
    std::printf("48 kHz MP3 to 44.1 kHz: %.3f s CPU; at 48 kHz without conversion: %.3f s CPU; ratio %.2f\n",
        converted, native, native > 0 ? converted / native : 0.0);
}

struct Case {
    const char* format;
    const char* file;
    const char* make;       // turns signal.wav into the file (run in the work folder)
    const char* reference;  // decodes FILE to raw PCM, output thrown away
};

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 180;
    const auto folder = std::filesystem::temp_directory_path() / ("mixora-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string dir = folder.string();
    if (!MakeSignal(dir, 44100, seconds) || !MakeSignal(dir, 48000, seconds)) {
        std::fprintf(stderr, "decode_bench: ffmpeg could not make the test signal\n");
        return 1;
    }
    const Case cases[] = {
        {"WAV", "signal44100.wav", "true", "ffmpeg -v error -i FILE -f s16le -y /dev/null"},
        {"MP3", "signal.mp3", "lame --quiet -b 192 signal44100.wav signal.mp3",
            "mpg123 -q -s FILE > /dev/null"},
        {"MP3-48", "signal48.mp3", "lame --quiet -b 192 signal48000.wav signal48.mp3",
            "mpg123 -q -s FILE > /dev/null"},
        {"Ogg", "signal.ogg", "oggenc -Q -q 5 -o signal.ogg signal44100.wav",
            "oggdec -Q -R -o /dev/null FILE"},
        {"AAC", "signal.m4a", "ffmpeg -v error -y -i signal44100.wav -c:a aac -b:a 192k signal.m4a",
            "ffmpeg -v error -i FILE -f s16le -y /dev/null"},
    };
    std::printf("%d s of stereo audio per file; best of three runs\n", seconds);
    std::printf("%-6s %-24s %10s %14s %8s\n", "kind", "codec", "ours (s)", "reference (s)", "ratio");
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.file;
        if (!Run("cd '" + dir + "' && " + c.make)) {
            std::printf("%-6s could not be made\n", c.format);
            continue;
        }
        std::string codec;
        const double ours = BestOf3([&] { return DecodeAsADeck(path, codec); });
        std::string reference = c.reference;
        reference.replace(reference.find("FILE"), 4, "'" + path + "'");
        const double theirs = BestOf3([&] { return Run(reference); });
        std::printf("%-6s %-24s %10.3f %14.3f %8.2f\n", c.format, codec.c_str(), ours, theirs,
            theirs > 0 ? ours / theirs : 0.0);
    }
    PrintConversionCost(dir + "/signal48.mp3");
    std::filesystem::remove_all(folder);
    return 0;
}
