#include <cmath>

#include <gtest/gtest.h>

#include "codecs/CAudioFileReader.h"
#include "codecs/CDecoderAIF.h"
#include "codecs/CDecoderAu.h"
#include "codecs/CDecoderWAV.h"
#include "codecs/PcmFixtures.h"

namespace {

std::vector<std::unique_ptr<CBaseCodec>> PcmCodecs()
{
    std::vector<std::unique_ptr<CBaseCodec>> codecs;
    codecs.push_back(std::make_unique<CDecoderWAV>());
    codecs.push_back(std::make_unique<CDecoderAIF>());
    codecs.push_back(std::make_unique<CDecoderAu>());
    return codecs;
}

SoundFormat DeckFormat()
{
    return {44100, 2, 32, 32, 0, 0};
}

// A stereo 16-bit WAV whose left channel counts up and right channel counts down.
std::string WriteRamp(const TempFolder& folder, int frames, int rate = 44100)
{
    std::vector<int16_t> samples;
    for (int i = 0; i < frames; ++i) {
        samples.push_back(static_cast<int16_t>(i % 30000));
        samples.push_back(static_cast<int16_t>(-(i % 30000)));
    }
    const std::string path = folder / "ramp.wav";
    WavFile(1, 2, static_cast<uint32_t>(rate), 16, Int16Samples(samples)).WriteTo(path);
    return path;
}

// A 32-bit float WAV of `samples`, interleaved with `channels` channels.
std::string WriteFloats(const std::string& path, int rate, int channels, const std::vector<float>& samples)
{
    std::vector<uint8_t> bytes(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    WavFile(3, static_cast<uint16_t>(channels), static_cast<uint32_t>(rate), 32, bytes).WriteTo(path);
    return path;
}

// A stereo float WAV of a tone at `hz` with amplitude 0.5, so that the file itself adds no
// quantisation noise.
std::string WriteTone(const TempFolder& folder, int rate, double hz, int seconds)
{
    std::vector<float> samples;
    for (int i = 0; i < rate * seconds; ++i) {
        const auto value = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * i / rate));
        samples.push_back(value);
        samples.push_back(value);
    }
    return WriteFloats(folder / ("tone" + std::to_string(rate) + ".wav"), rate, 2, samples);
}

// How far everything but the tone at `hz` lies below the tone, in dB, over one second of the
// left channel at 44100 Hz: the tone is fitted (sine and cosine, exactly orthogonal over a
// whole number of cycles) and the rest is what the conversion added.
double EverythingButTheTone(const std::vector<float>& out, double hz)
{
    constexpr int kFrames = 44100;
    const auto left = [&](int i) { return static_cast<double>(out[2 * static_cast<size_t>(i)]); };
    const auto angle = [&](int i) { return 2 * M_PI * hz * i / kFrames; };
    double s = 0;
    double c = 0;
    for (int i = 0; i < kFrames; ++i) {
        s += left(i) * std::sin(angle(i)) * 2 / kFrames;
        c += left(i) * std::cos(angle(i)) * 2 / kFrames;
    }
    double rest = 0;
    for (int i = 0; i < kFrames; ++i)
        rest += std::pow(left(i) - s * std::sin(angle(i)) - c * std::cos(angle(i)), 2) / kFrames;
    return 10 * std::log10(rest / ((s * s + c * c) / 2));
}

}  // namespace

TEST(CAudioFileReader, RoundsRatiosToNearestWithTiesToEven)
{
    const struct {
        int64_t a, b, c, expected;
    } cases[] = {
        {88200, 48000, 44100, 96000}, {1, 1, 2, 0},  {3, 1, 2, 2},     {5, 1, 2, 2},
        {7, 1, 2, 4},                 {-3, 1, 2, -2}, {10, 2, 3, 7},   {1, 1, 0, 0},
        {INT32_MAX, 1536000, 8000, int64_t{INT32_MAX} * 192},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScaleRounded(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

TEST(CAudioFileReader, MonoEightBitAtHalfRateBecomesStereoFloat)
{
    TempFolder folder;
    std::vector<uint8_t> samples(22050, 128);  // silence, then half scale from source frame 11025
    std::fill(samples.begin() + 11025, samples.end(), 192);
    const std::string path = folder / "mono8.wav";
    WavFile(1, 1, 22050, 8, samples).WriteTo(path);

    CAudioFileReader reader(PcmCodecs());
    SoundFormat format = DeckFormat();
    ASSERT_TRUE(reader.Open(path, format, 0, 88200));
    EXPECT_EQ(format.length, 44100);
    std::vector<float> out(2 * 88200, 99.0f);
    EXPECT_EQ(reader.Read(out.data(), 44100, 0), 44100);
    EXPECT_FLOAT_EQ(out[2 * 10000], 0.0f);  // byte 128
    EXPECT_NEAR(out[2 * 33000], 0.5f, 1e-6);  // byte 192, away from the step
    for (int i = 0; i < 44100; ++i)
        ASSERT_EQ(out[2 * i], out[2 * i + 1]) << i;

    // Past the end: what is missing is silence, not the conversion of empty bytes.
    EXPECT_EQ(reader.Read(out.data(), 44100, 22050), 22050);
    EXPECT_FLOAT_EQ(out[2 * 30000], 0.0f);
    EXPECT_FLOAT_EQ(out[2 * 44099 + 1], 0.0f);
}

TEST(CAudioFileReader, SameRateGivesExactlyTheFramesRead)
{
    TempFolder folder;
    const std::string path = WriteRamp(folder, 1000);
    CAudioFileReader reader(PcmCodecs());
    SoundFormat format = DeckFormat();
    ASSERT_TRUE(reader.Open(path, format, 0, 88200));
    EXPECT_STREQ(reader.CodecName(), "CDecoderWAV");
    std::vector<float> out(2 * 600);
    EXPECT_EQ(reader.Read(out.data(), 600, 500), 500);
    EXPECT_FLOAT_EQ(out[0], 500.0f / 32768);
    EXPECT_FLOAT_EQ(out[1], -500.0f / 32768);
    EXPECT_FLOAT_EQ(out[2 * 499], 999.0f / 32768);
    EXPECT_FLOAT_EQ(out[2 * 500], 0.0f);

    std::vector<int16_t> pcm(2 * 300);
    EXPECT_EQ(reader.ReadPcm16(pcm.data(), 300, 10), 300);
    EXPECT_EQ(pcm[0], 10);  // 10/32768 × 32767 rounds back to 10
    EXPECT_EQ(pcm[1], -10);
}

TEST(CAudioFileReader, Pcm16ScalesRoundsAndClamps)
{
    TempFolder folder;
    const std::vector<float> values = {1.0f, -1.0f, 1.5f, -1.5f, 0.0f, 0.25f, 0.5f / 32767, 1.5f / 32767};
    std::vector<float> samples;
    for (int i = 0; i < 300; ++i)
        samples.push_back(values[static_cast<size_t>(i) % values.size()]);
    std::vector<uint8_t> bytes(samples.size() * 4);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    const std::string path = folder / "float.wav";
    WavFile(3, 2, 44100, 32, bytes).WriteTo(path);

    CAudioFileReader reader(PcmCodecs());
    SoundFormat format = DeckFormat();
    ASSERT_TRUE(reader.Open(path, format, 0, 88200));
    std::vector<int16_t> pcm(2 * 256);
    ASSERT_EQ(reader.ReadPcm16(pcm.data(), 256, 0), 150);
    const std::vector<int16_t> expected = {32767, -32767, 32767, -32768, 0, 8192, 0, 2};
    EXPECT_EQ(std::vector<int16_t>(pcm.begin(), pcm.begin() + 8), expected);
}

TEST(CAudioFileReader, ConvertsEveryWidthAndByteOrder)
{
    TempFolder folder;
    // 24-bit big-endian AIFF: 0x400000 is half scale, 0xC00000 minus half.
    uint8_t rate[10];
    DoubleToExtended(44100, rate);
    Bytes aiff = Bytes().Tag("FORM").BE32(0).Tag("AIFF").Tag("COMM").BE32(18).BE16(1).BE32(2).BE16(24)
                     .Raw({rate, rate + 10}).Tag("SSND").BE32(8 + 6).BE32(0).BE32(0).Raw({0x40, 0, 0, 0xC0, 0, 0});
    // Signed 8-bit AU and 32-bit integer WAV.
    Bytes au = Bytes().Tag(".snd").BE32(24).BE32(2).BE32(2).BE32(44100).BE32(1).Raw({0x40, 0xC0});
    Bytes int32 = WavFile(1, 1, 44100, 32, {0, 0, 0, 0x40, 0, 0, 0, 0xC0});
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {{"a.aif", aiff}, {"a.au", au}, {"int32.wav", int32}};
    for (const auto& c : cases) {
        c.bytes.WriteTo(folder / c.name);
        CAudioFileReader reader(PcmCodecs());
        SoundFormat format{44100, 1, 32, 32, 0, 0};
        ASSERT_TRUE(reader.Open(folder / c.name, format, 0, 4410)) << c.name;
        std::vector<float> out(300);
        EXPECT_EQ(reader.Read(out.data(), 300, 0), 2) << c.name;
        EXPECT_FLOAT_EQ(out[0], 0.5f) << c.name;
        EXPECT_FLOAT_EQ(out[1], -0.5f) << c.name;
    }
}

TEST(CAudioFileReader, StereoToMonoKeepsTheLeftChannel)
{
    TempFolder folder;
    const std::string path = WriteRamp(folder, 1000);
    CAudioFileReader reader(PcmCodecs());
    SoundFormat format{44100, 1, 32, 32, 0, 0};
    ASSERT_TRUE(reader.Open(path, format, 0, 1000));
    std::vector<float> out(1000);
    ASSERT_EQ(reader.Read(out.data(), 1000, 0), 1000);
    EXPECT_FLOAT_EQ(out[7], 7.0f / 32768);
}

TEST(CAudioFileReader, RefusesBadCallsAndFiles)
{
    TempFolder folder;
    const std::string path = WriteRamp(folder, 1000);
    CAudioFileReader reader(PcmCodecs());
    SoundFormat format = DeckFormat();
    EXPECT_FALSE(reader.Open(folder / "missing.wav", format, 0, 88200));
    WriteTextFile(folder / "text.wav", "this is not a sound file at all, it is a note");
    EXPECT_FALSE(reader.Open(folder / "text.wav", format, 0, 88200));
    EXPECT_FALSE(reader.IsOpen());
    std::vector<float> out(2 * 1000);
    EXPECT_EQ(reader.Read(out.data(), 300, 0), 0);  // nothing open

    ASSERT_TRUE(reader.Open(path, format, 0, 500));
    EXPECT_FALSE(reader.Open(path, format, 0, 500));  // already open
    EXPECT_EQ(reader.Read(out.data(), 255, 0), 0);
    EXPECT_EQ(reader.Read(out.data(), 300, -1), 0);
    EXPECT_EQ(reader.Read(nullptr, 300, 0), 0);
    EXPECT_EQ(reader.Read(out.data(), 1000, 0), 500);  // never more than Open allowed for
    reader.Close();
    reader.Close();
    EXPECT_EQ(reader.Read(out.data(), 300, 0), 0);

    // A header that asks for absurd buffers is refused rather than allocated.
    WavFile(1, 64, 1536000, 32, std::vector<uint8_t>(256 * 64 * 4)).WriteTo(folder / "absurd.wav");
    EXPECT_FALSE(reader.Open(folder / "absurd.wav", format, 0, 88200));
}

TEST(CAudioFileReader, OffersTheFileToEachCodecInTableOrder)
{
    TempFolder folder;
    const std::string path = WriteRamp(folder, 1000);
    std::vector<std::unique_ptr<CBaseCodec>> codecs;
    codecs.push_back(std::make_unique<CDecoderAu>());
    codecs.push_back(std::make_unique<CDecoderAIF>());
    codecs.push_back(std::make_unique<CDecoderWAV>());
    CAudioFileReader reader(std::move(codecs));
    SoundFormat format = DeckFormat();
    ASSERT_TRUE(reader.Open(path, format, 0, 88200));
    EXPECT_STREQ(reader.CodecName(), "CDecoderWAV");
}

TEST(CAudioFileReader, RateConversionSpansTheRequestedBlock)
{
    TempFolder folder;
    const std::string path = WriteRamp(folder, 48000, 48000);
    CAudioFileReader reader(PcmCodecs());
    SoundFormat format = DeckFormat();
    ASSERT_TRUE(reader.Open(path, format, 0, 88200));
    EXPECT_EQ(format.length, 44100);
    std::vector<float> out(2 * 4410);
    EXPECT_EQ(reader.Read(out.data(), 4410, 4410), 4410);
    // Output frame i of a block at 4410 lies at source frame 4800 + i × 4800/4410, the last one
    // too: the ramp goes on into the next block's frames.
    for (const int i : {0, 1, 100, 4000, 4409}) {
        const double x = 4800 + i * (4800.0 / 4410);
        EXPECT_NEAR(out[2 * static_cast<size_t>(i)], x / 32768, 1e-6) << i;
    }
}

TEST(CAudioFileReader, LowRateFileFillsAWholePcm16Request)
{
    TempFolder folder;
    const std::string path = WriteRamp(folder, 8000, 8000);
    CAudioFileReader reader(PcmCodecs());
    SoundFormat format = DeckFormat();
    ASSERT_TRUE(reader.Open(path, format, 0, 88200));
    EXPECT_EQ(format.length, 44100);
    std::vector<int16_t> pcm(2 * 88200, 1);
    EXPECT_EQ(reader.ReadPcm16(pcm.data(), 88200, 0), 44100);
    EXPECT_EQ(pcm[2 * 441], 80);  // output frame 441 is source frame 80 exactly
    EXPECT_EQ(pcm[2 * 88199 + 1], 0);  // then silence to the end of the request
}

TEST(CAudioFileReader, ImagesAndAliasesOfATenKilohertzToneStayNinetyDecibelsDown)
{
    constexpr double kTone = 10000;
    TempFolder folder;
    for (const int rate : {48000, 32000, 22050}) {
        CAudioFileReader reader(PcmCodecs());
        SoundFormat format = DeckFormat();
        ASSERT_TRUE(reader.Open(WriteTone(folder, rate, kTone, 3), format, 0, 88200));
        std::vector<float> out(2 * 44100);
        ASSERT_EQ(reader.Read(out.data(), 44100, 44100), 44100);  // the middle second, away from the ends
        EXPECT_LE(EverythingButTheTone(out, kTone), -90.0) << rate << " Hz";
    }
}

// Any read, in any order, equals the same frames of one read of the whole file: blocks join
// exactly, a read inside the file starts as if the decode had run up to it, and the end of the
// file rings out the same way. 44056 Hz has too many phases for a table row each.
TEST(CAudioFileReader, ConvertedReadsEqualOneReadOfTheWholeFile)
{
    const struct {
        int rate, fileChannels, channels;
    } cases[] = {{48000, 2, 2}, {44056, 2, 2}, {22050, 1, 2}, {32000, 2, 1}};
    constexpr int kReadFrames = 44100;
    const int starts[] = {0, 44100, 88200, 88200, 44100, 0, 12345, 70001, 100000};
    TempFolder folder;
    for (const auto& c : cases) {
        uint32_t noise = 1;
        std::vector<float> samples(static_cast<size_t>(c.rate) * 5 / 2 * static_cast<size_t>(c.fileChannels));
        for (float& sample : samples) {
            noise = noise * 1664525u + 1013904223u;
            sample = static_cast<float>(noise >> 8) / (1 << 24) - 0.5f;
        }
        const std::string path = WriteFloats(folder / "noise.wav", c.rate, c.fileChannels, samples);
        CAudioFileReader whole(PcmCodecs());
        SoundFormat format{44100, c.channels, 32, 32, 0, 0};
        ASSERT_TRUE(whole.Open(path, format, 0, 4 * 44100));
        std::vector<float> all(static_cast<size_t>(format.length) * static_cast<size_t>(c.channels));
        ASSERT_EQ(whole.Read(all.data(), format.length, 0), format.length) << c.rate;

        CAudioFileReader reader(PcmCodecs());
        SoundFormat readFormat{44100, c.channels, 32, 32, 0, 0};
        ASSERT_TRUE(reader.Open(path, readFormat, 0, kReadFrames));  // every read as long as Open allows
        std::vector<float> out(static_cast<size_t>(kReadFrames) * static_cast<size_t>(c.channels));
        for (const int start : starts) {
            reader.Read(out.data(), kReadFrames, start);
            const size_t compared
                = static_cast<size_t>(std::min(kReadFrames, format.length - start)) * c.channels;
            const auto from = all.begin() + static_cast<ptrdiff_t>(start) * c.channels;
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<ptrdiff_t>(compared), from))
                << c.rate << " Hz, " << c.fileChannels << " to " << c.channels << " channels, read at "
                << start;
        }
    }
}
