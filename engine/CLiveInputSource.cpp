#include "engine/CLiveInputSource.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "engine/CSoundSource.h"

namespace {
// Two successive words closer than this confirm each other; a word this far from the last
// applied one moves the deck.
constexpr int kWordTolerance = 3;
} // namespace

CLiveInputSource::CLiveInputSource(CSoundSource* deck, int requestedFrames)
    : deck_(deck)
    , capacity_(std::max(requestedFrames, kMinInputFrames))
    , input_(2 * static_cast<size_t>(capacity_), 0.0f)
{ }

// The input buffer is a queue: the input callback appends, renders take from the front. When it
// overflows, the oldest frames go, so the delay never grows past the capacity.
void CLiveInputSource::WriteInput(const float* in, int frames, int channels, int firstChannel)
{
    if (frames <= 0 || channels <= 0)
        return;
    const int skipped = std::max(frames - capacity_, 0); // only the newest capacity_ frames fit
    frames -= skipped;
    const int overflow = queued_ + frames - capacity_;
    if (overflow > 0) {
        readAt_ = (readAt_ + overflow) % capacity_;
        queued_ -= overflow;
    }
    const int writeAt = (readAt_ + queued_) % capacity_;
    for (int c = 0; c < 2; ++c) {
        const int source = firstChannel + c;
        const bool present = in && firstChannel >= 0 && source < channels;
        for (int i = 0; i < frames; ++i) {
            const size_t at = static_cast<size_t>((writeAt + i) % capacity_);
            input_[2 * at + static_cast<size_t>(c)]
                = present ? in[static_cast<ptrdiff_t>(i + skipped) * channels + source] : 0.0f;
        }
    }
    queued_ += frames;
}

// Takes `frames` queued frames into out. When the queue runs dry (the input arrives in blocks of
// other sizes than the renders ask for, as when the sound server runs at another rate), what is
// there is played, then silence, and the queue refills to two renders' worth before it plays
// again, so that it does not run dry at every block.
void CLiveInputSource::TakeInput(float* out, int frames)
{
    const int wanted = std::min(frames, capacity_);
    int taken = 0;
    if (!refilling_ || queued_ >= std::min(2 * wanted, capacity_)) {
        refilling_ = queued_ < wanted;
        taken = std::min(queued_, wanted);
    }
    for (int i = 0; i < taken; ++i) {
        const size_t at = static_cast<size_t>((readAt_ + i) % capacity_);
        out[2 * i] = input_[2 * at];
        out[2 * i + 1] = input_[2 * at + 1];
    }
    readAt_ = (readAt_ + taken) % capacity_;
    queued_ -= taken;
    std::memset(
        out + 2 * static_cast<size_t>(taken), 0, sizeof(float) * 2 * static_cast<size_t>(frames - taken));
}

void CLiveInputSource::Render(float* out, int frames)
{
    if (!out || frames <= 0)
        return;
    TakeInput(out, frames);
    if (!deck_)
        return;
    if (timecode_.load(std::memory_order_acquire))
        RenderTimecode(out, frames);
    else if (leaveRequested_.exchange(false, std::memory_order_acq_rel) && !deck_->ExternalControl())
        deck_->SetPitch(deck_->Pitch());
}

void CLiveInputSource::RenderTimecode(float* out, int frames)
{
    if (resetRequested_.exchange(false, std::memory_order_acq_rel)) {
        decoder_.Reset();
        lastAppliedWord_.store(kNoWord, std::memory_order_relaxed);
    }
    // out holds the input now (silence past the buffer's capacity): decode that.
    const CTimecodeDecoder::Reading reading = decoder_.Decode(out, frames);
    ApplyWord(reading);
    decodedSpeed_.store(reading.speed, std::memory_order_relaxed);
    deck_->SetExternalSpeed(reading.speed);
    deck_->Render(out, frames);
}

// A word confirmed by the one before it that lies more than two words from the last applied
// one moves the deck to the same fraction of its track; a nearer word is followed.
void CLiveInputSource::ApplyWord(const CTimecodeDecoder::Reading& reading)
{
    const int word = reading.word;
    if (word < 1 || reading.previousWord < 1 || std::abs(word - reading.previousWord) >= kWordTolerance)
        return;
    // While the record plays on, its words advance one by one: the last applied word follows
    // them, so that only a jump (a needle drop, a skip) moves the deck.
    if (std::abs(word - lastAppliedWord_.load(std::memory_order_relaxed)) < kWordTolerance) {
        lastAppliedWord_.store(word, std::memory_order_relaxed);
        return;
    }
    const double target = static_cast<double>(deck_->TotalFrames()) * word / TimecodeSignal::kWords;
    if (deck_->RequestSeek(target))
        lastAppliedWord_.store(word, std::memory_order_relaxed);
}

void CLiveInputSource::SetTimecodeMode(bool on)
{
    if (!deck_)
        return;
    if (on) {
        resetRequested_.store(true, std::memory_order_release);
        deck_->SetExternalControl(true);
        deck_->SetPlaying(1);
        timecode_.store(true, std::memory_order_release);
    } else {
        // Mode first: a render that still decodes sets the speed once more, and the audio
        // thread then gives the deck its own speed back (leaveRequested_), as this thread does
        // here for when no audio runs.
        timecode_.store(false, std::memory_order_release);
        leaveRequested_.store(true, std::memory_order_release);
        deck_->SetExternalControl(false);
        deck_->SetPitch(deck_->Pitch());
    }
}
