#include "engine/CTimecodeDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace {

constexpr double kEqualizerCutDb = -16.0;
// Samples beyond this are treated as broken input and clipped before the filters see them.
constexpr float kInputLimit = 4.0f;
// Crossings count once the filtered signal passes this fraction of its envelope on the other
// side, so noise around zero cannot split a half-period.
constexpr float kHysteresis = 0.1f;
constexpr float kEnvelopeFall = 0.999f; // per sample
// Per half-period: the high-peak follower falls and the low-peak follower rises by 1 %, slowly
// enough to bridge the longest run of one amplitude in a frame (26 half-periods).
constexpr float kHighFall = 0.99f;
constexpr float kLowRise = 1.0f / 0.99f;
constexpr int kHigh = 100;
constexpr int kLow = 10;

// The peak below which the input counts as silence.
float NoSignalLevel()
{
    return static_cast<float>(std::pow(10.0, CTimecodeDecoder::kNoSignalDb / 20.0));
}

} // namespace

// --- the signal ---

TimecodeSignal::TimecodeSignal(double startPosition, double speed, float level)
    : position_(startPosition)
    , step_(speed)
    , level_(level)
{ }

void TimecodeSignal::SetSpeed(double speed, int sampleRate)
{
    step_ = sampleRate > 0 ? speed * kSampleRate / sampleRate : 0.0;
}

void TimecodeSignal::Generate(float* out, int frames)
{
    for (int i = 0; i < frames; ++i) {
        SampleAt(position_, level_, out[2 * i], out[2 * i + 1]);
        position_ += step_;
    }
    // Keep the position within one side so that a long run loses no precision.
    const auto side = static_cast<double>(kSideSamples);
    if (position_ >= side || position_ < 0)
        position_ -= std::floor(position_ / side) * side;
}

int TimecodeSignal::DataBit(int word, int k)
{
    word &= kWords - 1;
    if (k < kWordBits)
        return (word >> (kWordBits - 1 - k)) & 1;
    int ones = 0;
    for (int bit = 0; bit < kWordBits; ++bit)
        ones += (word >> bit) & 1;
    return ones % 2 == 0 ? 1 : 0;
}

int TimecodeSignal::SlotClass(int word, int slot)
{
    if (slot < kMarkerHalfPeriods)
        return kMarker[slot];
    const int magnitude = DataBit(word, (slot - kMarkerHalfPeriods) / 2) ? kHigh : kLow;
    return slot % 2 == 0 ? magnitude : -magnitude;
}

int TimecodeSignal::WordAt(double position)
{
    const auto side = static_cast<double>(kSideSamples);
    const double p = position - std::floor(position / side) * side;
    return std::clamp(static_cast<int>(p / kWordSamples), 0, kWords - 1);
}

double TimecodeSignal::PositionOfWord(int word)
{
    return static_cast<double>(std::clamp(word, 0, kWords - 1)) * kWordSamples;
}

void TimecodeSignal::SampleAt(double position, float level, float& left, float& right)
{
    const auto side = static_cast<double>(kSideSamples);
    const double p = position - std::floor(position / side) * side;
    const auto half = static_cast<int64_t>(p / kHalfPeriodSamples);
    const auto frame = static_cast<int>(half / kFrameHalfPeriods);
    const auto slot = static_cast<int>(half % kFrameHalfPeriods);
    const int word = std::min(frame / kFramesPerWord, kWords - 1);
    const float amplitude = std::abs(SlotClass(word, slot)) == kHigh ? 1.0f : kLowAmplitude;
    const double phase
        = 2.0 * std::numbers::pi * (p - static_cast<double>(half / 2 * kCycleSamples)) / kCycleSamples;
    left = static_cast<float>(-level * amplitude * std::sin(phase));
    right = static_cast<float>(-level * std::cos(phase));
}

// --- the decoder ---

CTimecodeDecoder::CTimecodeDecoder()
    : equalizer_(nullptr)
    , raw_(2 * static_cast<size_t>(kMaxFrames))
    , filtered_(2 * static_cast<size_t>(kMaxFrames))
    , halves_(static_cast<size_t>(kMaxFrames) + 1)
    , window_(static_cast<size_t>(kMaxFrames) + 1 + kSpeedWindow)
    , offsetWindow_(static_cast<size_t>(kMaxFrames))
{
    // The first and the third band: the low and the high shelf.
    equalizer_.SetBandGain(CEffectEqualizerIIR::Low, kEqualizerCutDb);
    equalizer_.SetBandGain(CEffectEqualizerIIR::High, kEqualizerCutDb);
    equalizer_.Enable();
}

void CTimecodeDecoder::Reset()
{
    ForgetSignal();
    speed_ = 0.0;
    forward_ = true;
}

CTimecodeDecoder::Reading CTimecodeDecoder::Decode(const float* in, int frames)
{
    Reading reading;
    for (int done = 0; in && done < frames; done += kMaxFrames)
        DecodeBlock(in + 2 * static_cast<ptrdiff_t>(done), std::min(kMaxFrames, frames - done), reading);
    reading.speed = speed_;
    reading.word = word_;
    reading.previousWord = previousWord_;
    return reading;
}

void CTimecodeDecoder::DecodeBlock(const float* in, int frames, Reading& reading)
{
    PrepareSignals(in, frames);
    reading.signal = HasSignal(frames);
    if (!reading.signal) {
        ForgetSignal();
        speed_ *= 0.5;
        return;
    }
    FindHalfPeriods(frames);
    double magnitude = 0.0;
    const bool regular = MeasureSpeed(frames, magnitude);
    if (regular) {
        speed_ = forward_ ? magnitude : -magnitude;
        ReadWords(reading);
    } else {
        ResetWordDecoder();
    }
    KeepHistory();
    previousLeft_ = filtered_[2 * static_cast<size_t>(frames - 1)];
    previousRight_ = filtered_[2 * static_cast<size_t>(frames - 1) + 1];
    havePrevious_ = true;
    clock_ += frames;
}

// Inverts the input into both signals, runs the equaliser over the copy and removes the DC
// offset of each channel of both: offset = (sum of the negative samples' magnitudes - sum of
// the positive samples) / n, and each sample becomes (sample + offset) * 2. The n samples are
// the last kMaxFrames of the channel (this buffer and, when it is shorter, the end of the ones
// before it since the last reset): a short buffer holding part of a slow cycle would otherwise
// be pulled off centre.
void CTimecodeDecoder::PrepareSignals(const float* in, int frames)
{
    for (int i = 0; i < 2 * frames; ++i) {
        const float x = std::isfinite(in[i]) ? std::clamp(in[i], -kInputLimit, kInputLimit) : 0.0f;
        raw_[static_cast<size_t>(i)] = -x;
        filtered_[static_cast<size_t>(i)] = -x;
    }
    equalizer_.Process(filtered_.data(), frames, 0.0f);
    for (int i = 0; i < frames; ++i) {
        const size_t at = 2 * static_cast<size_t>(i);
        AddToOffsetWindow({raw_[at], raw_[at + 1], filtered_[at], filtered_[at + 1]});
    }
    std::array<float, 4> offsets{};
    for (size_t k = 0; k < offsets.size(); ++k) {
        const double negative = offsetNegative_[k], positive = offsetPositive_[k];
        offsets[k] = static_cast<float>((negative - positive) / offsetCount_);
    }
    for (int i = 0; i < frames; ++i) {
        for (int channel = 0; channel < 2; ++channel) {
            const size_t at = 2 * static_cast<size_t>(i) + static_cast<size_t>(channel);
            raw_[at] = (raw_[at] + offsets[static_cast<size_t>(channel)]) * 2.0f;
            filtered_[at] = (filtered_[at] + offsets[2 + static_cast<size_t>(channel)]) * 2.0f;
        }
    }
}

// Adds one frame (raw left, raw right, filtered left, filtered right) to the offset window and
// lets the oldest go once the window holds kMaxFrames.
void CTimecodeDecoder::AddToOffsetWindow(const std::array<float, 4>& frame)
{
    std::array<float, 4>& slot = offsetWindow_[static_cast<size_t>(offsetHead_)];
    for (size_t k = 0; k < frame.size(); ++k) {
        if (offsetCount_ == kMaxFrames)
            (slot[k] < 0 ? offsetNegative_[k] : offsetPositive_[k]) -= std::fabs(slot[k]);
        (frame[k] < 0 ? offsetNegative_[k] : offsetPositive_[k]) += std::fabs(frame[k]);
    }
    slot = frame;
    offsetHead_ = (offsetHead_ + 1) % kMaxFrames;
    offsetCount_ = std::min(offsetCount_ + 1, kMaxFrames);
}

bool CTimecodeDecoder::HasSignal(int frames) const
{
    float peak = 0.0f;
    for (int i = 0; i < 2 * frames; ++i)
        peak = std::max(peak, std::fabs(raw_[static_cast<size_t>(i)]));
    return peak > 0.0f && peak >= NoSignalLevel();
}

// Forgets everything the signal taught (the speed is the caller's business).
void CTimecodeDecoder::ForgetSignal()
{
    clock_ = 0;
    offsetHead_ = offsetCount_ = 0;
    offsetNegative_ = offsetPositive_ = {};
    state_ = 0;
    havePrevious_ = false;
    previousLeft_ = previousRight_ = 0;
    candidate_ = 0;
    lastCrossing_ = 0;
    haveCrossing_ = false;
    envelope_ = 0;
    peakPositive_ = peakNegative_ = 0;
    historyCount_ = 0;
    halfCount_ = 0;
    highLevel_ = lowLevel_ = 0;
    ResetWordDecoder();
    word_ = previousWord_ = kNoWord;
}

// The zero crossings of the filtered left channel, with hysteresis, and the peak of the
// unfiltered left channel in each half-period they end.
void CTimecodeDecoder::FindHalfPeriods(int frames)
{
    halfCount_ = 0;
    float previous = previousLeft_;
    bool havePrevious = havePrevious_;
    for (int i = 0; i < frames; ++i) {
        const float y = filtered_[2 * static_cast<size_t>(i)];
        const float u = raw_[2 * static_cast<size_t>(i)];
        const double time = clock_ + i;
        envelope_ = std::max(std::fabs(y), envelope_ * kEnvelopeFall);
        if (havePrevious && (previous < 0) != (y < 0))
            candidate_ = time - 1 + previous / (previous - y);
        peakPositive_ = std::max(peakPositive_, u);
        peakNegative_ = std::max(peakNegative_, -u);
        const float threshold = kHysteresis * envelope_;
        if (state_ <= 0 && y > threshold)
            EndHalfPeriod(1);
        else if (state_ >= 0 && y < -threshold)
            EndHalfPeriod(-1);
        previous = y;
        havePrevious = true;
    }
}

void CTimecodeDecoder::EndHalfPeriod(int newSign)
{
    if (state_ != 0 && halfCount_ < static_cast<int>(halves_.size())) {
        HalfPeriod& half = halves_[static_cast<size_t>(halfCount_++)];
        half.end = candidate_;
        half.length = haveCrossing_ ? candidate_ - lastCrossing_ : 0.0;
        half.sign = state_;
        half.peak = state_ > 0 ? peakPositive_ : peakNegative_;
        lastCrossing_ = candidate_;
        haveCrossing_ = true;
    }
    peakPositive_ = peakNegative_ = 0;
    state_ = newSign;
}

// The crossings the speed is measured over: this buffer's, completed by recent ones from
// earlier buffers up to kSpeedWindow. Returns the first index into window_.
int CTimecodeDecoder::BuildSpeedWindow(int frames)
{
    const double oldest = clock_ + frames - kWindowAgeLimit;
    int count = 0;
    for (int i = 0; i < historyCount_; ++i) {
        if (history_[static_cast<size_t>(i)] >= oldest)
            window_[static_cast<size_t>(count++)] = history_[static_cast<size_t>(i)];
    }
    for (int i = 0; i < halfCount_; ++i)
        window_[static_cast<size_t>(count++)] = halves_[static_cast<size_t>(i)].end;
    windowCount_ = count;
    return std::max(0, count - std::max(halfCount_, kSpeedWindow));
}

void CTimecodeDecoder::KeepHistory()
{
    const int first = std::max(0, windowCount_ - kSpeedWindow);
    historyCount_ = windowCount_ - first;
    for (int i = 0; i < historyCount_; ++i)
        history_[static_cast<size_t>(i)] = window_[static_cast<size_t>(first + i)];
}

// Speed magnitude from the crossings; false when too many half-periods are irregular (the
// previous speed stands). With fewer than three crossings the carrier is slower than the
// window: the speed keeps its value but cannot exceed what the open half-period allows.
bool CTimecodeDecoder::MeasureSpeed(int frames, double& magnitude)
{
    const int first = BuildSpeedWindow(frames);
    const int crossings = windowCount_ - first;
    if (crossings < 3) {
        magnitude = std::fabs(speed_);
        const double open = clock_ + frames - lastCrossing_;
        if (haveCrossing_ && open > 0)
            magnitude = std::min(magnitude, TimecodeSignal::kHalfPeriodSamples / open);
        return true;
    }
    const double* times = window_.data() + first;
    const double average = (times[crossings - 1] - times[0]) / (crossings - 1);
    if (!(average > 0.0) || !std::isfinite(average))
        return false;
    int irregular = 0;
    for (int i = 1; i < crossings; ++i) {
        const double length = times[i] - times[i - 1];
        if (length < kIrregularLow * average || length > kIrregularHigh * average)
            ++irregular;
    }
    if (2 * irregular > crossings)
        return false;
    magnitude = TimecodeSignal::kCycleSamples / (2.0 * average);
    const bool forward = MeasureForward(frames);
    if (forward != forward_) {
        forward_ = forward;
        ResetWordDecoder();
    }
    return true;
}

// Forward when the right channel leads: sum R[i] L[i+1] greater than sum L[i] R[i+1].
bool CTimecodeDecoder::MeasureForward(int frames) const
{
    double first = 0, second = 0;
    float left = previousLeft_, right = previousRight_;
    for (int i = havePrevious_ ? 0 : 1; i < frames; ++i) {
        if (i > 0) {
            left = filtered_[2 * static_cast<size_t>(i - 1)];
            right = filtered_[2 * static_cast<size_t>(i - 1) + 1];
        }
        const float nextLeft = filtered_[2 * static_cast<size_t>(i)];
        const float nextRight = filtered_[2 * static_cast<size_t>(i) + 1];
        first += static_cast<double>(right) * nextLeft;
        second += static_cast<double>(left) * nextRight;
    }
    return first > second;
}

// Feeds this buffer's half-periods to the frame search.
void CTimecodeDecoder::ReadWords(Reading& reading)
{
    for (int i = 0; i < halfCount_; ++i) {
        const HalfPeriod& half = halves_[static_cast<size_t>(i)];
        if (half.length <= 0.0) {
            ResetWordDecoder();
            continue;
        }
        PushClass(Classify(half.peak, half.sign));
        int word = kNoWord;
        if (TryFrame(word)) {
            previousWord_ = word_;
            word_ = word;
            ++reading.newWords;
        }
    }
}

// High or low, against the middle of the high-peak and the low-peak followers; 0 when the
// unfiltered signal never went the half-period's way.
int CTimecodeDecoder::Classify(float peak, int sign)
{
    if (!(peak > 0.0f))
        return 0;
    highLevel_ = std::max(peak, highLevel_ * kHighFall);
    lowLevel_ = lowLevel_ > 0.0f ? std::min(peak, lowLevel_ * kLowRise) : peak;
    lowLevel_ = std::min(lowLevel_, highLevel_);
    const bool high = peak > 0.5f * (highLevel_ + lowLevel_);
    return sign * (high ? kHigh : kLow);
}

void CTimecodeDecoder::PushClass(int value)
{
    if (value == 0) {
        ResetWordDecoder();
        return;
    }
    classes_[static_cast<size_t>(classHead_)] = value;
    classHead_ = (classHead_ + 1) % TimecodeSignal::kFrameHalfPeriods;
    classCount_ = std::min(classCount_ + 1, TimecodeSignal::kFrameHalfPeriods);
}

// Checks whether the last 32 half-periods form a frame in the current direction.
bool CTimecodeDecoder::TryFrame(int& word) const
{
    constexpr int n = TimecodeSignal::kFrameHalfPeriods;
    if (classCount_ < n)
        return false;
    // Slot j of the frame: read in arrival order forwards, in reverse order backwards.
    auto slot = [&](int j) {
        const int age = forward_ ? j : n - 1 - j;
        return classes_[static_cast<size_t>((classHead_ + age) % n)];
    };
    for (int j = 0; j < TimecodeSignal::kMarkerHalfPeriods; ++j) {
        if (slot(j) != TimecodeSignal::kMarker[j])
            return false;
    }
    int bits = 0, ones = 0;
    for (int k = 0; k < TimecodeSignal::kDataPairs; ++k) {
        const int positive = slot(TimecodeSignal::kMarkerHalfPeriods + 2 * k);
        const int negative = slot(TimecodeSignal::kMarkerHalfPeriods + 2 * k + 1);
        if (positive <= 0 || positive != -negative)
            return false;
        const int bit = positive == kHigh ? 1 : 0;
        ones += bit;
        if (k < TimecodeSignal::kWordBits)
            bits = (bits << 1) | bit;
    }
    if (ones % 2 == 0)
        return false;
    word = bits;
    return true;
}

void CTimecodeDecoder::ResetWordDecoder()
{
    classHead_ = 0;
    classCount_ = 0;
}
