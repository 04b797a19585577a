#include "engine/CMixRecorder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <system_error>

#include "app/CPeriodicThread.h"
#include "platform/base/RealtimeCheck.h"

// The staging buffer goes to the file as it lies in memory, and WAV samples are little-endian.
static_assert(std::endian::native == std::endian::little, "the recorder writes samples in native byte order");

namespace {

constexpr size_t kQueueSamples = size_t{CMixRecorder::kQueueFrames} * CMixRecorder::kChannels;

// x × 30000, clamped to the 16-bit range, truncated toward zero. A NaN from a broken effect
// records as silence rather than as an undefined conversion.
int16_t RecordingSample(float x)
{
    const float scaled = x * CMixRecorder::kRecordScale;
    if (std::isnan(scaled))
        return 0;
    if (scaled < -32768.0f)
        return INT16_MIN;
    if (scaled > 32767.0f)
        return INT16_MAX;
    return static_cast<int16_t>(scaled);
}

} // namespace

std::string RecordingFileName(const std::string& chosen)
{
    return chosen.find(".wav") == std::string::npos ? chosen + ".wav" : chosen;
}

CMixRecorder::FrameRing::FrameRing()
    : samples_(std::make_unique<int16_t[]>(kQueueSamples))
{ }

bool CMixRecorder::FrameRing::Push(const float* master, int frames)
{
    const uint64_t pushed = pushed_.load(std::memory_order_relaxed);
    const uint64_t filled = pushed - popped_.load(std::memory_order_acquire);
    if (frames <= 0 || static_cast<uint64_t>(frames) > kQueueFrames - filled)
        return false;
    size_t at = static_cast<size_t>(pushed % kQueueFrames) * kChannels;
    const size_t count = static_cast<size_t>(frames) * kChannels;
    for (size_t i = 0; i < count; ++i) {
        samples_[at] = RecordingSample(master[i]);
        if (++at == kQueueSamples)
            at = 0;
    }
    pushed_.store(pushed + static_cast<uint64_t>(frames), std::memory_order_release);
    return true;
}

int CMixRecorder::FrameRing::Pop(int16_t* out, int maxFrames)
{
    const uint64_t popped = popped_.load(std::memory_order_relaxed);
    const uint64_t filled = pushed_.load(std::memory_order_acquire) - popped;
    const auto frames
        = static_cast<int>(std::min<uint64_t>(filled, static_cast<uint64_t>(std::max(maxFrames, 0))));
    const size_t at = static_cast<size_t>(popped % kQueueFrames) * kChannels;
    const size_t count = static_cast<size_t>(frames) * kChannels;
    const size_t first = std::min(count, kQueueSamples - at);
    std::memcpy(out, samples_.get() + at, first * sizeof(int16_t));
    std::memcpy(out + first, samples_.get(), (count - first) * sizeof(int16_t));
    popped_.store(popped + static_cast<uint64_t>(frames), std::memory_order_release);
    return frames;
}

void CMixRecorder::FrameRing::Discard()
{
    popped_.store(pushed_.load(std::memory_order_acquire), std::memory_order_release);
}

CMixRecorder::CMixRecorder()
    : staging_(std::make_unique<int16_t[]>(kQueueSamples))
{ }

CMixRecorder::~CMixRecorder()
{
    StopRecording();
}

bool CMixRecorder::StartRecording(const std::string& path)
{
    platform::CheckMayBlock("recorder start");
    if (IsRecording())
        return false;
    format_ = {kRate, kChannels, kBits, kBits, 0, 0};
    queue_.Discard();
    if (codec_.Open(path, format_, 1) == 0)
        return false;
    writeError_.store(false, std::memory_order_release);
    {
        std::lock_guard lock(writtenMutex_);
        framesWritten_.store(0, std::memory_order_release);
        framesFed_.store(0, std::memory_order_release);
    }
    recording_.store(true, std::memory_order_release);
    if (StartWriter())
        return true;
    recording_.store(false, std::memory_order_release);
    codec_.Close();
    return false;
}

// A system out of threads refuses the recording instead of throwing into the caller.
bool CMixRecorder::StartWriter()
{
    try {
        writer_ = std::make_unique<CPeriodicThread>(&WriterThunk, this, kWriterPriority, kWriterPeriodMs);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Feeds stop first; once the writer thread has ended, whatever the audio thread queued before
// the stop is written here, so a stop right after the last feed loses nothing.
void CMixRecorder::StopRecording()
{
    platform::CheckMayBlock("recorder stop");
    if (!IsRecording())
        return;
    recording_.store(false, std::memory_order_release);
    if (writer_)
        writer_->Stop();
    writer_.reset();
    WriteQueued();
    codec_.Close();
}

int CMixRecorder::Feed(const float* master, int frames)
{
    if (!IsRecording())
        return frames;
    if (master && queue_.Push(master, frames)) // a full ring drops the block: the writer is a second behind
        framesFed_.fetch_add(frames, std::memory_order_release);
    return WriteError() ? 0 : frames;
}

bool CMixRecorder::Flush(std::chrono::milliseconds timeout)
{
    if (!IsRecording() || !writer_)
        return false;
    writer_->Wake();
    return WaitForWriter(framesFed_.load(std::memory_order_acquire), timeout) && !WriteError();
}

bool CMixRecorder::WaitForWriter(int64_t frames, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(writtenMutex_);
    return writtenChanged_.wait_for(
        lock, timeout, [this, frames] { return FramesWritten() >= frames || WriteError(); });
}

void CMixRecorder::WriterThunk(void* self)
{
    static_cast<CMixRecorder*>(self)->WriterRun();
}

void CMixRecorder::WriterRun()
{
    if (IsRecording())
        WriteQueued();
}

// Empties the ring into the file and brings the header's sizes up to date. A short write means
// frames were lost (a full disk): the error is raised for the audio thread to report.
void CMixRecorder::WriteQueued()
{
    const int frames = queue_.Pop(staging_.get(), kQueueFrames);
    if (frames == 0)
        return;
    const int written = codec_.Write(staging_.get(), frames);
    const bool headerUpdated = written > 0 && codec_.UpdateHeaderSizes() != 0;
    if (written < frames || !headerUpdated)
        writeError_.store(true, std::memory_order_release);
    PublishWritten(written);
}

void CMixRecorder::PublishWritten(int frames)
{
    {
        std::lock_guard lock(writtenMutex_);
        framesWritten_.fetch_add(frames, std::memory_order_acq_rel);
    }
    writtenChanged_.notify_all();
}
