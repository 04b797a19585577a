#pragma once

#include <atomic>
#include <vector>

#include "engine/CAudioSignalSource.h"
#include "engine/CTimecodeDecoder.h"

class CSoundSource;

// One of the sound card's stereo inputs as a mixer source: either passed through (a turntable
// or CD player through the mixer, or the microphone), or read as timecode that drives a deck,
// in which case the deck is heard instead of the input.
//
// Timecode position: a word w confirmed by the word before it (both at least 1, less than 3
// apart) that lies more than 2 words from the last applied one seeks the deck to
// total frames * w / 8192 and becomes the last applied word: a needle drop moves the deck within
// two frames of timecode. A confirmed word within 2 of the last applied one becomes the last
// applied word without a seek, so while the record plays on (one word after the other) the deck
// keeps its own position and only follows the record's speed.
//
// Threads: WriteInput (the input callback) and Render run on the audio thread and allocate
// nothing; SetTimecodeMode runs on the user-interface thread. Pointing the deck's mixer
// channel at this source (the channel's SetSource) is the caller's business, in both modes.
class CLiveInputSource : public CAudioSignalSource {
public:
    static constexpr int kMinInputFrames = 1024;
    static constexpr int kStartupInputFrames = 4410;
    static constexpr int kNoWord = -100; // no word applied yet: any first word is a jump

    // deck: the deck timecode drives, or null for the microphone input (pass-through only).
    // The input buffer holds max(requestedFrames, 1024) stereo frames.
    explicit CLiveInputSource(CSoundSource* deck, int requestedFrames = kStartupInputFrames);
    CLiveInputSource(const CLiveInputSource&) = delete;
    CLiveInputSource& operator=(const CLiveInputSource&) = delete;

    // Appends channels firstChannel and firstChannel + 1 of an interleaved input of `channels`
    // channels to the input queue (the oldest frames go when it overflows its capacity); a
    // channel the input lacks is silent. On the audio thread, like Render.
    void WriteInput(const float* in, int frames, int channels, int firstChannel);
    // Pass-through: the input buffer. Timecode: decodes it, seeks and speeds the deck, and
    // renders the deck into out.
    void Render(float* out, int frames) override;
    float GetBPM() override { return 0.0f; }

    // On: the deck goes under external control and plays (from now on its speed, not its
    // play button, starts and stops it). Off: the deck leaves external control and returns to
    // its own pitch speed, keeping its play state. Ignored without a deck.
    void SetTimecodeMode(bool on);
    [[nodiscard]] bool TimecodeMode() const { return timecode_.load(std::memory_order_relaxed); }
    [[nodiscard]] int Capacity() const { return capacity_; }
    [[nodiscard]] CSoundSource* Deck() const { return deck_; }
    // For displays: the last decoded speed and the last word that moved the deck.
    [[nodiscard]] double DecodedSpeed() const { return decodedSpeed_.load(std::memory_order_relaxed); }
    [[nodiscard]] int LastAppliedWord() const { return lastAppliedWord_.load(std::memory_order_relaxed); }

private:
    void TakeInput(float* out, int frames);
    void RenderTimecode(float* out, int frames);
    void ApplyWord(const CTimecodeDecoder::Reading& reading);

    CSoundSource* const deck_;
    const int capacity_;
    std::vector<float> input_;
    int readAt_ = 0; // audio thread: the queue's first frame
    int queued_ = 0; // audio thread: frames waiting
    bool refilling_ = false; // audio thread: ran dry, waiting for two renders' worth
    std::atomic<bool> leaveRequested_{false};
    std::atomic<bool> timecode_{false};
    std::atomic<bool> resetRequested_{false};
    CTimecodeDecoder decoder_;
    std::atomic<int> lastAppliedWord_{kNoWord};
    std::atomic<double> decodedSpeed_{0.0};
};
