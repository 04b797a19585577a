#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "effects/CEffectEqualizerIIR.h"

// Mixora timecode: the control signal cut on a timecode record (or written to a timecode CD)
// that lets a turntable drive a deck. Everything needed to make such a medium is defined here.
//
// Carrier. A record position p is counted in carrier samples: at nominal speed (33 1/3 rpm, or a
// CD played at normal speed) p advances by one every 1/44100 s. The carrier has 28 samples per
// cycle (1575 Hz); half-period h covers positions 14h <= p < 14h + 14, so half-period h is
// positive when h is even. The signal at position p, with phase phi = 2 pi p / 28 and peak
// level G (the generator writes G = 0.5, -6 dBFS, by default) is, on the medium:
//     left(p)  = -G * a(h) * sin(phi)
//     right(p) = -G * cos(phi)
// The minus signs are there because the decoder inverts its input; after inversion the left
// channel is a(h) sin(phi) and the right channel cos(phi), an unmodulated copy of the carrier a
// quarter cycle ahead of the left one. Moving forward the right channel leads the left; moving
// backwards the left leads. a(h) is 1.0 (a "high" half-period) or 0.5 (a "low" one). Since the
// amplitude only changes where the left channel crosses zero, the signal stays continuous.
//
// Half-period classes. After inversion a positive high half-period is 100, a positive low one
// 10, a negative low one -10 and a negative high one -100.
//
// Frames. 32 half-periods (16 cycles, 448 samples, 10.16 ms at nominal speed) form a frame;
// frame f covers half-periods 32f .. 32f + 31, so its slot j = h mod 32 is positive for even j.
//   - Slots 0..3 are the marker: 100, -10, 10, -100 (high, low, low, high).
//   - Slots 4..31 are 14 data pairs: pair k (k = 0..13) is slots 4 + 2k (positive) and 5 + 2k
//     (negative); both halves of a pair have the same amplitude: high for a 1 bit, low for a 0.
//   - Bits 0..12 are the position word, most significant bit first (bit 0 is word bit 12).
//   - Bit 13 is the check bit: the number of 1s among the 14 bits is odd.
// Because every data pair has equal halves, the high-low step that starts the marker (a pair
// that is not equal, at a positive slot) exists nowhere else, not inside the data and not
// across the boundary between two frames: a marker is found only at slot 0. A frame whose
// pairs are not equal, or whose check bit is wrong, is ignored.
//
// Position word. word = floor(f / 8): every word is repeated in 8 successive frames (3584
// samples, 81.3 ms). A side holds 8192 words = 65536 frames = 29,360,128 samples, 665.76 s
// (11 min 5.76 s) at nominal speed; positions outside the side wrap around to its start. The
// player maps word w to the fraction w / 8192 of the loaded track.
//
// Reverse play. A record turning backwards plays the same half-periods, with the same signs, in
// reverse order: a frame then arrives as slots 31, 30, ..., 4, 3, 2, 1, 0, so the marker is
// seen last, as -100, 10, -10, 100, with the 28 data half-periods before it in reverse. The
// decoder reads frames in that order while the direction it measures is backwards (words then
// decrease); a change of direction restarts the frame search.
//
// Making a medium: `mixora-timecode --start 0 --speed 1 --duration 665.76 --out side.wav` writes
// a whole side (a CD track, or the master for a record cut at 33 1/3 rpm).
//
// Decoding (CTimecodeDecoder::Decode, per buffer): the input is inverted and a copy filtered by
// the decoder's equaliser (the low and the high shelf at -16 dB, which leaves the carrier's band
// and removes rumble and hiss); both have their DC offset (measured over the last 4410 frames)
// removed and are doubled. A buffer whose peak is below -36 dB is no signal: the decoder's state
// is reset and the speed halved (a deck slows to a stop). Otherwise the zero crossings of the
// filtered left channel (with a small hysteresis) give the half-periods and the speed:
// |speed| = 28 / measured cycle length, over this buffer's crossings or, when it holds fewer than
// 16, the last 16 across buffers (fewer than 3: the speed stands, limited by the open
// half-period). When more than half of them are irregular (shorter than 0.65 or longer than
// 1.35 times their average) the previous speed stands. The direction comes from the quadrature
// pair: with L and R the filtered channels, the first measure is sum R[i] L[i+1], the second
// sum L[i] R[i+1]; forward when the first is greater. Each half-period's class comes from the
// peak of the unfiltered left channel between its crossings, compared with the mean of a
// falling high-peak follower and a rising low-peak follower, so slow level changes do not
// matter. Words are read up to about three times the nominal speed (a half-period must span a
// few samples); the speed is measured beyond that.

// The timecode signal itself: generates what a timecode medium plays, shared by the generator
// tool and the tests so both use exactly the signal the decoder reads.
class TimecodeSignal {
public:
    static constexpr int kCycleSamples = 28;
    static constexpr int kHalfPeriodSamples = kCycleSamples / 2;
    static constexpr int kFrameHalfPeriods = 32;
    static constexpr int kMarkerHalfPeriods = 4;
    static constexpr int kDataPairs = 14;
    static constexpr int kWordBits = 13;
    static constexpr int kWords = 1 << kWordBits;
    static constexpr int kFramesPerWord = 8;
    static constexpr int kFrameSamples = kFrameHalfPeriods * kHalfPeriodSamples;
    static constexpr int kWordSamples = kFramesPerWord * kFrameSamples;
    static constexpr int64_t kSideSamples = static_cast<int64_t>(kWords) * kWordSamples;
    static constexpr int kSampleRate = 44100;
    static constexpr float kLowAmplitude = 0.5f;
    static constexpr float kDefaultLevel = 0.5f;
    static constexpr int kMarker[kMarkerHalfPeriods] = {100, -10, 10, -100};

    // speed: record positions per output sample at 44100 Hz (negative plays backwards).
    TimecodeSignal(double startPosition, double speed, float level = kDefaultLevel);

    // Writes `frames` interleaved stereo frames and advances the position (audio-thread safe).
    void Generate(float* out, int frames);
    // The position advance per output sample; rate is the output's sample rate.
    void SetSpeed(double speed, int sampleRate = kSampleRate);
    void SetPosition(double position) { position_ = position; }
    void SetLevel(float level) { level_ = level; }
    [[nodiscard]] double Position() const { return position_; }

    // The medium's two samples at record position p (before the decoder's inversion).
    static void SampleAt(double position, float level, float& left, float& right);
    // Data bit k (0..13) of a frame carrying `word`: bits 0..12 are the word, most significant
    // first; bit 13 makes the number of 1s odd.
    [[nodiscard]] static int DataBit(int word, int k);
    // The word carried at position p, and the first position of a word.
    [[nodiscard]] static int WordAt(double position);
    [[nodiscard]] static double PositionOfWord(int word);
    // The class (100, 10, -10, -100) of half-period slot j of a frame carrying `word`.
    [[nodiscard]] static int SlotClass(int word, int slot);

private:
    double position_;
    double step_;
    float level_;
};

// Reads timecode from the sound card's stereo input: a speed (1.0 = nominal, negative when the
// record turns backwards) and the position words seen. State is kept across buffers, so
// half-periods may span them. Construction allocates; Decode and Reset allocate nothing.
class CTimecodeDecoder {
public:
    static constexpr int kMaxFrames = 4410; // the largest buffer the mixer asks for
    static constexpr int kNoWord = -1;
    static constexpr double kNoSignalDb = -36.0;
    static constexpr int kSpeedWindow = 16; // crossings measured at least, across buffers
    static constexpr double kWindowAgeLimit = 8820; // samples: older crossings are not used
    static constexpr double kIrregularLow = 0.65;
    static constexpr double kIrregularHigh = 1.35;

    struct Reading {
        double speed = 0.0;
        int word = kNoWord; // the latest position word, 0..8191, or kNoWord
        int previousWord = kNoWord; // the word decoded just before it
        int newWords = 0; // frames decoded in this buffer
        bool signal = false; // false when the buffer was below the signal level
    };

    CTimecodeDecoder();

    // Decodes `frames` interleaved stereo frames (audio thread). Longer inputs are taken in
    // pieces of kMaxFrames.
    Reading Decode(const float* in, int frames);
    // Forgets the signal: speed 0, no words, no half-periods in progress.
    void Reset();
    [[nodiscard]] double Speed() const { return speed_; }

private:
    struct HalfPeriod {
        double end = 0; // crossing time, samples since the last reset
        double length = 0; // samples; 0 when its start was not seen
        float peak = 0; // peak of the unfiltered left channel towards its sign
        int sign = 0;
    };

    void DecodeBlock(const float* in, int frames, Reading& reading);
    void PrepareSignals(const float* in, int frames);
    void AddToOffsetWindow(const std::array<float, 4>& frame);
    [[nodiscard]] bool HasSignal(int frames) const;
    void ForgetSignal();
    void FindHalfPeriods(int frames);
    void EndHalfPeriod(int newSign);
    [[nodiscard]] int BuildSpeedWindow(int frames);
    [[nodiscard]] bool MeasureSpeed(int frames, double& magnitude);
    [[nodiscard]] bool MeasureForward(int frames) const;
    void ReadWords(Reading& reading);
    [[nodiscard]] int Classify(float peak, int sign);
    void PushClass(int value);
    [[nodiscard]] bool TryFrame(int& word) const;
    void ResetWordDecoder();
    void KeepHistory();

    CEffectEqualizerIIR equalizer_;
    std::vector<float> raw_; // inverted, DC-corrected, doubled
    std::vector<float> filtered_; // the same through the equaliser
    std::vector<HalfPeriod> halves_;
    int halfCount_ = 0;
    std::vector<double> window_;
    int windowCount_ = 0;

    // Across buffers.
    std::vector<std::array<float, 4>> offsetWindow_; // the last frames, raw and filtered
    int offsetHead_ = 0;
    int offsetCount_ = 0;
    std::array<double, 4> offsetNegative_{}; // magnitudes of the window's negative samples
    std::array<double, 4> offsetPositive_{};
    double clock_ = 0; // samples since the last reset at the start of this buffer
    double speed_ = 0;
    bool forward_ = true;
    int state_ = 0; // sign of the filtered left channel with hysteresis, 0 unknown
    float previousLeft_ = 0;
    float previousRight_ = 0;
    bool havePrevious_ = false;
    double candidate_ = 0; // time of the latest zero crossing (no hysteresis)
    double lastCrossing_ = 0;
    bool haveCrossing_ = false;
    float envelope_ = 0;
    float peakPositive_ = 0;
    float peakNegative_ = 0;
    std::array<double, kSpeedWindow> history_{};
    int historyCount_ = 0;

    // Word decoder.
    float highLevel_ = 0;
    float lowLevel_ = 0;
    std::array<int, TimecodeSignal::kFrameHalfPeriods> classes_{};
    int classHead_ = 0; // the next slot written, the oldest class once 32 are held
    int classCount_ = 0;
    int word_ = kNoWord;
    int previousWord_ = kNoWord;
};
