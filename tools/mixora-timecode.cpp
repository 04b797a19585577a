// mixora-timecode: generates the timecode signal that drives a deck through a live input, at a
// chosen speed and start position, into a WAV file (for a CD or a test) or into JACK (to play it
// into a sound card's input, or into Mixora's inputs directly).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <jack/jack.h>

#include "engine/CTimecodeDecoder.h"
#include "platform/base/AtomicFile.h"

namespace {

// Bounds --speed in both directions: ParseNumber accepts -10..10, and a negative speed plays the
// record backwards.
constexpr double kMaxSpeed = 10.0;
constexpr double kMaxWavSeconds = 1800.0; // keeps the file below the format's 4 GB limit
// This is the longest --duration accepted at all. JACK playback is held to it, while ParseOptions
// holds a WAV to the tighter kMaxWavSeconds.
constexpr double kMaxJackSeconds = 86400.0;
// Frames generated per TimecodeSignal::Generate call. The chunk buffers hold twice this many
// floats because frames are interleaved left and right; 4410 frames is a tenth of a second at
// 44100 Hz.
constexpr int kChunkFrames = 4410;

void Usage(std::FILE* to)
{
    // The side length printed for --start-seconds is kSideSamples divided by kSampleRate, the same
    // bound that ParseOptions enforces.
    std::fprintf(to,
        "usage: mixora-timecode [OPTIONS] --out FILE.wav\n"
        "       mixora-timecode [OPTIONS] --jack [SERVER]\n"
        "Generates Mixora timecode: 44100 Hz 16-bit stereo into a WAV file, or played into\n"
        "JACK through two output ports connected to the system's playback ports.\n"
        "  --speed S          record speed, e.g. 1.0, -0.8 (backwards); default 1.0\n"
        "  --start WORD       start at position word 0..8191 (default 0)\n"
        "  --start-seconds T  start T seconds into the side (0..%.2f)\n"
        "  --duration T       seconds of signal (default 10; at most %.0f for a WAV)\n"
        "  --level DB         peak level, -60..0 dBFS (default -6)\n",
        static_cast<double>(TimecodeSignal::kSideSamples) / TimecodeSignal::kSampleRate, kMaxWavSeconds);
}

// Filled by ParseOptions, and each field keeps its default when its option is absent. Exactly one
// of out and jack must end up set.
struct Options {
    double speed = 1.0;
    double start = 0.0; // record position in samples
    double seconds = 10.0;
    double levelDb = -6.0;
    std::string out;
    bool jack = false;
    // Empty means the default JACK server; PlayJack passes JackServerName only when this is not
    // empty.
    std::string server;
};

// A number that fills the whole argument and lies within [low, high].
bool ParseNumber(const char* text, double low, double high, double& value)
{
    // strtod leaves end at text when no number was read, and *end must be the terminator, so
    // trailing text such as "1.5x" is rejected; NaN and infinity fail isfinite.
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(value) && value >= low && value <= high;
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    const double sideSeconds
        = static_cast<double>(TimecodeSignal::kSideSamples) / TimecodeSignal::kSampleRate;
    // Each option consumes its value word by advancing i, so options can come in any order and a
    // repeated option overwrites the earlier one.
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        const bool hasValue = i + 1 < argc;
        double value = 0;
        if (name == "--jack") {
            options.jack = true;
            // The server name is optional: the next word is taken as the name only when it does
            // not start with '-', so "--jack --speed 2" leaves server empty.
            if (hasValue && argv[i + 1][0] != '-')
                options.server = argv[++i];
            continue;
        }
        // Every other option needs a following word, and this check fails at the last argument
        // before argv[i + 1] would be read.
        if (!hasValue) {
            std::fprintf(stderr, "mixora-timecode: %s needs a value\n", name.c_str());
            return false;
        }
        const char* text = argv[++i];
        bool ok = true;
        if (name == "--out") {
            options.out = text;
        } else if (name == "--speed") {
            ok = ParseNumber(text, -kMaxSpeed, kMaxSpeed, options.speed);
        } else if (name == "--start") {
            // --start must be a whole word index from 0 to kWords-1; "12.5" passes the range check
            // but fails the floor comparison. PositionOfWord turns the index into a record
            // position.
            ok = ParseNumber(text, 0, TimecodeSignal::kWords - 1, value) && value == std::floor(value);
            options.start = TimecodeSignal::PositionOfWord(static_cast<int>(value));
        } else if (name == "--start-seconds") {
            ok = ParseNumber(text, 0, sideSeconds, value);
            // Seconds become a sample position at the signal's own rate, kSampleRate, whatever
            // rate JACK later runs at.
            options.start = value * TimecodeSignal::kSampleRate;
        } else if (name == "--duration") {
            ok = ParseNumber(text, 0.001, kMaxJackSeconds, options.seconds);
        } else if (name == "--level") {
            ok = ParseNumber(text, -60, 0, options.levelDb);
        } else {
            std::fprintf(stderr, "mixora-timecode: unknown option %s\n", name.c_str());
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "mixora-timecode: %s: '%s' is not a valid value\n", name.c_str(), text);
            return false;
        }
    }
    // This is true when both or neither were given, with --jack together with a file or with no
    // output at all; both cases are refused.
    if (options.jack == !options.out.empty()) {
        std::fprintf(stderr, "mixora-timecode: give either --out FILE.wav or --jack\n");
        return false;
    }
    // kMaxJackSeconds already bounds every duration; a WAV is further held to kMaxWavSeconds.
    if (!options.jack && options.seconds > kMaxWavSeconds) {
        std::fprintf(stderr, "mixora-timecode: a WAV holds at most %.0f seconds\n", kMaxWavSeconds);
        return false;
    }
    return true;
}

float Level(const Options& options)
{
    // Converts dBFS to a linear amplitude as 10^(dB/20), so the default -6 gives about 0.501 and 0
    // gives 1.0.
    return static_cast<float>(std::pow(10.0, options.levelDb / 20.0));
}

// Appends the low size bytes of value, least significant first, since RIFF fields are
// little-endian.
void Append(std::string& bytes, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A canonical 44-byte header for 16-bit stereo PCM at 44100 Hz.
std::string WavHeader(uint32_t frames)
{
    // Each frame takes four bytes, two channels of 16 bits. The RIFF size is 36 plus the data
    // because it counts everything after the "RIFF" tag and the size field itself.
    const uint32_t dataBytes = frames * 4;
    std::string header = "RIFF";
    Append(header, 36 + dataBytes, 4);
    header += "WAVEfmt ";
    Append(header, 16, 4);
    Append(header, 1, 2); // PCM
    // Two channels; the byte rate is the sample rate times 4 and the block align is 4 for stereo
    // 16-bit.
    Append(header, 2, 2);
    Append(header, TimecodeSignal::kSampleRate, 4);
    Append(header, TimecodeSignal::kSampleRate * 4, 4);
    Append(header, 4, 2);
    Append(header, 16, 2);
    header += "data";
    Append(header, dataBytes, 4);
    return header;
}

int WriteWav(const Options& options)
{
    // Rounded to whole frames; this count sizes the header and bounds the loop below, so the two
    // agree.
    const auto frames = static_cast<uint32_t>(std::lround(options.seconds * TimecodeSignal::kSampleRate));
    std::string bytes = WavHeader(frames);
    bytes.reserve(bytes.size() + static_cast<size_t>(frames) * 4);
    TimecodeSignal signal(options.start, options.speed, Level(options));
    std::vector<float> chunk(2 * kChunkFrames);
    // The last chunk may be short: n is the number of frames still owed, so exactly frames frames
    // are appended.
    for (uint32_t done = 0; done < frames; done += kChunkFrames) {
        const int n = static_cast<int>(std::min<uint32_t>(kChunkFrames, frames - done));
        signal.Generate(chunk.data(), n);
        for (int i = 0; i < 2 * n; ++i) {
            // Samples are clamped to [-1, 1] before scaling, so 1.0 maps to 32767 and -1.0 to
            // -32767, and nothing wraps in the int16_t cast.
            const long sample
                = std::lround(std::clamp(chunk[static_cast<size_t>(i)], -1.0f, 1.0f) * 32767.0f);
            // The int16_t is widened through uint32_t and masked to its two's-complement 16 bits,
            // so -1 is written as FF FF.
            Append(bytes, static_cast<uint32_t>(static_cast<int16_t>(sample)) & 0xFFFF, 2);
        }
    }
    // The file is written in one call only after all samples are generated.
    const std::string error = platform::WriteFileAtomically(options.out, bytes);
    if (!error.empty()) {
        std::fprintf(stderr, "mixora-timecode: cannot write '%s': %s\n", options.out.c_str(), error.c_str());
        return 1;
    }
    return 0;
}

// The JACK client's state; the process callback only touches preallocated memory and atomics.
struct JackPlayer {
    jack_client_t* client = nullptr;
    jack_port_t* ports[2] = {nullptr, nullptr};
    // PlayJack replaces this once the server rate is known; the initial value only lets the struct
    // be constructed.
    TimecodeSignal signal{0.0, 1.0};
    std::vector<float> chunk = std::vector<float>(2 * kChunkFrames);
    // Frames still to play, counted at the server's rate. PlayJack sets it before activation, and
    // only Process changes it after that.
    int64_t framesLeft = 0;
    // Set by Process when framesLeft runs out or by Shutdown, and polled by the main thread. The
    // release/acquire pair orders the callback's work before the main thread tears the client
    // down.
    std::atomic<bool> done{false};
};

// Fills each port buffer in passes of at most kChunkFrames, because a JACK period may be longer
// than the preallocated chunk. Once framesLeft is used up, the rest of the period is silence.
int Process(jack_nframes_t frames, void* arg)
{
    auto& player = *static_cast<JackPlayer*>(arg);
    float* out[2];
    for (int c = 0; c < 2; ++c)
        out[c] = static_cast<float*>(jack_port_get_buffer(player.ports[c], frames));
    for (jack_nframes_t done = 0; done < frames;) {
        const auto n = static_cast<int>(std::min<jack_nframes_t>(kChunkFrames, frames - done));
        // playing is how many of these n frames still carry signal, framesLeft clamped to [0, n];
        // with 100 frames left in a 256-frame pass, 100 frames are signal and 156 are zeros.
        const auto playing = static_cast<int>(std::clamp<int64_t>(player.framesLeft, 0, n));
        player.signal.Generate(player.chunk.data(), playing);
        for (int i = 0; i < n; ++i) {
            // chunk is interleaved left and right, so frame i of channel c is at 2*i + c, while
            // each JACK port has its own mono buffer.
            for (int c = 0; c < 2; ++c)
                out[c][done + static_cast<jack_nframes_t>(i)]
                    = i < playing ? player.chunk[2 * static_cast<size_t>(i) + c] : 0.0f;
        }
        player.framesLeft -= playing;
        done += static_cast<jack_nframes_t>(n);
    }
    // done is raised only after the last signal frames have been written into this period's
    // buffers.
    if (player.framesLeft <= 0)
        player.done.store(true, std::memory_order_release);
    return 0;
}

// The server went away: nothing more will be played.
void Shutdown(void* arg)
{
    static_cast<JackPlayer*>(arg)->done.store(true, std::memory_order_release);
}

// Connects our two ports to the first two physical playback ports, when there are any.
void ConnectToPlayback(JackPlayer& player)
{
    // jack_get_ports returns a null-terminated array, or null when nothing matches, and the array
    // is released with jack_free.
    const char** physical = jack_get_ports(
        player.client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    if (!physical) {
        std::fprintf(stderr, "mixora-timecode: no playback ports to connect to\n");
        return;
    }
    // At most two connections are made; with one physical port, only the left channel is
    // connected.
    for (int c = 0; c < 2 && physical[c]; ++c) {
        if (jack_connect(player.client, jack_port_name(player.ports[c]), physical[c]) != 0)
            std::fprintf(stderr, "mixora-timecode: cannot connect to %s\n", physical[c]);
    }
    jack_free(physical);
}

int PlayJack(const Options& options)
{
    JackPlayer player;
    jack_status_t status{};
    // JackNoStartServer makes the open fail instead of launching a server, and a server name is
    // passed only when one was given.
    const auto flags
        = static_cast<jack_options_t>(JackNoStartServer | (options.server.empty() ? 0 : JackServerName));
    player.client = jack_client_open("mixora-timecode", flags, &status, options.server.c_str());
    if (!player.client) {
        std::fprintf(stderr, "mixora-timecode: cannot reach the JACK server%s%s (status 0x%x)\n",
            options.server.empty() ? "" : " ", options.server.c_str(), static_cast<unsigned>(status));
        return 1;
    }
    const jack_nframes_t rate = jack_get_sample_rate(player.client);
    player.signal = TimecodeSignal(options.start, options.speed, Level(options));
    player.signal.SetSpeed(options.speed, static_cast<int>(rate)); // the record's speed at any server rate
    // The duration is counted in server frames, so 10 s on a 48000 Hz server is 480000 frames.
    player.framesLeft = std::llround(options.seconds * rate);
    const char* names[2] = {"left", "right"};
    for (int c = 0; c < 2; ++c)
        player.ports[c]
            = jack_port_register(player.client, names[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    // Registered before activation, so a server shutdown at any later point also ends the wait
    // loop.
    jack_on_shutdown(player.client, Shutdown, &player);
    int result = 0;
    // The || chain runs these steps in order and stops at the first failure, so a failed step
    // prevents activation.
    if (!player.ports[0] || !player.ports[1]
        || jack_set_process_callback(player.client, Process, &player) != 0
        || jack_activate(player.client) != 0) {
        std::fprintf(stderr, "mixora-timecode: cannot set up the JACK client\n");
        result = 1;
    } else {
        ConnectToPlayback(player);
        // The callback runs on JACK's thread, so this thread only waits, checking done every 20
        // ms.
        while (!player.done.load(std::memory_order_acquire))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Deactivating first stops the callbacks that use player, which lives in this stack frame,
        // before the client is closed.
        jack_deactivate(player.client);
    }
    // Closed on both paths, since the client was opened successfully above.
    jack_client_close(player.client);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    // --help is looked for before any parsing, so it wins even next to options that would fail to
    // parse.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            Usage(stdout);
            return 0;
        }
    }
    Options options;
    // With no arguments usage is printed; status 2 marks a usage error, while 1 from WriteWav or
    // PlayJack marks a failure to write or play.
    if (argc < 2 || !ParseOptions(argc, argv, options)) {
        Usage(stderr);
        return 2;
    }
    return options.jack ? PlayJack(options) : WriteWav(options);
}
