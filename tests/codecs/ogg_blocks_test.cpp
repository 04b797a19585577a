// Ogg Vorbis read as a deck reads it, through both codecs that open Ogg files (the FFmpeg one,
// which comes first in the reader's table, and the vorbisfile one): one-second blocks read each
// on its own, and reads at arbitrary frames, equal the same frames of a continuous decode within
// one 16-bit step. The songs are long and full of clicks, so that the encoder switches between
// long and short blocks all through them; two carry a comment header that spans several pages,
// and one is that song again as the ffmpeg tool encodes it (its muxer writes some granule
// positions off from the decoded count). And mixora-decode writes whole frames only, whatever a
// codec says on the way.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "VorbisEncoder.h"
#include "codecs/CAudioFileReader.h"
#include "codecs/CDecoderOGG.h"
#include "codecs/CVIMDirectShowDecoder.h"

using vorbis_test::Signal;
using vorbis_test::Tag;
using vorbis_test::VorbisEncoder;

namespace {

constexpr int kBlockFrames = 44100; // a deck's block
// More than four pages can hold (a page carries at most 255 segments of 255 bytes), as an
// embedded cover picture makes it.
constexpr size_t kLongCommentBytes = 300000;
// Frames of one click, and the shortest and longest gap between clicks in hundredths of a second.
constexpr int kClickFrames = 200;
constexpr int kMinClickGap = 15;
constexpr int kMaxClickGap = 45;
// Reads at pseudo-random frames besides the fixed ones.
constexpr int kRandomStarts = 40;

struct Song {
    const char* name;
    int rate;
    int seconds;
    bool longComments;
    const char* encodedFrom; // encoded by the ffmpeg tool from that song, or null
};

const Song kSongs[] = {
    {"song44.ogg", 44100, 75, false, nullptr},
    {"cover44.ogg", 44100, 65, true, nullptr},
    {"cover48.ogg", 48000, 60, true, nullptr},
    {"ffmpeg44.ogg", 44100, 75, false, "song44.ogg"},
};

// Starts of reads that are not block starts; those past a song's end are left out.
constexpr int kArbitraryStarts[] = {988112, 2587733, 2822400, 1, 44099, 1234567, 2000003};

// A small deterministic generator for noise and click spacing.
class Noise {
public:
    uint32_t Next()
    {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }
    // Uniform in [-1, 1).
    float Sample() { return static_cast<float>(Next()) / 8388608.0f - 1.0f; }

private:
    uint32_t state_ = 12345;
};

// Noise over a steady tone on each side, and a click at uneven spacing every few tenths of a
// second.
std::string EncodeSong(const Signal& signal, int serial, const std::vector<Tag>& tags)
{
    VorbisEncoder encoder(signal, serial, tags, vorbis_test::kLibOggPages);
    if (!encoder.Ready()) {
        ADD_FAILURE() << "vorbis_encode_init_vbr refused " << signal.rate << " Hz";
        return {};
    }
    constexpr int kChunk = 4096;
    Noise noise;
    int nextClick = signal.rate / 10;
    int clickLeft = 0;
    for (int start = 0; start < signal.frames; start += kChunk) {
        const int frames = std::min(kChunk, signal.frames - start);
        std::vector<std::vector<float>> planes(2, std::vector<float>(static_cast<size_t>(frames)));
        for (int i = 0; i < frames; ++i) {
            const int t = start + i;
            if (t == nextClick) {
                clickLeft = kClickFrames;
                const auto gap
                    = static_cast<int>(noise.Next() % (kMaxClickGap - kMinClickGap)) + kMinClickGap;
                nextClick += signal.rate * gap / 100;
            }
            const float click = clickLeft-- > 0 ? 0.5f * noise.Sample() : 0.0f;
            const double time = static_cast<double>(t) / signal.rate;
            const float hiss = 0.15f * noise.Sample();
            planes[0][static_cast<size_t>(i)]
                = static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * 440.0 * time)) + hiss + click;
            planes[1][static_cast<size_t>(i)]
                = static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * 97.0 * time)) - hiss + click;
        }
        encoder.Write(planes);
    }
    return encoder.Finish();
}

std::string EncodeSong(const Song& song, int serial)
{
    std::vector<Tag> tags = {{"TITLE", song.name}};
    if (song.longComments)
        tags.push_back({"DESCRIPTION", std::string(kLongCommentBytes, 'd')});
    return EncodeSong({song.rate, 2, song.rate * song.seconds}, serial, tags);
}

enum CodecKind { kFfmpeg, kVorbisfile };

std::unique_ptr<CBaseCodec> MakeCodec(CodecKind kind)
{
    if (kind == kFfmpeg)
        return std::make_unique<CVIMDirectShowDecoder>();
    return std::make_unique<CDecoderOGG>();
}

// One read as 16-bit stereo samples: the FFmpeg codec delivers floats, scaled here as the
// reader scales them for a deck.
std::vector<int16_t> ReadSamples(CBaseCodec& codec, const SoundFormat& format, int frames, int start)
{
    const auto samples = static_cast<size_t>(frames) * 2;
    std::vector<int16_t> out;
    if (format.containerBits == 16) {
        out.resize(samples);
        out.resize(static_cast<size_t>(std::max(codec.Read(out.data(), frames, start), 0)) * 2);
        return out;
    }
    std::vector<float> floats(samples);
    const int got = std::max(codec.Read(floats.data(), frames, start), 0);
    for (size_t i = 0; i < static_cast<size_t>(got) * 2; ++i)
        out.push_back(static_cast<int16_t>(std::clamp(std::lrint(floats[i] * 32767.0f), -32768L, 32767L)));
    return out;
}

// The whole song in consecutive blocks, each asked for where the last ended.
std::vector<int16_t> DecodeContinuously(CBaseCodec& codec, const SoundFormat& format)
{
    std::vector<int16_t> all;
    for (int start = 0;; start += kBlockFrames) {
        const std::vector<int16_t> block = ReadSamples(codec, format, kBlockFrames, start);
        all.insert(all.end(), block.begin(), block.end());
        if (block.size() < size_t{2} * kBlockFrames)
            return all;
    }
}

struct Worst {
    int steps = 0;
    int start = -1;
    int64_t frame = -1;
    int shortBy = 0; // frames a read delivered too few
};

void Compare(const std::vector<int16_t>& read, int start, const std::vector<int16_t>& whole, Worst& worst)
{
    const auto wholeFrames = static_cast<int>(whole.size() / 2);
    const int expected = std::clamp(wholeFrames - start, 0, kBlockFrames);
    const auto frames = static_cast<int>(read.size() / 2);
    if (expected - frames > worst.shortBy)
        worst.shortBy = expected - frames;
    for (size_t i = 0; i < static_cast<size_t>(std::min(frames, expected)) * 2; ++i) {
        const int steps = std::abs(read[i] - whole[static_cast<size_t>(start) * 2 + i]);
        if (steps > worst.steps)
            worst = {steps, start, start + static_cast<int64_t>(i / 2), worst.shortBy};
    }
}

class OggBlocks : public testing::TestWithParam<CodecKind> {
protected:
    static void SetUpTestSuite()
    {
        folder_ = std::make_unique<TempFolder>();
        int serial = 100;
        for (const Song& song : kSongs) {
            if (!song.encodedFrom) {
                WriteTextFile(*folder_ / song.name, EncodeSong(song, ++serial));
                continue;
            }
            const std::string command = "ffmpeg -nostdin -v error -y -i '" + *folder_ / song.encodedFrom
                + "' -c:a libvorbis '" + *folder_ / song.name + "' >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0)
                ADD_FAILURE() << "cannot run " << command;
        }
    }
    static void TearDownTestSuite() { folder_.reset(); }

    void SetUp() override
    {
        if (GetParam() == kFfmpeg && !CVIMDirectShowDecoder::IsAvailable())
            GTEST_SKIP() << "FFmpeg is not available";
    }

    static inline std::unique_ptr<TempFolder> folder_;
};

TEST_P(OggBlocks, EveryBlockAndPositionedReadEqualsTheContinuousDecode)
{
    for (const Song& song : kSongs) {
        // vorbisfile places a seek by granule positions as they stand; where the ffmpeg tool
        // wrote them off, its reads land off too (see CDecoderOGG).
        if (song.encodedFrom && GetParam() == kVorbisfile)
            continue;
        const std::unique_ptr<CBaseCodec> codec = MakeCodec(GetParam());
        SoundFormat format;
        ASSERT_EQ(codec->Open(*folder_ / song.name, format, 0), 1) << song.name;
        const std::vector<int16_t> whole = DecodeContinuously(*codec, format);
        const auto frames = static_cast<int>(whole.size() / 2);
        ASSERT_GE(frames, song.rate * song.seconds) << song.name;

        // Backwards, so that every block is reached by moving the decoder.
        std::vector<int> starts;
        for (int start = (frames - 1) / kBlockFrames * kBlockFrames; start >= 0; start -= kBlockFrames)
            starts.push_back(start);
        const size_t blockReads = starts.size();
        for (const int start : kArbitraryStarts) {
            if (start < frames)
                starts.push_back(start);
        }
        Noise random;
        for (int i = 0; i < kRandomStarts; ++i)
            starts.push_back(static_cast<int>(random.Next() % static_cast<uint32_t>(frames)));

        Worst blocks;
        Worst arbitrary;
        for (size_t i = 0; i < starts.size(); ++i)
            Compare(ReadSamples(*codec, format, kBlockFrames, starts[i]), starts[i], whole,
                i < blockReads ? blocks : arbitrary);
        for (const auto& [what, worst] : {std::pair{"block", blocks}, std::pair{"read", arbitrary}}) {
            EXPECT_LE(worst.steps, 1) << song.name << ": the " << what << " at " << worst.start
                                      << " differs by " << worst.steps << " steps at frame " << worst.frame;
            EXPECT_EQ(worst.shortBy, 0) << song.name << ": a " << what << " came short";
        }
    }
}

std::string CodecName(const testing::TestParamInfo<CodecKind>& param)
{
    return param.param == kFfmpeg ? "Ffmpeg" : "Vorbisfile";
}

INSTANTIATE_TEST_SUITE_P(Codecs, OggBlocks, testing::Values(kFfmpeg, kVorbisfile), CodecName);

#ifdef MIXORA_DECODE_TOOL
// A chain whose first link holds no audio: the FFmpeg codec opens it, finds it cannot seek in it
// and says so on standard output, where the tool writes its samples. What the tool writes is
// exactly the reader's decode, in whole stereo frames.
TEST(DecodeTool, WritesOnlyWholeFramesOfTheDecode)
{
    TempFolder folder;
    const std::string path = folder / "chain.ogg";
    const Signal empty{44100, 2, 0};
    WriteTextFile(path, EncodeSong(empty, 1, {}) + EncodeSong({44100, 2, 2 * 44100}, 2, {}));
    const std::string output = folder / "out.raw";
    ASSERT_EQ(std::system(
                  (std::string(MIXORA_DECODE_TOOL) + " '" + path + "' --pcm16 > '" + output + "' 2>/dev/null")
                      .c_str()),
        0);
    const std::string bytes = ReadTextFile(output);
    EXPECT_EQ(bytes.size() % 4, 0u) << bytes.size() << " bytes: a partial frame";

    constexpr int kToolBlock = 88200;
    CAudioFileReader reader;
    SoundFormat format{44100, 2, 16, 32, 0, 0};
    ASSERT_EQ(reader.Open(path, format, 0, kToolBlock), 1);
    std::vector<int16_t> expected;
    std::vector<int16_t> block(size_t{2} * kToolBlock);
    for (int at = 0; at < format.length; at += kToolBlock) {
        const int got = std::min(reader.ReadPcm16(block.data(), kToolBlock, at), format.length - at);
        expected.insert(expected.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(got) * 2);
    }
    ASSERT_EQ(bytes.size(), expected.size() * 2);
    EXPECT_EQ(
        bytes.compare(0, bytes.size(), reinterpret_cast<const char*>(expected.data()), bytes.size()), 0);
}
#endif

} // namespace
