// The deck's render (audio thread) and its transport operations.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/CSoundSource.h"
#include "platform/base/RealtimeCheck.h"

namespace {

constexpr double kFullGainSpeed = 0.6;
constexpr double kGlideLimit = 4.0;
constexpr int kAvailabilityMargin = 10;
constexpr int kCueReleaseDistance = 4;

// The cubic Hermite curve from s−1 (t = 0) to s0 (t = 1).
float Hermite(float sm2, float sm1, float s0, float s1, float t)
{
    const float t2 = t * t;
    const float t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * sm1 + (t3 - 2 * t2 + t) * (s0 - sm2) * 0.5f + (3 * t2 - 2 * t3) * s0 +
           (t3 - t2) * (s1 - sm1) * 0.5f;
}

}  // namespace

// Any thread (the mixer channel after the render, the interface for beat lengths and sync): the
// block is read as a reader of the epoch, so that paging cannot free it meanwhile.
float CSoundSource::GetBPM()
{
    if (loadRequested_ || seekPending_ || !loaded_)
        return 0;
    RenderScope reading(epoch_);
    const auto block = static_cast<int>(std::max(position_.load(), 0.0) / track::kBlockFrames);
    const track::Block* b = blocks_.Find(block);
    return b && b->tempoKnown ? b->tempo.load() : 0.0f;
}

int CSoundSource::GainFromSpeed() const
{
    const double speed = speed_.load(std::memory_order_relaxed);
    if (!scratchActive_ && !brake_ && std::fabs(speed) > kFullGainSpeed && !externalControl_)
        return kFadeSteps;
    return static_cast<int>(std::lround(std::min(std::fabs(speed), 1.0) * kFadeSteps));
}

// Jumps asked for by other threads, and the go-to-cue request, between buffers.
void CSoundSource::ServeRequests()
{
    if (jumpPending_.exchange(false, std::memory_order_acq_rel))
        position_.store(jumpTarget_.load(), std::memory_order_relaxed);
    if (goToCue_.exchange(false, std::memory_order_acq_rel)) {
        playing_ = false;
        scratchMode_ = false;
        loopActive_ = false;
        loopInPending_ = false;
        loopExitRequest_ = false;
        const int cue = cue_.load();
        if (cue < totalFrames_.load())
            position_.store(cue, std::memory_order_relaxed);
        ready_ = true;
    }
    ServeMove();
    if (scratchActive_ && !savedPlaying_)
        cueArmed_ = true;
    if (keyLockReset_.exchange(false))
        keyLockState_.Reset();
}

// The buffer may only touch resident blocks; otherwise it is silence while a playing deck keeps
// time, and the paging thread is woken to bring the blocks in.
bool CSoundSource::RenderAvailable(float* out, int frames)
{
    const double position = position_.load(std::memory_order_relaxed);
    const double reach = (frames + kAvailabilityMargin) * std::fabs(speed_.load(std::memory_order_relaxed)) + 3;
    const int64_t last = std::max<int64_t>(totalFrames_.load() - 1, 0);
    const auto from = static_cast<int64_t>(std::clamp(std::floor(position - reach), 0.0, static_cast<double>(last)));
    const auto to = static_cast<int64_t>(std::clamp(std::ceil(position + reach), 0.0, static_cast<double>(last)));
    bool available = !loadRequested_.load(std::memory_order_relaxed);
    for (int64_t b = from / track::kBlockFrames; available && b <= to / track::kBlockFrames; ++b)
        available = blocks_.IsResident(static_cast<int>(b));
    if (available)
        return true;
    std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
    lastLeft_ = lastRight_ = 0.0f;
    if (playing_ && ready_ && !startedFromStop_)
        position_.store(position + frames * speed_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    WakePaging();
    return false;
}

// Moves the speed towards its target: slowly when braking or gliding after a scratch, fast
// under external control, otherwise within 2000 frames for a normal change. A new target is
// reached wherever the deck stands, its first frame included (a pitch set before play).
void CSoundSource::UpdateSpeed()
{
    double speed = speed_.load(std::memory_order_relaxed);
    if (glide_)
        speed = std::clamp(speed, -kGlideLimit, kGlideLimit);
    if (brake_ && !externalControl_) {
        glide_ = false;
        targetSpeed_.store(0.0, std::memory_order_relaxed);
    }
    const double target = targetSpeed_.load(std::memory_order_relaxed);
    if (target != speedMemo_ || glide_) {
        speedMemo_ = target;
        const double delta = target - speed;
        if (brake_ && !externalControl_) {
            increment_ = delta / 62500;
        } else if (externalControl_) {
            increment_ = delta / 1000;
        } else if (glide_) {
            increment_ = delta / 75000;
        } else if (speed != target) {
            increment_ = delta / (std::clamp(std::fabs(target) * 10, 2.0, 8.0) * 250);
        }
    }
    if (speed != speedMemo_) {
        const double next = speed + increment_;
        const bool passed = (increment_ >= 0) ? next >= speedMemo_ : next <= speedMemo_;
        speed = passed ? speedMemo_ : next;
        if (glide_ && std::fabs(speed - speedMemo_) < 0.01)
            glide_ = false;
        speed_.store(speed, std::memory_order_relaxed);
        gainStep_ = GainFromSpeed();
    }
    speed_.store(speed, std::memory_order_relaxed);
}

// One frame at a fractional position: cubic Hermite interpolation between the frames around it,
// with the track's ends wrapping around.
void CSoundSource::ReadFrame(double position, float& left, float& right) const
{
    const int64_t total = totalFrames_.load(std::memory_order_relaxed);
    const auto i = static_cast<int64_t>(std::floor(position));
    const auto t = static_cast<float>(position - static_cast<double>(i));
    float l[4], r[4];
    for (int k = 0; k < 4; ++k) {
        int64_t index = i - 2 + k;
        if (total > 0 && (index < 0 || index >= total))
            index = ((index % total) + total) % total;
        blocks_.Frame(index, l[k], r[k]);
    }
    left = Hermite(l[0], l[1], l[2], l[3], t);
    right = Hermite(r[0], r[1], r[2], r[3], t);
}

// The rest of the buffer after output stopped: the last frame held with a gain falling by one
// step per frame, then silence.
void CSoundSource::WriteFade(float* out, int from, int frames)
{
    for (int i = from; i < frames; ++i) {
        if (gainStep_ > 0)
            --gainStep_;
        if (gainStep_ == 0)
            lastLeft_ = lastRight_ = 0.0f;
        const float gain = static_cast<float>(gainStep_) / kFadeSteps;
        out[2 * i] = lastLeft_ * gain;
        out[2 * i + 1] = lastRight_ * gain;
    }
}

void CSoundSource::Render(float* out, int frames)
{
    platform::ScopedRealtimeThread realtime;
    RenderScope scope(epoch_);
    if (!out || frames <= 0)
        return;
    if (frames > kMaxRenderFrames || !loaded_.load(std::memory_order_acquire)) {
        std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
        return;
    }
    ServeRequests();
    if (!RenderAvailable(out, frames))
        return;
    int produced = 0;
    if (playing_) {
        const int fadeLeft = gainStep_;
        gainStep_ = GainFromSpeed();
        const double last = static_cast<double>(totalFrames_.load() - 1);
        double position = position_.load(std::memory_order_relaxed);
        for (; produced < frames; ++produced) {
            if (startedFromStop_.exchange(false)) {
                speedMemo_ = 0;
                speed_.store(0.0, std::memory_order_relaxed);
                gainStep_ = GainFromSpeed();
            }
            if (glide_)
                gainStep_ = GainFromSpeed();
            position_.store(position, std::memory_order_relaxed);
            UpdateSpeed();
            const double speed = speed_.load(std::memory_order_relaxed);
            const bool stretching = keyLock_ && !scratchActive_ && !brake_;
            if (stretching)
                keyLockState_.Advance(position, speed, blocks_);
            else
                position += speed;
            if (!loopActive_ || scratchActive_) {
                if (position > last || position < 0) {
                    position = position > last ? last : 0.0;
                    if (heldAtEnd_)
                        gainStep_ = fadeLeft; // still held: the fade goes on rather than starting again
                    heldAtEnd_ = true;
                    break;
                }
            } else {
                ServeLoop(position);
            }
            heldAtEnd_ = false;
            float left = 0, right = 0;
            if (stretching)
                keyLockState_.Read(position, speed, blocks_, left, right);
            else
                ReadFrame(position, left, right);
            const float gain = static_cast<float>(gainStep_) / kFadeSteps;
            lastLeft_ = left * gain;
            lastRight_ = right * gain;
            out[2 * produced] = lastLeft_;
            out[2 * produced + 1] = lastRight_;
        }
        position_.store(position, std::memory_order_relaxed);
    }
    WriteFade(out, produced, frames);
}

void CSoundSource::SetPlaying(int how)
{
    const bool play = how < 0 ? !playing_ : how != 0;
    if (play)
        cueArmed_ = false;
    else
        scratchMode_ = false;
    playing_ = play;
}

void CSoundSource::SetPitch(int pitch)
{
    pitch_ = pitch;
    pitchSpeed_ = direction_ * (1.0 + pitch / 10000.0);
    if (!scratchActive_) {
        targetSpeed_ = pitchSpeed_.load();
        glide_ = false;
    }
}

void CSoundSource::SetDirection(int direction)
{
    direction_ = direction < 0 ? -1 : 1;
    SetPitch(pitch_);
}

void CSoundSource::SetBrake(bool on)
{
    brake_ = on;
    if (!on) {
        targetSpeed_ = pitchSpeed_.load();
        glide_ = false;
    }
}

// The interface pins blocks that paging may be releasing: it writes them as a reader of the epoch.
void CSoundSource::PinAround(int frame)
{
    RenderScope writing(epoch_);
    const int block = frame / track::kBlockFrames;
    for (int b = block - 1; b <= block + 1; ++b) {
        if (track::Block* resident = blocks_.FindMutable(b))
            resident->pinned = 1;
    }
}

void CSoundSource::SetCue()
{
    const int cue = static_cast<int>(std::nearbyint(position_.load() - 0.5));
    cue_ = cue;
    PinAround(cue);
}

// At the cue on a stopped deck, the deck plays while the button is held. After a stopped deck
// was scratched the press stores a new cue. Otherwise the deck goes back to the cue and stops.
void CSoundSource::CuePress()
{
    if (!ready_)
        return;
    const double position = position_.load();
    if (position == static_cast<double>(cue_.load()) && position > 0) {
        if (!playing_)
            SetPlaying(1);
    } else if (!playing_ && cueArmed_) {
        SetCue();
        cueArmed_ = false;
    } else {
        cueArmed_ = false;
        goToCue_.store(true, std::memory_order_release);
    }
}

void CSoundSource::CueRelease()
{
    if (std::abs(static_cast<long>(std::nearbyint(position_.load())) - cue_.load()) >= kCueReleaseDistance)
        CuePress();
}

void CSoundSource::CuePlay()
{
    LoopExit(true);
    cueArmed_ = false;
    goToCue_ = false;
    jumpTarget_ = cue_.load();
    jumpPending_.store(true, std::memory_order_release);
    playing_ = true;
}

void CSoundSource::BackToTop()
{
    LoopExit(true);
    playing_ = false;
    scratchMode_ = false;
    cueArmed_ = false;
    jumpTarget_ = 0.0;
    jumpPending_.store(true, std::memory_order_release);
}

void CSoundSource::SelectCueSlot(int slot)
{
    if (slot < 0 || slot >= kCueSlots)
        return;
    cueSlots_[static_cast<size_t>(currentSlot_.load())] = cue_.load();
    currentSlot_ = slot;
    cue_ = cueSlots_[static_cast<size_t>(slot)].load();
}
