#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "TempFolder.h"
#include "codecs/PcmFixtures.h"
#include "codecs/VorbisEncoder.h"

// Damaged and hostile sound files, made here byte by byte: headers that have crashed decoding
// libraries or made a load allocate for sizes the file cannot hold, and paths that are no
// regular file. Each is what a DJ might drop on a deck.
namespace hostile {

struct File {
    std::string name;
    std::string path;
    // A file that opens must hold no more than this many frames at 44100 Hz; -1: it must be
    // refused.
    int64_t maxFrames = -1;
    std::string refusal; // words the reader's refusal holds
};

// The ten bytes of an 80-bit extended float holding `value` (a positive whole number).
inline std::vector<uint8_t> Extended(double value)
{
    int exponent = 0;
    const double fraction = std::frexp(value, &exponent);
    const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 64));
    std::vector<uint8_t> bytes(10);
    bytes[0] = static_cast<uint8_t>((exponent - 1 + 16383) >> 8);
    bytes[1] = static_cast<uint8_t>(exponent - 1 + 16383);
    for (int i = 0; i < 8; ++i)
        bytes[2 + static_cast<size_t>(i)] = static_cast<uint8_t>(mantissa >> (56 - 8 * i));
    return bytes;
}

// An AIFF of 16-bit samples whose header claims `channels` channels, with about `bytes` of
// sample data.
inline Bytes Aiff(uint16_t channels, double rate, size_t bytes)
{
    const auto frames = static_cast<uint32_t>(bytes / (2u * channels));
    const uint32_t data = frames * 2u * channels;
    Bytes b;
    b.Tag("FORM").BE32(4 + 26 + 16 + data).Tag("AIFF");
    b.Tag("COMM").BE32(18).BE16(channels).BE32(frames).BE16(16).Raw(Extended(rate));
    b.Tag("SSND").BE32(8 + data).BE32(0).BE32(0);
    std::vector<uint8_t> samples(data);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>(i * 7);
    return b.Raw(samples);
}

// An AU header and `bytes` bytes of 16-bit samples; the data size field says `claimedBytes`.
inline Bytes Au(uint32_t claimedBytes, uint32_t rate, uint32_t channels, size_t bytes)
{
    Bytes b;
    b.Tag(".snd").BE32(24).BE32(claimedBytes).BE32(3).BE32(rate).BE32(channels);
    std::vector<uint8_t> samples(bytes);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>(i * 13);
    return b.Raw(samples);
}

// The footer (or with `flags` 0xA0000000, the header) of an APE tag whose size field says
// `claimedBytes`.
inline Bytes ApeFooter(uint32_t claimedBytes, uint32_t flags = 0)
{
    Bytes b;
    b.Tag("APET").Tag("AGEX").LE32(2000).LE32(claimedBytes).LE32(0).LE32(flags).Zeros(8);
    return b;
}

// An MPEG-1 layer III stream at 128 kbit/s and 44.1 kHz of `frames` silent frames (417 bytes
// each), the first holding a Xing header that claims `claimedFrames` frames.
inline Bytes Mp3WithXing(uint32_t claimedFrames, int frames)
{
    constexpr size_t kFrameBytes = 417;
    Bytes b;
    for (int i = 0; i < frames; ++i) {
        b.BE32(0xFFFB9000);
        if (i == 0)
            b.Zeros(32).Tag("Xing").BE32(1).BE32(claimedFrames).Zeros(kFrameBytes - 4 - 32 - 12);
        else
            b.Zeros(kFrameBytes - 4);
    }
    return b;
}
// The most frames an MP3 of `bytes` bytes at 44.1 kHz can hold: frames at the lowest bit rate
// (32 kbit/s) are 104 bytes long, and each holds 1152 samples.
constexpr int64_t MostMp3Frames(size_t bytes)
{
    return static_cast<int64_t>(bytes / 104 + 1) * 1152;
}

// One second of a real Ogg Vorbis stream, then its identification header's sample rate
// replaced by `rate` (the page's checksum made right again, so that every demuxer takes it).
inline std::string VorbisWithRate(uint32_t rate)
{
    constexpr int kRate = 44100;
    vorbis_test::VorbisEncoder encoder({kRate, 2, kRate}, 7, {}, vorbis_test::kLibOggPages);
    if (!encoder.Ready())
        return {};
    std::vector<std::vector<float>> planes(2, std::vector<float>(kRate));
    for (int i = 0; i < kRate; ++i)
        planes[0][static_cast<size_t>(i)] = planes[1][static_cast<size_t>(i)]
            = 0.25f * static_cast<float>(std::sin(2 * M_PI * 440 * i / kRate));
    encoder.Write(planes);
    std::string bytes = encoder.Finish();
    auto* data = reinterpret_cast<unsigned char*>(bytes.data());
    const long headerBytes = 27 + data[26];
    const long bodyBytes = data[27]; // the identification header is one 30-byte segment
    for (int i = 0; i < 4; ++i)
        data[headerBytes + 12 + i] = static_cast<unsigned char>(rate >> (8 * i));
    ogg_page page{data, headerBytes, data + headerBytes, bodyBytes};
    ogg_page_checksum_set(&page);
    return bytes;
}

// Every hostile file, written into `folder`.
inline std::vector<File> Write(const TempFolder& folder)
{
    std::vector<File> files;
    const auto add = [&](const std::string& name, const Bytes& bytes, int64_t maxFrames, const std::string& refusal) {
        bytes.WriteTo(folder / name);
        files.push_back({name, folder / name, maxFrames, refusal});
    };
    // 17 KB of samples under a header claiming 65 channels.
    add("channels-65.aiff", Aiff(65, 44100, 16900), -1, "65 channels");
    const std::string vorbis = VorbisWithRate(0xFFFFFFFF);
    add("rate-all-bits.ogg", Bytes().Raw(std::vector<uint8_t>(vorbis.begin(), vorbis.end())), -1,
        "sample rate of 4294967295 Hz");
    // A tag footer, and nothing else, claiming four gigabytes.
    add("ape-footer.mp3", ApeFooter(0xFFFFFFFF), -1, "APE tag");
    add("ape-footer", ApeFooter(0xFFFFFFFF), -1, "APE tag");
    // 17 KB of 16-bit stereo whose header claims 2 GiB.
    add("claims-2-gib.au", Au(0x7FFFFFFF, 44100, 2, 17000), 17000 / 4, "");
    // 17 KB of MP3 whose VBR header claims four billion frames.
    add("claims-4-billion-frames.mp3", Mp3WithXing(0xFFFFFFFF, 40), MostMp3Frames(40 * 417), "");
    files.push_back({"fifo.wav", folder / "fifo.wav", -1, "named pipe"});
    ::mkfifo(files.back().path.c_str(), 0600);
    files.push_back({"zero.wav", folder / "zero.wav", -1, "character device"});
    (void)::symlink("/dev/zero", files.back().path.c_str());
    return files;
}

} // namespace hostile
