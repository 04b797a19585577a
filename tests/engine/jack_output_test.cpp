// The JACK back-end against real servers: each test starts a dummy-driver server of its own.
// The dummy driver runs a little slower than its nominal rate and reports small xruns of its
// own, so the tests count frames, never time, and print the xrun counters rather than assert them.
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "JackServerFixture.h"
#include "TempFolder.h"
#include "codecs/PcmFixtures.h"
#include "engine/CAudioRender.h"
#include "engine/CJackHost.h"
#include "engine/CMixer.h"
#include "engine/CSoundSource.h"
#include "engine/CVIMMixerChannel.h"
#include "engine/OutputReopen.h"
#include "platform/media/JackServers.h"

namespace {

// At 441 Hz one period of the tone is exactly 100 frames at 44100 Hz and about 108.84 frames at
// 48000 Hz, so every crossing-based measurement below has many periods to work with.
constexpr double kTone = 441.0;
// A sine of amplitude 0.5 has an RMS of 0.5 / √2 ≈ 0.354, the level ExpectTone checks; in
// WriteToneTrack it scales to about 16384, well inside the 16-bit range.
constexpr float kAmplitude = 0.5f;
// Counted in frames, not time: at 44100 Hz these 8192 frames are about 0.19 s that neither
// InputCapture nor ProbeClient records.
constexpr long kDiscardFrames = 8192; // start-up: connections, the converter's delay
// ProbeClient's port and buffer arrays and the stereo checks all assume exactly two channels.
constexpr int kChannels = 2;

// The tone's frequency from the median distance between rising zero crossings (found to a
// fraction of a frame), which a rare glitch does not move.
double Frequency(const std::vector<float>& x, double rate)
{
    // Each entry is the distance in frames between two consecutive rising crossings.
    std::vector<double> periods;
    // -1 means no crossing yet; real crossing positions are never negative, so the check below
    // separates the first crossing from later ones.
    double previous = -1;
    for (size_t i = 1; i < x.size(); ++i) {
        // A rising crossing: the previous sample is negative and this one is zero or above.
        if (x[i - 1] < 0 && x[i] >= 0) {
            // Linear interpolation between the two samples: with x[i-1] = -0.1 and x[i] = 0.3 the
            // crossing lies 0.1 / 0.4 = 0.25 frames past i-1. The denominator is always positive
            // because x[i] >= 0 > x[i-1].
            const double position = static_cast<double>(i - 1) + -x[i - 1] / (x[i] - x[i - 1]);
            if (previous >= 0)
                periods.push_back(position - previous);
            previous = position;
        }
    }
    // With fewer than two crossings (silence, a tiny buffer) the result is 0 Hz, which fails the
    // 0.2 Hz tolerance in ExpectTone.
    if (periods.empty())
        return 0.0;
    // nth_element puts the median (the upper one for an even count) in the middle in linear time;
    // a dropped or doubled stretch changes only a few periods and leaves the median where it was.
    std::nth_element(
        periods.begin(), periods.begin() + static_cast<ptrdiff_t>(periods.size() / 2), periods.end());
    // For example, at 48000 Hz a median period of 108.84 frames gives 48000 / 108.84 ≈ 441.0 Hz.
    return rate / periods[periods.size() / 2];
}

// Root mean square over every sample; an empty vector gives 0 rather than dividing by zero.
double Rms(const std::vector<float>& x)
{
    double sum = 0;
    for (const float v : x)
        sum += static_cast<double>(v) * v;
    return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

// Places where the signal leaves the sine recurrence x[n+1] = 2cos(w)x[n] − x[n−1] (dropped,
// doubled or zeroed stretches); deviations within a few frames of each other count once.
int Glitches(const std::vector<float>& x, double rate)
{
    // For any sine at this frequency, whatever its phase or amplitude, x[n+1] - c·x[n] + x[n-1] is
    // zero, so a nonzero residual marks a break in the waveform.
    const double c = 2 * std::cos(2 * std::numbers::pi * kTone / rate);
    int glitches = 0;
    size_t last = 0;
    for (size_t i = 1; i + 1 < x.size(); ++i) {
        // The 0.01 threshold, against a 0.5 amplitude, lets rounding and resampling error pass but
        // catches jumps, repeats and zeroed stretches.
        if (std::abs(x[i + 1] - c * x[i] + x[i - 1]) > 0.01) {
            // The first deviation always counts; a later one counts only if it lies more than 4
            // frames past the last deviation. A single bad sample upsets the residual at up to
            // three neighbouring indices, which therefore count once.
            if (glitches == 0 || i > last + 4)
                ++glitches;
            // Updated on every deviation, so a long damaged stretch whose deviations are never
            // more than 4 frames apart still counts as one glitch.
            last = i;
        }
    }
    return glitches;
}

// The render callback under test: a kTone sine at the engine's rate on every channel. It also
// counts what its thread (the process thread) allocated since its first call.
struct ToneRender {
    // Kept in [0, 2π) by the fmod below so that sin stays accurate over long runs.
    double phase = 0;
    // The baseline is taken on the first call because the allocation counter is per thread and
    // only the process thread's count matters; started is touched only by that thread.
    size_t firstAllocations = 0;
    bool started = false;
    // Atomic because the test thread reads these while the process thread writes them.
    std::atomic<long> allocations{0};
    std::atomic<long> calls{0};

    static int Render(void* context, float* out, int frames, int channels)
    {
        auto& self = *static_cast<ToneRender*>(context);
        if (!self.started) {
            self.firstAllocations = AllocationsOnThisThread();
            self.started = true;
        }
        // The step uses the engine's rate, not the server's: at a 48000 Hz server the host has to
        // convert for the tone still to arrive at 441 Hz.
        const double step = 2 * std::numbers::pi * kTone / CJackHost::kEngineRate;
        for (int f = 0; f < frames; ++f) {
            // One value per frame, written to every channel of the interleaved buffer at out[f *
            // channels + c].
            const auto value = static_cast<float>(kAmplitude * std::sin(self.phase));
            self.phase = std::fmod(self.phase + step, 2 * std::numbers::pi);
            for (int c = 0; c < channels; ++c)
                out[f * channels + c] = value;
        }
        self.calls.fetch_add(1);
        // Stores the running total since the first call rather than a per-call increment, so the
        // last stored value covers the whole run.
        self.allocations.store(static_cast<long>(AllocationsOnThisThread() - self.firstAllocations));
        // Reports every requested frame as filled.
        return frames;
    }
    // Pairs the static function with this object as its context, so the object must outlive the
    // host's use of the callback.
    OutputCallback Callback() { return {&ToneRender::Render, this}; }
};

// Wraps a render callback and counts what the calling thread allocated from its first call on.
struct CountedRender {
    OutputCallback inner;
    size_t firstAllocations = 0;
    bool started = false;
    std::atomic<long> allocations{0};

    static int Render(void* context, float* out, int frames, int channels)
    {
        auto& self = *static_cast<CountedRender*>(context);
        if (!self.started) {
            self.firstAllocations = AllocationsOnThisThread();
            self.started = true;
        }
        // Anything the wrapped callback allocates is counted too, since it runs on the same
        // thread.
        const int made = self.inner(out, frames, channels);
        self.allocations.store(static_cast<long>(AllocationsOnThisThread() - self.firstAllocations));
        return made;
    }
    OutputCallback Callback() { return {&CountedRender::Render, this}; }
};

// A 16-bit stereo WAV of the test tone at 44100 Hz.
std::string WriteToneTrack(const TempFolder& folder, double seconds)
{
    // Frames at the engine's rate: 20 seconds gives 882000 frames.
    const auto frames = static_cast<size_t>(seconds * CJackHost::kEngineRate);
    std::vector<int16_t> samples(2 * frames);
    for (size_t f = 0; f < frames; ++f) {
        const double value = kAmplitude
            * std::sin(2 * std::numbers::pi * kTone * static_cast<double>(f) / CJackHost::kEngineRate);
        // 0.5 · 32767 rounds to 16384 at the peaks; both channels carry the same sample.
        samples[2 * f] = samples[2 * f + 1] = static_cast<int16_t>(std::lround(value * 32767));
    }
    const std::string path = folder / "tone.wav";
    WavFile(1, 2, CJackHost::kEngineRate, 16, Int16Samples(samples)).WriteTo(path);
    return path;
}

// The input callback under test: keeps the first two channels after the start-up frames.
struct InputCapture {
    explicit InputCapture(long frames)
        : left(static_cast<size_t>(frames))
        , right(static_cast<size_t>(frames))
    { }
    std::vector<float> left;
    std::vector<float> right;
    // Counts every frame handed in, discarded ones included; only the audio thread touches it.
    long seen = 0; // audio thread
    // The index of the next free slot. Only the callback writes it, hence the relaxed load; the
    // release store below publishes the samples to Full's acquire load.
    std::atomic<long> stored{0};
    // The channel count the host reported on its latest call, checked by the test.
    std::atomic<int> channels{0};

    static void Input(void* context, const float* in, int frames, int channels)
    {
        auto& self = *static_cast<InputCapture*>(context);
        self.channels.store(channels);
        long stored = self.stored.load(std::memory_order_relaxed);
        // With fewer than two channels the loop does not run, so nothing is stored and seen does
        // not advance.
        for (int f = 0; f < frames && channels >= 2; ++f, ++self.seen) {
            // Start-up frames are skipped, and once both buffers are full further frames are
            // ignored, so stored never passes the buffers' size.
            if (self.seen < kDiscardFrames || stored >= static_cast<long>(self.left.size()))
                continue;
            self.left[static_cast<size_t>(stored)] = in[f * channels];
            self.right[static_cast<size_t>(stored)] = in[f * channels + 1];
            ++stored;
        }
        self.stored.store(stored, std::memory_order_release);
    }
    InputCallback Callback() { return {&InputCapture::Input, this}; }
    [[nodiscard]] bool Full() const
    {
        // True once exactly the requested number of frames has been stored; a capture of zero
        // frames is full from the start.
        return stored.load(std::memory_order_acquire) == static_cast<long>(left.size());
    }
};

// A client of the test's own: records what reaches its two inputs (after the start-up frames)
// and plays a kTone sine at the server's rate on its two outputs.
class ProbeClient {
public:
    // If the connection fails, the constructor returns early with active_ left false, which
    // Active() then reports.
    ProbeClient(const std::string& server, long recordFrames)
        : client_("mixora-test-probe", server)
        , recorded_{std::vector<float>(static_cast<size_t>(recordFrames)),
              std::vector<float>(static_cast<size_t>(recordFrames))}
    {
        if (!client_)
            return;
        for (int c = 0; c < kChannels; ++c) {
            // The ports are named in_1, in_2, out_1 and out_2; Port() rebuilds these full names
            // with the client's prefix.
            inputs_[c] = jack_port_register(client_.get(), ("in_" + std::to_string(c + 1)).c_str(),
                JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            outputs_[c] = jack_port_register(client_.get(), ("out_" + std::to_string(c + 1)).c_str(),
                JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        }
        // Taken from the server so that the probe's own tone is 441 Hz at whatever rate the server
        // runs.
        rate_ = static_cast<double>(jack_get_sample_rate(client_.get()));
        // The process callback is set before activation, because jack_activate starts the calls to
        // Process.
        jack_set_process_callback(client_.get(), &ProbeClient::Process, this);
        // jack_activate returns 0 on success.
        active_ = jack_activate(client_.get()) == 0;
    }

    // The process callback writes into the members: stop it before they go.
    ~ProbeClient()
    {
        // Skipped when the client never connected, since there is nothing to deactivate then.
        if (client_)
            jack_deactivate(client_.get());
    }
    ProbeClient(const ProbeClient&) = delete;
    ProbeClient& operator=(const ProbeClient&) = delete;

    [[nodiscard]] bool Active() const { return active_; }
    [[nodiscard]] jack_client_t* Client() const { return client_.get(); }
    [[nodiscard]] std::string Port(const char* kind, int index) const
    {
        // Uses the name the server reports for this client, joined with kind and the 1-based
        // index, e.g. "in_" and 0 give "<client>:in_1".
        return std::string(jack_get_client_name(client_.get())) + ":" + kind + std::to_string(index + 1);
    }
    bool Connect(const std::string& from, const std::string& to) const
    {
        // jack_connect returns 0 on success.
        return jack_connect(client_.get(), from.c_str(), to.c_str()) == 0;
    }
    [[nodiscard]] bool Full() const { return stored_.load(std::memory_order_acquire) == Size(); }
    [[nodiscard]] const std::vector<float>& Recorded(int channel) const { return recorded_[channel]; }
    [[nodiscard]] std::vector<std::string> Connections(const std::string& port) const
    {
        std::vector<std::string> names;
        // A null-terminated list of port names; the loop also handles a null list.
        const char** list
            = jack_port_get_all_connections(client_.get(), jack_port_by_name(client_.get(), port.c_str()));
        for (const char** name = list; name != nullptr && *name != nullptr; ++name)
            names.emplace_back(*name);
        jack_free(static_cast<void*>(list));
        return names;
    }
    [[nodiscard]] jack_nframes_t Latency(const std::string& port, jack_latency_callback_mode_t mode) const
    {
        jack_latency_range_t range{};
        // Only the range's maximum is returned.
        jack_port_get_latency_range(jack_port_by_name(client_.get(), port.c_str()), mode, &range);
        return range.max;
    }

private:
    // Both channels' buffers have the same length, so channel 0 stands for both.
    [[nodiscard]] long Size() const { return static_cast<long>(recorded_[0].size()); }

    static int Process(jack_nframes_t nframes, void* context)
    {
        auto& self = *static_cast<ProbeClient*>(context);
        const int frames = static_cast<int>(nframes);
        const double step = 2 * std::numbers::pi * kTone / self.rate_;
        float* played[kChannels];
        const float* heard[kChannels];
        for (int c = 0; c < kChannels; ++c) {
            // JACK port buffers are valid only for the current cycle, so they are fetched on every
            // call.
            played[c] = static_cast<float*>(jack_port_get_buffer(self.outputs_[c], nframes));
            heard[c] = static_cast<const float*>(jack_port_get_buffer(self.inputs_[c], nframes));
        }
        // The same single-writer publication as in InputCapture: a relaxed load here, a release
        // store after the loop.
        long stored = self.stored_.load(std::memory_order_relaxed);
        // The tone is played on every frame, start-up frames included; only the recording is
        // gated.
        for (int f = 0; f < frames; ++f, ++self.seen_) {
            const auto value = static_cast<float>(kAmplitude * std::sin(self.phase_));
            self.phase_ = std::fmod(self.phase_ + step, 2 * std::numbers::pi);
            for (int c = 0; c < kChannels; ++c)
                played[c][f] = value;
            if (self.seen_ < kDiscardFrames || stored >= self.Size())
                continue;
            for (int c = 0; c < kChannels; ++c)
                self.recorded_[c][static_cast<size_t>(stored)] = heard[c][f];
            ++stored;
        }
        self.stored_.store(stored, std::memory_order_release);
        // Returning 0 tells JACK the cycle succeeded.
        return 0;
    }

    JackTestClient client_;
    jack_port_t* inputs_[kChannels] = {};
    jack_port_t* outputs_[kChannels] = {};
    double rate_ = 0;
    bool active_ = false;
    double phase_ = 0;
    // Counts all frames this client has processed, for the start-up discard.
    long seen_ = 0;
    std::vector<float> recorded_[kChannels];
    std::atomic<long> stored_{0};
};

// The tone at its pitch and level. The dummy server's own xruns may break the order of the
// clients in a period, which the recording shows as a jump: at most two per xrun it reported.
void ExpectTone(const std::vector<float>& samples, double rate, long xruns, const std::string& what)
{
    // Labels every failure below with which channel was being checked.
    SCOPED_TRACE(what);
    EXPECT_NEAR(Frequency(samples, rate), kTone, 0.2);
    // The expected level is kAmplitude / √2 ≈ 0.354, within 0.02.
    EXPECT_NEAR(Rms(samples), kAmplitude / std::numbers::sqrt2, 0.02);
    // Allows two glitches per reported xrun, so with no xruns a single glitch fails.
    EXPECT_LE(Glitches(samples, rate), 2 * xruns);
}

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

void DrainReopenRequests()
{
    // TakeOutputReopen yields a value while a request is pending; draining leaves none behind, so
    // a test's later checks see only the requests made after this call.
    while (TakeOutputReopen()) { }
}

} // namespace

// ---- the server list ----

TEST(JackServers, ListsTheRunningServerAsUsableAndNoMissingOne)
{
    JackTestServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    // A name no running server carries: a fresh unique name with a suffix, never started.
    const std::string missing = JackTestServer::UniqueName() + "-missing";

    const auto servers = platform::ListJackServers();
    const auto ours = std::find_if(
        servers.begin(), servers.end(), [&](const auto& s) { return s.name == server.Name(); });
    ASSERT_NE(ours, servers.end());
    EXPECT_TRUE(ours->usable);
    // The fixture's default server runs at 44100 Hz with 256-frame periods.
    EXPECT_EQ(ours->sampleRate, 44100);
    EXPECT_EQ(ours->bufferSize, 256);
    ASSERT_EQ(ours->inputs.size(), 2u);
    ASSERT_EQ(ours->outputs.size(), 2u);
    EXPECT_EQ(ours->inputs[0].name, "system:capture_1");
    EXPECT_EQ(ours->outputs[1].name, "system:playback_2");
    for (const auto& channel : ours->outputs)
        EXPECT_EQ(channel.type, platform::JackSampleType::Float32);
    // The listing is capped at kMaxJackServers entries.
    EXPECT_LE(servers.size(), static_cast<size_t>(platform::kMaxJackServers));
    EXPECT_TRUE(
        std::none_of(servers.begin(), servers.end(), [&](const auto& s) { return s.name == missing; }));
    EXPECT_FALSE(platform::ProbeJackServer(missing).has_value());
}

TEST(JackServers, CandidatesAreTheDefaultAndThisUsersSockets)
{
    TempFolder folder;
    // The candidate socket names embed the current user's id, so the case names are built from it.
    const std::string uid = std::to_string(::getuid());
    const struct {
        std::string file;
        bool socket;
    } files[] = {
        {"jack_live_set_" + uid + "_0", true}, // underscores in a name
        {"jack_default_" + uid + "_0", true}, // the default name only once
        {"jack_other_" + uid + "1_0", true}, // another user's
        {"jack_second_" + uid + "_1", true}, // not a server's first socket
        {"jack_plain_" + uid + "_0", false}, // not a socket
        {"jack__" + uid + "_0", true}, // no name
    };
    std::vector<int> sockets;
    for (const auto& file : files) {
        const std::string path = folder / file.file;
        if (!file.socket) {
            WriteTextFile(path, "x");
            continue;
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path is a fixed array; the path must leave room for the terminating zero that
        // value-initialization put there.
        ASSERT_LT(path.size(), sizeof(address.sun_path));
        std::copy(path.begin(), path.end(), address.sun_path);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Binding is what creates the socket file in the folder.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
        sockets.push_back(fd);
    }
    ::setenv("JACK_DEFAULT_SERVER", "default", 1);
    // JACK_DEFAULT_SERVER is set to "default" beforehand, and that name appears once although a
    // jack_default socket also exists; the other cases are rejected for the reasons in the table.
    EXPECT_EQ(
        platform::JackServerCandidates(folder.Path()), (std::vector<std::string>{"default", "live_set"}));
    ::unsetenv("JACK_DEFAULT_SERVER");
    // Only the descriptors are closed here; the socket files stay in the temporary folder.
    for (const int fd : sockets)
        ::close(fd);
}

// ---- the output and the input through a server at the engine's rate and at another ----

class JackHostAtRate : public testing::TestWithParam<int> { };

TEST_P(JackHostAtRate, PlaysTheRenderedToneAtItsPitchAndConnectsToThePhysicalPorts)
{
    JackTestServer server({.sampleRate = GetParam()});
    ASSERT_TRUE(server.Start()) << server.Log();
    // Drained before Open so that the no-request check further down sees only what this host
    // posts.
    DrainReopenRequests();
    ToneRender tone;
    CJackHost host;
    // Open prints a driver report to stdout, captured here and compared exactly below.
    testing::internal::CaptureStdout();
    const bool opened = host.Open(server.Name(), {}, tone.Callback());
    const std::string console = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened) << console;
    EXPECT_EQ(host.InputCount(), 2);
    EXPECT_EQ(host.OutputCount(), 2);
    // The host converts only when the server's rate differs from the engine's 44100 Hz.
    EXPECT_EQ(host.Resampling(), GetParam() != 44100);

    // The record length equals the server's rate, which is one second of audio.
    ProbeClient probe(server.Name(), GetParam()); // one second
    ASSERT_TRUE(probe.Active());
    for (int c = 0; c < kChannels; ++c)
        ASSERT_TRUE(probe.Connect(host.OutputPortNames()[c], probe.Port("in_", c)));
    ASSERT_TRUE(WaitUntil([&] { return probe.Full(); }));
    for (int c = 0; c < kChannels; ++c)
        ExpectTone(
            probe.Recorded(c), GetParam(), host.ReadCounters().xruns, "output " + std::to_string(c + 1));

    // The report includes the JACK version string, the server name, two inputs and outputs, a
    // fixed 256-frame buffer, and the physical ports' latencies as the probe reads them.
    const std::string expected = std::string("asioVersion:   2\n")
        + "driverVersion: " + jack_get_version_string() + "\nName:          " + server.Name()
        + "\nErrorMessage:  No Error\n" + "ASIOGetChannels (inputs: 2, outputs: 2)\n"
        + "ASIOGetBufferSize (min: 256, max: 256, preferred: 256, granularity: 0)\n"
        + "ASIOGetLatencies (input: " + std::to_string(probe.Latency("system:capture_1", JackCaptureLatency))
        + ", output: " + std::to_string(probe.Latency("system:playback_1", JackPlaybackLatency))
        + ")\n\nASIO Driver started succesfully.\n\n";
    EXPECT_EQ(console, expected);
    // Open also connects the host's ports to the physical system ports, in order.
    for (int c = 0; c < kChannels; ++c) {
        const std::string index = std::to_string(c + 1);
        EXPECT_TRUE(Contains(probe.Connections(host.OutputPortNames()[c]), "system:playback_" + index));
        EXPECT_TRUE(Contains(probe.Connections(host.InputPortNames()[c]), "system:capture_" + index));
    }
    EXPECT_GT(tone.calls.load(), 0);
    EXPECT_EQ(tone.allocations.load(), 0) << "the process thread allocated";
    EXPECT_FALSE(TakeOutputReopen().has_value()) << "a running server with no changes asks for no reopening";
    const auto counters = host.ReadCounters();
    // The probe recorded a second plus the start-up frames, so the host has handled at least a
    // second of frames.
    EXPECT_GE(counters.frames, GetParam());
    EXPECT_EQ(counters.oversizePeriods, 0);
    EXPECT_EQ(counters.shortConversions, 0);
    host.ReportCounters(stdout);
    // A second Close on a closed host leaves it closed.
    host.Close();
    host.Close();
    EXPECT_FALSE(host.IsOpen());
}

TEST_P(JackHostAtRate, HandsWhatReachesTheInputsToTheInputCallbackAtTheEnginesRate)
{
    JackTestServer server({.sampleRate = GetParam()});
    ASSERT_TRUE(server.Start()) << server.Log();
    ToneRender tone;
    // One second at the engine's rate, because the input callback receives frames already
    // converted to that rate.
    InputCapture capture(CJackHost::kEngineRate); // one second
    CJackHost host;
    ASSERT_TRUE(host.Open(server.Name(), capture.Callback(), tone.Callback()));
    // With zero frames to record, the probe only plays its tone.
    ProbeClient probe(server.Name(), 0);
    ASSERT_TRUE(probe.Active());
    for (int c = 0; c < kChannels; ++c)
        ASSERT_TRUE(probe.Connect(probe.Port("out_", c), host.InputPortNames()[c]));

    ASSERT_TRUE(WaitUntil([&] { return capture.Full(); }));
    EXPECT_EQ(capture.channels.load(), 2);
    // Checked at the engine's rate: at a 48000 Hz server the input must have been converted for
    // the pitch to hold.
    ExpectTone(capture.left, CJackHost::kEngineRate, host.ReadCounters().xruns, "input 1");
    ExpectTone(capture.right, CJackHost::kEngineRate, host.ReadCounters().xruns, "input 2");
    EXPECT_EQ(tone.allocations.load(), 0) << "the process thread allocated";
    host.ReportCounters(stdout);
}

// The application's whole path: a deck plays a track through its mixer channel, the mixer and
// the render callback, and the server hears it at the track's pitch.
TEST_P(JackHostAtRate, PlaysADeckThroughTheMixAtItsPitch)
{
    JackTestServer server({.sampleRate = GetParam()});
    ASSERT_TRUE(server.Start()) << server.Log();
    TempFolder folder;
    const std::string track = WriteToneTrack(folder, 20);
    CSoundSource::Environment environment;
    // 1 << 20 KB is 1 GiB.
    environment.allowanceKB = 1u << 20;
    CSoundSource deck(0, environment);
    CVIMMixerChannel channel(1, true);
    channel.SetSource(&deck);
    CMixer mixer(CAudioRender::kPieceFrames);
    mixer.AddInput(&channel);
    mixer.SetSide(1, 0);
    mixer.SetCrossfader(0);
    mixer.SetVolume(0, 127);
    CAudioRender render(mixer, 8192);
    // Wraps the mix's render callback so that allocations on the process thread are counted around
    // it.
    CountedRender counted{render.RenderCallback()};
    CJackHost host;
    ASSERT_TRUE(host.Open(server.Name(), render.InputCallbackFor(), counted.Callback()));
    // Passing true plays the track as soon as it is loaded, which is what the wait below relies
    // on.
    ASSERT_EQ(deck.RequestLoad(track, true), 1);
    ASSERT_TRUE(WaitUntil([&] { return deck.IsPlaying(); }));

    ProbeClient probe(server.Name(), GetParam());
    ASSERT_TRUE(probe.Active());
    for (int c = 0; c < kChannels; ++c)
        ASSERT_TRUE(probe.Connect(host.OutputPortNames()[c], probe.Port("in_", c)));
    ASSERT_TRUE(WaitUntil([&] { return probe.Full(); }));
    // The counters are still read after Close, in the checks below.
    host.Close(); // before the deck and the mix go
    for (int c = 0; c < kChannels; ++c) {
        SCOPED_TRACE("output " + std::to_string(c + 1));
        const auto& recorded = probe.Recorded(c);
        EXPECT_NEAR(Frequency(recorded, GetParam()), kTone, 0.2);
        // Through the mix only a level clearly above silence is required, not the tone's exact
        // RMS.
        EXPECT_GT(Rms(recorded), 0.1);
        EXPECT_LE(Glitches(recorded, GetParam()), 2 * host.ReadCounters().xruns);
    }
    EXPECT_EQ(counted.allocations.load(), 0) << "the process thread allocated";
    host.ReportCounters(stdout);
}

// The name generator gives instance names ending in /44100 and /48000.
INSTANTIATE_TEST_SUITE_P(ServerRates, JackHostAtRate, testing::Values(44100, 48000),
    [](const testing::TestParamInfo<int>& rate) { return std::to_string(rate.param); });

// ---- changes on the server ask the application to reopen ----

TEST(JackHost, APeriodChangeAsksForAResetAndPlaysSilenceUntilReopened)
{
    JackTestServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    ToneRender tone;
    CJackHost host;
    ASSERT_TRUE(host.Open(server.Name(), {}, tone.Callback()));
    // Waits until the host has run more than 4 cycles, then drains, so that only the period
    // change's request is seen.
    ASSERT_TRUE(WaitUntil([&] { return host.ReadCounters().cycles > 4; }));
    DrainReopenRequests();

    const JackTestClient other("mixora-test-resize", server.Name());
    ASSERT_TRUE(other);
    // Another client switches the server's period to 512 frames, twice the 256 the host opened
    // with.
    ASSERT_EQ(jack_set_buffer_size(other.get(), 512), 0);
    std::optional<int> request;
    ASSERT_TRUE(WaitUntil([&] { return (request = TakeOutputReopen()).has_value(); }));
    // 0 is the reset request, the one that outranks a resync.
    EXPECT_EQ(*request, 0);
    // Until the host is reopened, each period larger than the opened size is counted as oversize.
    EXPECT_TRUE(WaitUntil([&] { return host.ReadCounters().oversizePeriods > 0; }));
    host.ReportCounters(stdout);
}

TEST(JackHost, ChangedPhysicalLatenciesAskForAResync)
{
    JackTestServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    DrainReopenRequests();
    ToneRender tone;
    CJackHost host;
    ASSERT_TRUE(host.Open(server.Name(), {}, tone.Callback()));
    ASSERT_TRUE(WaitUntil([&] { return host.ReadCounters().cycles > 4; }));
    EXPECT_FALSE(TakeOutputReopen().has_value()) << "start-up asks for nothing";

    const JackTestClient other("mixora-test-latency", server.Name());
    ASSERT_TRUE(other);
    // Playback latency of 2000 frames on system:playback_1, at both ends of the range.
    jack_latency_range_t range{2000, 2000};
    jack_port_set_latency_range(
        jack_port_by_name(other.get(), "system:playback_1"), JackPlaybackLatency, &range);
    // Recomputing the total latencies lets the other clients, the host among them, see the change.
    ASSERT_EQ(jack_recompute_total_latencies(other.get()), 0);
    std::optional<int> request;
    ASSERT_TRUE(WaitUntil([&] { return (request = TakeOutputReopen()).has_value(); }));
    // 1 is the resync request.
    EXPECT_EQ(*request, 1);
}

TEST(JackHost, AServerThatGoesAwayAsksForAReset)
{
    JackTestServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    ToneRender tone;
    CJackHost host;
    ASSERT_TRUE(host.Open(server.Name(), {}, tone.Callback()));
    DrainReopenRequests();
    server.Stop();
    std::optional<int> request;
    ASSERT_TRUE(WaitUntil([&] { return (request = TakeOutputReopen()).has_value(); }));
    EXPECT_EQ(*request, 0);
    // Closing after the server has gone, twice over, still ends with a closed host.
    host.Close();
    host.Close();
    EXPECT_FALSE(host.IsOpen());
}

TEST(JackHost, OpeningAMissingServerFailsCleanly)
{
    CJackHost host;
    testing::internal::CaptureStdout();
    // Empty callbacks are enough, since the open fails before any would run.
    EXPECT_FALSE(host.Open(JackTestServer::UniqueName() + "-missing", {}, {}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No ASIO Driver\nNo ASIO Driver Error\n");
    EXPECT_FALSE(host.IsOpen());
    host.Close();
    host.Close();
}

// ---- the reopen request ----

TEST(OutputReopen, OneRequestIsPendingAndAResetOutranksAResync)
{
    // Drained first so that each case starts with no pending request.
    DrainReopenRequests();
    // Each case posts its parameters, then takes once: {1, 0} and {0, 1} give 0 because a reset
    // outranks a resync, and {1, 1} gives a single 1 because only one request is pending.
    const struct {
        std::vector<int> posted;
        std::optional<int> taken;
    } cases[] = {
        {{}, std::nullopt},
        {{1}, 1},
        {{0}, 0},
        {{1, 0}, 0},
        {{0, 1}, 0},
        {{1, 1}, 1},
    };
    for (const auto& c : cases) {
        for (const int parameter : c.posted)
            PostOutputReopen(parameter);
        EXPECT_EQ(TakeOutputReopen(), c.taken);
        // Taking clears the request, so a second take finds nothing.
        EXPECT_FALSE(TakeOutputReopen().has_value()) << "taken once";
    }
}
