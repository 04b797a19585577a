// The deck's loops, beat operations, bend, search, sync and scratch (user-interface thread and
// the periodic display and scratch threads). They change the transport through atomic requests
// and targets that the render serves.
#include <algorithm>
#include <cmath>

#include "analysis/AnalysisSignal.h"
#include "platform/base/FastLog.h"
#include "engine/CSoundSource.h"

namespace {

constexpr int kBeatFrames = 2646000;     // frames per beat × BPM
constexpr int kNoTempoBeat = 22050;
constexpr int kMarkDelay = 33;           // beat marks stand this many overview values after the onset
constexpr int kSearchMaxSeconds = 300;
constexpr int kSyncLimit = 3200;         // 32 %
constexpr int kMouseFramesPerPixel = 31;
constexpr double kMouseSpeedDivisor = 2250;
constexpr int kJogFramesPerStep = 41;
constexpr double kJogSpeedDivisor = 1890;
constexpr int kJogReleaseTicks = 7;

uint64_t Pack(int start, int end)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(start)) << 32) | static_cast<uint32_t>(end);
}

int StartOf(uint64_t loop)
{
    return static_cast<int32_t>(loop >> 32);
}

int EndOf(uint64_t loop)
{
    return static_cast<int32_t>(loop & 0xFFFFFFFFu);
}

int Sign(double v)
{
    return (v > 0) - (v < 0);
}

}  // namespace

int CSoundSource::BeatLength()
{
    const float tempo = GetBPM();
    return tempo > 1.0f ? static_cast<int>(kBeatFrames / tempo) : kNoTempoBeat;
}

void CSoundSource::SetKeyLock(bool on)
{
    keyLock_ = on;
    keyLockReset_ = true;
}

int CSoundSource::LoopStart() const
{
    return StartOf(loop_.load());
}

int CSoundSource::LoopEnd() const
{
    return EndOf(loop_.load());
}

// A loop shorter than a beat may change or end only after whole multiples of passes, so that
// the beat keeps its place: a half-beat loop every second pass, a quarter-beat loop every fourth.
bool CSoundSource::LoopChangeAllowed() const
{
    const uint64_t loop = loop_.load(std::memory_order_relaxed);
    const int length = EndOf(loop) - StartOf(loop) + 1;
    const int beat = const_cast<CSoundSource*>(this)->BeatLength();
    const double sixtyFourths = std::nearbyint(static_cast<double>(length) * 64 / beat);
    if (sixtyFourths < 1)
        return true;
    const auto power = static_cast<int>(std::exp2(std::nearbyint(std::log2(sixtyFourths))));
    if (power < 1 || power > 63)
        return true;
    return loopPasses_.load(std::memory_order_relaxed) % (64 / power) == 0;
}

// Per frame while a loop plays: adopt a pending change or an exit at an allowed moment, and
// wrap the position at the loop's end in the playing direction. A position short of the loop's
// near end (a loop just moved on ahead of it, at a fractional position) enters the loop there.
void CSoundSource::ServeLoop(double& position)
{
    const uint64_t loop = loop_.load(std::memory_order_relaxed);
    const uint64_t next = nextLoop_.load(std::memory_order_acquire);
    const int start = StartOf(loop);
    const int end = EndOf(loop);
    if (next != loop) {
        const bool allowed = LoopChangeAllowed();
        const bool inside = position > StartOf(next) && position < EndOf(next);
        const bool moved = std::abs(StartOf(next) - start) > (end - start + 1) - 50 && (position < start || position > end);
        if (allowed)
            loopPasses_ = 0;
        if ((allowed && inside) || moved)
            loop_.store(next, std::memory_order_release);
    }
    if (loopExitRequest_ && LoopChangeAllowed()) {
        loopActive_ = false;
        loopExitRequest_ = false;
        return;
    }
    const uint64_t current = loop_.load(std::memory_order_relaxed);
    if (position >= StartOf(current) && position <= EndOf(current))
        return;
    const bool forward = speed_.load(std::memory_order_relaxed) >= 0;
    if (forward ? position > EndOf(current) : position < StartOf(current))
        ++loopPasses_; // wrapped at the far end: one pass
    position = forward ? StartOf(current) : EndOf(current);
}

// A relative move asked for between buffers (skip beat, sync): it wraps inside an active loop
// and stays within the track otherwise.
void CSoundSource::ServeMove()
{
    const double move = moveRequest_.exchange(0.0, std::memory_order_acq_rel);
    if (move == 0.0)
        return;
    double position = position_.load(std::memory_order_relaxed) + move;
    if (loopActive_) {
        const uint64_t loop = loop_.load();
        const double length = EndOf(loop) - StartOf(loop) + 1;
        while (position > EndOf(loop))
            position -= length;
        while (position < StartOf(loop))
            position += length;
    }
    position_.store(std::clamp(position, 0.0, static_cast<double>(std::max<int64_t>(totalFrames_ - 1, 0))),
                    std::memory_order_relaxed);
}

// First press: the loop start, snapped to the first beat mark within three quarters of a beat.
// Second press: the end, the held length rounded up to the next power of two of sixteenths of a
// beat. While a loop plays it halves it.
void CSoundSource::LoopInEnd()
{
    if (loadRequested_ || seekPending_ || !ready_)
        return;
    if (loopActive_) {
        LoopResize(-(LoopEnd() - LoopStart() + 1) / 2);
        return;
    }
    const double position = position_.load();
    const int beat = BeatLength();
    if (!loopInPending_) {
        int start = static_cast<int>(std::floor(position));
        const int w = beat * 3 / 4;
        const int from = static_cast<int>((position - w) / kOverviewStep) + kMarkDelay;
        const int to = static_cast<int>((position + w) / kOverviewStep) + kMarkDelay - 1;
        for (int i = std::max(from, 0); i <= to; ++i) {
            if (OverviewValue(i) > analysis::kMarkThreshold) {
                start = static_cast<int>(std::clamp<int64_t>(int64_t{kOverviewStep} * (i - kMarkDelay), 0, totalFrames_ - 1));
                break;
            }
        }
        loopInStart_ = start;
        loopPasses_ = 0;
        loopInPending_ = true;
        return;
    }
    const int start = loopInStart_;
    const double held = std::fabs(position - start);
    const auto sixteenths = static_cast<float>(std::nearbyint(held / (beat * 0.0625) - 0.5));
    const int e = sixteenths >= 1 ? static_cast<int>(std::nearbyint(platform::FastLog2(sixteenths) - 0.5)) : -1;
    const int length = static_cast<int>(std::exp2(e + 1) * beat / 16);
    const int end = start + length - 1;
    loopInPending_ = false;
    if (length < 1 || end >= totalFrames_)
        return;
    loop_ = Pack(start, end);
    nextLoop_ = Pack(start, end);
    loopPasses_ = 0;
    loopActive_ = true;
}

void CSoundSource::LoopExit(bool now)
{
    if (!now && loopActive_ && !LoopChangeAllowed()) {
        loopExitRequest_ = true;
        return;
    }
    loopActive_ = false;
    loopInPending_ = false;
    loopExitRequest_ = false;
    loopPasses_ = 0;
}

void CSoundSource::LoopResize(int delta)
{
    if (!loopActive_)
        return;
    const uint64_t next = nextLoop_.load();
    const int start = StartOf(loop_.load());
    const int end = static_cast<int>(std::clamp<int64_t>(EndOf(next) + int64_t{delta}, start, totalFrames_ - 1));
    if (static_cast<double>(end - start + 1) * 64 / BeatLength() < 4)
        return;
    const uint64_t changed = Pack(start, end);
    nextLoop_ = changed;
    const double position = position_.load();
    if (!playing_ && position > start && position < end)
        loop_ = changed;
}

// Moves the whole loop; a move that would take its end past the track's last frame is refused
// rather than shrinking the loop.
void CSoundSource::LoopShift(int delta)
{
    if (!loopActive_ || nextLoop_.load() != loop_.load())
        return;
    const uint64_t loop = loop_.load();
    const int64_t last = totalFrames_ - 1;
    if (EndOf(loop) + int64_t{delta} > last)
        return;
    const int64_t start = std::clamp<int64_t>(StartOf(loop) + int64_t{delta}, 0, last);
    const int64_t end = std::clamp<int64_t>(EndOf(loop) + (start - StartOf(loop)), 0, last);
    const uint64_t changed = Pack(static_cast<int>(start), static_cast<int>(end));
    nextLoop_ = changed;
    const double position = position_.load();
    if (!playing_ && position > start && position < end)
        loop_ = changed;
}

// A loop of `halfBeats` half beats from the play position; the same loop again leaves it.
bool CSoundSource::BeatLoop(int halfBeats)
{
    if (halfBeats < 1 || halfBeats > 64 || loadRequested_ || seekPending_ || !ready_)
        return false;
    const int beat = BeatLength();
    if (loopActive_) {
        const int length = LoopEnd() - LoopStart() + 1;
        if (std::lround(static_cast<double>(length) * 64 / beat / 32) == halfBeats) {
            LoopExit(false);
            return true;
        }
    }
    const int start = loopActive_ ? LoopStart() : static_cast<int>(std::nearbyint(position_.load() - 0.5));
    const int length = beat * halfBeats / 2;
    const int end = start + length - 1;
    if (start < 0 || end >= totalFrames_)
        return false;
    nextLoop_ = Pack(start, end);
    if (!loopActive_) {
        loop_ = Pack(start, end);
        loopPasses_ = 0;
        loopActive_ = true;
    }
    return true;
}

void CSoundSource::SkipBeat()
{
    if (loadRequested_ || seekPending_ || !ready_ || loopInPending_ || scratchActive_)
        return;
    const int beat = BeatLength();
    if (loopActive_ && LoopEnd() - LoopStart() + 1 <= beat)
        return;
    // Added in one step: the render may take the request between a load and a store.
    moveRequest_.fetch_add(static_cast<double>(speed_ > 0 ? beat : -beat));
}

void CSoundSource::BendStart(bool up)
{
    if (!bendDown_ && !bendUp_) {
        const int saved = pitch_;
        bendSavedPitch_ = saved;
        bendAmount_ = up ? 20.0f : -20.0f;
        bendLimit_ = static_cast<float>(up ? 10000 - saved : saved + 10000);
    }
    (up ? bendUp_ : bendDown_) = true;
}

void CSoundSource::BendEnd(bool up)
{
    (up ? bendUp_ : bendDown_) = false;
    if (!bendUp_ && !bendDown_) {
        SetPitch(bendSavedPitch_);
        bendFixed_ = false;
    }
}

void CSoundSource::SearchStart(bool forward)
{
    searching_ = true;
    (forward ? searchForward_ : searchBack_) = 0;
    (forward ? searchBack_ : searchForward_) = -1;
}

void CSoundSource::SearchStop()
{
    searchBack_ = -1;
    searchForward_ = -1;
    searching_ = false;
}

void CSoundSource::StartSlowPitchReset()
{
    slowReset_ = true;
    slowResetTicks_ = 0;
}

// Each 38 ms refresh: a running bend grows (faster at first), a nudge counts down, a held
// search jumps further each time, and a slow pitch reset moves 0.1 % every tenth refresh.
void CSoundSource::RefreshTick()
{
    for (const bool up : {false, true}) {
        std::atomic<int>& nudge = up ? nudgeUp_ : nudgeDown_;
        if (nudge > 0) {
            if (--nudge == 0)
                BendEnd(up);
            else
                BendStart(up);
        }
    }
    if (bendDown_ || bendUp_) {
        if (bendFixed_) {
            SetPitch(bendSavedPitch_ + (bendUp_ ? 200 : -200));
        } else {
            float amount = bendAmount_;
            const float limit = bendLimit_;
            amount = std::fabs(amount) <= limit / 3 ? amount * 1.02f + 25.0f * static_cast<float>(Sign(amount)) : amount * 1.02f;
            amount = std::clamp(amount, -limit, limit);
            bendAmount_ = amount;
            SetPitch(bendSavedPitch_ + static_cast<int>(std::nearbyint(amount)));
        }
    }
    for (const bool forward : {false, true}) {
        std::atomic<int>& search = forward ? searchForward_ : searchBack_;
        if (search < 0)
            continue;
        const int held = search.load();
        const int seconds = std::clamp(held, 1, kSearchMaxSeconds);
        const double target = std::clamp(position_.load() + (forward ? 1 : -1) * seconds * double{track::kBlockFrames}, 0.0,
                                         static_cast<double>(std::max<int64_t>(totalFrames_ - 1, 0)));
        RequestSeek(target);
        const int grow = held / 10;
        search = std::min(held + (grow < 2 ? 1 : grow), kSearchMaxSeconds);
    }
    if (slowReset_ && ++slowResetTicks_ % 10 == 0) {
        const int pitch = pitch_;
        if (std::abs(pitch) <= 10) {
            SetPitch(0);
            slowReset_ = false;
        } else {
            SetPitch(pitch - 10 * Sign(pitch));
        }
    }
}

// The phase within the beat from the first beat mark within 4/3 of a beat after the position.
CSoundSource::BeatPhase CSoundSource::MeasureBeatPhase()
{
    BeatPhase result;
    if (!loaded_ || loadRequested_ || seekPending_ || jumpPending_ || moveRequest_ != 0.0)
        return result;
    const auto position = static_cast<int>(std::nearbyint(position_.load() - 0.5));
    const float tempo = GetBPM();
    const int beat = tempo > 0 ? static_cast<int>(std::lround(kBeatFrames / tempo)) : kNoTempoBeat;
    const int steps = std::max(beat / kOverviewStep, 1);
    const auto n = static_cast<int>(totalFrames_ / kOverviewStep);
    const int s = std::clamp(position / kOverviewStep + kMarkDelay, 0, n);
    const int e = std::clamp(s + 4 * steps / 3, 0, n);
    int i = s;
    for (int k = s; k <= e; ++k) {
        if (OverviewValue(k) > analysis::kMarkThreshold) {
            i = k;
            break;
        }
    }
    double phase = std::clamp(1.0 - static_cast<double>(i - s) / steps, 0.0, 1.0);
    if (speed_ < 0)
        phase = 1.0 - phase;
    return {true, phase, position, beat};
}

// Tempo first (refused beyond ±32 %), then the beat phase of the other deck.
bool CSoundSource::Sync(CSoundSource& other)
{
    if (loadRequested_ || seekPending_ || !ready_)
        return false;
    playing_ = true;
    const float mine = GetBPM();
    const float theirs = other.GetBPM();
    if (mine > 0 && theirs > 0) {
        const double otherPitch = other.externalControl_ ? other.speed_.load() - 1.0 : other.pitch_ / 10000.0;
        const auto pitch = static_cast<int>(std::nearbyint(((otherPitch + 1) * theirs / mine - 1) * 10000));
        if (std::abs(pitch) <= kSyncLimit)
            SetPitch(pitch);
    }
    const BeatPhase here = MeasureBeatPhase();
    const BeatPhase there = other.MeasureBeatPhase();
    if (here.measured && there.measured) {
        double d = here.phase - there.phase;
        if (d > 0.5)
            d -= 1;
        else if (d < -0.5)
            d += 1;
        moveRequest_.fetch_add(BeatAlignedMove(d * -Sign(targetSpeed_) * here.beatLength, here));
    }
    return true;
}

// A phase move that would leave the track (a deck waiting at its first frame that must move
// back) goes one beat the other way instead: clamped at the track's edge it would lose the
// alignment. Inside an active loop the move wraps, so it is kept as it is.
double CSoundSource::BeatAlignedMove(double move, const BeatPhase& here) const
{
    if (loopActive_)
        return move;
    const double target = here.position + move;
    if (target < 0)
        return move + here.beatLength;
    if (target > static_cast<double>(totalFrames_ - 1))
        return move - here.beatLength;
    return move;
}

// The speed that brings the play position to where the hand has moved the track: the scratch's
// start frame plus `offset`, kept inside the track.
double CSoundSource::HandSpeed(int64_t offset, double divisor) const
{
    const int64_t target = std::clamp<int64_t>(scratchStartFrame_ + offset, 0, std::max<int64_t>(totalFrames_ - 1, 0));
    return (static_cast<double>(target) - position_.load()) / divisor;
}

void CSoundSource::MouseScratchDown(int y)
{
    if (jogScratch_ || loadRequested_ || seekPending_)
        return;
    handStart_ = y;
    handLast_ = y;
    handDelta_ = 0;
    scratchStartFrame_ = static_cast<int>(std::nearbyint(position_.load() - 0.5));
    savedPlaying_ = playing_.load();
    startedFromStop_ = !playing_;
    glide_ = false; // the hand holds the platter: it answers at once, not at a glide's pace
    playing_ = true;
    targetSpeed_ = 0.0;
    scratchActive_ = true;
}

void CSoundSource::MouseScratchMove(int y)
{
    if (!scratchActive_ || jogScratch_)
        return;
    handDelta_ = handLast_ - y;
    handLast_ = y;
    targetSpeed_ = HandSpeed(int64_t{handStart_ - y} * kMouseFramesPerPixel, kMouseSpeedDivisor);
}

// Letting go: a fast throw glides back to the playing speed (unless key lock is on).
void CSoundSource::MouseScratchUp()
{
    if (!scratchActive_ || jogScratch_)
        return;
    const double speed = std::fabs(speed_.load());
    const int delta = std::abs(handDelta_.load());
    bool keepPlaying = savedPlaying_;
    if (savedPlaying_ && speed > 1.5 && delta > 14 && !keyLock_) {
        glide_ = true;
    } else if (!savedPlaying_ && speed >= 0.25 && delta > 20 && !keyLock_) {
        glide_ = true;
        keepPlaying = true;
    }
    targetSpeed_ = pitchSpeed_.load();
    scratchActive_ = false;
    startedFromStop_ = false;
    playing_ = keepPlaying;
}

void CSoundSource::JogTouch()
{
    if (scratchActive_)
        return;
    jogScratch_ = true;
    jogTicks_ = 0;
    jogAccumulator_ = 0;
    scratchStartFrame_ = static_cast<int>(std::floor(position_.load()));
    glide_ = false;
    savedPlaying_ = playing_.load();
    startedFromStop_ = !playing_;
    playing_ = true;
    scratchActive_ = true;
    targetSpeed_ = 0.0;
    jogDirection_ = -1;
}

void CSoundSource::JogMove(int value, int previous)
{
    if (loadRequested_ || seekPending_)
        return;
    int step = 0;
    const bool relative = previous == -100;
    if (relative) {
        jogDirection_ = value < 0 ? -1 : 1;
        step = std::abs(value) * 30;
    } else {
        const int difference = value - previous;
        if (difference > 96 || difference < -96)
            jogDirection_ = difference > 0 ? -1 : 1;  // wrapped round
        else if (difference != 0)
            jogDirection_ = difference < 0 ? -1 : 1;
        else if (value == 64 || value == 65)
            jogDirection_ = value == 64 ? -1 : 1, step = 10;
        if (std::abs(difference) >= 1 && std::abs(difference) <= 69)
            step = std::abs(difference) * 6;
    }
    jogRelative_ = relative;
    if (jogScratch_) {
        jogAccumulator_ += jogDirection_ * std::max(step, 10);
        jogTicks_ = relative ? 5 : 3;
        targetSpeed_ = HandSpeed(int64_t{jogAccumulator_} * kJogFramesPerStep, kJogSpeedDivisor);
        return;
    }
    if (playing_ && !scratchMode_) {
        const bool forward = jogDirection_ > 0;
        (forward ? nudgeDown_ : nudgeUp_) = std::min<int>(forward ? nudgeDown_ : nudgeUp_, 1);
        (forward ? nudgeUp_ : nudgeDown_) = 4;
        bendFixed_ = true;
        return;
    }
    JogTouch();
    jogTicks_ = 3;
}

void CSoundSource::JogRelease()
{
    targetSpeed_ = pitchSpeed_.load();
    playing_ = savedPlaying_.load();
    scratchActive_ = false;
    jogScratch_ = false;
    startedFromStop_ = false;
    jogAccumulator_ = 0;
}

// Each 25 ms: the mouse hand follows the pointer where it is now (it may have moved on since the
// last move event: that is the throw); a jog without movement lets go after 7 ticks.
void CSoundSource::ScratchTick(int pointerY)
{
    if (!scratchActive_)
        return;
    if (!jogScratch_) {
        MouseScratchMove(pointerY);
        return;
    }
    if (++jogTicks_ > kJogReleaseTicks) {
        JogRelease();
        return;
    }
    targetSpeed_ = HandSpeed(int64_t{jogAccumulator_} * kJogFramesPerStep, kJogSpeedDivisor);
}
