// Probe benchmark: what decoding a file first in the helper process (mixora-probe) adds to a
// load, for files that reach the framework codecs. Each file is opened, and loaded whole as a
// deck holding its track does (88200-frame positioned reads through ReadPcm16), by a reader
// that trusts the framework codecs in this process and by one that probes first with a probe
// that remembers nothing (a file's first load); a second load of a probed file costs what the
// first column does. Wall-clock seconds, best of three: the helper's work is in another process.
//
//   probe_bench [SECONDS]     (default 240 seconds of audio per file)
//
// Needs ffmpeg on the PATH, and mixora-probe built (found as the reader finds it).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "codecs/CAudioFileReader.h"
#include "codecs/HelperProcessProbe.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBlockFrames = 88200;

bool Run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

template <class F> double BestOf3(F&& work)
{
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        if (!work())
            return -1;
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Opens `path` as a deck does, and with `whole` decodes all of it; `codec` gets the chosen codec.
bool Load(const std::string& path, DecoderProbe* probe, bool whole, std::string& codec)
{
    CAudioFileReader reader(CAudioFileReader::StandardCodecs(), probe);
    SoundFormat format{44100, 2, 16, 32, 0, 0};
    if (!reader.Open(path, format, 0, kBlockFrames)) {
        std::fprintf(stderr, "probe_bench: %s: %s\n", path.c_str(), reader.Refusal().c_str());
        return false;
    }
    codec = reader.CodecName();
    std::vector<int16_t> block(2 * kBlockFrames);
    for (int start = 0; whole && start < format.length; start += kBlockFrames)
        reader.ReadPcm16(block.data(), kBlockFrames, start);
    return true;
}

// A load through a probe that has never seen the file.
bool FirstProbedLoad(const std::string& helper, const std::string& path, bool whole, std::string& codec)
{
    HelperProcessProbe probe(helper, {});
    return Load(path, &probe, whole, codec);
}

struct Case {
    const char* format;
    const char* file;
    const char* make; // turns signal.wav into the file (run in the work folder)
};

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 240;
    const std::string helper = HelperProcessProbe::FindHelper();
    if (helper.empty()) {
        std::fprintf(stderr, "probe_bench: mixora-probe is not built\n");
        return 1;
    }
    const auto folder = std::filesystem::temp_directory_path() / ("mixora-probe-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string dir = folder.string();
    if (!Run("ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.4*sin(2*PI*(110+50*t)*t)+0.2*sin(2*PI*1760*t)|"
             "0.3*sin(2*PI*220*t)+0.1*random(0):s=44100:d="
            + std::to_string(seconds) + "\" -ac 2 -c:a pcm_s16le '" + dir + "/signal.wav'")) {
        std::fprintf(stderr, "probe_bench: ffmpeg could not make the test signal\n");
        return 1;
    }
    const Case cases[] = {
        {"FLAC", "signal.flac", "ffmpeg -v error -y -i signal.wav signal.flac"},
        {"AAC", "signal.m4a", "ffmpeg -v error -y -i signal.wav -c:a aac -b:a 192k signal.m4a"},
        {"WAV", "signal.wav", "true"},
    };
    std::printf("%d s of stereo 44.1 kHz audio per file; wall-clock seconds per load, best of three\n", seconds);
    std::printf("%-5s %-22s %9s %9s %9s %10s %10s %9s\n", "kind", "codec", "open", "open+pr", "probe", "load",
        "load+pr", "added");
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.file;
        if (!Run("cd '" + dir + "' && " + c.make)) {
            std::printf("%-5s could not be made\n", c.format);
            continue;
        }
        std::string codec;
        const double open = BestOf3([&] { return Load(path, nullptr, false, codec); });
        const double openProbed = BestOf3([&] { return FirstProbedLoad(helper, path, false, codec); });
        const double probe = BestOf3([&] {
            HelperProcessProbe fresh(helper, {});
            struct stat info { };
            ::stat(path.c_str(), &info);
            return fresh.Check(path, {info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec}).kind
                == ProbeVerdict::Kind::kDecoded;
        });
        const double load = BestOf3([&] { return Load(path, nullptr, true, codec); });
        const double loadProbed = BestOf3([&] { return FirstProbedLoad(helper, path, true, codec); });
        std::printf("%-5s %-22s %9.3f %9.3f %9.3f %10.3f %10.3f %9.3f\n", c.format, codec.c_str(), open, openProbed,
            probe, load, loadProbed, loadProbed - load);
    }
    std::printf("open: reader Open only; probe: the helper alone; load: Open and every block decoded;\n"
                "+pr: the file's first load through the helper; added: what the helper adds to a first load\n");
    std::filesystem::remove_all(folder);
    return 0;
}
