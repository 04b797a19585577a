#include "engine/CVIMPreviewPlayer.h"

#include <algorithm>
#include <cstddef>
#include <system_error>

#include "app/CPeriodicThread.h"
#include "platform/base/RealtimeCheck.h"

CVIMPreviewPlayer::CVIMPreviewPlayer(bool startFillThread)
    : ring_(kRingBytes)
    , staging_(std::make_unique<float[]>(static_cast<size_t>(kFillFrames) * kChannels))
{
    if (!startFillThread)
        return;
    // A system out of threads leaves a player that refuses every song instead of throwing.
    try {
        fill_ = std::make_unique<CPeriodicThread>(&FillThunk, this, kFillPriority, kFillPeriodMs);
    } catch (const std::system_error&) {
        fillThreadMissing_ = true;
    }
}

CVIMPreviewPlayer::~CVIMPreviewPlayer()
{
    if (fill_)
        fill_->Stop();
}

bool CVIMPreviewPlayer::Open(const std::string& path)
{
    platform::CheckMayBlock("preview open");
    std::lock_guard lock(fillMutex_);
    CloseLocked();
    SoundFormat format{kRate, kChannels, 32, 32, 0, 0};
    if (fillThreadMissing_ || reader_.Open(path, format, 0, kReadFrames) == 0)
        return false;
    path_ = path;
    length_.store(std::max(format.length, 0), std::memory_order_release);
    readPosition_.store(0, std::memory_order_release);
    StartStream(0, 0, kOpenBit);
    return true;
}

void CVIMPreviewPlayer::Play()
{
    uint64_t state = state_.load(std::memory_order_acquire);
    do {
        if ((state & kOpenBit) == 0 || (state & kEndedBit) != 0)
            return;
    } while (!state_.compare_exchange_weak(state, state | kPlayingBit, std::memory_order_acq_rel));
}

void CVIMPreviewPlayer::Stop()
{
    state_.fetch_and(~kPlayingBit, std::memory_order_acq_rel);
}

void CVIMPreviewPlayer::Seek(int64_t frame)
{
    platform::CheckMayBlock("preview seek");
    std::lock_guard lock(fillMutex_);
    if (!IsOpen())
        return;
    const int64_t target = std::clamp<int64_t>(frame, 0, length_.load(std::memory_order_relaxed));
    readPosition_.store(target, std::memory_order_release);
    StartStream(target, kOpenBit | kPlayingBit, 0);
}

void CVIMPreviewPlayer::Close()
{
    platform::CheckMayBlock("preview close");
    std::lock_guard lock(fillMutex_);
    CloseLocked();
}

void CVIMPreviewPlayer::CloseLocked()
{
    reader_.Close();
    path_.clear();
    length_.store(0, std::memory_order_release);
    readPosition_.store(0, std::memory_order_release);
    StartStream(0, 0, 0);
}

// Publishes a new stream starting at `frame`: the flags in `keptFlags` stay as they are, those
// in `setFlags` are set, all others (ended among them) are cleared. The start frame is stored
// first, so a render that sees the new stream number finds its frame.
void CVIMPreviewPlayer::StartStream(int64_t frame, uint64_t keptFlags, uint64_t setFlags)
{
    startFrame_.store(frame, std::memory_order_release);
    uint64_t state = state_.load(std::memory_order_acquire);
    uint64_t next = 0;
    do {
        next = ((StreamOf(state) + 1) << kStreamShift) | (state & keptFlags) | setFlags;
    } while (!state_.compare_exchange_weak(state, next, std::memory_order_acq_rel));
    WakeFill();
}

bool CVIMPreviewPlayer::TakeEnded()
{
    const uint64_t state = state_.load(std::memory_order_acquire);
    if ((state & kEndedBit) == 0 || StreamOf(state) == reportedStream_)
        return false;
    reportedStream_ = StreamOf(state);
    return true;
}

bool CVIMPreviewPlayer::ServeEnd()
{
    if (!TakeEnded())
        return false;
    if (endCallback_)
        endCallback_();
    return true;
}

int64_t CVIMPreviewPlayer::PlayPosition() const
{
    const uint64_t stream = StreamOf(state_.load(std::memory_order_acquire));
    if (adoptedStream_.load(std::memory_order_acquire) != stream)
        return startFrame_.load(std::memory_order_acquire);
    return playPosition_.load(std::memory_order_acquire);
}

std::string CVIMPreviewPlayer::Path() const
{
    std::lock_guard lock(fillMutex_);
    return path_;
}

void CVIMPreviewPlayer::FillThunk(void* self)
{
    static_cast<CVIMPreviewPlayer*>(self)->FillRun();
}

void CVIMPreviewPlayer::WakeFill()
{
    if (fill_)
        fill_->Wake();
}

// Nothing of a new stream is written before the audio thread has emptied the ring of the
// previous one (it acknowledges by adopting the stream number).
void CVIMPreviewPlayer::FillRun()
{
    std::lock_guard lock(fillMutex_);
    const uint64_t state = state_.load(std::memory_order_acquire);
    const uint64_t stream = StreamOf(state);
    if ((state & kOpenBit) == 0 || adoptedStream_.load(std::memory_order_acquire) != stream)
        return;
    FillStep(stream);
}

// Reads up to one second at the read position into the ring while the ring holds less than one
// second: so it never holds two. A read that delivers nothing ends the song there.
void CVIMPreviewPlayer::FillStep(uint64_t stream)
{
    const int64_t length = length_.load(std::memory_order_relaxed);
    const int64_t at = readPosition_.load(std::memory_order_relaxed);
    if (at >= length) {
        ReachEnd(stream);
        return;
    }
    if (ring_.Filled() >= kFillBelowBytes)
        return;
    const int wanted = static_cast<int>(std::min<int64_t>(kFillFrames, length - at));
    const int asked = std::max(wanted, CAudioFileReader::kMinReadFrames);
    const int delivered = std::min(reader_.Read(staging_.get(), asked, static_cast<int>(at)), wanted);
    if (delivered <= 0) {
        readPosition_.store(length, std::memory_order_release);
        ReachEnd(stream);
        return;
    }
    // Below one second filled, one second always fits.
    if (!ring_.Write(staging_.get(), static_cast<size_t>(delivered) * kFrameBytes))
        return;
    readPosition_.store(at + delivered, std::memory_order_release);
    if (at + delivered >= length)
        ReachEnd(stream);
}

// Stored after the stream's last write to the ring: a render that sees it also sees every frame.
void CVIMPreviewPlayer::ReachEnd(uint64_t stream)
{
    endOfStream_.store(stream, std::memory_order_release);
}

void CVIMPreviewPlayer::Render(float* out, int frames)
{
    if (frames <= 0)
        return;
    const uint64_t state = state_.load(std::memory_order_acquire);
    const uint64_t stream = StreamOf(state);
    if (stream != renderStream_)
        AdoptStream(stream);
    const auto samples = static_cast<size_t>(frames) * kChannels;
    const bool playing = (state & (kOpenBit | kPlayingBit)) == (kOpenBit | kPlayingBit);
    if (!playing || frames > kMaxRenderFrames) {
        std::fill_n(out, samples, 0.0f);
        return;
    }
    // Loaded before the read: when the fill has reached the end, the ring already holds the rest.
    const bool filledToEnd = endOfStream_.load(std::memory_order_acquire) == stream;
    if (ring_.Read(out, static_cast<size_t>(frames) * kFrameBytes)) {
        playPosition_.store(
            playPosition_.load(std::memory_order_relaxed) + frames, std::memory_order_release);
        return;
    }
    if (!filledToEnd) {
        WakeFill();
        std::fill_n(out, samples, 0.0f);
        return;
    }
    // The song's last frames: played, with silence after them, and the song ends.
    const size_t last = ring_.Filled() / kFrameBytes;
    if (last > 0 && ring_.Read(out, last * kFrameBytes))
        playPosition_.store(playPosition_.load(std::memory_order_relaxed) + static_cast<int64_t>(last),
            std::memory_order_release);
    else
        EndPlayback(state);
    std::fill_n(out + (last > 0 ? last * kChannels : 0), samples - (last > 0 ? last * kChannels : 0), 0.0f);
}

// Drops whatever the previous stream left in the ring and acknowledges the new one, which lets
// the fill thread write it.
void CVIMPreviewPlayer::AdoptStream(uint64_t stream)
{
    ring_.DiscardAll();
    playPosition_.store(startFrame_.load(std::memory_order_acquire), std::memory_order_release);
    renderStream_ = stream;
    adoptedStream_.store(stream, std::memory_order_release);
    WakeFill();
}

// Stops and flags the end, unless the user interface changed the state since this render read
// it (a seek, a stop or a new song): then that change wins.
void CVIMPreviewPlayer::EndPlayback(uint64_t seenState)
{
    uint64_t expected = seenState;
    state_.compare_exchange_strong(expected, (seenState & ~kPlayingBit) | kEndedBit,
        std::memory_order_acq_rel, std::memory_order_relaxed);
}
