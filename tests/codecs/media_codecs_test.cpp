#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "codecs/CVIMDirectShowDecoder.h"
#include "codecs/CVIMQuickTimeDecoder.h"
#include "codecs/media_fixtures.h"

using media_test::Compare;
using media_test::DecodeAll;
using media_test::Fixtures;

namespace {

enum Framework { kFfmpeg, kGstreamer };

std::unique_ptr<CBaseCodec> MakeCodec(Framework framework)
{
    if (framework == kFfmpeg)
        return std::make_unique<CVIMDirectShowDecoder>();
    return std::make_unique<CVIMQuickTimeDecoder>();
}

bool Available(Framework framework)
{
    media_test::KeepGstreamerOutOfHome();
    return framework == kFfmpeg ? CVIMDirectShowDecoder::IsAvailable() : CVIMQuickTimeDecoder::IsAvailable();
}

const char* FrameworkName(Framework framework)
{
    return framework == kFfmpeg ? "Ffmpeg" : "Gstreamer";
}

// One test file. Tolerances are per framework, in full scale: against the ffmpeg tool's decode,
// and for positioned reads against the codec's own decode from the start.
struct Case {
    const char* name;
    const char* file;
    int rate;
    const char* encode; // ffmpeg output options; empty: encoded by lame
    int bits; // declared by the FFmpeg codec
    float toolTolerance[2];
    float seekTolerance[2];
};

// Why some lossy tolerances are not zero:
// - MP3 under GStreamer: its mpg123 element delivers 16-bit samples (1 LSB = 3.1e-5 against
//   FFmpeg's float decode), and its synthesis rounds differently after a restart (1 LSB).
// - Vorbis under GStreamer: libvorbis rather than FFmpeg's own decoder (about 2e-7).
constexpr float kLossy = 1e-4f;
const Case kCases[] = {
    {"Wav44k16", "wav44.wav", 44100, "-c:a pcm_s16le", 16, {0, 0}, {0, 0}},
    {"Flac48k24", "flac48.flac", 48000, "-c:a flac -sample_fmt s32", 24, {0, 0}, {0, 0}},
    // Encoded without noise substitution: that noise comes from a generator which a seek
    // restarts, so with it positioned reads differ from a continuous decode in the noise bands
    // (up to 2e-2 at a transient), though never in time.
    {"Aac44kM4a", "aac44.m4a", 44100, "-c:a aac -b:a 160k -aac_pns 0", 32, {0, 0}, {0, 0}},
    {"Mp3Lame44k", "lame44.mp3", 44100, "", 32, {0, kLossy}, {0, kLossy}},
    {"Vorbis48k", "vorbis48.ogg", 48000, "-c:a libvorbis -q:a 5", 32, {0, kLossy}, {0, 0}},
    // Matroska keeps timestamps in milliseconds, too coarse to place a sample.
    {"VorbisMka48k", "vorbis48.mka", 48000, "-c:a libvorbis -q:a 5", 32, {0, kLossy}, {0, 0}},
};

// GStreamer ends some streams differently from FFmpeg: it drops a last partial AAC packet
// (up to 1024 frames) and keeps one rounding sample more at the end of some Vorbis streams.
constexpr int kEndSlack[2] = {0, 1025};
// A container's length may include the encoder's padding at the end.
constexpr int kLengthSlack = 2048;

class MediaDecode : public testing::TestWithParam<std::tuple<Framework, Case>> {
protected:
    void SetUp() override
    {
        if (!Available(framework_))
            GTEST_SKIP() << FrameworkName(framework_) << " is not available";
        const bool lame = case_.encode[0] == '\0';
        path_ = Fixtures::Get().Make(case_.file, case_.rate, case_.encode, lame);
        ASSERT_FALSE(path_.empty()) << "cannot make " << case_.file;
        ASSERT_TRUE(codec_->Open(path_, format_, 0)) << path_;
    }

    [[nodiscard]] size_t Samples(int64_t frames) const { return static_cast<size_t>(frames) * 2; }

    const Framework framework_ = std::get<0>(GetParam());
    const Case& case_ = std::get<1>(GetParam());
    std::unique_ptr<CBaseCodec> codec_ = MakeCodec(framework_);
    std::string path_;
    SoundFormat format_;
};

TEST_P(MediaDecode, DecodesFromTheStartLikeTheFfmpegTool)
{
    EXPECT_EQ(format_.rate, case_.rate);
    EXPECT_EQ(format_.channels, 2);
    EXPECT_EQ(format_.containerBits, 32);
    EXPECT_EQ(format_.reserved, 0);
    if (framework_ == kFfmpeg) {
        EXPECT_EQ(format_.bits, case_.bits);
    }
    const std::vector<float> ours = DecodeAll(*codec_, format_);
    const std::vector<float> tool = Fixtures::Get().Reference(path_);
    ASSERT_FALSE(tool.empty());
    const auto ourFrames = static_cast<int64_t>(ours.size() / 2);
    const auto toolFrames = static_cast<int64_t>(tool.size() / 2);
    EXPECT_NEAR(ourFrames, toolFrames, kEndSlack[framework_]);
    EXPECT_NEAR(format_.length, ourFrames, kLengthSlack);
    const int64_t common = std::min(ourFrames, toolFrames);
    const media_test::Difference d = Compare(ours.data(), tool.data(), Samples(common));
    EXPECT_LE(d.largest, case_.toolTolerance[framework_]) << "at frame " << d.at / 2;
}

// Every read gives the frames that a decode from the start has at that place, wherever the
// codec stood before: blocks out of order, jumps back into the first half second, the end.
TEST_P(MediaDecode, PositionedReadsLandOnTheExactFrame)
{
    const std::vector<float> whole = DecodeAll(*codec_, format_);
    const auto frames = static_cast<int>(whole.size() / 2);
    const int rate = format_.rate;
    const int starts[] = {rate, 0, 3 * rate + 17, 1, 1000, rate / 2 - 1, rate / 2, rate / 4,
        12 * rate + 12345, rate / 2 + 1, 2 * rate, frames - 700, 5 * rate + 1};
    constexpr int kCount = 4410;
    std::vector<float> block(Samples(kCount));
    for (const int start : starts) {
        const int expected = std::min(kCount, frames - start);
        ASSERT_EQ(codec_->Read(block.data(), kCount, start), expected) << "start " << start;
        const media_test::Difference d
            = Compare(block.data(), whole.data() + Samples(start), Samples(expected));
        EXPECT_LE(d.largest, case_.seekTolerance[framework_]) << "start " << start << ", frame +" << d.at / 2;
        EXPECT_FLOAT_EQ(
            codec_->GetPosition(), static_cast<float>(start + expected) / static_cast<float>(rate));
    }
    // Straight on from where the last read ended, the same as an explicit start there.
    const int next = 5 * rate + 1 + kCount;
    ASSERT_EQ(codec_->Read(block.data(), kCount, kCurrentFrame), kCount);
    EXPECT_LE(Compare(block.data(), whole.data() + Samples(next), Samples(kCount)).largest,
        case_.seekTolerance[framework_]);
    EXPECT_EQ(codec_->Read(block.data(), kCount, frames + 10 * rate), 0);
}

std::string CaseName(const testing::TestParamInfo<MediaDecode::ParamType>& info)
{
    return std::string(FrameworkName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Files, MediaDecode,
    testing::Combine(testing::Values(kFfmpeg, kGstreamer), testing::ValuesIn(kCases)), CaseName);

class MediaCodec : public testing::TestWithParam<Framework> {
protected:
    void SetUp() override
    {
        if (!Available(GetParam()))
            GTEST_SKIP() << FrameworkName(GetParam()) << " is not available";
    }
    std::unique_ptr<CBaseCodec> codec_ = MakeCodec(GetParam());
};

TEST_P(MediaCodec, RefusesFilesWithoutAudioQuietly)
{
    Fixtures& fixtures = Fixtures::Get();
    const std::string text = fixtures.Path("notes.txt");
    WriteTextFile(text, "Track list\n1. Opening\n2. Closing\n");
    const std::string empty = fixtures.Path("empty.wav");
    WriteTextFile(empty, "");
    const std::string png = fixtures.Path("cover.png");
    ASSERT_EQ(media_test::Run("ffmpeg -nostdin -y -f lavfi -i color=c=red:s=16x16 -frames:v 1 "
                  + media_test::Quoted(png)),
        0);
    for (const std::string& path : {text, empty, png, fixtures.Path("missing.flac")}) {
        SoundFormat format;
        testing::internal::CaptureStdout();
        EXPECT_EQ(codec_->Open(path, format, 0), 0) << path;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << path;
        float sample = 0;
        EXPECT_EQ(codec_->Read(&sample, 1, 0), 0);
        EXPECT_EQ(codec_->GetPosition(), 0.0f);
    }
}

// A file cut in half opens or is refused; when it opens, reading ends early at the cut, and a
// read beyond the cut returns nothing.
TEST_P(MediaCodec, SurvivesFilesCutInHalf)
{
    for (const Case& c : kCases) {
        const std::string whole = Fixtures::Get().Make(c.file, c.rate, c.encode, c.encode[0] == '\0');
        ASSERT_FALSE(whole.empty());
        const std::string bytes = ReadTextFile(whole);
        const std::string cut = Fixtures::Get().Path(std::string("half-") + c.file);
        WriteTextFile(cut, bytes.substr(0, bytes.size() / 2));
        SoundFormat format;
        if (!codec_->Open(cut, format, 0))
            continue;
        const std::vector<float> samples = DecodeAll(*codec_, format);
        const auto frames = static_cast<int>(samples.size() / static_cast<size_t>(format.channels));
        EXPECT_LT(frames, 15 * c.rate) << c.file;
        std::vector<float> block(static_cast<size_t>(format.rate) * static_cast<size_t>(format.channels));
        EXPECT_EQ(codec_->Read(block.data(), format.rate, 18 * c.rate), 0) << c.file;
        EXPECT_EQ(codec_->Read(block.data(), 1000, 0), std::min(1000, frames)) << c.file;
        codec_->Close();
    }
}

TEST_P(MediaCodec, OpensForReadingOnceAndClosesAnyNumberOfTimes)
{
    const std::string path = Fixtures::Get().Make("wav44.wav", 44100, "-c:a pcm_s16le");
    SoundFormat format;
    EXPECT_EQ(codec_->Open(path, format, 1), 0); // reading only
    ASSERT_EQ(codec_->Open(path, format, 0), 1);
    EXPECT_EQ(codec_->Open(path, format, 0), 0); // already open
    EXPECT_EQ(codec_->IsBigEndian(), 0);
    std::vector<float> block(size_t{2} * 44100);
    EXPECT_EQ(codec_->Write(block.data(), 100), 0);
    EXPECT_EQ(codec_->Read(block.data(), 44100, 44100), 44100);
    EXPECT_FLOAT_EQ(codec_->GetPosition(), 2.0f);
    codec_->Close();
    codec_->Close();
    EXPECT_EQ(codec_->GetPosition(), 0.0f);
    EXPECT_EQ(codec_->Read(block.data(), 100, 0), 0);
    EXPECT_EQ(codec_->Open(path, format, 0), 1); // open again after closing
    EXPECT_STREQ(codec_->Name(), GetParam() == kFfmpeg ? "CVIMDirectShowDecoder" : "CVIMQuickTimeDecoder");
}

std::string FrameworkParamName(const testing::TestParamInfo<Framework>& info)
{
    return FrameworkName(info.param);
}

// A named pipe cannot seek: the codec says so and reads it in order, also forward past a gap.
TEST(CVIMDirectShowDecoder, ReadsAStreamThatCannotSeekInOrder)
{
    if (!Available(kFfmpeg))
        GTEST_SKIP() << "FFmpeg is not available";
    const std::string wav = Fixtures::Get().Make("wav44.wav", 44100, "-c:a pcm_s16le");
    const std::vector<float> reference = Fixtures::Get().Reference(wav);
    const std::string pipe = Fixtures::Get().Path("stream.wav");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The writer ends when the reader has taken everything or closed, or after a minute.
    ASSERT_EQ(
        std::system(
            ("timeout 60 cat " + media_test::Quoted(wav) + " > " + media_test::Quoted(pipe) + " &").c_str()),
        0);
    CVIMDirectShowDecoder codec;
    SoundFormat format;
    testing::internal::CaptureStdout();
    const int opened = codec.Open(pipe, format, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "seek format NOT supported\n");
    ASSERT_EQ(opened, 1);
    constexpr int kStart = 3 * 44100 + 17;
    std::vector<float> block(size_t{2} * 44100);
    ASSERT_EQ(codec.Read(block.data(), 44100, 0), 44100);
    EXPECT_EQ(Compare(block.data(), reference.data(), block.size()).largest, 0.0f);
    ASSERT_EQ(codec.Read(block.data(), 44100, kStart), 44100);
    EXPECT_EQ(Compare(block.data(), reference.data() + size_t{2} * kStart, block.size()).largest, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Frameworks, MediaCodec, testing::Values(kFfmpeg, kGstreamer), FrameworkParamName);

} // namespace
