/*
 * Builds two stereo buses from the inputs. Each input is rendered into its own buffer, metered,
 * and added to the master through a multiplicative glide toward volume × trim × crossfader factor;
 * talkover, the microphone, the return channel and the master gain follow. The monitor bus is then
 * built from the same input buffers at their monitor levels. Most setters turn user positions into
 * linear gains with the two taper laws and store them in atomics that Mix reads on the audio
 * thread. Meters sum squares with a lock-free add and turn them into dB, clearing them, when read.
 */
#include "engine/CMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/EffectMath.h"
#include "platform/base/FastLog.h"

namespace {

// Both tapers compute 1 − r^k dB, with r chosen so that r raised to the full span equals this
// value; the step next to silence thus lands near −90 dB.
constexpr double kTaperRange = 91.0;          // the taper falls to −90 dB just before its end
constexpr float kTalkover = 0.25118864f;      // 10^(−0.6): −12 dB
constexpr float kDenormalFlush = 1e-18f;
// Added for every sample, so a silent block keeps a positive mean and reads about −250 dB rather
// than kSilentMeterDb.
constexpr double kMeterFloor = 1e-25;
// Only reached when the mean is not positive: nothing added since the last read, or a NaN.
constexpr float kSilentMeterDb = -318.7f;
constexpr double kLog2Of10 = 3.3125;

float FromDb(double dB)
{
    return static_cast<float>(effects::DbToLinear(dB));
}

double MeterDb(double sumOfSquares, double count)
{
    // The count is at least 1, so an empty meter divides by one, not zero; the negated test below
    // also sends a NaN mean to silence.
    const double mean = sumOfSquares / std::max(count, 1.0);
    if (!(mean > 0))
        return kSilentMeterDb;
    // Mean square to dB through the fast base-2 log: a mean of 0.01 has log2 ≈ −6.64 and gives
    // about −20 dB.
    return 10.0 * platform::FastLog2(static_cast<float>(mean)) / kLog2Of10;
}

void AddTo(std::atomic<double>& sum, double value)
{
    double seen = sum.load(std::memory_order_relaxed);
    // On failure compare_exchange_weak reloads `seen`, so the loop retries with the latest sum and
    // no concurrent add is lost.
    while (!sum.compare_exchange_weak(seen, seen + value, std::memory_order_relaxed)) {
    }
}

}  // namespace

float CMixer::DbToLinear(float dB)
{
    return FromDb(dB);
}

// Level value v of 0..steps−1: the top is exactly unity, 0 silence, between them 1 − r^(top − v) dB.
float CMixer::LevelGain(int level, int steps)
{
    // Fewer than two steps count as two, so top is at least 1 and 1/top stays finite.
    const int top = std::max(steps, 2) - 1;
    if (level >= top)
        return 1.0f;
    if (level <= 0)
        return 0.0f;
    // r^top = 91. With 128 steps, level 64 gives 1 − 91^(63/127) ≈ −8.4 dB (gain about 0.38), and
    // level 126 about −0.04 dB.
    const double r = std::pow(kTaperRange, 1.0 / top);
    return FromDb(1.0 - std::pow(r, top - level));
}

// A side stays at unity until the fader is more than `curve` positions away from its end, then
// falls in dB to −90 just before the far end and to silence at it; curve −1 is a hard switch.
float CMixer::CrossfaderGain(int position, int curve, bool sideA)
{
    // Hard switch: side A plays below position 64, side B from 64 up.
    if (curve < 0)
        return (position < 64) == sideA ? 1.0f : 0.0f;
    // p is the distance from this side's own end, so side B mirrors the fader.
    const int p = sideA ? position : 127 - position;
    if (p >= 127)
        return 0.0f;
    const int k = std::max(p - curve, 0);
    if (k == 0)
        return 1.0f;
    // rc^(127 − curve) = 91. Curve 50, side A at position 100: k = 50, rc^50 = 91^(50/77) ≈ 18.7,
    // about −17.7 dB.
    const double rc = std::pow(kTaperRange, 1.0 / (127 - curve));
    return FromDb(1.0 - std::pow(rc, k));
}

// Both buffers hold interleaved stereo for the largest block, never fewer than 32 frames.
CMixer::CMixer(int maxFrames) : maxFrames_(std::max(maxFrames, 32)), micBuffer_(2 * static_cast<size_t>(std::max(maxFrames, 32)))
{
}

CMixer::~CMixer() = default;

int CMixer::AddInput(CAudioSignalSource* source)
{
    const int index = inputCount_.load();
    if (index >= kMaxInputs)
        return -1;
    auto input = std::make_unique<Input>();
    input->source = source;
    input->buffer.assign(2 * static_cast<size_t>(maxFrames_), 0.0f);
    inputs_[static_cast<size_t>(index)] = std::move(input);
    // The release store pairs with the acquire load in Mix, so the audio thread never counts an
    // Input that is still being built.
    inputCount_.store(index + 1, std::memory_order_release);
    UpdateTarget(index);
    return index;
}

void CMixer::SetMicChannel(CAudioSignalSource* channel)
{
    mic_ = channel;
}

void CMixer::SetReturnChannel(CAudioSignalSource* channel)
{
    return_ = channel;
}

void CMixer::SetMonitorFlag(int input, bool on)
{
    if (input >= 0 && input < inputCount_)
        inputs_[static_cast<size_t>(input)]->monitorFlag = on;
}

void CMixer::SetVolume(int input, int level)
{
    if (input < 0 || input >= inputCount_)
        return;
    inputs_[static_cast<size_t>(input)]->volume = LevelGain(level, levelSteps_);
    UpdateTarget(input);
}

void CMixer::SetMonitorLevel(int input, int level)
{
    if (input >= 0 && input < inputCount_)
        inputs_[static_cast<size_t>(input)]->monitorLevel = LevelGain(level, levelSteps_);
}

void CMixer::SetTrim(int input, float dB)
{
    if (input < 0 || input >= inputCount_)
        return;
    inputs_[static_cast<size_t>(input)]->trim = FromDb(dB);
    UpdateTarget(input);
}

// The master gain of an input is volume × trim × crossfader factor; the audio glides to it.
void CMixer::UpdateTarget(int input)
{
    Input& in = *inputs_[static_cast<size_t>(input)];
    // Stored as gain + 1, so glides from or to silence work on values of at least 1 and the ratio
    // in MixInput never divides by zero.
    in.target.store(in.volume.load() * in.trim.load() * in.crossfader.load() + 1.0f, std::memory_order_release);
}

void CMixer::SetSide(int side, int input)
{
    std::atomic<int>& slot = side == 1 ? sideA_ : sideB_;
    // The input that leaves the side gets its crossfader factor back to 1 and plays at volume ×
    // trim again.
    const int previous = slot.exchange(input);
    if (previous >= 0 && previous < inputCount_ && previous != input) {
        inputs_[static_cast<size_t>(previous)]->crossfader = 1.0f;
        UpdateTarget(previous);
    }
    ApplyCrossfader();
    ApplyCueMix();
}

void CMixer::SetCrossfader(int position)
{
    // Positions past the configured steps are clamped to the last one.
    crossfaderPosition_ = std::clamp(position, 0, crossfaderSteps_ - 1);
    ApplyCrossfader();
}

void CMixer::SetCurve(int curve)
{
    // Capped at 125 so 127 − curve is at least 2 and the taper base stays defined; −1 selects the
    // hard switch.
    curve_ = std::clamp(curve, -1, 125);
    ApplyCrossfader();
    ApplyCueMix();
}

void CMixer::SetCueMix(int position)
{
    cueMix_ = std::clamp(position, 0, 127);
    ApplyCueMix();
}

void CMixer::SetLevelSteps(int steps)
{
    // Only later SetVolume and SetMonitorLevel calls use the new count; gains already set stay.
    levelSteps_ = std::max(steps, 2);
}

void CMixer::SetCrossfaderSteps(int steps)
{
    crossfaderSteps_ = std::max(steps, 2);
}

void CMixer::ApplyCrossfader()
{
    for (const bool a : {true, false}) {
        const int input = a ? sideA_.load() : sideB_.load();
        if (input < 0 || input >= inputCount_)
            continue;
        inputs_[static_cast<size_t>(input)]->crossfader = CrossfaderGain(crossfaderPosition_, curve_, a);
        UpdateTarget(input);
    }
}

// The cue mix uses the crossfader's curve: side A from the mix position, side B from 126 − m.
void CMixer::ApplyCueMix()
{
    // The cue mix has no hard switch, so curve −1 tapers as curve 0.
    const int curve = std::max(curve_.load(), 0);
    const double rc = std::pow(kTaperRange, 1.0 / (127 - curve));
    for (const bool a : {true, false}) {
        const int input = a ? sideA_.load() : sideB_.load();
        if (input < 0 || input >= inputCount_)
            continue;
        // With the defaults (mix 63, curve 50) both sides get m = 63, k = 13, 1 − 91^(13/77) ≈
        // −1.1 dB, so both are heard equally.
        const int m = a ? cueMix_.load() : 126 - cueMix_.load();
        inputs_[static_cast<size_t>(input)]->monitorLevel = FromDb(1.0 - std::pow(rc, std::max(m - curve, 0)));
    }
}

void CMixer::SetMicGain(float dB)
{
    micGain_ = FromDb(dB);
}

void CMixer::SetMasterGain(float dB)
{
    masterGain_ = FromDb(dB);
}

void CMixer::SetMonitorGain(float dB)
{
    monitorGain_ = FromDb(dB);
}

float CMixer::VolumeGain(int input) const
{
    return input >= 0 && input < inputCount_ ? inputs_[static_cast<size_t>(input)]->volume.load() : 0.0f;
}

float CMixer::MonitorGain(int input) const
{
    return input >= 0 && input < inputCount_ ? inputs_[static_cast<size_t>(input)]->monitorLevel.load() : 0.0f;
}

float CMixer::CrossfaderFactor(int input) const
{
    return input >= 0 && input < inputCount_ ? inputs_[static_cast<size_t>(input)]->crossfader.load() : 0.0f;
}

void CMixer::FlushDenormals(float* frames, int count)
{
    for (int i = 0; i < count; ++i) {
        // Adding and removing 1e-18 rounds values far below it, denormals included, to zero;
        // normal-range samples keep their value.
        frames[i] += kDenormalFlush;
        frames[i] -= kDenormalFlush;
    }
}

void CMixer::Meter::Add(const float* frames, int count)
{
    double l = 0, r = 0;
    for (int i = 0; i < count; ++i) {
        l += static_cast<double>(frames[2 * i]) * frames[2 * i] + kMeterFloor;
        r += static_cast<double>(frames[2 * i + 1]) * frames[2 * i + 1] + kMeterFloor;
    }
    AddTo(left, l);
    AddTo(right, r);
    // The frame count is summed too, so Read can divide by it.
    AddTo(this->count, count);
}

CMixer::Level CMixer::Meter::Read(float extraDb)
{
    // Each read clears the sums and restores count to 1, so the mean divides by frames + 1: 256
    // frames at full scale read about −0.017 dB.
    const double n = count.exchange(1.0);
    const double l = left.exchange(0.0);
    const double r = right.exchange(0.0);
    return {static_cast<float>(MeterDb(l, n)) + extraDb, static_cast<float>(MeterDb(r, n)) + extraDb};
}

// One input: rendered into its buffer, metered, and added to the master through its gain glide.
void CMixer::MixInput(Input& input, float* master, int frames)
{
    float* buffer = input.buffer.data();
    if (input.source)
        input.source->Render(buffer, frames);
    else
        std::memset(buffer, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
    FlushDenormals(buffer, 2 * frames);
    input.meter.Add(buffer, frames);
    const float target = input.target.load(std::memory_order_acquire);
    // A new target gets a ratio that reaches it in kGlideFrames multiplications from wherever the
    // glide stands now; from silence (current 1) to unity (target 2) it is 2^(1/100) ≈ 1.00696.
    if (target != input.lastTarget) {
        input.lastTarget = target;
        input.ratio = std::pow(target / input.current, 1.0 / kGlideFrames);
    }
    constexpr double kArrived = 1e-9;  // the hundredth step lands within rounding of the target
    for (int i = 0; i < frames; ++i) {
        if (input.current != target) {
            const double next = input.current * input.ratio;
            // A step landing past the target or within kArrived of it snaps onto it, so rounding
            // neither overshoots nor leaves the glide short.
            const bool passed = input.ratio >= 1.0 ? next >= target - kArrived : next <= target + kArrived;
            input.current = passed ? target : next;
        }
        const auto gain = static_cast<float>(input.current - 1.0);
        master[2 * i] += gain * buffer[2 * i];
        master[2 * i + 1] += gain * buffer[2 * i + 1];
    }
}

// Each input at its monitor level and trim; with split monitor the two crossfader sides go mono
// to one ear each.
void CMixer::AddMonitor(float* monitor, int frames)
{
    const bool split = splitMonitor_;
    const int a = sideA_;
    const int b = sideB_;
    for (int index = 0; index < inputCount_; ++index) {
        Input& in = *inputs_[static_cast<size_t>(index)];
        const float* buffer = in.buffer.data();
        const float trim = in.trim;
        if (split && (index == a || index == b)) {
            const int ear = index == a ? 0 : 1;
            for (int i = 0; i < frames; ++i)
                monitor[2 * i + ear] += (buffer[2 * i] + buffer[2 * i + 1]) * 0.5f * trim;
            continue;
        }
        const float gain = in.monitorLevel * trim * (in.monitorFlag ? 1.0f : kNonCueFactor);
        for (int i = 0; i < 2 * frames; ++i)
            monitor[i] += buffer[i] * gain;
    }
}

void CMixer::Mix(float* master, float* monitor, int frames)
{
    // Longer requests are cut to maxFrames_, the size of every buffer.
    frames = std::clamp(frames, 0, maxFrames_);
    const size_t samples = 2 * static_cast<size_t>(frames);
    std::memset(master, 0, sizeof(float) * samples);
    std::memset(monitor, 0, sizeof(float) * samples);
    const int count = inputCount_.load(std::memory_order_acquire);
    for (int index = 0; index < count; ++index)
        MixInput(*inputs_[static_cast<size_t>(index)], master, frames);

    const bool micOn = micOn_ && mic_;
    if (micOn)
        mic_->Render(micBuffer_.data(), frames);
    else
        std::memset(micBuffer_.data(), 0, sizeof(float) * samples);
    // Talkover scales only what the inputs put on the master; the mic is added afterwards at full
    // mic gain.
    if (talkover_) {
        for (size_t i = 0; i < samples; ++i)
            master[i] *= kTalkover;
    }
    const float micGain = micGain_;
    if (micOn) {
        for (size_t i = 0; i < samples; ++i)
            master[i] += micBuffer_[i] * micGain;
        micMeter_.Add(micBuffer_.data(), frames);
    }
    // The return channel renders onto the master after the mic and before the master gain.
    if (return_)
        return_->Render(master, frames);
    const float masterGain = masterGain_;
    for (size_t i = 0; i < samples; ++i)
        master[i] *= masterGain;
    FlushDenormals(master, static_cast<int>(samples));
    masterMeter_.Add(master, frames);

    // Must follow the input loop: AddMonitor reads the buffers MixInput filled for this block.
    AddMonitor(monitor, frames);
    if (!splitMonitor_ && kMasterInMonitor > 0) {
        for (size_t i = 0; i < samples; ++i)
            monitor[i] += master[i] * kMasterInMonitor;
    }
    if (micOn) {
        for (size_t i = 0; i < samples; ++i)
            monitor[i] += micBuffer_[i] * micGain;
    }
    const float monitorGain = monitorGain_;
    for (size_t i = 0; i < samples; ++i)
        monitor[i] *= monitorGain;
    FlushDenormals(monitor, static_cast<int>(samples));
    monitorMeter_.Add(monitor, frames);
}

CMixer::Level CMixer::ReadInputLevel(int input)
{
    if (input < 0 || input >= inputCount_)
        return {kSilentMeterDb, kSilentMeterDb};
    Input& in = *inputs_[static_cast<size_t>(input)];
    const float trim = in.trim;
    // The meter sees the input before trim, so the trim's dB are added to the reading; a zero trim
    // adds nothing.
    return in.meter.Read(trim > 0 ? 20.0f * std::log10(trim) : 0.0f);
}

CMixer::Level CMixer::ReadMasterLevel()
{
    return masterMeter_.Read(0);
}

CMixer::Level CMixer::ReadMonitorLevel()
{
    return monitorMeter_.Read(0);
}

CMixer::Level CMixer::ReadMicLevel()
{
    return micMeter_.Read(0);
}

std::string LevelText(float dB)
{
    if (dB <= -38.0f)
        return "- oo";
    // Works in tenths of a dB: −6.04 gives n = 60 and "-6.0 dB"; −0.004 gives "0.0 dB", since the
    // sign comes from dB and −0.004 ≥ −0.01.
    const auto n = static_cast<int>(std::abs(std::nearbyint(10.0f * dB)));
    char text[32];
    std::snprintf(text, sizeof text, dB >= -0.01f ? "%d.%d dB" : "-%d.%d dB", n / 10, n % 10);
    return text;
}

std::string CurveText(int curve)
{
    return curve < 30 ? "Soft" : curve > 70 ? "Hard" : "Normal";
}

std::string CueMixText(int position)
{
    return position < 30 ? "Deck A" : position > 97 ? "Deck B" : "Both";
}
