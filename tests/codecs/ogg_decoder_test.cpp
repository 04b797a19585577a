// CDecoderOGG against files encoded here with libvorbisenc, checked sample for sample against
// the oggdec command (the reference decoder of vorbis-tools), and the tag reader on the same
// kind of files.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <numbers>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "VorbisEncoder.h"
#include "codecs/CDecoderOGG.h"
#include "codecs/CTagReader.h"

using vorbis_test::kLibOggPages;
using vorbis_test::kPageFill;
using vorbis_test::Signal;
using vorbis_test::Tag;
using vorbis_test::VorbisEncoder;

namespace {

// A sine sweep from 100 Hz to 5 kHz at half scale; each channel a quarter turn behind the last.
std::string EncodeChirp(
    const Signal& signal, int serial, const std::vector<Tag>& tags = {}, int pageFill = kPageFill)
{
    VorbisEncoder encoder(signal, serial, tags, pageFill);
    if (!encoder.Ready()) {
        ADD_FAILURE() << "vorbis_encode_init_vbr refused " << signal.rate << " Hz";
        return {};
    }
    constexpr int kChunk = 1024;
    double phase = 0.0;
    for (int start = 0; start < signal.frames; start += kChunk) {
        const int frames = std::min(kChunk, signal.frames - start);
        std::vector<std::vector<float>> planes(signal.channels, std::vector<float>(frames));
        for (int i = 0; i < frames; ++i) {
            const double frequency = 100.0 + 4900.0 * (start + i) / signal.frames;
            phase += 2.0 * std::numbers::pi * frequency / signal.rate;
            for (int c = 0; c < signal.channels; ++c)
                planes[c][i] = static_cast<float>(0.5 * std::sin(phase + c * std::numbers::pi / 2));
        }
        encoder.Write(planes);
    }
    return encoder.Finish();
}

// The pages of an Ogg file, each as its bytes.
std::vector<std::string> SplitPages(const std::string& ogg)
{
    std::vector<std::string> pages;
    size_t at = 0;
    while (at + 27 <= ogg.size() && ogg.compare(at, 4, "OggS") == 0) {
        const auto segments = static_cast<uint8_t>(ogg[at + 26]);
        size_t size = 27 + segments;
        for (size_t i = 0; i < segments; ++i)
            size += static_cast<uint8_t>(ogg[at + 27 + i]);
        pages.push_back(ogg.substr(at, size));
        at += size;
    }
    return pages;
}

// What oggdec makes of a file: raw signed 16-bit little-endian samples.
std::vector<int16_t> ReferenceDecode(const std::string& path)
{
    const std::string command = "oggdec -Q -R -o - '" + path + "' 2>/dev/null";
    struct PipeCloser {
        void operator()(std::FILE* pipe) const { ::pclose(pipe); }
    };
    const std::unique_ptr<std::FILE, PipeCloser> pipe(::popen(command.c_str(), "r"));
    std::vector<int16_t> samples;
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return samples;
    }
    int16_t block[4096];
    size_t got = 0;
    while ((got = std::fread(block, sizeof block[0], std::size(block), pipe.get())) > 0)
        samples.insert(samples.end(), block, block + got);
    return samples;
}

// Reads the whole file in consecutive blocks, each asked for at the frame where the last ended.
std::vector<int16_t> DecodeAll(CDecoderOGG& codec, int channels, int blockFrames = 4099)
{
    std::vector<int16_t> all;
    std::vector<int16_t> block(static_cast<size_t>(blockFrames) * channels);
    for (int position = 0;;) {
        const int got = codec.Read(block.data(), blockFrames, position);
        all.insert(all.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(got) * channels);
        position += got;
        if (got < blockFrames)
            return all;
    }
}

// The largest difference between two decodes, or a failure when their lengths differ.
testing::AssertionResult SameSamples(const std::vector<int16_t>& actual, const std::vector<int16_t>& expected)
{
    if (actual.size() != expected.size())
        return testing::AssertionFailure() << actual.size() << " samples, expected " << expected.size();
    for (size_t i = 0; i < actual.size(); ++i) {
        if (std::abs(actual[i] - expected[i]) > 1)
            return testing::AssertionFailure()
                << "sample " << i << ": " << actual[i] << " vs " << expected[i];
    }
    return testing::AssertionSuccess();
}

struct Fixture {
    const char* name;
    Signal signal;
};

constexpr Fixture kStereo{"stereo.ogg", {44100, 2, 3 * 44100}};
constexpr Fixture kMono{"mono.ogg", {22050, 1, 2 * 22050}};
constexpr Signal kLinkSignal{44100, 2, 44100};
constexpr Signal kMonoLinkSignal{22050, 1, 22050};
constexpr Signal kOnePageSignal{44100, 2, 11025}; // its audio fits one page

class OggDecoder : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = std::make_unique<TempFolder>();
        WriteTextFile(Path(kStereo.name), EncodeChirp(kStereo.signal, 1));
        WriteTextFile(Path(kMono.name), EncodeChirp(kMono.signal, 2));
        // Cut in the middle of a page half way through; and with the page after that one missing.
        const std::vector<std::string> pages = SplitPages(ReadTextFile(Path(kStereo.name)));
        const size_t half = pages.size() / 2;
        std::string truncated;
        std::string holed;
        for (size_t i = 0; i < pages.size(); ++i) {
            truncated += i < half ? pages[i] : i == half ? pages[i].substr(0, pages[i].size() / 2) : "";
            holed += i == half + 1 ? "" : pages[i];
        }
        WriteTextFile(Path("truncated.ogg"), truncated);
        WriteTextFile(Path("holed.ogg"), holed);
        const std::string link = EncodeChirp(kLinkSignal, 11);
        WriteTextFile(Path("link.ogg"), link);
        WriteTextFile(Path("chain.ogg"), link + EncodeChirp(kLinkSignal, 12));
        WriteTextFile(Path("chain_mixed.ogg"), link + EncodeChirp(kMonoLinkSignal, 13));
        const std::string onePage = EncodeChirp(kOnePageSignal, 14, {}, kLibOggPages);
        WriteTextFile(Path("one_page.ogg"), onePage);
        WriteTextFile(Path("chain_one_page_first.ogg"), onePage + link);
    }
    static void TearDownTestSuite() { folder_.reset(); }

    static std::string Path(const std::string& name) { return *folder_ / name; }

    static inline std::unique_ptr<TempFolder> folder_;
};

TEST_F(OggDecoder, OpensWithTheFileFormatAndItsLength)
{
    for (const Fixture& fixture : {kStereo, kMono}) {
        CDecoderOGG codec;
        SoundFormat format;
        ASSERT_EQ(codec.Open(Path(fixture.name), format, 0), 1) << fixture.name;
        EXPECT_EQ(format.rate, fixture.signal.rate);
        EXPECT_EQ(format.channels, fixture.signal.channels);
        EXPECT_EQ(format.bits, 16);
        EXPECT_EQ(format.containerBits, 16);
        EXPECT_EQ(format.reserved, 0);
        EXPECT_EQ(format.length, fixture.signal.frames) << fixture.name;
        EXPECT_EQ(codec.IsBigEndian(), 0);
        SoundFormat again;
        EXPECT_EQ(codec.Open(Path(fixture.name), again, 0), 0) << "already open";
    }
}

TEST_F(OggDecoder, FullDecodeEqualsTheReferenceDecoder)
{
    const std::pair<const char*, int> cases[] = {
        {kStereo.name, 2},
        {kMono.name, 1},
        {"truncated.ogg", 2},
        {"holed.ogg", 2},
        {"chain.ogg", 2},
    };
    for (const auto& [name, channels] : cases) {
        CDecoderOGG codec;
        SoundFormat format;
        ASSERT_EQ(codec.Open(Path(name), format, 0), 1) << name;
        const std::vector<int16_t> decoded = DecodeAll(codec, channels);
        EXPECT_FALSE(decoded.empty()) << name;
        EXPECT_TRUE(SameSamples(decoded, ReferenceDecode(Path(name)))) << name;
    }
}

// Each start is reached by a seek (the starts go backwards) and followed by a read that goes on
// where the first ended, without one; both equal the same frames of the reference decode.
TEST_F(OggDecoder, PositionedReadsEqualTheSameFramesOfAFullDecode)
{
    for (const Fixture& fixture : {kStereo, kMono}) {
        const int channels = fixture.signal.channels;
        const std::vector<int16_t> reference = ReferenceDecode(Path(fixture.name));
        CDecoderOGG codec;
        SoundFormat format;
        ASSERT_EQ(codec.Open(Path(fixture.name), format, 0), 1);
        const int starts[] = {format.length - 1, format.length - 3000, 100000 % format.length, 65537, 44100,
            44099, 4096, 4095, 1000, 1, 0};
        constexpr int kFrames = 3000;
        for (const int start : starts) {
            for (const int at : {start, start + kFrames}) { // the second read goes on without a seek
                std::vector<int16_t> block(static_cast<size_t>(kFrames) * channels, 0x5555);
                const int got = codec.Read(block.data(), kFrames, at);
                const int expected = std::clamp(format.length - at, 0, kFrames);
                ASSERT_EQ(got, expected) << fixture.name << " at " << at;
                std::vector<int16_t> want(block.size(), 0);
                std::copy_n(reference.begin() + static_cast<ptrdiff_t>(at) * channels,
                    static_cast<size_t>(got) * channels, want.begin());
                EXPECT_TRUE(SameSamples(block, want)) << fixture.name << " at " << at;
            }
        }
    }
}

TEST_F(OggDecoder, ReadsAtAndPastTheEndZeroFillTheRequest)
{
    CDecoderOGG codec;
    SoundFormat format;
    ASSERT_EQ(codec.Open(Path(kStereo.name), format, 0), 1);
    // Start, frames delivered. Past the end the seek itself fails.
    const std::pair<int, int> cases[]
        = {{format.length - 1000, 1000}, {format.length, 0}, {format.length + 10, 0}};
    for (const auto& [start, delivered] : cases) {
        std::vector<int16_t> block(size_t{2} * 4096, 0x7f7f);
        EXPECT_EQ(codec.Read(block.data(), 4096, start), delivered) << start;
        EXPECT_TRUE(std::all_of(block.begin() + 2 * static_cast<ptrdiff_t>(delivered), block.end(),
            [](int16_t s) { return s == 0; }))
            << start;
    }
}

TEST_F(OggDecoder, ChainedLinkWithAnotherChannelCountEndsTheData)
{
    CDecoderOGG codec;
    SoundFormat format;
    ASSERT_EQ(codec.Open(Path("chain_mixed.ogg"), format, 0), 1);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.length, kLinkSignal.frames + kMonoLinkSignal.frames);

    // The whole request in one buffer with a guard behind it: nothing may land past the request.
    constexpr int16_t kGuard = 0x1234;
    std::vector<int16_t> buffer(static_cast<size_t>(format.length) * 2 + 64, kGuard);
    const int got = codec.Read(buffer.data(), format.length, 0);
    EXPECT_EQ(got, kLinkSignal.frames);
    EXPECT_TRUE(std::all_of(buffer.end() - 64, buffer.end(), [](int16_t s) { return s == kGuard; }));
    buffer.resize(static_cast<size_t>(got) * 2);
    EXPECT_TRUE(SameSamples(buffer, ReferenceDecode(Path("link.ogg"))));

    std::vector<int16_t> block(size_t{2} * 1000, kGuard);
    EXPECT_EQ(codec.Read(block.data(), 1000, kLinkSignal.frames + 100), 0);
    EXPECT_EQ(codec.Read(block.data(), 1000, kCurrentFrame), 0);
    EXPECT_EQ(codec.Read(block.data(), 1000, 500), 1000) << "the first link still reads after a seek";
}

// vorbisfile opens such a chain at its second link (and so does the reference decoder, which
// never seeks); the decoder still delivers the first link from frame 0.
TEST_F(OggDecoder, ChainWhoseFirstLinkIsOnePageLongStartsAtTheFirstLink)
{
    ASSERT_EQ(SplitPages(ReadTextFile(Path("one_page.ogg"))).size(), 3u)
        << "two header pages, one audio page";
    CDecoderOGG codec;
    SoundFormat format;
    ASSERT_EQ(codec.Open(Path("chain_one_page_first.ogg"), format, 0), 1);
    EXPECT_EQ(format.length, kOnePageSignal.frames + kLinkSignal.frames);
    std::vector<int16_t> expected = ReferenceDecode(Path("one_page.ogg"));
    const std::vector<int16_t> second = ReferenceDecode(Path("link.ogg"));
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_TRUE(SameSamples(DecodeAll(codec, 2), expected));
}

TEST_F(OggDecoder, RefusesWhatIsNotAReadableOggVorbisFile)
{
    WriteTextFile(Path("noise.ogg"), std::string(5000, '\x5a'));
    WriteTextFile(Path("empty.ogg"), "");
    WriteTextFile(Path("fake.wav"), std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16));
    ::mkdir(Path("folder.ogg").c_str(), 0755);
    const std::pair<std::string, int> cases[] = {
        {Path("noise.ogg"), 0}, {Path("empty.ogg"), 0}, {Path("fake.wav"), 0}, {Path("missing.ogg"), 0},
        {Path("folder.ogg"), 0}, {Path(kStereo.name), 1}, // for writing
    };
    for (const auto& [path, forWriting] : cases) {
        CDecoderOGG codec;
        SoundFormat format;
        EXPECT_EQ(codec.Open(path, format, forWriting), 0) << path;
        int16_t block[512];
        EXPECT_EQ(codec.Read(block, 256, 0), 0);
        EXPECT_EQ(codec.GetPosition(), 0.0f);
    }
}

// vorbisfile knows no length for a stream it cannot seek in, so such a file is refused; it is
// refused at once, without waiting on the FIFO, and a positioned read then delivers nothing.
TEST_F(OggDecoder, StreamThatCannotSeekIsRefusedWithoutWaiting)
{
    const std::string fifo = Path("stream.ogg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Keep both ends open so that the FIFO holds the start of the file, as a feeding program would.
    const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const int writeEnd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    ASSERT_GE(writeEnd, 0);
    const std::string bytes = ReadTextFile(Path(kStereo.name));
    EXPECT_GT(::write(writeEnd, bytes.data(), std::min<size_t>(bytes.size(), 16384)), 0);

    CDecoderOGG codec;
    SoundFormat format;
    EXPECT_EQ(codec.Open(fifo, format, 0), 0);
    int16_t block[2 * 1000];
    EXPECT_EQ(codec.Read(block, 1000, 1000), 0);
    ::close(writeEnd);
    ::close(readEnd);
}

TEST_F(OggDecoder, PositionCountsTheFramesDeliveredAndCloseResetsIt)
{
    CDecoderOGG codec;
    SoundFormat format;
    ASSERT_EQ(codec.Open(Path(kStereo.name), format, 0), 1);
    std::vector<int16_t> block(size_t{2} * 22050);
    ASSERT_EQ(codec.Read(block.data(), 22050, 0), 22050);
    EXPECT_FLOAT_EQ(codec.GetPosition(), 0.5f);
    ASSERT_EQ(codec.Read(block.data(), 22050, kCurrentFrame), 22050);
    EXPECT_FLOAT_EQ(codec.GetPosition(), 1.0f);
    codec.Close();
    codec.Close();
    EXPECT_EQ(codec.GetPosition(), 0.0f);
    EXPECT_EQ(codec.Read(block.data(), 22050, 0), 0);
    EXPECT_EQ(codec.Open(Path(kMono.name), format, 0), 1) << "opens again after Close";
}

TEST_F(OggDecoder, TagReaderAnswersFromTheVorbisComments)
{
    const std::vector<Tag> tags = {
        {"TITLE", "Chirp"},
        {"artist", "Mixora Test"},
        {"Title", "Second title"}, // the first entry of a key wins
        {"GENRE", "Techno"},
        {"COMMENT", "CRC : 12345678 kept"}, // Ogg comments are not cleaned
        {"ALBUM",
            "\xC3\x9Cn\xC3\xAF"
            "code \xE2\x99\xAB"},
        {"DATE", "2024-05-01"},
        {"TRACKNUMBER", "07"},
    };
    const std::string path = Path("Tagged \xE2\x99\xAB.OGG");
    WriteTextFile(path, EncodeChirp({44100, 2, 4410}, 5, tags));

    CTagReader reader;
    ASSERT_TRUE(reader.Open(path));
    EXPECT_EQ(reader.GetKind(), CTagReader::kOggVorbis);
    const std::pair<int, std::wstring> expected[] = {
        {1, L"Chirp"},
        {2, L"Mixora Test"},
        {3, L""},
        {4, L""},
        {5, L"Techno"},
        {6, L"CRC : 12345678 kept"},
        {7, L"\u00DCn\u00EFcode \u266B"},
        {8, L"2024-05-01"},
        {9, L"07"},
        {10, L""},
        {0, L""},
        {11, L""},
    };
    for (const auto& [field, text] : expected) {
        std::wstring value = L"stale";
        EXPECT_TRUE(reader.GetField(field, value)) << field;
        EXPECT_EQ(value, text) << field;
    }
    EXPECT_FALSE(reader.SetField(CTagReader::kTitle, L"New")) << "Ogg files are not written";
    EXPECT_FALSE(reader.Save());

    WriteTextFile(Path("broken.ogg"), ReadTextFile(path).substr(0, 100));
    EXPECT_FALSE(reader.Open(Path("broken.ogg")));
    std::wstring value;
    EXPECT_FALSE(reader.GetField(CTagReader::kTitle, value));
}

} // namespace
