#include "engine/TDSoutput.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include <alsa/asoundlib.h>

#include "engine/OutputReopen.h"
#include "platform/base/RealtimeCheck.h"
#include "platform/base/ThreadScheduling.h"

namespace {

constexpr int kTimeCriticalPriority = 6;
constexpr int kPrefillBuffers = 2; // the device starts about two buffers ahead
constexpr double kFullScale = 32000.0;

// What the process shares between its outputs. Open and Stop change it under `control`; the
// writer thread reads only the atomics and never takes the mutex.
struct Writer {
    std::mutex control;
    std::array<std::atomic<TDSoutput*>, TDSoutput::kMaxRunningOutputs> running{};
    std::atomic<TDSoutput*> clockOwner{nullptr};
    std::atomic<uint64_t> passes{0}; // completed passes over `running`: Stop's acknowledgement
    std::atomic<bool> quit{false};
    std::atomic<bool> finished{false};
    std::atomic<int> periodMs{TDSoutput::kMinimumTimerPeriodMs};
    std::thread thread;

    // A process that exits with its clock owner still open ends the thread instead of aborting.
    ~Writer()
    {
        if (thread.joinable()) {
            quit.store(true);
            thread.join();
        }
    }
};

Writer& TheWriter()
{
    static Writer writer;
    return writer;
}

// One interleaved float buffer serves every callback: the writer thread fills one output at a
// time. Static storage, so it exists before any output opens and is never reallocated.
alignas(64) float gSharedBuffer[TDSoutput::kMaxFramesPerBuffer * TDSoutput::kMaxChannels];

void AddMilliseconds(timespec& time, int ms)
{
    time.tv_nsec += static_cast<long>(ms) * 1000000L;
    time.tv_sec += time.tv_nsec / 1000000000L;
    time.tv_nsec %= 1000000000L;
}

bool Before(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Sleeps until the next tick of the writer's own clock. After a stall (a late callback) the
// clock restarts from now instead of running a burst of passes to catch up.
void WaitForNextTick(timespec& next, int periodMs)
{
    AddMilliseconds(next, periodMs);
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    timespec late = next;
    AddMilliseconds(late, periodMs);
    if (Before(late, now))
        next = now;
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) { }
}

// The writer thread: serves the running outputs in list order once per tick until told to end.
void WriterLoop(Writer* writer)
{
    platform::ApplyThreadPriority(kTimeCriticalPriority);
    platform::ScopedRealtimeThread realtime;
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    while (!writer->quit.load()) {
        for (auto& slot : writer->running) {
            if (TDSoutput* output = slot.load())
                output->Serve();
        }
        writer->passes.fetch_add(1);
        WaitForNextTick(next, writer->periodMs.load(std::memory_order_relaxed));
    }
    writer->finished.store(true);
}

bool WaitUntil(const std::atomic<bool>& flag, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void PrintOpenFailure(int role, int deviceIndex, int framesPerBuffer, int bufferCount)
{
    std::fprintf(stderr, "can't open audio device %d, index=%d FramesPerBuffer=%d, Buffers=%d\n", role,
        deviceIndex, framesPerBuffer, bufferCount);
}

} // namespace

TDSoutput::~TDSoutput()
{
    Stop();
}

int TDSoutput::TimerPeriodMs(int bytesPerBuffer, bool fourChannels, int minimumPeriodMs)
{
    // Bytes per millisecond of 44100 Hz 16-bit audio, times six: a sixth of a buffer.
    const double bytesPerSixthMs = fourChannels ? 2116.8 : 1058.4;
    const long period = std::lround(bytesPerBuffer / bytesPerSixthMs);
    return std::max(minimumPeriodMs, static_cast<int>(period));
}

int16_t TDSoutput::ToSample(float x)
{
    const double scaled = static_cast<double>(x) * kFullScale;
    if (scaled >= 32767.0)
        return 32767;
    if (scaled <= -32768.0)
        return -32768;
    if (std::isnan(scaled))
        return 0;
    return static_cast<int16_t>(std::lround(scaled));
}

const char* TDSoutput::ErrorText(int alsaResult, bool formatRequest)
{
    if (alsaResult >= 0)
        return nullptr;
    if (formatRequest)
        return "The specified wave format is not supported.\n";
    switch (-alsaResult) {
    case ENOSYS:
    case EOPNOTSUPP:
        return "The function called is not supported at this time.\n";
    case ENOPKG:
        return "The requested COM interface is not available.\n";
    case EIO:
    case EINTR:
        return "An undetermined error occurred inside the DirectSound subsystem.\n";
    case ENOMEM:
        return "The DirectSound subsystem could not allocate sufficient memory to complete the caller''s "
               "request.\n";
    case EINVAL:
    case EFAULT:
    case ERANGE:
        return "An invalid parameter was passed to the returning function.\n";
    case EBUSY:
        return "The request failed because resources, such as a priority level, were already in use by "
               "another "
               "caller.\n";
    case EBADFD:
    case EPIPE:
        return "This function is not valid for the current state of this object.\n";
    case EPERM:
    case EACCES:
        return "The caller does not have the priority level required for the function to succeed.\n";
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "No sound driver is available for use.\n";
    case EALREADY:
    case EEXIST:
        return "The object is already initialized.\n";
    case ESTRPIPE:
        return "The buffer memory has been lost and must be restored.\n";
    case EAGAIN:
        return "Another application has a higher priority level, preventing this call from succeeding.\n";
    case EBADF:
        return "The IDirectSound::Initialize method has not been called or has not been called successfully "
               "before other methods were called.\n";
    default:
        return "(undoc.) DirectX error\n";
    }
}

bool TDSoutput::Check(int result, bool formatRequest)
{
    if (const char* text = ErrorText(result, formatRequest)) {
        std::fputs(text, stderr);
        return false;
    }
    return true;
}

bool TDSoutput::Open(int role, const std::string& pcmName, int framesPerBuffer, int bufferCount,
    bool fourChannels, OutputCallback callback, int deviceIndex)
{
    Stop();
    Writer& writer = TheWriter();
    std::lock_guard lock(writer.control);
    const bool valid = (role == kRoleClockOwner || role == kRoleFollower) && framesPerBuffer > 0
        && framesPerBuffer <= kMaxFramesPerBuffer && bufferCount >= 2;
    const bool ownerTaken = role == kRoleClockOwner && writer.clockOwner.load() != nullptr;
    auto slot = std::find_if(writer.running.begin(), writer.running.end(),
        [](const auto& entry) { return entry.load() == nullptr; });
    if (!valid || ownerTaken || slot == writer.running.end()) {
        Check(!valid ? -EINVAL : ownerTaken ? -EALREADY : -EBUSY);
        PrintOpenFailure(role, deviceIndex, framesPerBuffer, bufferCount);
        return false;
    }
    role_ = role;
    channels_ = fourChannels ? 4 : 2;
    callback_ = callback;
    if (!OpenDevice(pcmName, framesPerBuffer, bufferCount)) {
        PrintOpenFailure(role, deviceIndex, framesPerBuffer, bufferCount);
        return false;
    }
    samples_.assign(static_cast<size_t>(periodFrames_) * channels_, 0);
    stopping_.store(false);
    needsStart_ = true;
    pendingFrom_ = -1;
    slot->store(this);
    if (role == kRoleClockOwner) {
        writer.clockOwner.store(this);
        writer.periodMs.store(TimerPeriodMs(BytesPerBuffer(), fourChannels));
        writer.quit.store(false);
        writer.finished.store(false);
        writer.thread = std::thread(WriterLoop, &writer);
    }
    return true;
}

bool TDSoutput::OpenDevice(const std::string& pcmName, int framesPerBuffer, int bufferCount)
{
    pcmName_ = pcmName;
    framesWritten_.store(0);
    underruns_.store(0);
    suspends_.store(0);
    failedRecoveries_.store(0);
    lost_.store(false);
    failuresInARow_ = 0;
    reportedUnderruns_ = reportedSuspends_ = reportedFailedRecoveries_ = 0;
    snd_pcm_t* pcm = nullptr;
    if (!Check(snd_pcm_open(&pcm, pcmName.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK))) {
        std::fputs("DirectSoundCreate8 ERROR\n", stderr);
        return false;
    }
    pcm_ = pcm;
    if (!SetHardwareParameters(framesPerBuffer, bufferCount) || !SetSoftwareParameters()) {
        std::fputs("CreateSoundBuffer Error\n", stderr);
        CloseDevice();
        return false;
    }
    return true;
}

bool TDSoutput::SetHardwareParameters(int framesPerBuffer, int bufferCount)
{
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    if (!Check(snd_pcm_hw_params_any(pcm_, hw))
        || !Check(snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED))
        || !Check(snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16_LE), true)
        || !Check(snd_pcm_hw_params_set_channels(pcm_, hw, static_cast<unsigned>(channels_)), true)
        || !Check(snd_pcm_hw_params_set_rate(pcm_, hw, kSampleRate, 0), true))
        return false;
    snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(framesPerBuffer);
    unsigned periods = static_cast<unsigned>(bufferCount);
    int direction = 0;
    int periodsDirection = 0; // a fresh hint: the period's rounding must not push the count off 3
    if (!Check(snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, &direction))
        || !Check(snd_pcm_hw_params_set_periods_near(pcm_, hw, &periods, &periodsDirection))
        || !Check(snd_pcm_hw_params(pcm_, hw)))
        return false;
    snd_pcm_uframes_t bufferFrames = 0;
    if (!Check(snd_pcm_hw_params_get_period_size(hw, &period, &direction))
        || !Check(snd_pcm_hw_params_get_buffer_size(hw, &bufferFrames)))
        return false;
    // The shared float buffer holds kMaxFramesPerBuffer frames: a larger grant cannot be filled.
    if (period == 0 || period > static_cast<snd_pcm_uframes_t>(kMaxFramesPerBuffer))
        return Check(-EINVAL);
    periodFrames_ = static_cast<int>(period);
    periods_ = static_cast<int>(std::max<snd_pcm_uframes_t>(1, bufferFrames / period));
    return true;
}

// The writer thread starts the device itself once it has prefilled it, and wakes on its own
// clock, so ALSA neither starts on its own nor needs to wake anyone.
bool TDSoutput::SetSoftwareParameters()
{
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_uframes_t boundary = 0;
    return Check(snd_pcm_sw_params_current(pcm_, sw)) && Check(snd_pcm_sw_params_get_boundary(sw, &boundary))
        && Check(snd_pcm_sw_params_set_start_threshold(pcm_, sw, boundary))
        && Check(snd_pcm_sw_params_set_avail_min(pcm_, sw, static_cast<snd_pcm_uframes_t>(periodFrames_)))
        && Check(snd_pcm_sw_params(pcm_, sw));
}

void TDSoutput::Stop()
{
    Writer& writer = TheWriter();
    {
        std::lock_guard lock(writer.control);
        if (pcm_ == nullptr)
            return;
        stopping_.store(true);
        if (role_ == kRoleClockOwner && writer.thread.joinable()) {
            writer.quit.store(true);
            if (!WaitUntil(writer.finished, std::chrono::milliseconds(kThreadStopTimeoutMs))) {
                std::fputs("ERROR on TDSoutput.deINIT\n", stderr);
                PrintWaitingForWriter();
            }
            // Joined even after the time-out: the thread may still hold this output.
            writer.thread.join();
        }
        RemoveFromRunningList();
        if (writer.clockOwner.load() == this)
            writer.clockOwner.store(nullptr);
        const int stopped = snd_pcm_drop(pcm_);
        if (!Check(stopped))
            std::fprintf(stderr, "Stop ERROR: %s\n", snd_strerror(stopped));
        CloseDevice();
    }
    ReportEvents();
}

// After this the writer thread never touches the output: the slot is cleared, then Stop waits
// for the end of the pass that may have read it.
void TDSoutput::RemoveFromRunningList()
{
    Writer& writer = TheWriter();
    for (auto& slot : writer.running) {
        TDSoutput* expected = this;
        slot.compare_exchange_strong(expected, nullptr);
    }
    if (!writer.thread.joinable() || writer.finished.load())
        return;
    const uint64_t pass = writer.passes.load();
    const auto patience = std::chrono::steady_clock::now() + std::chrono::milliseconds(kThreadStopTimeoutMs);
    bool said = false;
    while (writer.passes.load() == pass && !writer.finished.load()) {
        if (!said && std::chrono::steady_clock::now() >= patience) {
            PrintWaitingForWriter();
            said = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A pass that does not end means the writer thread is inside a driver call that does not return
// (a hung driver): the wait goes on, since the thread may be using this output, but not silently.
void TDSoutput::PrintWaitingForWriter() const
{
    std::fprintf(stderr,
        "TDSoutput: waiting for the writer thread to return from a driver call before closing %s\n",
        pcmName_.c_str());
}

void TDSoutput::CloseDevice()
{
    if (pcm_ != nullptr)
        snd_pcm_close(pcm_);
    pcm_ = nullptr;
}

void TDSoutput::ReportEvents()
{
    struct Event {
        const std::atomic<long>& count;
        long& reported;
        const char* what;
    };
    const Event events[]
        = {{underruns_, reportedUnderruns_, "underruns"}, {suspends_, reportedSuspends_, "suspends"},
            {failedRecoveries_, reportedFailedRecoveries_, "failed recoveries"}};
    for (const Event& event : events) {
        const long count = event.count.load();
        if (count == event.reported)
            continue;
        std::fprintf(stderr, "TDSoutput: %ld %s on %s\n", count, event.what, pcmName_.c_str());
        event.reported = count;
    }
}

void TDSoutput::Serve()
{
    if (stopping_.load() || lost_.load(std::memory_order_relaxed))
        return;
    if (needsStart_) {
        StartPlayback();
        return;
    }
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
    if (avail < 0)
        Recover(avail);
    else if (avail >= (pendingFrom_ < 0 ? periodFrames_ : periodFrames_ - pendingFrom_))
        WriteOneBuffer();
}

void TDSoutput::StartPlayback()
{
    const int buffers = BuffersToPrefill();
    for (int i = 0; i < buffers; ++i) {
        if (!WriteOneBuffer())
            return;
    }
    const int result = snd_pcm_start(pcm_);
    if (result < 0) {
        Recover(result);
        return;
    }
    needsStart_ = false;
}

// The clock owner starts two buffers ahead. A follower starts as far ahead as the clock owner
// is at that moment, so that both devices play the same moment together.
int TDSoutput::BuffersToPrefill() const
{
    int buffers = kPrefillBuffers;
    const TDSoutput* owner = TheWriter().clockOwner.load();
    if (role_ == kRoleFollower && owner != nullptr && owner != this && !owner->needsStart_) {
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(owner->pcm_, &delay) == 0)
            buffers = static_cast<int>((delay + periodFrames_ / 2) / periodFrames_);
        buffers = std::max(buffers, 1);
    }
    return std::min(buffers, periods_);
}

// Writes the buffer in hand, or fills a new one first. A buffer ALSA did not take (the device
// ran dry, or took part of it) stays in hand and is written first once the device runs again:
// every buffer the callback filled is played, in order.
bool TDSoutput::WriteOneBuffer()
{
    if (pendingFrom_ < 0) {
        FillBuffer();
        pendingFrom_ = 0;
    }
    const snd_pcm_sframes_t written
        = snd_pcm_writei(pcm_, samples_.data() + static_cast<size_t>(pendingFrom_) * channels_,
            static_cast<snd_pcm_uframes_t>(periodFrames_ - pendingFrom_));
    if (written == -EAGAIN)
        return false;
    if (written < 0) {
        Recover(written);
        return false;
    }
    framesWritten_.fetch_add(written, std::memory_order_relaxed);
    failuresInARow_ = 0;
    pendingFrom_ += static_cast<int>(written);
    if (pendingFrom_ < periodFrames_)
        return false;
    pendingFrom_ = -1;
    return true;
}

// Converts the frames the callback filled; the rest of the buffer (all of it when the callback
// filled nothing) is silence.
void TDSoutput::FillBuffer()
{
    callback_.RenderPadded(gSharedBuffer, periodFrames_, channels_);
    const size_t count = static_cast<size_t>(periodFrames_) * static_cast<size_t>(channels_);
    for (size_t i = 0; i < count; ++i)
        samples_[i] = ToSample(gSharedBuffer[i]);
}

// Underruns and suspends are never fatal: the device is prepared again and the next pass
// prefills and restarts it. snd_pcm_recover is not used for a suspend because it sleeps until
// the device resumes; here a device still resuming is simply tried again on the next tick.
void TDSoutput::Recover(long error)
{
    if (error == -ENODEV || error == -ENXIO || error == -EBADFD) {
        MarkLost();
        return;
    }
    int result = 0;
    if (error == -ESTRPIPE) {
        if (!needsStart_)
            suspends_.fetch_add(1, std::memory_order_relaxed);
        needsStart_ = true;
        result = snd_pcm_resume(pcm_);
        if (result == -EAGAIN)
            return;
        if (result == 0) {
            needsStart_ = snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING;
            return;
        }
        result = snd_pcm_prepare(pcm_);
    } else {
        if (error == -EPIPE)
            underruns_.fetch_add(1, std::memory_order_relaxed);
        needsStart_ = true;
        result = snd_pcm_recover(pcm_, static_cast<int>(error), 1);
        if (result < 0)
            result = snd_pcm_prepare(pcm_);
    }
    if (result < 0) {
        failedRecoveries_.fetch_add(1, std::memory_order_relaxed);
        if (++failuresInARow_ >= kFailuresBeforeLost)
            MarkLost();
    } else {
        failuresInARow_ = 0;
    }
}

// A device that is gone (unplugged, or failing every recovery) is no longer served; the
// application is asked once to reopen the output, which finds the devices anew.
void TDSoutput::MarkLost()
{
    if (lost_.exchange(true, std::memory_order_acq_rel))
        return;
    PostOutputReopen(kOutputReopenReset);
}
