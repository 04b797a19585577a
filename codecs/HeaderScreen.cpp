#include "codecs/HeaderScreen.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unistd.h>

#include "codecs/CDecoderAIF.h"
#include "codecs/PcmFile.h"

namespace header_screen {
namespace {

constexpr int kMaxChunks = 256; // chunks walked to the format chunk; real files need a few
constexpr size_t kApeTagBytes = 32; // an APE tag's header or footer
constexpr uint32_t kApeHasHeader = 1u << 31;
constexpr uint32_t kApeIsHeader = 1u << 29;
constexpr uint64_t kId3v1Bytes = 128;
constexpr size_t kId3v2HeaderBytes = 10;
constexpr size_t kFlacHeadBytes = 4 + 4 + 34; // "fLaC", a block header, the stream information
constexpr size_t kHeadBytes = 12; // enough to tell every format screened here

// All-or-nothing reads of a file of known size.
class FileBytes {
public:
    FileBytes(int fd, uint64_t size)
        : fd_(fd)
        , size_(size)
    { }
    [[nodiscard]] uint64_t Size() const { return size_; }
    [[nodiscard]] bool Read(uint64_t offset, void* out, size_t count) const
    {
        if (offset > size_ || count > size_ - offset)
            return false;
        auto* bytes = static_cast<uint8_t*>(out);
        size_t done = 0;
        while (done < count) {
            const ssize_t n = ::pread(fd_, bytes + done, count - done, static_cast<off_t>(offset + done));
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int fd_;
    uint64_t size_;
};

bool HasTag(const uint8_t* bytes, const char* tag)
{
    return std::memcmp(bytes, tag, std::strlen(tag)) == 0;
}

// The words for a header's channel count or rate that no codec here can play; empty when both
// are possible.
std::string JudgeShape(const char* header, uint64_t channels, double rate)
{
    if (channels < 1 || channels > kMaxChannels)
        return "its " + std::string(header) + " header claims " + std::to_string(channels)
            + " channels (1 to " + std::to_string(kMaxChannels) + " can be played)";
    if (!(rate >= 1 && rate <= static_cast<double>(kMaxRate)))
        return "its " + std::string(header) + " header claims a sample rate of "
            + std::to_string(static_cast<uint64_t>(std::isfinite(rate) && rate > 0 ? rate : 0)) + " Hz";
    return {};
}

// Walks the chunks from `offset` (each an identifier and a size, big- or little-endian, padded to
// even sizes) to the one called `wanted`, and reads `count` bytes of its body into `body`.
bool FindChunk(const FileBytes& file, uint64_t offset, const char* wanted, bool bigEndian, uint8_t* body,
    size_t count)
{
    for (int chunks = 0; chunks < kMaxChunks; ++chunks) {
        uint8_t chunk[8];
        if (!file.Read(offset, chunk, sizeof chunk))
            return false;
        const uint32_t size = bigEndian ? ReadBE32(chunk + 4) : ReadLE32(chunk + 4);
        if (HasTag(chunk, wanted))
            return size >= count && file.Read(offset + 8, body, count);
        offset += 8 + uint64_t{size} + (size & 1);
    }
    return false;
}

std::string ScreenRiff(const FileBytes& file, const uint8_t* head)
{
    if (!(HasTag(head, "RIFF") || HasTag(head, "RF64") || HasTag(head, "BW64")) || !HasTag(head + 8, "WAVE"))
        return {};
    uint8_t format[8]; // tag, channels, rate
    if (!FindChunk(file, 12, "fmt ", false, format, sizeof format))
        return {};
    return JudgeShape("WAV", ReadLE16(format + 2), ReadLE32(format + 4));
}

std::string ScreenAiff(const FileBytes& file, const uint8_t* head)
{
    if (!HasTag(head, "FORM") || !(HasTag(head + 8, "AIFF") || HasTag(head + 8, "AIFC")))
        return {};
    uint8_t common[18]; // channels, frames, bits, rate
    if (!FindChunk(file, 12, "COMM", true, common, sizeof common))
        return {};
    return JudgeShape("AIFF", ReadBE16(common), ExtendedToDouble(common + 8));
}

std::string ScreenAu(const FileBytes& file, const uint8_t* head)
{
    uint8_t header[24];
    if (!HasTag(head, ".snd") || !file.Read(0, header, sizeof header))
        return {};
    return JudgeShape("AU", ReadBE32(header + 20), ReadBE32(header + 16));
}

// `flac` holds "fLaC", the first block's header and the stream information that must be that
// block. FLAC cannot state more than 8 channels or a rate beyond 20 bits; 0 Hz it can.
std::string ScreenFlacStream(const uint8_t* flac, const char* header)
{
    if (!HasTag(flac, "fLaC") || (flac[4] & 0x7F) != 0)
        return {};
    const uint8_t* info = flac + 8;
    const uint32_t rate = (uint32_t{info[10]} << 12) | (uint32_t{info[11]} << 4) | (info[12] >> 4);
    return JudgeShape(header, ((info[12] >> 1) & 7) + 1, rate);
}

// The bytes of an ID3v2 tag at the start of the file (0 when there is none).
uint64_t Id3v2Bytes(const uint8_t* head)
{
    if (!HasTag(head, "ID3") || ((head[6] | head[7] | head[8] | head[9]) & 0x80))
        return 0;
    const uint64_t size = (uint64_t{head[6]} << 21) | (uint64_t{head[7]} << 14) | (head[8] << 7) | head[9];
    const bool footer = (head[5] & 0x10) != 0;
    return kId3v2HeaderBytes + size + (footer ? kId3v2HeaderBytes : 0);
}

std::string ScreenFlac(const FileBytes& file, const uint8_t* head)
{
    uint8_t flac[kFlacHeadBytes];
    if (!file.Read(Id3v2Bytes(head), flac, sizeof flac))
        return {};
    return ScreenFlacStream(flac, "FLAC");
}

// The first packet of the first page tells the codec: Vorbis, Opus or FLAC.
std::string ScreenOgg(const FileBytes& file, const uint8_t* head)
{
    if (!HasTag(head, "OggS"))
        return {};
    uint8_t page[27];
    uint8_t packet[9 + kFlacHeadBytes] = {};
    if (!file.Read(0, page, sizeof page))
        return {};
    const uint64_t start = sizeof page + page[26];
    const uint64_t left = file.Size() - std::min(file.Size(), start);
    if (!file.Read(start, packet, static_cast<size_t>(std::min<uint64_t>(sizeof packet, left))))
        return {};
    if (HasTag(packet, "\x01vorbis"))
        return JudgeShape("Ogg Vorbis", packet[11], ReadLE32(packet + 12));
    if (HasTag(packet, "OpusHead"))
        return JudgeShape("Ogg Opus", packet[9], 48000);
    if (HasTag(packet, "\x7F" "FLAC"))
        return ScreenFlacStream(packet + 9, "Ogg FLAC");
    return {};
}

// An APE tag's size field counts its items and its footer; a tag with a header is 32 bytes more.
// The tag must hold at least its footer and fit in the `room` before its end.
std::string JudgeApeTag(const uint8_t* tag, uint64_t room)
{
    const uint32_t size = ReadLE32(tag + 12);
    const uint64_t claimed = uint64_t{size} + ((ReadLE32(tag + 20) & kApeHasHeader) ? kApeTagBytes : 0);
    if (size < kApeTagBytes)
        return "its APE tag claims a size of " + std::to_string(size) + " bytes, less than its own footer";
    if (claimed > room)
        return "its APE tag claims " + std::to_string(claimed) + " bytes, more than the file holds ("
            + std::to_string(room) + " bytes)";
    return {};
}

// An APE tag's header at the start, or its footer at the end (before an ID3v1 tag), must fit.
std::string ScreenApeTags(const FileBytes& file)
{
    uint8_t tag[kApeTagBytes];
    if (file.Read(0, tag, sizeof tag) && HasTag(tag, "APETAGEX") && (ReadLE32(tag + 20) & kApeIsHeader)) {
        if (std::string why = JudgeApeTag(tag, file.Size()); !why.empty())
            return why;
    }
    uint64_t end = file.Size();
    uint8_t id3[3];
    if (end >= kId3v1Bytes && file.Read(end - kId3v1Bytes, id3, sizeof id3) && HasTag(id3, "TAG"))
        end -= kId3v1Bytes;
    if (end < kApeTagBytes || !file.Read(end - kApeTagBytes, tag, sizeof tag) || !HasTag(tag, "APETAGEX"))
        return {};
    return JudgeApeTag(tag, end);
}

} // namespace

std::string ScreenHeaders(int fd, uint64_t fileSize)
{
    const FileBytes file(fd, fileSize);
    uint8_t head[kHeadBytes] = {};
    if (!file.Read(0, head, static_cast<size_t>(std::min<uint64_t>(sizeof head, fileSize))))
        return {};
    for (const auto screen : {ScreenRiff, ScreenAiff, ScreenAu, ScreenFlac, ScreenOgg}) {
        if (std::string why = screen(file, head); !why.empty())
            return why;
    }
    return ScreenApeTags(file);
}

} // namespace header_screen
