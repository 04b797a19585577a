#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "TempFolder.h"
#include "codecs/CAudioFileReader.h"
#include "engine/CLiveInputSource.h"
#include "engine/CSoundSource.h"
#include "engine/CTimecodeDecoder.h"
#include "engine/DeckFixtures.h"
#include "platform/base/RealtimeCheck.h"

namespace {

constexpr int kRate = TimecodeSignal::kSampleRate;

// One buffer of a decoding run: what the decoder said and where the record was at its end.
struct Step {
    CTimecodeDecoder::Reading reading;
    double endPosition = 0;
    double seconds = 0; // signal time at the buffer's end
};

// Changes a generated buffer before the decoder sees it (noise, offset, level); `seconds` is the
// signal time at the buffer's start.
using Disturbance = std::function<void(std::vector<float>&, double seconds)>;

// A level that moves from `from` to `to` over 50 ms at 0.8 s, as a hand on a volume knob does.
Disturbance LevelChange(float from, float to)
{
    return [from, to](std::vector<float>& buffer, double seconds) {
        for (size_t i = 0; i < buffer.size(); ++i) {
            const double t = seconds + static_cast<double>(i / 2) / kRate;
            const auto ramp = static_cast<float>(std::clamp((t - 0.8) / 0.05, 0.0, 1.0));
            buffer[i] *= from + (to - from) * ramp;
        }
    };
}

// Plays `seconds` of timecode at `speed` from `start` into a decoder in buffers of `frames`.
std::vector<Step> DecodeRun(
    double speed, int frames, double start, double seconds, const Disturbance& disturb = nullptr)
{
    TimecodeSignal signal(start, speed);
    CTimecodeDecoder decoder;
    std::vector<float> buffer(2 * static_cast<size_t>(frames));
    std::vector<Step> steps;
    for (int64_t done = 0; done < static_cast<int64_t>(seconds * kRate); done += frames) {
        signal.Generate(buffer.data(), frames);
        const double time = static_cast<double>(done + frames) / kRate;
        if (disturb)
            disturb(buffer, static_cast<double>(done) / kRate);
        steps.push_back({decoder.Decode(buffer.data(), frames), signal.Position(), time});
    }
    return steps;
}

// After `settle` seconds every buffer's speed is within `tolerance` (relative) of `speed`, the
// words follow the record's position (moving the record's way) and most frames are read.
void ExpectFollows(
    const std::vector<Step>& steps, double speed, int frames, double settle, double tolerance = 0.015)
{
    int previous = CTimecodeDecoder::kNoWord;
    int decoded = 0;
    double settledSeconds = 0;
    for (const Step& step : steps) {
        if (step.seconds < settle)
            continue;
        settledSeconds = step.seconds - settle;
        ASSERT_NEAR(step.reading.speed, speed, tolerance * std::fabs(speed)) << "at " << step.seconds << " s";
        if (step.reading.newWords == 0)
            continue;
        decoded += step.reading.newWords;
        const int expected = TimecodeSignal::WordAt(step.endPosition);
        EXPECT_LE(std::abs(step.reading.word - expected), 1) << "at " << step.seconds << " s";
        if (previous != CTimecodeDecoder::kNoWord) {
            if (speed > 0)
                EXPECT_GE(step.reading.word, previous) << "at " << step.seconds << " s";
            else
                EXPECT_LE(step.reading.word, previous) << "at " << step.seconds << " s";
        }
        previous = step.reading.word;
    }
    const double framesPassed = settledSeconds * kRate * std::fabs(speed) / TimecodeSignal::kFrameSamples;
    EXPECT_GE(decoded, 0.8 * framesPassed - 2) << "frames read at buffers of " << frames;
}

} // namespace

// --- the signal ---

TEST(TimecodeSignal, EveryFrameStartsWithTheMarkerAndCarriesItsWordWithAnOddCheck)
{
    for (const int word : {0, 1, 2, 1000, 4095, 4096, 8190, 8191}) {
        int ones = 0, value = 0;
        for (int k = 0; k < TimecodeSignal::kDataPairs; ++k) {
            const int bit = TimecodeSignal::DataBit(word, k);
            ones += bit;
            if (k < TimecodeSignal::kWordBits)
                value = value * 2 + bit;
        }
        EXPECT_EQ(value, word);
        EXPECT_EQ(ones % 2, 1) << word;
        for (int j = 0; j < TimecodeSignal::kMarkerHalfPeriods; ++j)
            EXPECT_EQ(TimecodeSignal::SlotClass(word, j), TimecodeSignal::kMarker[j]);
    }
    EXPECT_EQ(TimecodeSignal::WordAt(TimecodeSignal::PositionOfWord(1234) + 10), 1234);
    EXPECT_EQ(TimecodeSignal::WordAt(-1.0), TimecodeSignal::kWords - 1); // wraps around the side
}

// The marker appears only at slot 0, also across two frames. Played backwards the same
// half-periods arrive in reverse order, so this covers reverse reading too.
TEST(TimecodeSignal, TheMarkerAppearsNowhereElseInAStreamOfFrames)
{
    std::mt19937 random(7);
    for (int trial = 0; trial < 2000; ++trial) {
        const int a = static_cast<int>(random() % TimecodeSignal::kWords);
        const int b = trial % 2 ? a : static_cast<int>(random() % TimecodeSignal::kWords);
        std::vector<int> stream;
        for (const int word : {a, b})
            for (int j = 0; j < TimecodeSignal::kFrameHalfPeriods; ++j)
                stream.push_back(TimecodeSignal::SlotClass(word, j));
        for (size_t at = 1; at + 4 <= stream.size(); ++at) {
            const bool forward = stream[at] == 100 && stream[at + 1] == -10 && stream[at + 2] == 10
                && stream[at + 3] == -100;
            ASSERT_FALSE(forward && at != 32) << a << " " << b << " at " << at;
        }
    }
}

// --- the decoder ---

struct FollowCase {
    double speed;
    int frames;
};

void PrintTo(const FollowCase& c, std::ostream* os)
{
    *os << "speed " << c.speed << ", buffers of " << c.frames;
}

class TimecodeFollows : public testing::TestWithParam<FollowCase> { };

TEST_P(TimecodeFollows, SpeedAndWordsAfterSettling)
{
    const FollowCase c = GetParam();
    const double start = TimecodeSignal::PositionOfWord(c.speed > 0 ? 3000 : 5000) + 123.0;
    ExpectFollows(DecodeRun(c.speed, c.frames, start, 1.5), c.speed, c.frames, 0.3);
}

std::vector<FollowCase> FollowCases()
{
    std::vector<FollowCase> cases;
    for (const double speed : {0.5, 0.75, 1.0, 1.25, 1.5})
        for (const double sign : {1.0, -1.0})
            for (const int frames : {64, 512, 4410})
                cases.push_back({sign * speed, frames});
    // A slow hand and a fast spin, with the shortest and the longest buffers.
    for (const double speed : {0.25, -0.25, 2.5, -2.5})
        for (const int frames : {64, 4410})
            cases.push_back({speed, frames});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Speeds, TimecodeFollows, testing::ValuesIn(FollowCases()),
    [](const testing::TestParamInfo<FollowCase>& param) {
        const FollowCase& c = param.param;
        const int percent = static_cast<int>(std::lround(std::fabs(c.speed) * 100));
        return std::string(c.speed > 0 ? "Forward" : "Backward") + std::to_string(percent) + "Buffer"
            + std::to_string(c.frames);
    });

struct DisturbanceCase {
    const char* name;
    Disturbance disturb;
};

void PrintTo(const DisturbanceCase& c, std::ostream* os)
{
    *os << c.name;
}

class TimecodeSurvives : public testing::TestWithParam<DisturbanceCase> { };

TEST_P(TimecodeSurvives, SpeedAndWordsStayRight)
{
    for (const double speed : {1.0, -1.0})
        ExpectFollows(DecodeRun(speed, 512, TimecodeSignal::PositionOfWord(4000), 2.0, GetParam().disturb),
            speed, 512, 0.3, 0.03);
}

INSTANTIATE_TEST_SUITE_P(Disturbances, TimecodeSurvives,
    testing::Values(DisturbanceCase{"Noise",
                        [](std::vector<float>& buffer, double) {
                            static std::mt19937 random(1);
                            std::normal_distribution<float> noise(0.0f, 0.005f); // -46 dB
                            for (float& x : buffer)
                                x += noise(random);
                        }},
        DisturbanceCase{"DcOffset",
            [](std::vector<float>& buffer, double) {
                for (size_t i = 0; i < buffer.size(); ++i)
                    buffer[i] += i % 2 ? -0.1f : 0.15f;
            }},
        DisturbanceCase{"LevelDropsByTwelveDecibels", LevelChange(1.0f, 0.25f)},
        DisturbanceCase{"LevelRisesBySixDecibels", LevelChange(0.5f, 1.0f)},
        DisturbanceCase{"LevelFallsToMinusThirtyDecibels", LevelChange(1.0f, 0.06f)}),
    [](const testing::TestParamInfo<DisturbanceCase>& param) { return std::string(param.param.name); });

// Garbage never crashes the decoder nor gives a speed that is not a number.
TEST(TimecodeDecoder, GarbageGivesFiniteSpeedsAndWordsInRange)
{
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        std::function<float(int64_t)> sample;
    } cases[] = {
        {"white noise",
            [](int64_t i) { return static_cast<float>((i * 1103515245 + 12345) % 65536) / 32768.0f - 1.0f; }},
        {"full-scale square", [](int64_t i) { return (i / 20) % 2 ? 1.0f : -1.0f; }},
        {"alternating samples", [](int64_t i) { return i % 2 ? 1.0f : -1.0f; }},
        {"not a number", [](int64_t i) { return i % 3 ? kNan : 0.5f; }},
        {"infinities", [](int64_t i) { return i % 5 ? kInf : -kInf; }},
        {"huge values", [](int64_t i) { return i % 7 ? 1e30f : -3e38f; }},
        {"timecode with holes of NaN",
            [](int64_t i) {
                float left = 0, right = 0;
                TimecodeSignal::SampleAt(static_cast<double>(i / 2), 0.5f, left, right);
                return i % 97 == 0 ? kNan : (i % 2 ? right : left);
            }},
    };
    for (const auto& c : cases) {
        for (const int frames : {64, 4410, 5000}) {
            CTimecodeDecoder decoder;
            std::vector<float> buffer(2 * static_cast<size_t>(frames));
            int64_t index = 0;
            for (int n = 0; n < 20; ++n) {
                for (float& x : buffer)
                    x = c.sample(index++);
                const CTimecodeDecoder::Reading reading = decoder.Decode(buffer.data(), frames);
                ASSERT_TRUE(std::isfinite(reading.speed)) << c.name << ", buffers of " << frames;
                EXPECT_GE(reading.word, CTimecodeDecoder::kNoWord) << c.name;
                EXPECT_LT(reading.word, TimecodeSignal::kWords) << c.name;
            }
        }
    }
}

TEST(TimecodeDecoder, SilenceHalvesTheSpeedEveryBuffer)
{
    TimecodeSignal signal(TimecodeSignal::PositionOfWord(100), -1.0);
    CTimecodeDecoder decoder;
    std::vector<float> buffer(2 * 512);
    for (int n = 0; n < 40; ++n) {
        signal.Generate(buffer.data(), 512);
        decoder.Decode(buffer.data(), 512);
    }
    ASSERT_NEAR(decoder.Speed(), -1.0, 0.02);
    double expected = decoder.Speed();
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    for (int n = 0; n < 6; ++n) {
        expected *= 0.5;
        const CTimecodeDecoder::Reading reading = decoder.Decode(buffer.data(), 512);
        EXPECT_FALSE(reading.signal);
        EXPECT_DOUBLE_EQ(reading.speed, expected);
        EXPECT_EQ(reading.word, CTimecodeDecoder::kNoWord);
    }
    // A signal below -36 dB counts as silence too.
    signal.SetLevel(0.005f);
    signal.Generate(buffer.data(), 512);
    EXPECT_DOUBLE_EQ(decoder.Decode(buffer.data(), 512).speed, expected * 0.5);
}

// --- the live input ---

namespace {

// Interleaved input of `channels` channels whose sample in channel c at frame i is
// (c + 1) / 10 + i / 100000.
std::vector<float> NumberedInput(int frames, int channels)
{
    std::vector<float> in(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            in[static_cast<size_t>(i) * channels + c] = static_cast<float>(c + 1) / 10.0f + i / 100000.0f;
    return in;
}

} // namespace

TEST(LiveInput, PassesTheChosenInputPairThrough)
{
    const struct {
        int channels;
        int firstChannel;
        float left; // channel number heard on the left, 0 for silence
        float right;
    } cases[] = {{4, 0, 1, 2}, {4, 2, 3, 4}, {2, 0, 1, 2}, {2, 2, 0, 0}, {3, 2, 3, 0}, {1, 0, 1, 0}};
    for (const auto& c : cases) {
        CLiveInputSource input(nullptr, 256);
        EXPECT_EQ(input.Capacity(), CLiveInputSource::kMinInputFrames);
        const std::vector<float> in = NumberedInput(300, c.channels);
        input.WriteInput(in.data(), 300, c.channels, c.firstChannel);
        std::vector<float> out(2 * 300, -1.0f);
        input.Render(out.data(), 300);
        for (int i = 0; i < 300; ++i) {
            const float offset = i / 100000.0f;
            EXPECT_FLOAT_EQ(out[2 * static_cast<size_t>(i)], c.left ? c.left / 10.0f + offset : 0.0f)
                << c.channels << " channels from " << c.firstChannel << ", frame " << i;
            EXPECT_FLOAT_EQ(out[2 * static_cast<size_t>(i) + 1], c.right ? c.right / 10.0f + offset : 0.0f)
                << c.channels << " channels from " << c.firstChannel << ", frame " << i;
        }
        EXPECT_EQ(input.GetBPM(), 0.0f);
    }
}

TEST(LiveInput, KeepsToItsCapacityAndIgnoresTimecodeWithoutADeck)
{
    CLiveInputSource input(nullptr, 2000);
    EXPECT_EQ(input.Capacity(), 2000);
    const std::vector<float> in = NumberedInput(2500, 2);
    input.WriteInput(in.data(), 2500, 2, 0);
    input.SetTimecodeMode(true);
    EXPECT_FALSE(input.TimecodeMode());
    std::vector<float> out(2 * 2500, -1.0f);
    input.Render(out.data(), 2500);
    // The newest 2000 frames are kept.
    EXPECT_FLOAT_EQ(out[0], 0.1f + 500 / 100000.0f);
    EXPECT_FLOAT_EQ(out[2 * 1999], 0.1f + 2499 / 100000.0f);
    EXPECT_EQ(out[2 * 2000], 0.0f);
    EXPECT_EQ(out[2 * 2499 + 1], 0.0f);
}

// Input blocks and renders of other sizes (a sound server at another rate delivers blocks that
// do not match the renders): every input frame is heard once, in order, after at most one
// refill.
TEST(LiveInput, InputBlocksAndRendersOfOtherSizesKeepTheOrder)
{
    CLiveInputSource input(nullptr, 4410);
    constexpr int kTotal = 40000;
    const std::vector<float> in = NumberedInput(kTotal, 2);
    std::vector<float> heard;
    std::vector<float> out(2 * 1000);
    int written = 0;
    const int blocks[] = {470, 471, 470, 469};
    const int renders[] = {512, 0, 512, 428, 898, 470, 470}; // 470 a step on average, as the blocks
    for (int step = 0; written < kTotal; ++step) {
        const int block = std::min(blocks[step % 4], kTotal - written);
        input.WriteInput(&in[2 * static_cast<size_t>(written)], block, 2, 0);
        written += block;
        const int frames = renders[step % 7];
        if (frames == 0)
            continue;
        input.Render(out.data(), frames);
        heard.insert(heard.end(), out.begin(), out.begin() + 2 * frames);
    }
    // Drop the silence of the refills, then the left channel must count up one by one.
    std::vector<float> left;
    for (size_t i = 0; i < heard.size(); i += 2)
        if (heard[i] != 0.0f)
            left.push_back(heard[i]);
    ASSERT_GT(left.size(), static_cast<size_t>(kTotal) * 9 / 10);
    for (size_t i = 1; i < left.size(); ++i)
        ASSERT_NEAR(left[i] - left[i - 1], 1 / 100000.0f, 1e-6f) << i;
    EXPECT_FLOAT_EQ(left.front(), 0.1f);
}

namespace {

// A deck with a long track, driven by timecode through a live input in buffers of 512 frames;
// the test serves the deck's paging itself.
class TimecodeDeck : public testing::Test {
protected:
    static constexpr int kFrames = 512;

    void SetUp() override
    {
        LoadNow(deck_, WriteLongTrack(folder_, "long.wav", 180.0));
        ASSERT_TRUE(deck_.IsReady());
        input_.SetTimecodeMode(true);
    }

    // Plays `buffers` buffers of timecode from the signal through the live input.
    void Play(int buffers)
    {
        for (int n = 0; n < buffers; ++n) {
            signal_.Generate(in_.data(), kFrames);
            input_.WriteInput(in_.data(), kFrames, 2, 0);
            input_.Render(out_.data(), kFrames);
            deck_.PagingRun();
        }
    }

    // After a seek to `frame` the deck has played on for less than the 8 buffers just played.
    static void ExpectJustAfter(double position, double frame)
    {
        EXPECT_GE(position, frame);
        EXPECT_LE(position, frame + 8 * kFrames * 1.05);
    }

    // The deck frame a word stands for.
    double FrameOfWord(int word) const
    {
        return static_cast<double>(deck_.TotalFrames()) * word / TimecodeSignal::kWords;
    }

    TempFolder folder_;
    CSoundSource deck_{0, TestDeckEnvironment()};
    CLiveInputSource input_{&deck_};
    TimecodeSignal signal_{0.0, 1.0};
    std::vector<float> in_ = std::vector<float>(2 * kFrames);
    std::vector<float> out_ = std::vector<float>(2 * kFrames);
};

} // namespace

TEST_F(TimecodeDeck, FollowsTheRecordsSpeedAndDirection)
{
    EXPECT_TRUE(deck_.ExternalControl());
    EXPECT_TRUE(deck_.IsPlaying());
    signal_.SetPosition(TimecodeSignal::PositionOfWord(2000));
    for (const double speed : {1.0, -0.8, 1.3}) {
        signal_.SetSpeed(speed);
        Play(40);
        EXPECT_NEAR(deck_.TargetSpeed(), speed, 0.02 * std::fabs(speed));
        EXPECT_NEAR(deck_.Speed(), speed, 0.02 * std::fabs(speed));
        EXPECT_NEAR(input_.DecodedSpeed(), speed, 0.02 * std::fabs(speed));
    }
    input_.SetTimecodeMode(false);
    EXPECT_FALSE(deck_.ExternalControl());
    EXPECT_DOUBLE_EQ(deck_.TargetSpeed(), 1.0); // back to its own pitch speed
}

// A confirmed jump of three words or more moves the deck; a jump of one does not, and neither
// does the record playing on word after word.
TEST_F(TimecodeDeck, SeeksOnAConfirmedJumpOfThreeWordsButNotOnAJumpOfOne)
{
    signal_.SetPosition(TimecodeSignal::PositionOfWord(100));
    Play(8); // a few frames of word 100: the first confirmed word moves the deck
    ASSERT_NEAR(input_.LastAppliedWord(), 100, 1); // the record plays on into word 101
    const double afterFirst = deck_.Position();
    ExpectJustAfter(afterFirst, FrameOfWord(100));

    signal_.SetPosition(TimecodeSignal::PositionOfWord(101)); // a jump of one word
    Play(8);
    EXPECT_NEAR(input_.LastAppliedWord(), 101, 1) << "followed";
    EXPECT_NEAR(deck_.Position(), afterFirst + 8 * kFrames, 50); // played on, no jump

    signal_.SetPosition(TimecodeSignal::PositionOfWord(105)); // three words on from 102, where the record is
    Play(8);
    EXPECT_NEAR(input_.LastAppliedWord(), 105, 1);
    ExpectJustAfter(deck_.Position(), FrameOfWord(105));

    signal_.SetPosition(TimecodeSignal::PositionOfWord(3000)); // a needle drop further on
    Play(8);
    EXPECT_NEAR(input_.LastAppliedWord(), 3000, 1);
    ExpectJustAfter(deck_.Position(), FrameOfWord(3000));

    // Two seconds of the record playing on: some twenty words, and the deck just plays.
    const double before = deck_.Position();
    const int wordBefore = input_.LastAppliedWord();
    Play(172);
    EXPECT_GE(input_.LastAppliedWord(), wordBefore + 20);
    EXPECT_NEAR(deck_.Position(), before + 172 * kFrames, 0.01 * 172 * kFrames);
}

TEST_F(TimecodeDeck, LosingTheSignalHalvesTheDecksSpeedEveryBuffer)
{
    signal_.SetPosition(TimecodeSignal::PositionOfWord(500));
    Play(30);
    double expected = deck_.TargetSpeed();
    ASSERT_NEAR(expected, 1.0, 0.02);
    std::vector<float> silence(2 * kFrames, 0.0f);
    for (int n = 0; n < 8; ++n) {
        input_.WriteInput(silence.data(), kFrames, 2, 0);
        input_.Render(out_.data(), kFrames);
        expected *= 0.5;
        EXPECT_DOUBLE_EQ(deck_.TargetSpeed(), expected);
    }
    EXPECT_LT(deck_.Speed(), 0.1);
}

TEST_F(TimecodeDeck, RenderAllocatesNothing)
{
    signal_.SetPosition(TimecodeSignal::PositionOfWord(700));
    Play(2);
    std::vector<float> in(2 * 4410), out(2 * 4410);
    std::vector<float> quad(4 * 4410, 0.25f);
    size_t before = 0, after = 0;
    {
        platform::ScopedRealtimeThread realtime;
        before = AllocationsOnThisThread();
        for (const int frames : {4410, 64, 512, 4410}) {
            signal_.Generate(in.data(), frames);
            input_.WriteInput(in.data(), frames, 2, 0);
            input_.Render(out.data(), frames);
            input_.WriteInput(quad.data(), frames, 4, 2);
            input_.Render(out.data(), frames);
        }
        after = AllocationsOnThisThread();
    }
    EXPECT_EQ(after, before);
}

// --- the generator tool ---

// The tool's WAV, read back through the file reader, drives the decoder as the shared signal does.
TEST(TimecodeTool, WritesAWavFileTheDecoderFollows)
{
    TempFolder folder;
    const std::string path = folder / "side.wav";
    ASSERT_EQ(std::system(("'" MIXORA_TIMECODE_TOOL "' --speed -0.8 --start 5000 --duration 2 --out '" + path
                  + "' 2>/dev/null")
                              .c_str()),
        0);
    CAudioFileReader reader;
    SoundFormat format;
    format.rate = kRate;
    format.channels = 2;
    format.bits = format.containerBits = 32;
    ASSERT_EQ(reader.Open(path, format, 0, 1024), 1);
    EXPECT_EQ(format.length, 2 * kRate);
    CTimecodeDecoder decoder;
    std::vector<float> buffer(2 * 1024);
    CTimecodeDecoder::Reading reading;
    int previous = CTimecodeDecoder::kNoWord;
    for (int at = 0; at + 1024 <= format.length; at += 1024) {
        ASSERT_EQ(reader.Read(buffer.data(), 1024, at), 1024);
        reading = decoder.Decode(buffer.data(), 1024);
        if (at > kRate / 4) {
            EXPECT_NEAR(reading.speed, -0.8, 0.012) << "at frame " << at;
            if (previous != CTimecodeDecoder::kNoWord) {
                EXPECT_LE(reading.word, previous);
            }
            previous = reading.word;
        }
    }
    // Two seconds at -0.8 from the start of word 5000.
    EXPECT_NEAR(
        reading.word, TimecodeSignal::WordAt(TimecodeSignal::PositionOfWord(5000) - 0.8 * 2 * kRate), 1);

    // Nonsense is refused with a message and a failure status.
    EXPECT_NE(
        std::system(("'" MIXORA_TIMECODE_TOOL "' --speed fast --out '" + path + "' 2>/dev/null").c_str()), 0);
    EXPECT_NE(
        std::system(("'" MIXORA_TIMECODE_TOOL "' --start 9000 --out '" + path + "' 2>/dev/null").c_str()), 0);
    EXPECT_NE(
        std::system(
            ("'" MIXORA_TIMECODE_TOOL "' --out '" + folder / "missing/x.wav" + "' 2>/dev/null").c_str()),
        0);
}

// The user interface switches the mode while the audio thread renders the input.
TEST_F(TimecodeDeck, SwitchingTheModeWhileTheAudioThreadRendersIsSafe)
{
    signal_.SetPosition(TimecodeSignal::PositionOfWord(900));
    std::atomic<int> rendered{0};
    std::atomic<bool> stop{false};
    std::atomic<int> nonFinite{0};
    std::thread audio([&] {
        platform::ScopedRealtimeThread realtime;
        std::vector<float> in(2 * kFrames), out(2 * kFrames);
        while (!stop.load()) {
            signal_.Generate(in.data(), kFrames);
            input_.WriteInput(in.data(), kFrames, 2, 0);
            input_.Render(out.data(), kFrames);
            for (const float x : out)
                nonFinite += std::isfinite(x) ? 0 : 1;
            ++rendered;
        }
    });
    for (int n = 0; n < 100; ++n) {
        input_.SetTimecodeMode(n % 2 == 0);
        const int target = rendered.load() + 2;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (rendered.load() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    stop = true;
    audio.join();
    EXPECT_FALSE(input_.TimecodeMode());
    EXPECT_FALSE(deck_.ExternalControl());
    EXPECT_GE(rendered.load(), 200);
    EXPECT_EQ(nonFinite.load(), 0);
}
