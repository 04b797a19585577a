// mixora-probe: decodes a sound file with the multimedia-framework codecs, in a process of its
// own. The reader runs it before it trusts those codecs with a file in the program: a library
// that crashes on a hostile file then takes only this process down.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "codecs/CAudioFileReader.h"

namespace {

constexpr int kProgressSeconds = 5; // of audio between two progress lines
constexpr size_t kBlockBytes = 4u << 20; // one read's buffer
constexpr int kSpotFrames = 4096; // positioned reads after the whole decode

void Usage(std::FILE* to)
{
    std::fprintf(to,
        "usage: mixora-probe [--] FILE\n"
        "Offers FILE to the codecs that hand files to a multimedia framework, in the order the reader\n"
        "offers them, decodes all of it with the first that opens it, then reads a few frames at\n"
        "other places, and reports on standard output, one line at a time:\n"
        "  progress FRAMES         while decoding, every %d seconds of audio\n"
        "  decoded CODEC FRAMES    the codec's class name and the frames it delivered\n"
        "  not-decodable           no such codec opens FILE\n"
        "Exit status 0 after either verdict, 64 on a usage error. A library that crashes on FILE ends\n"
        "this program by a signal: the reader then refuses the file.\n",
        kProgressSeconds);
}

// The standard output as the program found it, for the reports alone, kept from any program
// this one starts; from here on the standard output goes to the standard error, where the
// codecs' and libraries' own messages belong. Null when the descriptors cannot be arranged.
std::FILE* TakeStandardOutput()
{
    std::fflush(stdout);
    const int reports = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (reports < 0)
        return nullptr;
    std::FILE* out = ::fdopen(reports, "w");
    if (!out || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        if (out)
            std::fclose(out);
        else
            ::close(reports);
        return nullptr;
    }
    return out;
}

void Report(std::FILE* out, const std::string& line)
{
    std::fputs((line + "\n").c_str(), out);
    std::fflush(out);
}

// Reads the whole stream in order, as a deck does (each read names its start), then a few
// frames at a third and two thirds of it, which makes the codec reposition. Returns the frames
// the in-order reads delivered.
int64_t DecodeAll(CBaseCodec& codec, const SoundFormat& format, std::FILE* out)
{
    const auto frameBytes = static_cast<size_t>(format.channels) * static_cast<size_t>(std::max(format.containerBits / 8, 1));
    const auto block = static_cast<int>(std::max<size_t>(kSpotFrames, kBlockBytes / frameBytes));
    std::vector<unsigned char> buffer(static_cast<size_t>(block) * frameBytes);
    const int64_t progressFrames = int64_t{std::max(format.rate, 1)} * kProgressSeconds;
    int64_t frames = 0;
    int64_t nextProgress = progressFrames;
    for (;;) {
        const int want = static_cast<int>(std::min<int64_t>(block, INT_MAX - frames));
        const int read = want > 0 ? codec.Read(buffer.data(), want, static_cast<int>(frames)) : 0;
        frames += std::clamp(read, 0, want);
        if (frames >= nextProgress) {
            Report(out, "progress " + std::to_string(frames));
            nextProgress = frames + progressFrames;
        }
        if (read < want || want < block)
            break;
    }
    for (const int64_t spot : {frames / 3, 2 * frames / 3})
        (void)codec.Read(buffer.data(), kSpotFrames, static_cast<int>(spot));
    return frames;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        Usage(stdout);
        return 0;
    }
    const bool separated = args.size() == 2 && args[0] == "--";
    if (!(separated || (args.size() == 1 && !args[0].empty() && args[0][0] != '-'))) {
        Usage(stderr);
        return 64;
    }
    const std::string& path = args.back();
    std::FILE* out = TakeStandardOutput();
    if (!out) {
        std::fprintf(stderr, "mixora-probe: cannot set up the standard output\n");
        return 1;
    }
    std::string verdict = "not-decodable";
    for (const std::unique_ptr<CBaseCodec>& codec : CAudioFileReader::StandardCodecs()) {
        SoundFormat format{};
        if (!codec->NeedsIsolation() || !codec->Open(path, format, 0))
            continue;
        verdict = "decoded " + std::string(codec->Name()) + " " + std::to_string(DecodeAll(*codec, format, out));
        break;
    }
    Report(out, verdict);
    // The verdict is out: ending here, without tearing the libraries down, is all that is left.
    std::_Exit(0);
}
