/*
 * Plays one sample held in memory as interleaved 16-bit stereo. The loading thread reads the file
 * whole, stamps it with a new generation and publishes a pointer to it. Render, on the audio
 * thread, picks up that pointer inside an epoch scope, so Forget can wait until no render still
 * holds the old sample before freeing it. Transport requests arrive as atomics that Render serves
 * before it writes frames. Frames are produced by stepping a fractional position and interpolating
 * between neighbouring frames.
 */
#include "engine/CSamplerPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

constexpr float kPcm16Scale = 1.0f / 32768.0f;

void Silence(float* out, int fromFrame, int frames)
{
    // Writes nothing when every frame was already written, for example fromFrame equal to frames.
    if (fromFrame < frames)
        std::fill(
            out + 2 * static_cast<ptrdiff_t>(fromFrame), out + 2 * static_cast<ptrdiff_t>(frames), 0.0f);
}

} // namespace

CSamplerPlayer::CSamplerPlayer() = default;

CSamplerPlayer::~CSamplerPlayer() = default;

bool CSamplerPlayer::Load(const std::string& path)
{
    Forget();
    std::unique_ptr<Sample> sample = ReadSample(path);
    if (!sample)
        return false;
    // Generations start at 1, so a fresh player's adoptedGeneration_ of 0 never matches, and each
    // load counts as new for AdoptIfNew.
    sample->generation = ++loads_;
    speedTarget_.store(1.0, std::memory_order_relaxed);
    owned_ = std::move(sample);
    // The release store pairs with the acquire load in Render, so the audio thread sees the filled
    // sample vectors.
    published_.store(owned_.get(), std::memory_order_release);
    return true;
}

void CSamplerPlayer::SetPlaying(bool playing)
{
    // position_ belongs to the audio thread, so stopping only posts a rewind that the next Render
    // carries out.
    if (!playing)
        rewindRequested_.store(true, std::memory_order_release);
    playing_.store(playing, std::memory_order_release);
}

void CSamplerPlayer::SetSpeed(double speed)
{
    if (std::isfinite(speed) && speed > 0.0)
        speedTarget_.store(speed, std::memory_order_relaxed);
}

void CSamplerPlayer::SetLoop(bool loop)
{
    loop_.store(loop, std::memory_order_relaxed);
}

bool CSamplerPlayer::IsPlaying() const
{
    return IsLoaded() && playing_.load(std::memory_order_acquire) && !ended_.load(std::memory_order_acquire);
}

int CSamplerPlayer::Length() const
{
    return owned_ ? owned_->length : 0;
}

// Unpublishes the sample and frees it once no render can still be reading it.
void CSamplerPlayer::Forget()
{
    playing_.store(false, std::memory_order_release);
    published_.store(nullptr, std::memory_order_release);
    epoch_.Synchronise();
    owned_.reset();
}

std::unique_ptr<CSamplerPlayer::Sample> CSamplerPlayer::ReadSample(const std::string& path)
{
    SoundFormat format{44100, 2, 32, 32, 0, 0};
    if (!reader_.Open(path, format, 0, kReadFrames))
        return nullptr;
    std::unique_ptr<Sample> sample;
    if (format.length >= 1 && format.length <= kMaxFrames) {
        sample = std::make_unique<Sample>();
        sample->length = format.length;
        ReadWhole(*sample);
    }
    reader_.Close();
    return sample;
}

// Reads the open file in pieces of kReadFrames; a piece that delivers nothing ends the reading
// and leaves the rest silent.
void CSamplerPlayer::ReadWhole(Sample& sample)
{
    sample.samples.assign(2 * static_cast<size_t>(sample.length), 0);
    std::vector<int16_t> piece(2 * static_cast<size_t>(kReadFrames));
    for (int start = 0; start < sample.length; start += kReadFrames) {
        const int delivered = reader_.ReadPcm16(piece.data(), kReadFrames, start);
        if (delivered <= 0)
            break;
        // For example, with length 50000 the second piece starts at 44100 and keeps at most 5900
        // frames, even if the reader delivers more.
        const int kept = std::min({delivered, kReadFrames, sample.length - start});
        std::copy_n(piece.begin(), 2 * static_cast<ptrdiff_t>(kept),
            sample.samples.begin() + 2 * static_cast<ptrdiff_t>(start));
    }
}

void CSamplerPlayer::Render(float* out, int frames)
{
    if (frames <= 0)
        return;
    RenderScope scope(epoch_);
    const Sample* sample = published_.load(std::memory_order_acquire);
    if (sample == nullptr) {
        Silence(out, 0, frames);
        return;
    }
    AdoptIfNew(*sample);
    // The exchange serves each rewind once. Clearing ended_ lets a non-looping sample that ran out
    // play again.
    if (rewindRequested_.exchange(false, std::memory_order_acq_rel)) {
        position_ = 0.0;
        ended_.store(false, std::memory_order_release);
    }
    // While paused, written is 0 and the whole buffer is silenced.
    const int written = playing_.load(std::memory_order_acquire) ? RenderFrames(*sample, out, frames) : 0;
    Silence(out, written, frames);
}

// A newly published sample starts from its first frame at normal speed.
void CSamplerPlayer::AdoptIfNew(const Sample& sample)
{
    if (sample.generation == adoptedGeneration_)
        return;
    adoptedGeneration_ = sample.generation;
    position_ = 0.0;
    speed_ = 1.0;
    direction_ = 1;
    ended_.store(false, std::memory_order_release);
}

// Returns the frames written; the caller silences the rest.
int CSamplerPlayer::RenderFrames(const Sample& sample, float* out, int frames)
{
    for (int i = 0; i < frames; ++i) {
        // The speed is re-read for every frame, so a SetSpeed call takes effect in the middle of a
        // buffer.
        speed_ = speedTarget_.load(std::memory_order_relaxed);
        if (!Advance(sample.length, speed_))
            return i;
        ReadFrame(sample, out + 2 * static_cast<ptrdiff_t>(i));
    }
    return frames;
}

// Moves the position one output frame on; false when a non-looping sample has run out.
bool CSamplerPlayer::Advance(int length, double speed)
{
    if (ended_.load(std::memory_order_relaxed))
        return false;
    const bool loop = loop_.load(std::memory_order_relaxed);
    // ReadSample only accepts a length of at least 1, so last is never negative.
    const double last = length - 1;
    position_ += direction_ * speed;
    // For example, with length 100, speed 2 and position 98.5, the position becomes 100.5. With
    // looping it restarts at 0, dropping the overshoot; without looping it holds at 99 and the
    // frame is not written.
    if (position_ > last) {
        if (loop) {
            position_ = 0.0;
            return true;
        }
        position_ = last;
        ended_.store(true, std::memory_order_release);
        return false;
    }
    if (position_ < 0.0) {
        position_ = loop ? last : 0.0;
        // Below zero without looping, the position returns false but does not set ended_.
        return loop;
    }
    return true;
}

// Linear interpolation between the frame under the position and the next one; the frame after
// the last is the first.
void CSamplerPlayer::ReadFrame(const Sample& sample, float* frame) const
{
    const int index = std::min(static_cast<int>(position_), sample.length - 1);
    // At the last frame the fraction is 0, because position never exceeds last, so the wrapped
    // first frame adds nothing.
    const int next = index + 1 < sample.length ? index + 1 : 0;
    const auto fraction = static_cast<float>(position_ - index);
    const int16_t* a = &sample.samples[2 * static_cast<size_t>(index)];
    const int16_t* b = &sample.samples[2 * static_cast<size_t>(next)];
    for (int c = 0; c < 2; ++c)
        frame[c] = (static_cast<float>(a[c]) * (1.0f - fraction) + static_cast<float>(b[c]) * fraction)
            * kPcm16Scale;
}
