#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "codecs/CDecoderWAV.h"
#include "codecs/SoundFormat.h"

class CPeriodicThread;

// The file a recording goes to: the name the user chose, with ".wav" appended when the name does
// not contain ".wav" anywhere.
[[nodiscard]] std::string RecordingFileName(const std::string& chosen);

// Records the master bus to a 16-bit stereo WAV file. The audio thread converts and queues
// samples in a preallocated one-second ring; a low-priority writer thread empties the ring into
// the file every 250 ms and then rewrites the header's sizes, so the file on disk is a playable
// WAV up to its last write even if the program dies before StopRecording.
//
// Threads: StartRecording, StopRecording and WaitForWriter on one control thread (the user
// interface); Feed on the audio thread only; the writer thread alone touches the file while
// recording.
class CMixRecorder {
public:
    static constexpr int kRate = 44100;
    static constexpr int kChannels = 2;
    static constexpr int kBits = 16;
    static constexpr int kQueueFrames = 44100; // one second: the writer may fall this far behind
    static constexpr float kRecordScale = 30000.0f; // leaves headroom below 16-bit full scale
    static constexpr int kWriterPriority = 1; // lowest
    static constexpr unsigned kWriterPeriodMs = 250;

    CMixRecorder();
    ~CMixRecorder();
    CMixRecorder(const CMixRecorder&) = delete;
    CMixRecorder& operator=(const CMixRecorder&) = delete;

    // Creates (replaces) the file at `path` and starts recording; false when already recording
    // or when the file cannot be created.
    [[nodiscard]] bool StartRecording(const std::string& path);
    // Writes what is still queued, completes the header and closes the file. Does nothing
    // when not recording.
    void StopRecording();

    // Audio thread: queues `frames` interleaved stereo frames of the master bus; a block that
    // does not fit in the ring is dropped whole. Never allocates, locks or touches the file.
    // Returns 0 once a write has failed, else `frames`.
    int Feed(const float* master, int frames);

    [[nodiscard]] bool IsRecording() const { return recording_.load(std::memory_order_acquire); }
    // Set when the file took fewer frames than it was given; cleared by the next start.
    [[nodiscard]] bool WriteError() const { return writeError_.load(std::memory_order_acquire); }
    // Frames in the file since the current or last recording started (header sizes included).
    [[nodiscard]] int64_t FramesWritten() const { return framesWritten_.load(std::memory_order_acquire); }
    // Waits until at least `frames` frames are in the file or a write has failed; false on
    // time-out.
    bool WaitForWriter(int64_t frames, std::chrono::milliseconds timeout);
    // Not for the audio thread: wakes the writer and waits until everything fed so far is in the
    // file (offline rendering feeds faster than real time). False on time-out or a write error.
    bool Flush(std::chrono::milliseconds timeout);

private:
    // Single-producer (audio thread) / single-consumer (writer) ring of 16-bit stereo frames.
    // The counters only grow; their difference is the filled part.
    class FrameRing {
    public:
        FrameRing();
        // Producer: converts and queues the whole block, or nothing when it does not fit.
        [[nodiscard]] bool Push(const float* master, int frames);
        // Consumer: moves up to `maxFrames` queued frames to `out`; returns how many.
        int Pop(int16_t* out, int maxFrames);
        // Consumer: forgets everything queued.
        void Discard();

    private:
        std::unique_ptr<int16_t[]> samples_;
        std::atomic<uint64_t> pushed_{0};
        std::atomic<uint64_t> popped_{0};
    };

    bool StartWriter();
    static void WriterThunk(void* self);
    void WriterRun();
    void WriteQueued();
    void PublishWritten(int frames);

    CDecoderWAV codec_;
    SoundFormat format_{};
    FrameRing queue_;
    std::unique_ptr<int16_t[]> staging_;
    std::unique_ptr<CPeriodicThread> writer_;
    std::atomic<bool> recording_{false};
    std::atomic<bool> writeError_{false};
    std::atomic<int64_t> framesWritten_{0};
    std::atomic<int64_t> framesFed_{0};
    std::mutex writtenMutex_;
    std::condition_variable writtenChanged_;
};
