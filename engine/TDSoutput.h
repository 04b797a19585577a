#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/AudioCallbacks.h"

struct _snd_pcm;

// One ALSA playback device. The clock owner (role 1) starts a process-wide, time-critical writer
// thread that wakes on its own clock every sixth of a buffer and tops up every running output by
// one buffer when ALSA has room for it; an additional device (role 2, the headphones) is served
// by the same thread in the same pass, so both play in step. Each output asks its callback for
// one buffer of floats at a time and writes it as 16-bit samples.
//
// Threads: Open, Stop and ReportEvents run on a control thread (never the writer thread). The
// writer thread is the only caller of the callbacks; it allocates, locks and logs nothing and
// only counts its events in atomics.
class TDSoutput {
public:
    static constexpr int kRoleClockOwner = 1;
    static constexpr int kRoleFollower = 2;
    static constexpr int kSampleRate = 44100;
    // The shared float buffer is sized once for the largest buffer the configuration allows,
    // in four channels, so no output ever needs more.
    static constexpr int kMaxFramesPerBuffer = 22050;
    static constexpr int kMaxChannels = 4;
    // At most this many outputs run at once (the writer thread's list is a fixed array).
    static constexpr int kMaxRunningOutputs = 8;
    // The shortest clock period the writer thread uses, in milliseconds.
    static constexpr int kMinimumTimerPeriodMs = 1;
    // How long Stop waits for the writer thread before it says that it is still waiting.
    static constexpr int kThreadStopTimeoutMs = 1000;

    TDSoutput() = default;
    ~TDSoutput();
    TDSoutput(const TDSoutput&) = delete;
    TDSoutput& operator=(const TDSoutput&) = delete;

    // Opens `pcmName` (an entry of platform::ListAlsaPlaybackDevices) at 44100 Hz, 16 bits, two
    // channels or four (front left/right, rear left/right), in `bufferCount` periods of
    // `framesPerBuffer` frames, and starts playing. `deviceIndex` only names the device in the
    // failure line. On failure the object stays without a device, plays nothing and says why on
    // standard error. Only one clock owner runs at a time.
    [[nodiscard]] bool Open(int role, const std::string& pcmName, int framesPerBuffer, int bufferCount,
        bool fourChannels, OutputCallback callback, int deviceIndex = 0);
    // Stops playing and closes the device; the clock owner also ends the writer thread. A device
    // that fails to stop is reported ("Stop ERROR" and ALSA's text). A writer thread stuck in a
    // driver call is waited for (it may be using this output), with a line on standard error once
    // kThreadStopTimeoutMs have passed. Safe to call again and on an object that never opened.
    void Stop();

    [[nodiscard]] bool IsOpen() const { return pcm_ != nullptr; }
    [[nodiscard]] int Channels() const { return channels_; }
    // The frames of one buffer as ALSA granted them.
    [[nodiscard]] int FramesPerBuffer() const { return periodFrames_; }
    [[nodiscard]] int BytesPerBuffer() const { return periodFrames_ * channels_ * 2; }
    // Frames handed to ALSA since the device opened.
    [[nodiscard]] int64_t FramesWritten() const { return framesWritten_.load(std::memory_order_relaxed); }
    [[nodiscard]] long UnderrunCount() const { return underruns_.load(std::memory_order_relaxed); }
    [[nodiscard]] long SuspendCount() const { return suspends_.load(std::memory_order_relaxed); }
    // The device went away or failed every recovery: it is no longer served, and a reopen of the
    // output has been requested.
    [[nodiscard]] bool IsLost() const { return lost_.load(std::memory_order_relaxed); }
    // Writes one line per event kind whose count grew since the last report (control thread).
    void ReportEvents();

    // The writer thread's clock period in milliseconds for a buffer of `bytesPerBuffer` bytes:
    // a sixth of its duration, never below `minimumPeriodMs`.
    [[nodiscard]] static int TimerPeriodMs(
        int bytesPerBuffer, bool fourChannels, int minimumPeriodMs = kMinimumTimerPeriodMs);
    // One float sample (full scale ±1.0) as a 16-bit sample: round(x × 32000), clamped.
    [[nodiscard]] static int16_t ToSample(float x);
    // The console line for an ALSA result (a negative errno); `formatRequest` marks the result
    // of asking for a sample format, rate or channel count. Null for success.
    [[nodiscard]] static const char* ErrorText(int alsaResult, bool formatRequest = false);

    // Writer thread only.
    void Serve();

private:
    bool OpenDevice(const std::string& pcmName, int framesPerBuffer, int bufferCount);
    bool SetHardwareParameters(int framesPerBuffer, int bufferCount);
    bool SetSoftwareParameters();
    bool Check(int result, bool formatRequest = false);
    void CloseDevice();
    void RemoveFromRunningList();
    void PrintWaitingForWriter() const;

    // Writer thread.
    void StartPlayback();
    [[nodiscard]] int BuffersToPrefill() const;
    bool WriteOneBuffer();
    void FillBuffer();
    void Recover(long error);
    void MarkLost();

    _snd_pcm* pcm_ = nullptr;
    std::string pcmName_;
    int role_ = 0;
    int channels_ = 2;
    int periodFrames_ = 0;
    int periods_ = 0;
    OutputCallback callback_;
    std::vector<int16_t> samples_;
    std::atomic<bool> stopping_{false};
    bool needsStart_ = true; // writer thread after Open
    int pendingFrom_ = -1; // writer thread: first frame of samples_ not yet written, -1 for none
    std::atomic<int64_t> framesWritten_{0};
    std::atomic<long> underruns_{0};
    std::atomic<long> suspends_{0};
    std::atomic<long> failedRecoveries_{0};
    std::atomic<bool> lost_{false};
    int failuresInARow_ = 0; // writer thread
    static constexpr int kFailuresBeforeLost = 50;
    long reportedUnderruns_ = 0;
    long reportedSuspends_ = 0;
    long reportedFailedRecoveries_ = 0;
};
