/*
 * Turns each device buffer into mixed audio. Render cuts the buffer into pieces no longer than
 * kPieceFrames. For each piece the mixer fills two stereo buses, the master is limited and
 * recorded, and both buses are laid out on the device's channels while the headphones' bus goes
 * into the monitor ring. Monitor drains that ring for a second device, and Input passes
 * interleaved device input to the live inputs. Whether a buffer feeds the ring is decided once in
 * Render, before any piece runs.
 */
#include "engine/CAudioRender.h"

#include <algorithm>
#include <cstring>

#include "effects/CEffect.h"
#include "engine/CLiveInputSource.h"
#include "engine/CMixRecorder.h"
#include "engine/CMixer.h"

namespace {

constexpr int kBytesPerStereoFrame = 2 * static_cast<int>(sizeof(float));

} // namespace

// A maxFrames below 1 becomes 1. Each bus holds one piece of interleaved stereo floats. The ring's
// size is in bytes, e.g. maxFrames 512 gives 4 × 512 × 8 = 16384.
CAudioRender::CAudioRender(CMixer& mixer, int maxFrames)
    : mixer_(mixer)
    , maxFrames_(std::max(maxFrames, 1))
    , busA_(2 * static_cast<size_t>(kPieceFrames))
    , busB_(2 * static_cast<size_t>(kPieceFrames))
    , monitorRing_(
          static_cast<size_t>(kMonitorRingBuffers) * static_cast<size_t>(maxFrames_) * kBytesPerStereoFrame)
{ }

CAudioRender::~CAudioRender() = default;

void CAudioRender::SetLiveInputs(
    CLiveInputSource* deckA, CLiveInputSource* microphone, CLiveInputSource* deckB)
{
    liveInputs_ = {deckA, microphone, deckB};
}

void CAudioRender::SetOutputMode(int mode)
{
    if (mode >= kModeNormal && mode <= kModeMultichannel)
        mode_.store(mode, std::memory_order_relaxed);
}

void CAudioRender::SetMonitorOutput(bool on)
{
    // The flush is only requested here. Monitor empties the ring on its own thread before its next
    // read, so this thread never moves the ring's read side.
    if (on && !monitorOutput_.load())
        flushMonitor_.store(true, std::memory_order_release);
    monitorOutput_.store(on, std::memory_order_release);
}

int CAudioRender::Render(float* out, int frames, int channels)
{
    if (out == nullptr || frames <= 0 || channels <= 0)
        return 0;
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    const int mode = mode_.load(std::memory_order_relaxed);
    // With fewer than four device channels, multichannel silences the buffer and reports 0;
    // nothing is mixed, recorded or queued for the headphones.
    if (mode == kModeMultichannel && channels < 4) {
        std::fill_n(out, samples, 0.0f);
        return 0;
    }
    // LayOut writes the first channels of every frame; only a device with more needs silence
    // in the others.
    const int laidOut = channels == 1 ? 1 : mode == kModeMultichannel ? 4 : 2;
    if (channels > laidOut)
        std::fill_n(out, samples, 0.0f);
    // The headphones' share of the whole buffer goes into the monitor ring whole or not at all
    // (only this thread fills the ring, so what is free now stays free).
    feedMonitor_ = monitorOutput_.load(std::memory_order_acquire);
    if (feedMonitor_ && monitorRing_.Free() < static_cast<size_t>(frames) * kBytesPerStereoFrame) {
        feedMonitor_ = false;
        unplayedMonitor_.fetch_add(1, std::memory_order_relaxed);
    }
    // A buffer of two and a half pieces is made as two full pieces and a half one; out advances by
    // piece × channels floats each time.
    for (int done = 0; done < frames;) {
        const int piece = std::min(frames - done, kPieceFrames);
        RenderPiece(out + static_cast<size_t>(done) * static_cast<size_t>(channels), piece, channels, mode);
        done += piece;
    }
    return frames;
}

// Mix, limit, record, carry, hand the headphones' bus over, lay out: in that order.
void CAudioRender::RenderPiece(float* out, int frames, int channels, int mode)
{
    float* a = busA_.data();
    float* b = busB_.data();
    const bool reverse = reverse_.load(std::memory_order_relaxed);
    // Bus a always feeds the speakers and b the headphones. Reverse only swaps which one the mixer
    // fills with the master, so the limiter and recorder follow the master wherever it lands.
    float* master = reverse ? b : a;
    mixer_.Mix(master, reverse ? a : b, frames);
    if (limiter_ != nullptr)
        limiter_->Process(master, frames, 0.0f);
    FeedRecorder(master, frames);
    // The speakers' bus, already limited, overwrites the headphones' bus before it reaches the
    // ring and the layout.
    if (carryMaster_.load(std::memory_order_relaxed))
        std::memcpy(b, a, static_cast<size_t>(frames) * kBytesPerStereoFrame);
    if (feedMonitor_)
        monitorRing_.Write(b, static_cast<size_t>(frames) * kBytesPerStereoFrame);
    LayOut(a, b, out, frames, channels, mode);
}

void CAudioRender::FeedRecorder(const float* master, int frames)
{
    if (recorder_ == nullptr)
        return;
    // Feed returning 0 counts as a failure. Only a change from success to failure raises the flag,
    // so a run of failing pieces reports once; a success in between lets a later failure report
    // again.
    const bool failed = recorder_->Feed(master, frames) == 0;
    if (failed && !recorderFailedBefore_)
        recordingFailed_.store(true, std::memory_order_release);
    recorderFailedBefore_ = failed;
}

void CAudioRender::LayOut(const float* a, const float* b, float* out, int frames, int channels, int mode)
{
    for (int i = 0; i < frames; ++i, out += channels) {
        const float* speakers = a + 2 * i;
        const float* headphones = b + 2 * i;
        // One channel wins over the mode. Split averages each bus to mono, and the other modes
        // copy the speakers' pair, followed in multichannel by the headphones' pair.
        if (channels == 1) {
            out[0] = (speakers[0] + speakers[1]) / 2;
        } else if (mode == kModeSplit) {
            out[0] = (speakers[0] + speakers[1]) / 2;
            out[1] = (headphones[0] + headphones[1]) / 2;
        } else {
            out[0] = speakers[0];
            out[1] = speakers[1];
            if (mode == kModeMultichannel) {
                out[2] = headphones[0];
                out[3] = headphones[1];
            }
        }
    }
}

int CAudioRender::Monitor(float* out, int frames)
{
    if (flushMonitor_.exchange(false, std::memory_order_acq_rel))
        monitorRing_.DiscardAll();
    const size_t bytes = static_cast<size_t>(std::max(frames, 0)) * kBytesPerStereoFrame;
    // A null or empty request, or a failed read, counts as an empty buffer and returns 0.
    if (out == nullptr || bytes == 0 || !monitorRing_.Read(out, bytes)) {
        emptyMonitor_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    // More than one buffer still waiting: the headphones fell behind; play the newer one instead
    // so the delay does not grow.
    if (monitorRing_.Filled() > bytes && monitorRing_.Read(out, bytes))
        droppedMonitor_.fetch_add(1, std::memory_order_relaxed);
    return frames;
}

void CAudioRender::Input(const float* in, int frames, int channels)
{
    // Mono and three-channel input are ignored. Deck A's and the microphone's inputs both read
    // from channel offset 0, and deck B's reads from offset 2 only when four or more channels
    // arrive.
    if (in == nullptr || frames <= 0 || channels < 2 || channels == 3)
        return;
    for (CLiveInputSource* input : {liveInputs_[0], liveInputs_[1]})
        if (input != nullptr)
            input->WriteInput(in, frames, channels, 0);
    if (channels >= 4 && liveInputs_[2] != nullptr)
        liveInputs_[2]->WriteInput(in, frames, channels, 2);
}

OutputCallback CAudioRender::RenderCallback()
{
    // The lambdas capture nothing, so they convert to plain function pointers; the object travels
    // as the context pointer and must outlive the back-end's use of it.
    return {[](void* self, float* out, int frames, int channels) {
                return static_cast<CAudioRender*>(self)->Render(out, frames, channels);
            },
        this};
}

OutputCallback CAudioRender::MonitorCallback()
{
    // The device's channel count is dropped: Monitor always writes stereo frames.
    return {[](void* self, float* out, int frames, int) {
                return static_cast<CAudioRender*>(self)->Monitor(out, frames);
            },
        this};
}

InputCallback CAudioRender::InputCallbackFor()
{
    return {[](void* self, const float* in, int frames, int channels) {
                static_cast<CAudioRender*>(self)->Input(in, frames, channels);
            },
        this};
}
