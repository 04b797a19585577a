#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/CAudioFileReader.h"
#include "engine/CAudioSignalSource.h"
#include "engine/RenderEpoch.h"

// One sample pad's player: a short sound held whole in memory as 16-bit stereo, played once or
// looped at an adjustable speed. Load runs on one non-real-time thread (the user interface);
// Render runs on the audio thread; the transport and speed setters may be called from any thread.
// Volume and monitor level are the mixer input's business, not the player's.
class CSamplerPlayer : public CAudioSignalSource {
public:
    static constexpr int kMaxFrames = 661500; // 15 s at 44100 Hz
    static constexpr int kReadFrames = 44100; // the largest piece one read asks for

    CSamplerPlayer();
    // The audio thread must no longer call Render.
    ~CSamplerPlayer() override;
    CSamplerPlayer(const CSamplerPlayer&) = delete;
    CSamplerPlayer& operator=(const CSamplerPlayer&) = delete;

    // Forgets the current sample and reads `path` whole; false (and no sample) when the file
    // cannot be read, is empty or is longer than kMaxFrames. Not on the audio thread; never
    // from two threads at once.
    [[nodiscard]] bool Load(const std::string& path);
    // Starts, or stops and rewinds to the first frame.
    void SetPlaying(bool playing);
    // The playback rate, 1.0 = as recorded; values that are not finite and positive are ignored.
    void SetSpeed(double speed);
    // Loop on (the default) wraps at the end; off ends with silence.
    void SetLoop(bool loop);

    [[nodiscard]] bool IsLoaded() const { return published_.load(std::memory_order_acquire) != nullptr; }
    // True while started and not run out past the end of a non-looping sample.
    [[nodiscard]] bool IsPlaying() const;
    [[nodiscard]] bool IsLooping() const { return loop_.load(std::memory_order_relaxed); }
    [[nodiscard]] double Speed() const { return speedTarget_.load(std::memory_order_relaxed); }
    // Frames of the loaded sample, 0 when none; on the loading thread.
    [[nodiscard]] int Length() const;

    // Audio thread only.
    void Render(float* out, int frames) override;
    float GetBPM() override { return 0.0f; }

private:
    struct Sample {
        int length = 0;
        uint64_t generation = 0;
        std::vector<int16_t> samples; // length × 2, interleaved
    };

    void Forget();
    [[nodiscard]] std::unique_ptr<Sample> ReadSample(const std::string& path);
    void ReadWhole(Sample& sample);

    // Audio-thread steps of Render.
    void AdoptIfNew(const Sample& sample);
    [[nodiscard]] int RenderFrames(const Sample& sample, float* out, int frames);
    [[nodiscard]] bool Advance(int length, double speed);
    void ReadFrame(const Sample& sample, float* frame) const;

    // Loader thread.
    CAudioFileReader reader_;
    std::unique_ptr<Sample> owned_;
    uint64_t loads_ = 0;

    // Shared.
    RenderEpoch epoch_;
    std::atomic<const Sample*> published_{nullptr};
    std::atomic<bool> playing_{false};
    std::atomic<bool> rewindRequested_{false};
    std::atomic<bool> loop_{true};
    std::atomic<bool> ended_{false}; // written by the audio thread
    std::atomic<double> speedTarget_{1.0};

    // Audio thread.
    uint64_t adoptedGeneration_ = 0;
    double position_ = 0.0;
    double speed_ = 1.0;
    int direction_ = 1;
};
