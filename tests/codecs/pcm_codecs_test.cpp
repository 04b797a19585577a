/*
 * Tests the WAV, AIFF and AU codecs on files they write themselves and on headers built byte by
 * byte with Bytes. Accepts sends one such header through a fresh codec's Open, so each refusal
 * case exercises only header checking. Writers are opened with a third Open argument of 1 and must
 * be closed before the file is reread, because the header sizes are checked only after Close;
 * readers are opened with 0. The last test reads the written files back through CAudioFileReader,
 * which is given all three codecs.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "codecs/CAudioFileReader.h"
#include "codecs/CDecoderAIF.h"
#include "codecs/CDecoderAu.h"
#include "codecs/CDecoderWAV.h"
#include "codecs/PcmFile.h"
#include "codecs/PcmFixtures.h"

namespace {

// Opens `bytes` as a file with a fresh codec; returns whether it was accepted and the format.
template <class Codec>
bool Accepts(const TempFolder& folder, const Bytes& bytes, SoundFormat* format = nullptr)
{
    // Every call writes to the same name, so each case overwrites the previous one instead of
    // adding files to the folder.
    const std::string path = folder / "file";
    bytes.WriteTo(path);
    Codec codec;
    SoundFormat f;
    // Any nonzero result from Open counts as accepted. The format is still copied out when Open
    // refuses.
    const bool ok = codec.Open(path, f, 0) != 0;
    if (format)
        *format = f;
    return ok;
}

} // namespace

TEST(CDecoderWAV, WritesTheHeaderAndCompletesItOnClose)
{
    TempFolder folder;
    const std::string path = folder / "mix.wav";
    CDecoderWAV writer;
    // 32-bit stereo, so one frame is 8 bytes and the 1000 frames written below take 8000 bytes.
    SoundFormat format{44100, 2, 32, 32, 0, 0};
    ASSERT_TRUE(writer.Open(path, format, 1));
    EXPECT_FALSE(writer.Open(path, format, 1)); // already open
    const std::vector<float> samples(2000, 0.25f);
    EXPECT_EQ(writer.Write(samples.data(), 1000), 1000);
    // The position is in seconds: 1000 frames at 44100 Hz.
    EXPECT_FLOAT_EQ(writer.GetPosition(), 1000.0f / 44100);
    writer.Close();
    // Close is called twice, and the header is checked only afterwards, so the second call must
    // leave the completed header as it is.
    writer.Close();

    const std::string bytes = ReadTextFile(path);
    const auto* h = reinterpret_cast<const uint8_t*>(bytes.data());
    // 8036 is the RIFF size: a 44-byte header plus 8000 data bytes, minus the 8 bytes of the RIFF
    // tag and size. 352800 is 44100 × 8 bytes per second.
    EXPECT_EQ(ReadLE32(h + 4), 8036u);
    EXPECT_EQ(ReadLE16(h + 20), 3u); // float
    EXPECT_EQ(ReadLE32(h + 28), 352800u);
    EXPECT_EQ(ReadLE16(h + 32), 8u);
    EXPECT_EQ(ReadLE32(h + 40), 8000u);

    CDecoderWAV reader;
    ASSERT_TRUE(reader.Open(path, format, 0));
    EXPECT_EQ(format.length, 1000);
    EXPECT_EQ(format.containerBits, 32);
    std::vector<float> back(2000);
    // The request asks for 1500 frames, but only the 1000 in the file come back.
    EXPECT_EQ(reader.Read(back.data(), 1500, 0), 1000);
    EXPECT_EQ(back, samples);
    EXPECT_EQ(reader.Write(samples.data(), 1), 0); // reading mode
}

TEST(CDecoderWAV, RefusesWhatItCannotReadSoTheNextCodecMayTry)
{
    TempFolder folder;
    const std::vector<uint8_t> pcm(400, 0);
    // Each case breaks one rule of the header. The why text names that rule in the failure
    // message.
    const struct {
        const char* why;
        Bytes bytes;
    } cases[] = {
        {"format chunk of 18 bytes", WavHeader(1, 2, 44100, 16, 18)},
        {"ADPCM", WavFile(2, 2, 44100, 16, pcm)},
        {"no channels", WavFile(1, 0, 44100, 16, pcm)},
        {"no rate", WavFile(1, 2, 0, 16, pcm)},
        {"no bits", WavFile(1, 2, 44100, 0, pcm)},
        {"64-bit samples", WavFile(3, 2, 44100, 64, pcm)},
        {"16-bit float", WavFile(3, 2, 44100, 16, pcm)},
        {"no data chunk", WavHeader(1, 2, 44100, 16)},
        {"truncated header", Bytes().Tag("RIFF").LE32(0).Tag("WAVE").Tag("fmt ")},
        {"not RIFF", Bytes().Tag("RIFX").Zeros(60)},
        {"absurd channel count", WavFile(1, 65535, 44100, 16, pcm)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(Accepts<CDecoderWAV>(folder, c.bytes)) << c.why;
}

TEST(CDecoderWAV, FindsTheDataChunkBehindOtherChunks)
{
    TempFolder folder;
    const std::vector<uint8_t> frame = {1, 0, 2, 0}; // one stereo 16-bit frame
    // A LIST chunk between "fmt " and "data": the samples start at 36 + 8 + size + 8.
    Bytes list = WavHeader(1, 2, 44100, 16);
    // The data size of 4 is exactly one 16-bit stereo frame. The LIST of 9s after it lies outside
    // the data chunk.
    list.Tag("LIST").LE32(10).Zeros(10).Tag("data").LE32(4).Raw(frame).Tag("LIST").LE32(4).Raw({9, 9, 9, 9});
    SoundFormat format;
    ASSERT_TRUE(Accepts<CDecoderWAV>(folder, list, &format));
    EXPECT_EQ(format.length, 1);
    CDecoderWAV codec;
    ASSERT_TRUE(codec.Open(folder / "file", format, 0));
    // 16 bytes of 0xEE, although only the 4 bytes of the one delivered frame are compared.
    std::vector<uint8_t> out(16, 0xEE);
    EXPECT_EQ(codec.Read(out.data(), 4, 0), 1); // the trailing chunk is not audio
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), frame);

    // An odd-sized chunk followed by its pad byte.
    Bytes padded = WavHeader(1, 2, 44100, 16);
    // The junk chunk declares 3 bytes but is followed by 4, the fourth being the pad byte.
    // Skipping only 3 would put the search one byte before the data tag.
    padded.Tag("junk").LE32(3).Zeros(4).Tag("data").LE32(4).Raw(frame);
    EXPECT_TRUE(Accepts<CDecoderWAV>(folder, padded, &format));
    EXPECT_EQ(format.length, 1);
}

TEST(CDecoderWAV, ClampsADataSizeBeyondTheFile)
{
    TempFolder folder;
    for (const uint32_t declared : {4000u, 0xFFFFFFFFu}) {
        Bytes b = WavHeader(1, 2, 44100, 16);
        // Only 400 bytes follow, whatever size is declared. At 4 bytes per 16-bit stereo frame,
        // that is 100 frames.
        b.Tag("data").LE32(declared).Zeros(400);
        SoundFormat format;
        ASSERT_TRUE(Accepts<CDecoderWAV>(folder, b, &format));
        EXPECT_EQ(format.length, 100) << declared;
    }
}

TEST(CDecoderAIF, ReadsWhatItWritesAndRefusesBadChunks)
{
    TempFolder folder;
    const std::string path = folder / "a.aif";
    // Several rates are written and reread, so each one must come back unchanged from the header's
    // rate field.
    for (const int rate : {44100, 48000, 22050, 11025}) {
        CDecoderAIF writer;
        SoundFormat format{rate, 2, 16, 16, 0, 3};
        ASSERT_TRUE(writer.Open(path, format, 1));
        const std::vector<int16_t> samples = {0x0102, 0x0304, -2, 3, 32767, -32768};
        EXPECT_EQ(writer.Write(samples.data(), 3), 3);
        writer.Close();
        CDecoderAIF reader;
        SoundFormat back;
        ASSERT_TRUE(reader.Open(path, back, 0));
        EXPECT_EQ(back.rate, rate);
        EXPECT_EQ(back.channels, 2);
        EXPECT_EQ(back.length, 3);
        std::vector<int16_t> read(6);
        EXPECT_EQ(reader.Read(read.data(), 3, 0), 3);
        EXPECT_EQ(read, samples); // the bytes as written; the reader swaps them
    }
    // The file now holds the last round trip, at 11025 Hz.
    const std::string bytes = ReadTextFile(path);
    // The FORM size is 46 header bytes after the size field plus 12 sample bytes (3 frames × 2
    // channels × 2 bytes). Offset 22 is the COMM frame count.
    EXPECT_EQ(ReadBE32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4), 12u + 46);
    EXPECT_EQ(ReadBE32(reinterpret_cast<const uint8_t*>(bytes.data()) + 22), 3u);

    // The hand-made COMM chunks below use the same 10-byte rate encoding.
    uint8_t rate44k[10];
    DoubleToExtended(44100, rate44k);
    const std::vector<uint8_t> rate(rate44k, rate44k + 10);
    // A COMM chunk that declares 22 bytes instead of 18, with 4 extra zero bytes, is refused.
    Bytes comm22 = Bytes()
                       .Tag("FORM")
                       .BE32(0)
                       .Tag("AIFF")
                       .Tag("COMM")
                       .BE32(22)
                       .BE16(2)
                       .BE32(1)
                       .BE16(16)
                       .Raw(rate)
                       .Zeros(4);
    comm22.Tag("SSND").BE32(12).BE32(0).BE32(0).Zeros(4);
    EXPECT_FALSE(Accepts<CDecoderAIF>(folder, comm22));
    // SSND placed before COMM is refused.
    Bytes ssndFirst = Bytes().Tag("FORM").BE32(0).Tag("AIFF").Tag("SSND").BE32(12).BE32(0).BE32(0).Zeros(4);
    ssndFirst.Tag("COMM").BE32(18).BE16(2).BE32(1).BE16(16).Raw(rate);
    EXPECT_FALSE(Accepts<CDecoderAIF>(folder, ssndFirst));
    EXPECT_FALSE(Accepts<CDecoderAIF>(folder, Bytes().Tag("FORM").BE32(0).Tag("AIFC").Zeros(40)));
}

TEST(CDecoderAu, HeaderRules)
{
    TempFolder folder;
    const auto au = [](uint32_t offset, uint32_t encoding, uint32_t rate, uint32_t channels) {
        // 24 bytes of header (the tag and five 32-bit fields, the data size being 8) followed by 8
        // zero bytes of data.
        return Bytes().Tag(".snd").BE32(offset).BE32(8).BE32(encoding).BE32(rate).BE32(channels).Zeros(8);
    };
    SoundFormat format;
    // Offset 0 still puts the data at 24. Encoding 3 gives 16-bit samples, so 8 bytes of mono make
    // 4 frames.
    EXPECT_TRUE(Accepts<CDecoderAu>(folder, au(0, 3, 8000, 1), &format)); // offset 0: data at 24
    EXPECT_EQ(format.length, 4);
    EXPECT_EQ(format.bits, 16);
    EXPECT_FALSE(Accepts<CDecoderAu>(folder, au(24, 1, 8000, 1))); // mu-law
    EXPECT_FALSE(Accepts<CDecoderAu>(folder, au(24, 7, 8000, 1))); // 64-bit float
    EXPECT_FALSE(Accepts<CDecoderAu>(folder, au(24, 3, 8000, 0)));
    EXPECT_FALSE(Accepts<CDecoderAu>(folder, au(24, 3, 0, 1)));
    // Offset 12 points inside the 24-byte header. 99999 points past the 32-byte file.
    EXPECT_FALSE(Accepts<CDecoderAu>(folder, au(12, 3, 8000, 1))); // data inside the header
    EXPECT_FALSE(Accepts<CDecoderAu>(folder, au(99999, 3, 8000, 1))); // data past the end

    CDecoderAu writer;
    SoundFormat f32{44100, 2, 32, 32, 0, 0};
    ASSERT_TRUE(writer.Open(folder / "f.au", f32, 1));
    writer.Close();
    const std::string header = ReadTextFile(folder / "f.au");
    // Offset 12 is the encoding field. A 32-bit writer sets it to 6.
    EXPECT_EQ(ReadBE32(reinterpret_cast<const uint8_t*>(header.data()) + 12), 6u); // float samples say so
}

// Write takes what Read delivers: 32-bit samples are floats in the file's (big-endian) byte
// order. Whatever the file holds, they come back through the reader as they were written.
TEST(PcmWriters, ThirtyTwoBitSamplesReadBackAsWritten)
{
    TempFolder folder;
    const std::vector<float> samples = {0.5f, -0.5f, 0.25f, -1.0f, 0.123456f, 0.0f};
    std::vector<uint8_t> bigEndian(samples.size() * 4);
    for (size_t i = 0; i < samples.size(); ++i) {
        uint32_t bits = 0;
        std::memcpy(&bits, &samples[i], 4);
        // Each float's bit pattern is stored big-endian, the order in which Write takes 32-bit
        // samples.
        WriteBE32(bigEndian.data() + 4 * i, bits);
    }
    // AIFF has no float samples: 0.5 is stored as a 32-bit integer; AU says its samples are floats.
    const struct {
        const char* name;
        std::function<std::unique_ptr<CBaseCodec>()> make;
        size_t dataOffset;
        uint32_t firstStored;
    } cases[] = {
        {"f.aif", [] { return std::make_unique<CDecoderAIF>(); }, CDecoderAIF::kHeaderBytes, 0x40000000u},
        {"f.au", [] { return std::make_unique<CDecoderAu>(); }, 24, 0x3F000000u},
    };
    for (const auto& c : cases) {
        const std::string path = folder / c.name;
        const auto writer = c.make();
        SoundFormat format{44100, 2, 32, 32, 0, 3};
        ASSERT_TRUE(writer->Open(path, format, 1)) << c.name;
        // 3 stereo frames are 6 samples, the 24 bytes of bigEndian.
        EXPECT_EQ(writer->Write(bigEndian.data(), 3), 3) << c.name;
        writer->Close();
        const std::string bytes = ReadTextFile(path);
        // The file must hold exactly the header and the 24 sample bytes, with nothing after them.
        ASSERT_EQ(bytes.size(), c.dataOffset + bigEndian.size()) << c.name;
        EXPECT_EQ(ReadBE32(reinterpret_cast<const uint8_t*>(bytes.data()) + c.dataOffset), c.firstStored)
            << c.name;

        std::vector<std::unique_ptr<CBaseCodec>> codecs;
        codecs.push_back(std::make_unique<CDecoderWAV>());
        codecs.push_back(std::make_unique<CDecoderAIF>());
        codecs.push_back(std::make_unique<CDecoderAu>());
        // The reader receives the WAV, AIFF and AU codecs.
        CAudioFileReader reader(std::move(codecs));
        SoundFormat deck{44100, 2, 32, 32, 0, 0};
        ASSERT_TRUE(reader.Open(path, deck, 0, 4410)) << c.name;
        std::vector<float> back(2 * CAudioFileReader::kMinReadFrames);
        // The request is for kMinReadFrames frames, but the file holds only the 3 that were
        // written.
        EXPECT_EQ(reader.Read(back.data(), CAudioFileReader::kMinReadFrames, 0), 3) << c.name;
        back.resize(samples.size());
        EXPECT_EQ(back, samples) << c.name;
    }
}
