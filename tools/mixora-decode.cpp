// mixora-decode: decodes a sound file through the same reader the decks use and writes raw
// interleaved little-endian samples to standard output.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "codecs/CAudioFileReader.h"

namespace {

constexpr int kBlockFrames = 88200; // what a deck reads at once

struct Options {
    std::string path;
    long long start = 0;
    long long frames = -1; // to the end
    int rate = 44100;
    int channels = 2;
    bool pcm16 = false;
};

void Usage(std::FILE* to)
{
    std::fprintf(to,
        "usage: mixora-decode FILE [--start FRAME] [--frames N] [--rate HZ] [--channels N] "
        "[--pcm16|--float]\n"
        "Decodes FILE as a deck reads it (blocks of %d frames at explicit starts) and writes raw\n"
        "interleaved little-endian samples to standard output: 32-bit floats (default) or 16-bit\n"
        "integers (--pcm16, stereo only). Defaults: 44100 Hz, 2 channels, from frame 0 to the end.\n"
        "A start or a number of frames beyond the end of the file stops at the end.\n"
        "Prints the codec and the file's format on standard error. Exit status 2: FILE is refused (no\n"
        "codec accepts it, or it is no regular file or a hostile one), with the reason on standard error.\n",
        kBlockFrames);
}

// A whole number of at least minimum; one too large for a long long is taken as the largest.
bool ParseNumber(const char* text, long long minimum, long long& value)
{
    char* end = nullptr;
    value = std::strtoll(text, &end, 10);
    return end != text && *end == '\0' && value >= minimum;
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        long long value = 0;
        const bool hasValue = i + 1 < argc;
        if (arg == "--pcm16") {
            options.pcm16 = true;
        } else if (arg == "--float") {
            options.pcm16 = false;
        } else if (arg == "--start" && hasValue && ParseNumber(argv[++i], 0, value)) {
            options.start = value;
        } else if (arg == "--frames" && hasValue && ParseNumber(argv[++i], 0, value)) {
            options.frames = value;
        } else if (arg == "--rate" && hasValue && ParseNumber(argv[++i], 1, value) && value <= 1536000) {
            options.rate = static_cast<int>(value);
        } else if (arg == "--channels" && hasValue && ParseNumber(argv[++i], 1, value) && value <= 64) {
            options.channels = static_cast<int>(value);
        } else if (options.path.empty() && !arg.empty() && arg[0] != '-') {
            options.path = arg;
        } else {
            return false;
        }
    }
    return !options.path.empty() && !(options.pcm16 && options.channels != 2);
}

// The standard output as the program found it, for the samples alone; from here on the standard
// output goes to the standard error. Codecs and the libraries under them write diagnostics to
// the standard output (the FFmpeg codec says when a file cannot seek), and a line among the
// samples would shift every sample after it, a partial frame swapping left and right. Null when
// the descriptors cannot be arranged.
std::FILE* TakeStandardOutput()
{
    std::fflush(stdout);
    const int samples = ::dup(STDOUT_FILENO);
    if (samples < 0)
        return nullptr;
    std::FILE* out = ::fdopen(samples, "wb");
    if (!out || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        if (out)
            std::fclose(out);
        else
            ::close(samples);
        return nullptr;
    }
    return out;
}

// Reads whole blocks (the reader refuses reads shorter than its minimum) and writes the part
// asked for, in whole frames.
int Decode(CAudioFileReader& reader, const Options& o, long long end, std::FILE* out)
{
    std::vector<float> floats(static_cast<size_t>(kBlockFrames) * static_cast<size_t>(o.channels));
    std::vector<int16_t> shorts(static_cast<size_t>(kBlockFrames) * 2);
    for (long long at = o.start; at < end; at += kBlockFrames) {
        const long long wanted = std::min<long long>(kBlockFrames, end - at);
        const int got = o.pcm16 ? reader.ReadPcm16(shorts.data(), kBlockFrames, static_cast<int>(at))
                                : reader.Read(floats.data(), kBlockFrames, static_cast<int>(at));
        const long long keep = std::min<long long>(wanted, got);
        if (keep <= 0)
            break;
        const size_t samples = static_cast<size_t>(keep) * static_cast<size_t>(o.channels);
        const size_t written = o.pcm16 ? std::fwrite(shorts.data(), 2, samples, out)
                                       : std::fwrite(floats.data(), 4, samples, out);
        if (written != samples)
            return 1;
        if (got < kBlockFrames)
            break;
    }
    return std::fflush(out) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        Usage(stdout);
        return 0;
    }
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        Usage(stderr);
        return 64;
    }
    std::FILE* out = TakeStandardOutput();
    if (!out) {
        std::fprintf(stderr, "mixora-decode: cannot set up the standard output\n");
        return 1;
    }
    CAudioFileReader reader;
    SoundFormat format{options.rate, options.channels, options.pcm16 ? 16 : 32, 32, 0, 0};
    if (!reader.Open(options.path, format, 0, kBlockFrames)) {
        std::fprintf(stderr, "mixora-decode: cannot read '%s': %s\n", options.path.c_str(), reader.Refusal().c_str());
        return 2;
    }
    const SoundFormat& file = reader.FileFormat();
    std::fprintf(stderr,
        "codec %s; file: rate %d, channels %d, bits %d, container bits %d, length %d frames\n",
        reader.CodecName(), file.rate, file.channels, file.bits, file.containerBits, file.length);
    // Both may be as large as a long long holds: compared with what is left, never added.
    const long long length = std::max<long long>(format.length, 0);
    const long long start = std::min(options.start, length);
    const long long end
        = options.frames < 0 || options.frames >= length - start ? length : start + options.frames;
    options.start = start;
    const int status = Decode(reader, options, end, out);
    return std::fclose(out) == 0 ? status : 1;
}
