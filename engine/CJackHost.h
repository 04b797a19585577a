#pragma once

#include <jack/jack.h>
#include <samplerate.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/AudioCallbacks.h"
#include "platform/media/JackServers.h"

// The low-latency back-end: one JACK client on a chosen server. The server's process callback is
// the buffer switch: every period the physical capture ports' signal goes to the input callback
// and the render callback fills the physical playback ports. The engine always runs at 44100 Hz;
// on a server at another rate both directions are converted (libsamplerate) so the pitch stays
// right. Changes of the server's period or rate, its shutdown, and changed latencies ask the
// application to reopen the output (PostOutputReopen).
//
// Threads: Open, Close and the readers run on the application's threads (never two at once).
// JACK's process thread calls the callbacks; it allocates, locks, waits and logs nothing, and
// only counts events, which ReadCounters and ReportCounters bring out.
class CJackHost {
public:
    static constexpr int kEngineRate = 44100;
    static constexpr int kMaxChannels = platform::kMaxJackChannels; // per direction
    static constexpr int kMinOutputs = 2;
    static constexpr int kHostVersion = 2;
    // Stereo 44100 → 48000 Hz costs this converter 1–1.6 % of one core; the medium and best sinc
    // converters cost two and five times as much, the linear and zero-order ones alias audibly.
    // After creation, reading and converting allocate nothing.
    static constexpr int kConverter = SRC_SINC_FASTEST;

    struct Counters {
        long cycles = 0; // process callbacks
        long frames = 0; // frames the server asked for, in its own rate
        long xruns = 0; // xruns the server reported to the client
        long lateCycles = 0; // periods whose processing took longer than the period lasts
        long overloadedCycles = 0; // periods whose processing used more processor time than that
        long oversizePeriods = 0; // periods longer than the buffers made at open (played silent)
        long shortConversions = 0; // periods a converter could not take or fill completely
        int worstLoadPercent = 0; // the longest processing as a share of the period's duration
        int worstCpuPercent = 0; // the most processor time one processing used, as a share of it
    };

    CJackHost() = default;
    ~CJackHost();
    CJackHost(const CJackHost&) = delete;
    CJackHost& operator=(const CJackHost&) = delete;

    // Connects to `server` (never starting one), makes one port per physical channel (at least
    // two outputs), starts processing and connects the ports to the physical ones. Writes the
    // start-up lines to the console. False, with a line on stderr and the host closed, when a
    // step fails. The input callback is called only when the server has capture ports; at a
    // server rate other than 44100 Hz it may get a few frames more or fewer than a period's worth.
    [[nodiscard]] bool Open(const std::string& server, InputCallback input, OutputCallback render);
    // Stops processing and leaves the server. Safe when closed.
    void Close();

    [[nodiscard]] bool IsOpen() const { return client_ != nullptr; }
    [[nodiscard]] int SampleRate() const { return sampleRate_; }
    [[nodiscard]] int BufferSize() const { return period_; }
    [[nodiscard]] int InputCount() const { return static_cast<int>(inputPorts_.size()); }
    [[nodiscard]] int OutputCount() const { return static_cast<int>(outputPorts_.size()); }
    [[nodiscard]] bool Resampling() const { return sampleRate_ != kEngineRate; }
    // The client's ports' full names ("mixora:out_1").
    [[nodiscard]] std::vector<std::string> InputPortNames() const;
    [[nodiscard]] std::vector<std::string> OutputPortNames() const;

    // Any thread. The counts run from the host's construction, across reopenings.
    [[nodiscard]] Counters ReadCounters() const;
    // Starts the worst-load measurements again (they cover the time since construction or this call).
    void ResetWorstLoad()
    {
        worstLoadPercent_.store(0);
        worstCpuPercent_.store(0);
    }
    // Writes the counters as one line. Not on the audio thread.
    void ReportCounters(std::FILE* to) const;

private:
    struct Latencies {
        jack_nframes_t input = 0;
        jack_nframes_t output = 0;
    };

    bool ConnectToServer(const std::string& server);
    void FindPhysicalPorts();
    [[nodiscard]] int PortsToMake(bool inputs) const;
    bool PrepareBuffers();
    bool RegisterPorts();
    [[nodiscard]] Latencies PhysicalLatencies() const;
    bool SetCallbacks();
    bool Start();
    void AutoConnect();
    void FreeConverters();

    // Process thread.
    int Process(jack_nframes_t frames);
    void ProcessDirect(int frames);
    void ProcessResampled(int frames);
    void GatherInput(float* interleaved, int frames);
    void ScatterOutput(const float* interleaved, int frames);
    void SilenceOutput(int frames);
    long RenderChunk(float** data);
    void MeasureLoad(jack_time_t started, int64_t cpuStarted, int frames);

    // Notification threads.
    void PeriodChanged(jack_nframes_t frames);
    void RateChanged(jack_nframes_t rate);
    void LatencyChanged();
    void ServerGone();

    static int ProcessThunk(jack_nframes_t frames, void* self);
    static int PeriodThunk(jack_nframes_t frames, void* self);
    static int RateThunk(jack_nframes_t rate, void* self);
    static int XrunThunk(void* self);
    static void LatencyThunk(jack_latency_callback_mode_t mode, void* self);
    static void ShutdownThunk(jack_status_t code, const char* reason, void* self);
    static long RenderChunkThunk(void* self, float** data);

    jack_client_t* client_ = nullptr;
    InputCallback input_;
    OutputCallback render_;
    int sampleRate_ = 0;
    int period_ = 0;
    std::vector<std::string> physicalCapture_;
    std::vector<std::string> physicalPlayback_;
    std::vector<jack_port_t*> physicalPorts_; // capture ports, then playback ports
    std::vector<jack_port_t*> inputPorts_;
    std::vector<jack_port_t*> outputPorts_;
    Latencies latencies_;
    std::atomic<bool> serverGone_{false}; // set by the shutdown callback
    std::atomic<bool> started_{false};

    // Preallocated at open for the server's period; the process thread's alone.
    std::vector<float> serverInput_; // interleaved, server rate
    std::vector<float> engineInput_; // interleaved, engine rate
    std::vector<float> serverOutput_; // interleaved, server rate
    std::vector<float> engineOutput_; // interleaved, engine rate
    int engineInputCapacity_ = 0; // frames
    int chunkFrames_ = 0; // engine frames rendered per converter request
    SRC_STATE* inputConverter_ = nullptr;
    SRC_STATE* outputConverter_ = nullptr;

    std::atomic<long> cycles_{0};
    std::atomic<long> frames_{0};
    std::atomic<long> xruns_{0};
    std::atomic<long> lateCycles_{0};
    std::atomic<long> oversizePeriods_{0};
    std::atomic<long> shortConversions_{0};
    std::atomic<long> overloadedCycles_{0};
    std::atomic<int> worstLoadPercent_{0};
    std::atomic<int> worstCpuPercent_{0};
};
