#include <cstring>

#include <gtest/gtest.h>

#include "codecs/CAudioFileReader.h"
#include "codecs/CVIMACMDecoder.h"
#include "codecs/Mp3Fixtures.h"
#include "codecs/MpegAudio.h"

namespace {

// MP3 files made once for all tests of this file with the lame encoder.
class Mp3Files : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new TempFolder;
        WriteTestSignal(*folder_ / "stereo.wav", 30, 44100);
        WriteTestSignal(*folder_ / "mono.wav", 12, 22050, 1);
        ASSERT_TRUE(RunCommand("lame --quiet -b 128 '" + *folder_ / "stereo.wav" + "' '" + Path("cbr") + "'"));
        ASSERT_TRUE(RunCommand("lame --quiet -V 2 '" + *folder_ / "stereo.wav" + "' '" + Path("vbr") + "'"));
        ASSERT_TRUE(RunCommand("lame --quiet -m m -b 32 '" + *folder_ / "mono.wav" + "' '" + Path("mono") + "'"));
        ASSERT_TRUE(RunCommand("lame --quiet -t -b 128 '" + *folder_ / "stereo.wav" + "' '" + Path("plain") + "'"));
    }
    static void TearDownTestSuite()
    {
        delete folder_;
        folder_ = nullptr;
    }
    static std::string Path(const std::string& name) { return *folder_ / (name + ".mp3"); }

    // The whole file through a reader at its own rate, as 16-bit samples.
    static std::vector<int16_t> DecodeAll(const std::string& path, int channels)
    {
        CVIMACMDecoder codec;
        SoundFormat format;
        EXPECT_TRUE(codec.Open(path, format, 0)) << path;
        std::vector<int16_t> all;
        std::vector<int16_t> block(4096 * static_cast<size_t>(channels));
        for (int got; (got = codec.Read(block.data(), 4096, kCurrentFrame)) > 0;)
            all.insert(all.end(), block.begin(), block.begin() + got * channels);
        return all;
    }

    static TempFolder* folder_;
};

TempFolder* Mp3Files::folder_ = nullptr;

}  // namespace

TEST_F(Mp3Files, FullDecodeEqualsAnIndependentDecoder)
{
    const struct {
        const char* name;
        int channels;
        bool infoFrame;  // a leading info frame (which lame writes for MPEG-1) decodes here as silence
    } cases[] = {{"cbr", 2, true}, {"vbr", 2, true}, {"mono", 1, false}, {"plain", 2, false}};
    for (const auto& c : cases) {
        const std::vector<int16_t> ours = DecodeAll(Path(c.name), c.channels);
        const std::vector<int16_t> reference = Samples16(Capture("mpg123 -q --no-gapless -s '" + Path(c.name) + "'"));
        ASSERT_GT(reference.size(), 10000u) << c.name;
        const size_t lead = c.infoFrame ? static_cast<size_t>(c.channels) * (c.channels == 1 ? 576 : 1152) : 0;
        const size_t common = std::min(ours.size() - lead, reference.size());
        EXPECT_GE(common + 4608, reference.size()) << c.name;
        int worst = 0;
        for (size_t i = 0; i < common; ++i)
            worst = std::max(worst, std::abs(ours[lead + i] - reference[i]));
        EXPECT_LE(worst, 1) << c.name;
        for (size_t i = 0; i < lead; ++i)
            ASSERT_EQ(ours[i], 0) << c.name;
    }
}

TEST_F(Mp3Files, PositionedReadsEqualTheFullDecode)
{
    for (const char* name : {"cbr", "vbr", "mono"}) {
        const int channels = std::string(name) == "mono" ? 1 : 2;
        const std::vector<int16_t> all = DecodeAll(Path(name), channels);
        CVIMACMDecoder codec;
        SoundFormat format;
        ASSERT_TRUE(codec.Open(Path(name), format, 0));
        // Out of order, backwards, across the pre-roll limit, and to the end.
        for (const int start : {44100, 0, 1, 577, 11519, 11520, format.length / 2 + 7, 88200, format.length - 1000}) {
            std::vector<int16_t> block(5000 * static_cast<size_t>(channels), 7);
            const int got = codec.Read(block.data(), 5000, start);
            const auto from = static_cast<size_t>(start) * static_cast<size_t>(channels);
            ASSERT_EQ(static_cast<size_t>(got), std::min<size_t>(5000, (all.size() - from) / static_cast<size_t>(channels)))
                << name << " at " << start;
            // The same samples, up to the converter's rounding in the last bit.
            int worst = 0;
            for (int i = 0; i < got * channels; ++i)
                worst = std::max(worst, std::abs(block[static_cast<size_t>(i)] - all[from + static_cast<size_t>(i)]));
            EXPECT_LE(worst, 1) << name << " at " << start;
        }
    }
}

TEST_F(Mp3Files, SeeksToTheFrameHoldingTheSample)
{
    CVIMACMDecoder codec;
    SoundFormat format;
    ASSERT_TRUE(codec.Open(Path("cbr"), format, 0));
    // A read at 441000 seeks ten frames early: sample 429480 lies in frame 372.
    EXPECT_EQ(codec.SeekForTest(441000 - CVIMACMDecoder::kPreRollSamples), 428544);
    ASSERT_GT(codec.KnownFrames(), 372u);
    // Every entry of the table is a frame header, one frame length after the one before.
    for (size_t f = 1; f <= 372; ++f) {
        uint8_t a[4], b[4];
        std::FILE* file = std::fopen(Path("cbr").c_str(), "rb");
        ASSERT_TRUE(file);
        ::fseeko(file, static_cast<off_t>(codec.FrameOffset(f - 1)), SEEK_SET);
        ASSERT_EQ(std::fread(a, 1, 4, file), 4u);
        ::fseeko(file, static_cast<off_t>(codec.FrameOffset(f)), SEEK_SET);
        ASSERT_EQ(std::fread(b, 1, 4, file), 4u);
        std::fclose(file);
        const auto previous = ParseMpegHeader(a);
        ASSERT_TRUE(previous && ParseMpegHeader(b));
        ASSERT_EQ(codec.FrameOffset(f), codec.FrameOffset(f - 1) + static_cast<uint64_t>(previous->frameLength));
    }
    // The arithmetic estimate (first frame + 155272) lies before frame 372, which padding has moved on.
    EXPECT_GT(codec.FrameOffset(372), codec.FrameOffset(0) + 155272);
    const int64_t atEnd = codec.SeekForTest(int64_t{1} << 40);
    EXPECT_EQ(atEnd, static_cast<int64_t>(codec.KnownFrames() - 1) * 1152);
}

TEST_F(Mp3Files, OpensByExtensionAndPassesOverLeadingTags)
{
    const std::string data = ReadTextFile(Path("plain"));
    const struct {
        const char* name;
        std::string bytes;
        bool opens;
    } cases[] = {
        {"SONG.MP3", data, true},
        {"song.mpeg", data, false},
        {"mp3", data, false},
        {"tagged.mp3", "ID3\x03" + std::string(19996, '\0') + data, true},
        {"late.mp3", std::string(65537, 'x') + data, false},
        {"text.mp3", "just text, no frames at all", false},
        {"empty.mp3", "", false},
    };
    for (const auto& c : cases) {
        WriteTextFile(*folder_ / c.name, c.bytes);
        CVIMACMDecoder codec;
        SoundFormat format;
        EXPECT_EQ(codec.Open(*folder_ / c.name, format, 0) != 0, c.opens) << c.name;
    }
    // The tagged copy decodes to the same samples.
    EXPECT_EQ(DecodeAll(*folder_ / "tagged.mp3", 2), DecodeAll(Path("plain"), 2));
}

TEST_F(Mp3Files, LengthFromVbrHeaders)
{
    CVIMACMDecoder codec;
    SoundFormat format;
    ASSERT_TRUE(codec.Open(Path("cbr"), format, 0));
    EXPECT_EQ(format.rate, 44100);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.containerBits, 16);
    EXPECT_NEAR(format.length, 30 * 44100, 4 * 1152);  // estimated from the size and bit rate
    codec.Close();

    // A VBRI header in place of the first frame's Xing header gives the frame count.
    std::string vbri = ReadTextFile(Path("vbr"));
    const size_t at = vbri.find("Xing");
    ASSERT_NE(at, std::string::npos);
    const std::string header = std::string("VBRI") + std::string(10, '\0') + std::string("\x00\x00\x04\x00", 4);
    vbri.replace(at, header.size(), header);
    WriteTextFile(*folder_ / "vbri.mp3", vbri);
    ASSERT_TRUE(codec.Open(*folder_ / "vbri.mp3", format, 0));
    EXPECT_EQ(format.length, 1024 * 1152);
    std::vector<int16_t> block(2 * 4000);
    const std::vector<int16_t> all = DecodeAll(Path("vbr"), 2);
    ASSERT_EQ(codec.Read(block.data(), 4000, 500000), 4000);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), all.begin() + 2 * 500000));
}

TEST_F(Mp3Files, HostileFilesAreHandled)
{
    std::string data = ReadTextFile(Path("vbr"));
    // A frame count of four billion claims an enormous length; nothing is allocated for it.
    std::string lying = data;
    const size_t at = lying.find("Xing");
    lying.replace(at + 8, 4, "\xFF\xFF\xFF\xFF");
    // Garbage after the first frames; a cut file.
    std::string damaged = data.substr(0, 20000) + std::string(50000, '\xFF') + data.substr(20000);
    const std::string cut = data.substr(0, data.size() / 3);
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"lying.mp3", lying}, {"damaged.mp3", damaged}, {"cut.mp3", cut}}) {
        WriteTextFile(*folder_ / name, bytes);
        CAudioFileReader reader;
        SoundFormat format{44100, 2, 16, 16, 0, 0};
        ASSERT_TRUE(reader.Open(*folder_ / name, format, 0, 88200)) << name;
        std::vector<int16_t> block(2 * 88200);
        for (const int start : {0, 88200 * 5, 88200 * 100, format.length - 88200})
            EXPECT_GE(reader.ReadPcm16(block.data(), 88200, std::max(start, 0)), 0) << name;
    }
}
