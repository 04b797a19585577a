#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "codecs/CAudioFileReader.h"
#include "engine/CAudioSignalSource.h"
#include "engine/CRingBuffer.h"

class CPeriodicThread;

// Pre-listens a library song on the monitor bus. A low-priority fill thread decodes the song a
// second at a time into a two-second ring; the audio thread plays from the ring and never
// touches the file.
//
// Threads: Open, Close, Seek, Play and Stop come from the user interface; the fill thread alone
// reads the file; Render runs on the audio thread and only reads the ring and atomics. The ring
// and the staging buffer live as long as the player, so no operation frees what a render reads.
//
// Every Open, Seek and Close starts a new stream: the request carries a stream number, and the
// fill thread writes nothing of the new stream until the audio thread has emptied the ring of
// the old one and acknowledged the number. Old and new frames therefore never meet in the ring,
// and the first render after such a request plays silence while the fill catches up.
//
// End of song: the audio thread only flags it. The owner polls ServeEnd (or TakeEnded) from a
// non-real-time thread of its own, which reports each ended song once and calls the end callback.
class CVIMPreviewPlayer : public CAudioSignalSource {
public:
    static constexpr int kRate = 44100;
    static constexpr int kChannels = 2;
    static constexpr int kFrameBytes = kChannels * static_cast<int>(sizeof(float));
    static constexpr int kReadFrames = 88200; // the largest request the reader is opened for
    static constexpr int kFillFrames = 44100; // one fill step reads at most one second
    static constexpr size_t kStagingBytes = static_cast<size_t>(kFillFrames) * kFrameBytes; // 352800
    static constexpr size_t kRingBytes = 2 * kStagingBytes; // two seconds: 705600
    // A fill starts only while the ring holds less than one second, so it never holds two.
    static constexpr size_t kFillBelowBytes = kStagingBytes;
    // Larger renders could never be served from a ring topped up to one second.
    static constexpr int kMaxRenderFrames = kFillFrames;
    static constexpr int kFillPriority = 1; // lowest
    static constexpr unsigned kFillPeriodMs = 300;

    using EndCallback = std::function<void()>;

    // Without the fill thread (tests), FillRun is called by hand.
    explicit CVIMPreviewPlayer(bool startFillThread = true);
    // The audio thread must no longer call Render.
    ~CVIMPreviewPlayer() override;
    CVIMPreviewPlayer(const CVIMPreviewPlayer&) = delete;
    CVIMPreviewPlayer& operator=(const CVIMPreviewPlayer&) = delete;

    // --- user-interface thread ---
    // Closes the current song and opens `path`, stopped at its first frame; false (and closed)
    // when the file cannot be read or the fill thread could not be started.
    [[nodiscard]] bool Open(const std::string& path);
    // Starts playing; does nothing when closed or ended.
    void Play();
    // Pauses where it is.
    void Stop();
    // Moves the read and play positions to `frame` (clamped to the song), empties the ring and
    // wakes the fill thread; clears ended. Does nothing when closed.
    void Seek(int64_t frame);
    void Close();

    // Called by ServeEnd; set at start-up, before the owner starts polling.
    void SetEndCallback(EndCallback callback) { endCallback_ = std::move(callback); }
    // True once for every song that played to its end. One non-real-time thread only.
    [[nodiscard]] bool TakeEnded();
    // TakeEnded, and the end callback when it is true.
    bool ServeEnd();

    // --- any thread ---
    [[nodiscard]] bool IsOpen() const { return (state_.load(std::memory_order_acquire) & kOpenBit) != 0; }
    [[nodiscard]] bool IsPlaying() const
    {
        return (state_.load(std::memory_order_acquire) & kPlayingBit) != 0;
    }
    [[nodiscard]] bool IsEnded() const { return (state_.load(std::memory_order_acquire) & kEndedBit) != 0; }
    // Frames at 44100 Hz; 0 when closed.
    [[nodiscard]] int64_t Length() const { return length_.load(std::memory_order_acquire); }
    // The next frame the fill thread will read.
    [[nodiscard]] int64_t ReadPosition() const { return readPosition_.load(std::memory_order_acquire); }
    // The next frame the audio thread will play (a requested seek's frame until it is served).
    [[nodiscard]] int64_t PlayPosition() const;
    [[nodiscard]] size_t RingFilledBytes() const { return ring_.Filled(); }
    // The song being pre-listened, empty when closed; not on the audio thread.
    [[nodiscard]] std::string Path() const;

    // --- fill thread (tests without the thread call it directly) ---
    void FillRun();

    // --- audio thread: `frames` up to kMaxRenderFrames ---
    void Render(float* out, int frames) override;
    float GetBPM() override { return 0.0f; }

private:
    // The state word: flags in the low bits, the stream number above them. One word, so that the
    // audio thread's "ended" can never land on a stream it did not play.
    static constexpr uint64_t kPlayingBit = 1;
    static constexpr uint64_t kEndedBit = 2;
    static constexpr uint64_t kOpenBit = 4;
    static constexpr int kStreamShift = 3;
    static constexpr uint64_t kNoStream = ~uint64_t{0};

    static void FillThunk(void* self);
    // Lock-free; any thread, the audio thread included. Nothing without a fill thread.
    void WakeFill();
    [[nodiscard]] static uint64_t StreamOf(uint64_t state) { return state >> kStreamShift; }

    // User-interface steps; fillMutex_ held.
    void CloseLocked();
    void StartStream(int64_t frame, uint64_t keptFlags, uint64_t setFlags);

    // Fill steps; fillMutex_ held.
    void FillStep(uint64_t stream);
    void ReachEnd(uint64_t stream);

    // Audio-thread steps.
    void AdoptStream(uint64_t stream);
    void EndPlayback(uint64_t seenState);

    // Allocated once; the ring's producer is the fill thread, its consumer the audio thread.
    CRingBuffer ring_;
    std::unique_ptr<float[]> staging_;

    // User-interface and fill threads, under fillMutex_.
    mutable std::mutex fillMutex_;
    CAudioFileReader reader_;
    std::string path_;

    // Shared.
    std::atomic<uint64_t> state_{0};
    std::atomic<int64_t> startFrame_{0}; // where the newest stream starts
    std::atomic<uint64_t> adoptedStream_{0}; // written by the audio thread
    std::atomic<uint64_t> endOfStream_{kNoStream}; // the stream the fill has read to its end
    std::atomic<int64_t> length_{0};
    std::atomic<int64_t> readPosition_{0};
    std::atomic<int64_t> playPosition_{0}; // written by the audio thread

    // Audio thread.
    uint64_t renderStream_ = 0;

    // The owner's polling thread.
    EndCallback endCallback_;
    uint64_t reportedStream_ = kNoStream;

    // Last: it runs FillRun on the members above.
    std::unique_ptr<CPeriodicThread> fill_;
    bool fillThreadMissing_ = false;
};
