// The reader as a deck uses it, on real encodings made by the command-line encoders: every
// one-second block read on its own, and reads at arbitrary frames, equal the continuous decode
// of the whole file, whatever the file's rate.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/CAudioFileReader.h"
#include "codecs/media_fixtures.h"

namespace {

constexpr int kDeckRate = 44100;
constexpr int kBlockFrames = 44100;
constexpr int kDeckReadLimit = 88200; // what a deck passes to Open
constexpr int kWholeBlocks = 5; // then half a block: the last read is a short one
constexpr int kWholeFileLimit = 1 << 20; // frames: more than the whole file, read at once

// Starts that fall inside blocks, on no round number of any rate.
constexpr int kArbitraryStarts[] = {1, 12345, 100003, 177777, 44099};

struct Encoding {
    const char* name;
    int rate;
    const char* encode; // turns SOURCE (16-bit stereo WAV at `rate`) into OUT
};

const Encoding kEncodings[] = {
    {"ogg44.ogg", 44100, "oggenc -Q -q 4 -o OUT SOURCE"},
    {"ogg48.ogg", 48000, "oggenc -Q -q 4 -o OUT SOURCE"},
    {"mp3-44.mp3", 44100, "lame --quiet -b 128 SOURCE OUT"},
    {"mp3-48.mp3", 48000, "lame --quiet -b 128 SOURCE OUT"},
    {"mp3-32.mp3", 32000, "lame --quiet -b 128 SOURCE OUT"},
    {"mp3-22.mp3", 22050, "lame --quiet -b 64 SOURCE OUT"},
    {"mp3-8.mp3", 8000, "lame --quiet -b 32 SOURCE OUT"},
    // Without noise substitution: a decoder fills such bands from a random generator that restarts
    // with every seek, so no positioned read could equal the continuous decode there.
    {"aac44.m4a", 44100, "ffmpeg -nostdin -v error -y -i SOURCE -c:a aac -b:a 160k -aac_pns 0 OUT"},
    {"pcm8-8k.wav", 8000, "sox SOURCE -b 8 -e unsigned-integer OUT"},
    {"pcm8-11k.wav", 11025, "sox SOURCE -b 8 -e unsigned-integer OUT"},
    {"pcm8-8k.aiff", 8000, "sox SOURCE -b 8 -e signed-integer OUT"},
    {"pcm8-11k.aiff", 11025, "sox SOURCE -b 8 -e signed-integer OUT"},
    {"pcm8-8k.au", 8000, "sox SOURCE -b 8 -e signed-integer OUT"},
    {"pcm8-11k.au", 11025, "sox SOURCE -b 8 -e signed-integer OUT"},
};

void PrintTo(const Encoding& e, std::ostream* os)
{
    *os << e.name;
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// A chirp that climbs through the band on the left, a slower one with a steady tone on the
// right, cut off abruptly at both ends: any shift or seam shows.
std::string MakeFile(const TempFolder& folder, const Encoding& e)
{
    const std::string source = folder / (std::string(e.name) + ".source.wav");
    const std::string path = folder / e.name;
    const std::string rate = std::to_string(e.rate);
    const std::string signal
        = "ffmpeg -nostdin -v error -y -f lavfi -i "
          "'aevalsrc=0.4*sin(2*PI*(200+700*t)*t)|0.3*sin(2*PI*(300+300*t)*t)+0.05*sin(2*PI*3000*t)"
          ":s="
        + rate + ":d=" + std::to_string(kWholeBlocks) + ".5' -c:a pcm_s16le " + media_test::Quoted(source);
    if (media_test::Run(signal) != 0)
        return {};
    std::string encode = Replace(e.encode, "SOURCE", media_test::Quoted(source));
    encode = Replace(encode, "OUT", media_test::Quoted(path));
    return media_test::Run(encode) == 0 ? path : std::string();
}

struct Worst {
    int steps = 0;
    int readStart = -1;
    int64_t frame = -1;
};

// Compares one read at `start` with the continuous decode over the frames the file has.
void Compare(const std::vector<int16_t>& read, int start, const std::vector<int16_t>& whole, Worst& worst)
{
    const int64_t frames = std::min<int64_t>(kBlockFrames, static_cast<int64_t>(whole.size() / 2) - start);
    for (int64_t i = 0; i < 2 * frames; ++i) {
        const int steps = std::abs(read[static_cast<size_t>(i)] - whole[static_cast<size_t>(2 * start + i)]);
        if (steps > worst.steps)
            worst = {steps, start, start + i / 2};
    }
}

class ReaderBlocks : public ::testing::TestWithParam<Encoding> {
protected:
    static void SetUpTestSuite() { media_test::KeepGstreamerOutOfHome(); }
};

} // namespace

TEST_P(ReaderBlocks, EveryBlockAndPositionedReadEqualsTheContinuousDecode)
{
    const Encoding& e = GetParam();
    TempFolder folder;
    const std::string path = MakeFile(folder, e);
    ASSERT_FALSE(path.empty()) << "could not make " << e.name;

    // The continuous decode: the whole file in one read.
    CAudioFileReader continuous;
    SoundFormat format{kDeckRate, 2, 32, 32, 0, 0};
    ASSERT_TRUE(continuous.Open(path, format, 0, kWholeFileLimit)) << e.name;
    ASSERT_EQ(continuous.FileFormat().rate, e.rate) << e.name << " through " << continuous.CodecName();
    const int length = format.length;
    ASSERT_GT(length, kWholeBlocks * kBlockFrames);
    std::vector<int16_t> whole(2 * static_cast<size_t>(length));
    continuous.ReadPcm16(whole.data(), length, 0);

    CAudioFileReader deck;
    SoundFormat deckFormat{kDeckRate, 2, 32, 32, 0, 0};
    ASSERT_TRUE(deck.Open(path, deckFormat, 0, kDeckReadLimit));
    std::vector<int16_t> block(2 * static_cast<size_t>(kDeckReadLimit));
    const int blocks = (length + kBlockFrames - 1) / kBlockFrames;
    std::vector<int> starts;
    for (int b = 0; b < blocks; ++b)
        starts.push_back(b * kBlockFrames); // in order, as a deck loads from the start
    for (int b = blocks - 1; b >= 0; --b)
        starts.push_back(b * kBlockFrames); // backwards: every read moves the decoder
    const size_t blockReads = starts.size();
    starts.insert(starts.end(), std::begin(kArbitraryStarts), std::end(kArbitraryStarts));

    Worst blockWorst;
    Worst arbitraryWorst;
    for (size_t i = 0; i < starts.size(); ++i) {
        deck.ReadPcm16(block.data(), kBlockFrames, starts[i]);
        Compare(block, starts[i], whole, i < blockReads ? blockWorst : arbitraryWorst);
    }
    EXPECT_LE(blockWorst.steps, 1) << e.name << " through " << deck.CodecName() << ": the block read at "
                                   << blockWorst.readStart << " differs by " << blockWorst.steps
                                   << " steps at frame " << blockWorst.frame;
    EXPECT_LE(arbitraryWorst.steps, 1)
        << e.name << " through " << deck.CodecName() << ": the read at " << arbitraryWorst.readStart
        << " differs by " << arbitraryWorst.steps << " steps at frame " << arbitraryWorst.frame;
}

INSTANTIATE_TEST_SUITE_P(Encodings, ReaderBlocks, ::testing::ValuesIn(kEncodings),
    [](const ::testing::TestParamInfo<Encoding>& param) {
        std::string name = param.param.name;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
        return name;
    });
