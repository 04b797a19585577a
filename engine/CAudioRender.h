#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "engine/AudioCallbacks.h"
#include "engine/CRingBuffer.h"
#include "engine/CSoundSource.h"

class CEffect;
class CLiveInputSource;
class CMixRecorder;
class CMixer;

// The audio thread's work for every buffer, whichever back-end calls it: the mixer makes the
// master and monitor buses, the master limiter and the recorder take the master bus, and the
// buses are laid out on the device's channels by the output mode. A second output device
// (headphones) gets the monitor bus through the monitor ring. The input callback hands a sound
// card's inputs to the live inputs.
//
// Threads: the setters run on the user-interface thread and write single atomic values; Render,
// Monitor and Input run on the audio thread and allocate, lock and wait for nothing.
class CAudioRender {
public:
    // The three output modes.
    static constexpr int kModeNormal = 0; // channels 0 and 1: speakers
    static constexpr int kModeSplit = 1; // channel 0: speakers (mono), channel 1: headphones (mono)
    static constexpr int kModeMultichannel = 2; // channels 0–1 speakers, 2–3 headphones
    // Renders longer than this are made in pieces: a deck renders at most 4410 frames at once, and
    // a live input holds one buffer of this many input frames.
    static constexpr int kPieceFrames = CSoundSource::kMaxRenderFrames;
    // The monitor ring holds this many of the largest buffers.
    static constexpr int kMonitorRingBuffers = 4;

    // `maxFrames`: the largest buffer any back-end will ask for in one call (the monitor ring is
    // sized for it). The mixer must have been made for at least kPieceFrames frames.
    CAudioRender(CMixer& mixer, int maxFrames);
    ~CAudioRender();
    CAudioRender(const CAudioRender&) = delete;
    CAudioRender& operator=(const CAudioRender&) = delete;

    // Start-up (before the audio runs). Both may be null.
    void SetLimiter(CEffect* limiter) { limiter_ = limiter; }
    void SetRecorder(CMixRecorder* recorder) { recorder_ = recorder; }
    // The live inputs the input callback fills: inputs 1–2 go to deck A's and the microphone's,
    // inputs 3–4 to deck B's. Any may be null.
    void SetLiveInputs(CLiveInputSource* deckA, CLiveInputSource* microphone, CLiveInputSource* deckB);

    void SetOutputMode(int mode);
    [[nodiscard]] int OutputMode() const { return mode_.load(std::memory_order_relaxed); }
    // The speakers play the monitor bus and the headphones the master bus.
    void SetReverse(bool on) { reverse_.store(on, std::memory_order_relaxed); }
    // The headphones carry the speakers' signal.
    void SetHeadphonesCarryMaster(bool on) { carryMaster_.store(on, std::memory_order_relaxed); }
    // On while a second output device plays the monitor ring; switching it on empties the ring.
    void SetMonitorOutput(bool on);
    // Set once the recorder has reported its first failure; cleared here.
    [[nodiscard]] bool TakeRecordingFailed() { return recordingFailed_.exchange(false); }

    // Audio thread. `out` holds frames × channels floats. Returns frames, or 0 for silence.
    int Render(float* out, int frames, int channels);
    // Audio thread of the second device: the headphones' stereo frames, or 0 when the ring
    // holds less than one buffer (the device then plays silence).
    int Monitor(float* out, int frames);
    // Audio thread: `in` holds frames × channels interleaved input samples.
    void Input(const float* in, int frames, int channels);

    // The three as the back-ends take them.
    [[nodiscard]] OutputCallback RenderCallback();
    [[nodiscard]] OutputCallback MonitorCallback();
    [[nodiscard]] InputCallback InputCallbackFor();

    // How many monitor buffers were dropped so the headphones' delay would not grow, and how
    // many the second device played as silence because the ring ran dry.
    [[nodiscard]] long DroppedMonitorBuffers() const { return droppedMonitor_.load(); }
    [[nodiscard]] long EmptyMonitorBuffers() const { return emptyMonitor_.load(); }
    // Buffers that did not fit in the monitor ring (the second device stalled).
    [[nodiscard]] long UnplayedMonitorBuffers() const { return unplayedMonitor_.load(); }
    // The largest buffer the monitor ring is made for.
    [[nodiscard]] int MaxFrames() const { return maxFrames_; }

private:
    void RenderPiece(float* out, int frames, int channels, int mode);
    void FeedRecorder(const float* master, int frames);
    static void LayOut(const float* a, const float* b, float* out, int frames, int channels, int mode);

    CMixer& mixer_;
    const int maxFrames_;
    CEffect* limiter_ = nullptr;
    CMixRecorder* recorder_ = nullptr;
    std::array<CLiveInputSource*, 3> liveInputs_{};
    std::vector<float> busA_;
    std::vector<float> busB_;
    CRingBuffer monitorRing_;
    std::atomic<int> mode_{kModeNormal};
    std::atomic<bool> reverse_{false};
    std::atomic<bool> carryMaster_{false};
    std::atomic<bool> monitorOutput_{false};
    std::atomic<bool> recordingFailed_{false};
    bool recorderFailedBefore_ = false; // audio thread
    bool feedMonitor_ = false; // audio thread: this buffer goes into the monitor ring
    std::atomic<bool> flushMonitor_{false};
    std::atomic<long> droppedMonitor_{0};
    std::atomic<long> emptyMonitor_{0};
    std::atomic<long> unplayedMonitor_{0};
};
