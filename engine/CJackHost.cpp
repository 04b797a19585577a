/*
 * Runs the engine as a client of a JACK server. Open connects without starting a server and makes
 * one port per physical port. It sizes the buffers and, when Resampling() is true, libsamplerate
 * converters between the server's rate and kEngineRate, then installs callbacks, activates and
 * wires unconnected ports to physical ones. Each period the process thread interleaves the input
 * ports for the input callback and spreads the render callback's frames over the output ports.
 * Notification threads post an output reopen on period, rate or physical-latency changes or when
 * the server goes away, and atomic counters record periods, xruns and load.
 */
#include "engine/CJackHost.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "engine/OutputReopen.h"
#include "platform/media/JackServers.h"
#include "platform/base/RealtimeCheck.h"

namespace {

constexpr const char* kClientName = "mixora";

// The names of the status bits a failed connection reports; "No Error" when it succeeded.
std::string StatusText(jack_status_t status)
{
    if ((status & JackFailure) == 0)
        return "No Error";
    static const std::pair<int, const char*> kTexts[] = {
        {JackInvalidOption, "invalid option"},
        {JackServerFailed, "cannot connect to the server"},
        {JackServerError, "server communication error"},
        {JackNoSuchClient, "no such client"},
        {JackLoadFailure, "cannot load an internal client"},
        {JackInitFailure, "cannot initialise the client"},
        {JackShmFailure, "cannot reach the server's shared memory"},
        {JackVersionError, "protocol version mismatch"},
        {JackBackendError, "back-end error"},
        {JackClientZombie, "client zombified"},
    };
    std::string text;
    for (const auto& [bit, name] : kTexts) {
        if ((status & bit) != 0)
            text += (text.empty() ? "" : ", ") + std::string(name);
    }
    return text.empty() ? "operation failed" : text;
}

void Console(const char* text)
{
    // Flushed at once so a tool reading stdout sees the line without waiting for the buffer to
    // fill.
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// The calling thread's processor time in microseconds (a system call that never blocks).
int64_t ThreadCpuMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Seconds and nanoseconds folded into microseconds, e.g. 2 s and 500000 ns give 2000500.
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void AtomicMax(std::atomic<int>& value, int candidate)
{
    int current = value.load(std::memory_order_relaxed);
    // A failed exchange reloads current. The loop ends once the stored value is at least
    // candidate, so concurrent callers leave the largest in place.
    while (candidate > current
        && !value.compare_exchange_weak(current, candidate, std::memory_order_relaxed)) { }
}

} // namespace

CJackHost::~CJackHost()
{
    Close();
}

// The console lines keep the texts that logs and support tools look for, spelling included.
bool CJackHost::Open(const std::string& server, InputCallback input, OutputCallback render)
{
    // Reopening starts from a closed client and empty port lists. The callbacks are stored before
    // activation, because the process thread may call them as soon as the client is active.
    Close();
    input_ = input;
    render_ = render;
    if (!ConnectToServer(server))
        return false;
    FindPhysicalPorts();
    std::printf("ASIOGetChannels (inputs: %d, outputs: %d)\n", PortsToMake(true), PortsToMake(false));
    period_ = static_cast<int>(jack_get_buffer_size(client_));
    std::printf(
        "ASIOGetBufferSize (min: %d, max: %d, preferred: %d, granularity: 0)\n", period_, period_, period_);
    std::fflush(stdout);
    sampleRate_ = static_cast<int>(jack_get_sample_rate(client_));
    // PrepareBuffers divides by the rate and sizes everything by the period, so a zero from the
    // server stops here.
    if (sampleRate_ <= 0 || period_ <= 0) {
        std::fprintf(
            stderr, "JACK: the server reports %d Hz and %d frames per period\n", sampleRate_, period_);
        Close();
        return false;
    }
    if (!PrepareBuffers() || !RegisterPorts()) {
        Close();
        return false;
    }
    latencies_ = PhysicalLatencies();
    std::printf("ASIOGetLatencies (input: %u, output: %u)\n", latencies_.input, latencies_.output);
    std::fflush(stdout);
    if (!SetCallbacks() || !Start()) {
        Close();
        return false;
    }
    // started_ turns true only after activation and AutoConnect. The notifications sent at
    // activation, and the latency changes caused by these connections, therefore find it false and
    // post no reopen.
    AutoConnect();
    started_.store(true);
    Console("\nASIO Driver started succesfully.\n\n");
    return true;
}

bool CJackHost::ConnectToServer(const std::string& server)
{
    jack_status_t status{};
    // JackNoStartServer makes a missing server a failure instead of starting one; JackServerName
    // makes the call use the given server name.
    const auto options = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
    client_ = jack_client_open(kClientName, options, &status, server.c_str());
    if (client_ == nullptr) {
        Console("No ASIO Driver\n");
        Console("No ASIO Driver Error\n");
        std::fprintf(stderr, "JACK: cannot open a client on server \"%s\": %s\n", server.c_str(),
            StatusText(status).c_str());
        return false;
    }
    std::printf("asioVersion:   %d\n", kHostVersion);
    std::printf("driverVersion: %s\n", jack_get_version_string());
    std::printf("Name:          %s\n", server.c_str());
    std::printf("ErrorMessage:  %s\n", StatusText(status).c_str());
    std::fflush(stdout);
    return true;
}

void CJackHost::FindPhysicalPorts()
{
    physicalCapture_ = platform::JackPortNames(client_, JackPortIsPhysical | JackPortIsOutput);
    physicalPlayback_ = platform::JackPortNames(client_, JackPortIsPhysical | JackPortIsInput);
    for (const auto* names : {&physicalCapture_, &physicalPlayback_}) {
        for (const auto& name : *names) {
            if (jack_port_t* port = jack_port_by_name(client_, name.c_str()))
                physicalPorts_.push_back(port);
        }
    }
}

// One port per physical port, at most kMaxChannels; at least kMinOutputs outputs.
int CJackHost::PortsToMake(bool inputs) const
{
    // Inputs may be zero. Outputs are at least kMinOutputs even when the server lists fewer
    // physical playback ports, or none.
    if (inputs)
        return std::min(static_cast<int>(physicalCapture_.size()), kMaxChannels);
    return std::clamp(static_cast<int>(physicalPlayback_.size()), kMinOutputs, kMaxChannels);
}

bool CJackHost::PrepareBuffers()
{
    const int inputs = PortsToMake(true);
    const int outputs = PortsToMake(false);
    // Converted sizes round up. E.g. with a 256-frame period and an engine rate twice the
    // server's, chunkFrames_ is 512 and the engine input holds 512 + 64 frames per channel.
    const double toEngine = static_cast<double>(kEngineRate) / sampleRate_;
    // A sinc converter hands out what it has taken in, a few frames more or less: room to spare.
    engineInputCapacity_ = Resampling() ? static_cast<int>(std::ceil(period_ * toEngine)) + 64 : period_;
    chunkFrames_ = static_cast<int>(std::ceil(period_ * toEngine));
    serverInput_.assign(static_cast<size_t>(inputs) * period_, 0.0f);
    engineInput_.assign(static_cast<size_t>(inputs) * engineInputCapacity_, 0.0f);
    serverOutput_.assign(static_cast<size_t>(outputs) * period_, 0.0f);
    // With conversion the render callback fills one chunk of engine frames at a time; without it,
    // one period at the server's rate.
    engineOutput_.assign(static_cast<size_t>(outputs) * (Resampling() ? chunkFrames_ : period_), 0.0f);
    if (!Resampling())
        return true;
    int error = 0;
    // No inputs leaves error at 0 and no input converter. A failed input converter skips the
    // output converter, and Open's Close frees whatever was made.
    if (inputs > 0)
        inputConverter_ = src_new(kConverter, inputs, &error);
    if (error == 0)
        outputConverter_ = src_callback_new(&CJackHost::RenderChunkThunk, kConverter, outputs, &error, this);
    if (error != 0) {
        std::fprintf(stderr, "JACK: cannot make the sample-rate converter: %s\n", src_strerror(error));
        return false;
    }
    return true;
}

bool CJackHost::RegisterPorts()
{
    const int inputs = PortsToMake(true);
    const int outputs = PortsToMake(false);
    // Inputs come first: with 2 inputs and 2 outputs the names are in_1, in_2, out_1, out_2, an
    // output port i being numbered i − inputs + 1.
    for (int i = 0; i < inputs + outputs; ++i) {
        const bool isInput = i < inputs;
        const std::string name
            = (isInput ? "in_" : "out_") + std::to_string(isInput ? i + 1 : i - inputs + 1);
        jack_port_t* port = jack_port_register(
            client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, isInput ? JackPortIsInput : JackPortIsOutput, 0);
        // Ports already registered stay in the lists until Open's Close clears them along with the
        // client.
        if (port == nullptr) {
            std::fprintf(stderr, "JACK: cannot register the port %s\n", name.c_str());
            return false;
        }
        (isInput ? inputPorts_ : outputPorts_).push_back(port);
    }
    return true;
}

CJackHost::Latencies CJackHost::PhysicalLatencies() const
{
    Latencies latencies;
    // physicalPorts_ lists capture ports before playback ports, as FindPhysicalPorts pushes them.
    // Each direction reports the largest maximum latency among its ports.
    const size_t captureCount = std::min(physicalCapture_.size(), physicalPorts_.size());
    for (size_t i = 0; i < physicalPorts_.size(); ++i) {
        const bool capture = i < captureCount;
        jack_latency_range_t range{};
        jack_port_get_latency_range(
            physicalPorts_[i], capture ? JackCaptureLatency : JackPlaybackLatency, &range);
        auto& value = capture ? latencies.input : latencies.output;
        value = std::max(value, range.max);
    }
    return latencies;
}

bool CJackHost::SetCallbacks()
{
    // All five must install; the && chain stops at the first one that fails.
    const bool set = jack_set_process_callback(client_, &CJackHost::ProcessThunk, this) == 0
        && jack_set_buffer_size_callback(client_, &CJackHost::PeriodThunk, this) == 0
        && jack_set_sample_rate_callback(client_, &CJackHost::RateThunk, this) == 0
        && jack_set_xrun_callback(client_, &CJackHost::XrunThunk, this) == 0
        && jack_set_latency_callback(client_, &CJackHost::LatencyThunk, this) == 0;
    if (!set) {
        std::fprintf(stderr, "JACK: cannot install the client's callbacks\n");
        return false;
    }
    jack_on_info_shutdown(client_, &CJackHost::ShutdownThunk, this);
    return true;
}

bool CJackHost::Start()
{
    if (jack_activate(client_) != 0) {
        std::fprintf(stderr, "JACK: cannot activate the client\n");
        return false;
    }
    return true;
}

// Our ports that nobody connected go to the physical port of the same index.
void CJackHost::AutoConnect()
{
    // Pairs by index and leaves alone any port that already has a connection. Output ports beyond
    // the physical playback count stay unconnected, and jack_connect results are not checked.
    for (size_t i = 0; i < outputPorts_.size() && i < physicalPlayback_.size(); ++i) {
        if (jack_port_connected(outputPorts_[i]) == 0)
            jack_connect(client_, jack_port_name(outputPorts_[i]), physicalPlayback_[i].c_str());
    }
    for (size_t i = 0; i < inputPorts_.size() && i < physicalCapture_.size(); ++i) {
        if (jack_port_connected(inputPorts_[i]) == 0)
            jack_connect(client_, physicalCapture_[i].c_str(), jack_port_name(inputPorts_[i]));
    }
}

void CJackHost::Close()
{
    if (client_ != nullptr) {
        // Cleared first so the notification callbacks stop posting reopens for a client that is
        // going away.
        started_.store(false);
        // A client whose server has gone may only be closed: deactivating it would talk to a
        // server that is not there.
        if (!serverGone_.load(std::memory_order_acquire))
            jack_deactivate(client_);
        jack_client_close(client_);
        // Reset so the next client is deactivated normally.
        serverGone_.store(false, std::memory_order_release);
        client_ = nullptr;
    }
    // The converters are freed only after the client is closed, when the process thread no longer
    // runs.
    FreeConverters();
    physicalCapture_.clear();
    physicalPlayback_.clear();
    physicalPorts_.clear();
    inputPorts_.clear();
    outputPorts_.clear();
    sampleRate_ = 0;
    period_ = 0;
}

void CJackHost::FreeConverters()
{
    if (inputConverter_ != nullptr)
        src_delete(inputConverter_);
    if (outputConverter_ != nullptr)
        src_delete(outputConverter_);
    inputConverter_ = nullptr;
    outputConverter_ = nullptr;
}

std::vector<std::string> CJackHost::InputPortNames() const
{
    std::vector<std::string> names;
    for (auto* port : inputPorts_)
        names.emplace_back(jack_port_name(port));
    return names;
}

std::vector<std::string> CJackHost::OutputPortNames() const
{
    std::vector<std::string> names;
    for (auto* port : outputPorts_)
        names.emplace_back(jack_port_name(port));
    return names;
}

CJackHost::Counters CJackHost::ReadCounters() const
{
    // Each counter is loaded on its own, so the set is not one snapshot taken at a single instant.
    Counters counters;
    counters.cycles = cycles_.load();
    counters.frames = frames_.load();
    counters.xruns = xruns_.load();
    counters.lateCycles = lateCycles_.load();
    counters.oversizePeriods = oversizePeriods_.load();
    counters.shortConversions = shortConversions_.load();
    counters.overloadedCycles = overloadedCycles_.load();
    counters.worstLoadPercent = worstLoadPercent_.load();
    counters.worstCpuPercent = worstCpuPercent_.load();
    return counters;
}

void CJackHost::ReportCounters(std::FILE* to) const
{
    const Counters c = ReadCounters();
    std::fprintf(to,
        "JACK: %ld periods, %ld frames, %ld xruns reported, %ld late periods (worst %d%% of a period), "
        "%ld overloaded (worst %d%% processor time), %ld oversize periods, %ld short conversions\n",
        c.cycles, c.frames, c.xruns, c.lateCycles, c.worstLoadPercent, c.overloadedCycles, c.worstCpuPercent,
        c.oversizePeriods, c.shortConversions);
}

// ---- process thread ----

int CJackHost::Process(jack_nframes_t nframes)
{
    const platform::ScopedRealtimeThread realtime;
    const jack_time_t started = jack_get_time();
    const int64_t cpuStarted = ThreadCpuMicroseconds();
    const int frames = static_cast<int>(nframes);
    cycles_.fetch_add(1, std::memory_order_relaxed);
    frames_.fetch_add(frames, std::memory_order_relaxed);
    // Buffers are sized for period_. A longer period is silenced, counted and left out of the load
    // figures, while shorter periods are processed normally.
    if (frames > period_) {
        // The server changed its period; the application reopens the output. Until then: silence.
        oversizePeriods_.fetch_add(1, std::memory_order_relaxed);
        SilenceOutput(frames);
        return 0;
    }
    if (Resampling())
        ProcessResampled(frames);
    else
        ProcessDirect(frames);
    MeasureLoad(started, cpuStarted, frames);
    return 0;
}

void CJackHost::ProcessDirect(int frames)
{
    const int inputs = InputCount();
    const int outputs = OutputCount();
    if (inputs > 0) {
        GatherInput(engineInput_.data(), frames);
        // The input callback gets the input ports' frames interleaved, one channel per port.
        input_(engineInput_.data(), frames, inputs);
    }
    render_.RenderPadded(engineOutput_.data(), frames, outputs);
    ScatterOutput(engineOutput_.data(), frames);
}

void CJackHost::ProcessResampled(int frames)
{
    const int inputs = InputCount();
    if (inputs > 0 && inputConverter_ != nullptr) {
        GatherInput(serverInput_.data(), frames);
        SRC_DATA data{};
        data.data_in = serverInput_.data();
        data.input_frames = frames;
        data.data_out = engineInput_.data();
        data.output_frames = engineInputCapacity_;
        data.src_ratio = static_cast<double>(kEngineRate) / sampleRate_;
        // A failed or partial conversion is counted. The input callback gets only the engine
        // frames that came out, which need not match a chunk.
        const bool converted = src_process(inputConverter_, &data) == 0;
        if (!converted || data.input_frames_used < frames)
            shortConversions_.fetch_add(1, std::memory_order_relaxed);
        if (converted && data.output_frames_gen > 0)
            input_(engineInput_.data(), static_cast<int>(data.output_frames_gen), inputs);
    }
    // The ratio is output rate over input rate, the inverse of the input side's. The converter
    // calls RenderChunk as often as it needs engine frames to make frames server frames.
    const long got = src_callback_read(
        outputConverter_, static_cast<double>(sampleRate_) / kEngineRate, frames, serverOutput_.data());
    const int filled = static_cast<int>(std::clamp<long>(got, 0, frames));
    // Frames the converter could not make are zeroed and counted; e.g. 200 of 256 leaves the last
    // 56 frames × OutputCount samples silent.
    if (filled < frames) {
        shortConversions_.fetch_add(1, std::memory_order_relaxed);
        std::fill(serverOutput_.begin() + static_cast<ptrdiff_t>(filled) * OutputCount(),
            serverOutput_.begin() + static_cast<ptrdiff_t>(frames) * OutputCount(), 0.0f);
    }
    ScatterOutput(serverOutput_.data(), frames);
}

// The converter asks for the next engine frames: one chunk from the render callback.
long CJackHost::RenderChunk(float** data)
{
    // Always a whole chunk. In resampling mode engineOutput_ holds exactly chunkFrames_ ×
    // OutputCount floats, and the converter reads them through the pointer set below.
    render_.RenderPadded(engineOutput_.data(), chunkFrames_, OutputCount());
    *data = engineOutput_.data();
    return chunkFrames_;
}

void CJackHost::GatherInput(float* interleaved, int frames)
{
    const int channels = InputCount();
    // Interleaves: frame f of port c goes to f × channels + c, e.g. with 2 channels frame 3 of the
    // second port lands at 7.
    for (int c = 0; c < channels; ++c) {
        const auto* port = static_cast<const float*>(
            jack_port_get_buffer(inputPorts_[c], static_cast<jack_nframes_t>(frames)));
        for (int f = 0; f < frames; ++f)
            interleaved[f * channels + c] = port[f];
    }
}

void CJackHost::ScatterOutput(const float* interleaved, int frames)
{
    const int channels = OutputCount();
    // The reverse of GatherInput: each output port takes every channels-th sample, starting at its
    // own index.
    for (int c = 0; c < channels; ++c) {
        auto* port
            = static_cast<float*>(jack_port_get_buffer(outputPorts_[c], static_cast<jack_nframes_t>(frames)));
        for (int f = 0; f < frames; ++f)
            port[f] = interleaved[f * channels + c];
    }
}

void CJackHost::SilenceOutput(int frames)
{
    // Writes zeros to every output port for the full number of frames the server asked for.
    for (auto* port : outputPorts_) {
        auto* buffer = static_cast<float*>(jack_port_get_buffer(port, static_cast<jack_nframes_t>(frames)));
        std::fill(buffer, buffer + frames, 0.0f);
    }
}

// How much of the period's duration our processing took, from start to end and in processor
// time: a period that took longer than it lasts is late (the server cannot have had it in time);
// one that also used that much processor time was late through our own work, not because the
// thread was kept from running.
void CJackHost::MeasureLoad(jack_time_t started, int64_t cpuStarted, int frames)
{
    const jack_time_t now = jack_get_time();
    // jack_get_time counts microseconds, and a clock that did not advance counts as no time used.
    // E.g. 256 frames at 48000 Hz last about 5333 µs, so 4000 µs used gives 75%.
    const double used = now > started ? static_cast<double>(now - started) : 0.0;
    const double cpuUsed = static_cast<double>(std::max<int64_t>(ThreadCpuMicroseconds() - cpuStarted, 0));
    const double periodUsecs = 1e6 * frames / sampleRate_;
    const int percent = static_cast<int>(100.0 * used / periodUsecs);
    const int cpuPercent = static_cast<int>(100.0 * cpuUsed / periodUsecs);
    AtomicMax(worstLoadPercent_, percent);
    AtomicMax(worstCpuPercent_, cpuPercent);
    // 100% or more counts as late. The worst percentages are kept across all periods until the
    // host object goes away.
    if (percent >= 100)
        lateCycles_.fetch_add(1, std::memory_order_relaxed);
    if (cpuPercent >= 100)
        overloadedCycles_.fetch_add(1, std::memory_order_relaxed);
}

// ---- notification threads ----

// Both are also called once at activation with the values the host opened with.
void CJackHost::PeriodChanged(jack_nframes_t frames)
{
    // Asks for a reset only after start-up, and only for a period different from the one the host
    // opened with.
    if (started_.load() && static_cast<int>(frames) != period_)
        PostOutputReopen(kOutputReopenReset);
}

void CJackHost::RateChanged(jack_nframes_t rate)
{
    if (started_.load() && static_cast<int>(rate) != sampleRate_)
        PostOutputReopen(kOutputReopenReset);
}

// The server recomputes latencies whenever the graph changes (our own connections too): only a
// change of the physical ports' latencies after start-up asks for a resync.
void CJackHost::LatencyChanged()
{
    if (!started_.load())
        return;
    const Latencies now = PhysicalLatencies();
    // The stored latencies are updated before posting, so one physical change posts one resync.
    if (now.input != latencies_.input || now.output != latencies_.output) {
        latencies_ = now;
        PostOutputReopen(kOutputReopenResync);
    }
}

void CJackHost::ServerGone()
{
    // Stored before the reset is posted, so Close closes the client without deactivating it.
    serverGone_.store(true, std::memory_order_release);
    PostOutputReopen(kOutputReopenReset);
}

int CJackHost::ProcessThunk(jack_nframes_t frames, void* self)
{
    // Process always returns 0, which JACK takes as success.
    return static_cast<CJackHost*>(self)->Process(frames);
}

int CJackHost::PeriodThunk(jack_nframes_t frames, void* self)
{
    static_cast<CJackHost*>(self)->PeriodChanged(frames);
    return 0;
}

int CJackHost::RateThunk(jack_nframes_t rate, void* self)
{
    static_cast<CJackHost*>(self)->RateChanged(rate);
    return 0;
}

int CJackHost::XrunThunk(void* self)
{
    // Xruns are only counted; no reopen follows.
    static_cast<CJackHost*>(self)->xruns_.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void CJackHost::LatencyThunk(jack_latency_callback_mode_t, void* self)
{
    static_cast<CJackHost*>(self)->LatencyChanged();
}

void CJackHost::ShutdownThunk(jack_status_t, const char*, void* self)
{
    static_cast<CJackHost*>(self)->ServerGone();
}

long CJackHost::RenderChunkThunk(void* self, float** data)
{
    // The return value is how many frames were placed behind *data; the converter reads them from
    // there.
    return static_cast<CJackHost*>(self)->RenderChunk(data);
}
