// The look at a file's headers that comes before any decoding library's: what no codec here can
// play is refused, in words for the DJ; anything else passes.
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "codecs/HeaderScreen.h"
#include "codecs/HostileFiles.h"
#include "codecs/PcmFixtures.h"

namespace {

// Writes the bytes to the same "screened" file each time and screens it through a read-only
// descriptor. An empty result means the file passes.
std::string Screen(const TempFolder& folder, const Bytes& bytes)
{
    const std::string path = folder / "screened";
    bytes.WriteTo(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The size goes in alongside the descriptor; the APE tag sizes are checked against it, as in
    // "more than the file holds (32 bytes)".
    const std::string why = header_screen::ScreenHeaders(fd, bytes.Data().size());
    ::close(fd);
    return why;
}

Bytes Text(const std::string& text)
{
    // The string's bytes go in as they are, with no terminator.
    return Bytes().Raw(std::vector<uint8_t>(text.begin(), text.end()));
}

// A WAV whose format chunk comes after a "JUNK" chunk of odd size (padded).
Bytes WavAfterJunk(uint16_t channels, uint32_t rate, const char* riff = "RIFF")
{
    Bytes b;
    // The RIFF size is 0. The JUNK chunk states 3 bytes but takes 4, because chunks are padded to
    // an even length. The screen must skip the pad byte to find "fmt ".
    b.Tag(riff).LE32(0).Tag("WAVE").Tag("JUNK").LE32(3).Zeros(4);
    // The format chunk holds: format 1, the channels, the rate, a byte rate and block align of 0,
    // and 16 bits.
    b.Tag("fmt ").LE32(16).LE16(1).LE16(channels).LE32(rate).LE32(0).LE16(0).LE16(16);
    return b.Tag("data").LE32(4).Zeros(4);
}

Bytes Au(uint32_t rate, uint32_t channels)
{
    return hostile::Au(4, rate, channels, 4);
}

// "fLaC" and its stream information (44100 Hz unless told, stereo, 16 bits), after `before`.
Bytes Flac(uint32_t rate, const Bytes& before = {})
{
    Bytes b = before;
    // Metadata block header 0x80000022 marks the last block, of type 0, 34 bytes long. It is
    // followed by block sizes of 4096 and 6 zero bytes.
    b.Tag("fLaC").BE32(0x80000022).BE16(4096).BE16(4096).Zeros(6);
    // The 20-bit rate is split over three bytes, with channels - 1 = 1 placed in bits 3..1 and
    // bits - 1 = 15 spread into 0xF0. For example, 44100 (0xAC44) gives 0x0A, 0xC4, 0x42, 0xF0.
    b.Raw({static_cast<uint8_t>(rate >> 12), static_cast<uint8_t>(rate >> 4),
        static_cast<uint8_t>(((rate & 0xF) << 4) | (1 << 1)), 0xF0});
    // The 4 bytes of total samples and a 16-byte signature, all zero, complete the 34 bytes.
    return b.Zeros(4 + 16);
}

// An Ogg page header (no checksum: the screen does not need one) for a first packet of `packet`.
Bytes OggFirstPage(const Bytes& packet)
{
    Bytes b;
    // Version 0, header type 2, a zero granule position, serial 1, sequence 0, and a zero
    // checksum.
    b.Tag("OggS").Raw({0, 2}).Zeros(8).LE32(1).LE32(0).LE32(0);
    // A single lacing byte holds the packet size, so the packet must be shorter than 255 bytes.
    b.Raw({1, static_cast<uint8_t>(packet.Data().size())});
    return b.Raw(packet.Data());
}

Bytes OpusHead(uint8_t channels)
{
    // Version 1, the channel count, pre-skip 312, an input rate of 48000, zero gain and mapping
    // family 0.
    return Bytes().Tag("Opus").Tag("Head").Raw({1, channels}).LE16(312).LE32(48000).LE16(0).Raw({0});
}

Bytes WithApeFooter(size_t before, uint32_t claimed, bool id3v1 = false)
{
    Bytes b;
    b.Zeros(before).Raw(hostile::ApeFooter(claimed).Data());
    if (id3v1)
        b.Tag("TAG ").Zeros(124);
    return b;
}

} // namespace

TEST(HeaderScreen, RefusesWhatNoCodecCanPlayAndPassesTheRest)
{
    TempFolder folder;
    const std::string vorbis = hostile::VorbisWithRate(44100);
    const std::string lyingVorbis = hostile::VorbisWithRate(0xFFFFFFFF);
    const struct {
        const char* name;
        Bytes bytes;
        const char* refusal; // "" when the file passes
    } cases[] = {
        {"WAV", WavFile(1, 2, 44100, 16, std::vector<uint8_t>(16)), ""},
        {"WAV, 64 channels", WavAfterJunk(64, 48000), ""},
        {"WAV, 65 channels", WavAfterJunk(65, 44100), "its WAV header claims 65 channels (1 to 64 can be played)"},
        {"WAV, no channels", WavAfterJunk(0, 44100), "0 channels"},
        {"WAV, 0 Hz", WavAfterJunk(2, 0), "its WAV header claims a sample rate of 0 Hz"},
        {"WAV, 4 GHz", WavAfterJunk(2, 0xFFFFFFFF), "4294967295 Hz"},
        {"RF64, 65 channels", WavAfterJunk(65, 44100, "RF64"), "65 channels"},
        {"AIFF", hostile::Aiff(2, 44100, 400), ""},
        {"AIFF, 65 channels", hostile::Aiff(65, 44100, 400), "its AIFF header claims 65 channels"},
        {"AIFF, 2 MHz", hostile::Aiff(2, 2e6, 400), "sample rate of 2000000 Hz"},
        {"AU", Au(8000, 1), ""},
        {"AU, 0 Hz", Au(0, 2), "its AU header claims a sample rate of 0 Hz"},
        {"AU, 4 billion channels", Au(44100, 0xFFFFFFFF), "4294967295 channels"},
        {"FLAC", Flac(44100), ""},
        {"FLAC, 0 Hz", Flac(0), "its FLAC header claims a sample rate of 0 Hz"},
        {"FLAC after an ID3v2 tag, 0 Hz", Flac(0, Bytes().Tag("ID3\x04").Raw({0, 0, 0, 0, 0, 20}).Zeros(20)), "0 Hz"},
        {"Ogg Vorbis", Text(vorbis), ""},
        {"Ogg Vorbis, 4 GHz", Text(lyingVorbis), "its Ogg Vorbis header claims a sample rate of 4294967295 Hz"},
        {"Ogg Opus", OggFirstPage(OpusHead(2)), ""},
        {"Ogg Opus, no channels", OggFirstPage(OpusHead(0)), "its Ogg Opus header claims 0 channels"},
        {"APE footer that fits", WithApeFooter(100, 64), ""},
        {"APE footer alone, 4 GB", WithApeFooter(0, 0xFFFFFFFF), "its APE tag claims 4294967295 bytes, more than the file holds (32 bytes)"},
        {"APE footer before ID3v1, too large", WithApeFooter(10, 43, true), "APE tag claims 43 bytes"},
        {"APE footer claiming less than itself", WithApeFooter(100, 8), "a size of 8 bytes, less than its own footer"},
        {"APE header at the start, too large", hostile::ApeFooter(100, 0xA0000000).Zeros(40), "APE tag claims 132 bytes"},
        {"text", Text("just some words, no sound"), ""},
        {"empty", Bytes(), ""},
    };
    // For "before ID3v1", 10 zeros and the 32-byte footer leave 42 bytes ahead of the ID3v1 block.
    // A claim of 43 is therefore more than the file holds.
    for (const auto& c : cases) {
        const std::string why = Screen(folder, c.bytes);
        // An empty expected refusal means the screen must return nothing; otherwise the expected
        // words must appear in its reason.
        if (*c.refusal == '\0') {
            EXPECT_EQ(why, "") << c.name;
        } else {
            EXPECT_NE(why.find(c.refusal), std::string::npos) << c.name << ": " << why;
        }
    }
}
