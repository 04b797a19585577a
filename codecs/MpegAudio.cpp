/*
 * Reads MPEG audio frame headers and the VBR information in a first frame. ParseMpegHeader turns
 * four bytes into an MpegHeader with its derived frame length. FindFirstFrame scans a window from
 * a ByteSource for the first offset where three headers in a row agree. ParseVbrHeader then reads
 * a Xing or VBRI block at the place VbrHeaderOffset computes from that header.
 */
#include "codecs/MpegAudio.h"

#include <cstring>
#include <vector>

namespace {

// Bit rates in kbit/s by [MPEG-1 ? 0 : 1][layer - 1][index].
constexpr int kBitRates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};

constexpr int kSampleRates[3] = {44100, 48000, 32000};
constexpr size_t kVbriOffset = 36;

// Maps the two version bits: 3 gives 1, 2 gives 2 and 0 gives 25, while the reserved 1 gives 0,
// which ParseMpegHeader rejects.
int VersionFromBits(int bits)
{
    switch (bits) {
    case 0: return 25;
    case 2: return 2;
    case 3: return 1;
    default: return 0;
    }
}

// Integer division truncates. For layer 3, version 1, 128000 bit/s at 44100 Hz with no padding,
// 144 * 128000 / 44100 = 417 bytes; layer 1 counts 4-byte slots.
int FrameLength(const MpegHeader& h)
{
    if (h.layer == 1)
        return (12 * h.bitRate / h.sampleRate + h.padding) * 4;
    const int factor = (h.layer == 3 && h.version != 1) ? 72 : 144;
    return factor * h.bitRate / h.sampleRate + h.padding;
}

uint32_t BigEndian32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The header at `offset` of a window of bytes read from the stream.
std::optional<MpegHeader> HeaderAt(const std::vector<uint8_t>& window, uint64_t windowStart, size_t windowSize,
                                   const ByteSource& source, uint64_t offset)
{
    uint8_t bytes[4];
    // Bytes inside the window are copied; an offset past it is read from the source, so later
    // frames can lie beyond the scanned window.
    if (offset >= windowStart && offset + 4 <= windowStart + windowSize) {
        std::memcpy(bytes, window.data() + (offset - windowStart), 4);
    } else if (source(offset, bytes, 4) != 4) {
        return std::nullopt;
    }
    return ParseMpegHeader(bytes);
}

}  // namespace

bool MpegHeader::Matches(const MpegHeader& other) const
{
    // Bit rate and padding are not compared, so frames of a variable-bit-rate stream still match.
    return version == other.version && layer == other.layer && sampleRate == other.sampleRate &&
           IsMono() == other.IsMono() && emphasis == other.emphasis;
}

std::optional<MpegHeader> ParseMpegHeader(const uint8_t b[4])
{
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0)
        return std::nullopt;
    MpegHeader h;
    h.version = VersionFromBits((b[1] >> 3) & 3);
    h.layer = 4 - ((b[1] >> 1) & 3);
    const int bitRateIndex = b[2] >> 4;
    const int rateIndex = (b[2] >> 2) & 3;
    h.emphasis = b[3] & 3;
    // Reserved fields and bit rate indices 0 and 15 (both 0 in the table) are refused, so
    // FrameLength never works with a zero bit rate.
    if (h.version == 0 || h.layer == 4 || bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3 || h.emphasis == 2)
        return std::nullopt;
    h.crc = (b[1] & 1) == 0;
    h.bitRate = kBitRates[h.version == 1 ? 0 : 1][h.layer - 1][bitRateIndex] * 1000;
    // Version 2 halves the rate and version 25 quarters it: index 0 gives 44100, 22050 or 11025
    // Hz.
    h.sampleRate = kSampleRates[rateIndex] / (h.version == 1 ? 1 : h.version == 2 ? 2 : 4);
    h.padding = (b[2] >> 1) & 1;
    h.channelMode = b[3] >> 6;
    h.samplesPerFrame = h.layer == 1 ? 384 : (h.layer == 3 && h.version != 1) ? 576 : 1152;
    h.frameLength = FrameLength(h);
    return h;
}

std::optional<uint64_t> FindFirstFrame(const ByteSource& source, uint64_t limit)
{
    std::vector<uint8_t> window(static_cast<size_t>(limit) + 4);
    const size_t size = source(0, window.data(), window.size());
    // An offset is accepted only when three consecutive headers match, so a stray 0xFF byte in
    // tags or data is passed over; the scan stops at `limit` and at the last full header of what
    // the source returned.
    for (uint64_t offset = 0; offset < limit && offset + 4 <= size; ++offset) {
        const auto first = HeaderAt(window, 0, size, source, offset);
        if (!first)
            continue;
        const uint64_t second = offset + static_cast<uint64_t>(first->frameLength);
        const auto next = HeaderAt(window, 0, size, source, second);
        if (!next || !next->Matches(*first))
            continue;
        const auto third = HeaderAt(window, 0, size, source, second + static_cast<uint64_t>(next->frameLength));
        if (third && third->Matches(*first))
            return offset;
    }
    return std::nullopt;
}

size_t VbrHeaderOffset(const MpegHeader& header)
{
    size_t sideInfo = 0;
    if (header.version == 1)
        sideInfo = header.IsMono() ? 17 : 32;
    else
        sideInfo = header.IsMono() ? 9 : 17;
    // Header, side information and the optional CRC: version 1 stereo without CRC gives 4 + 32 =
    // 36, the same as kVbriOffset.
    return 4 + sideInfo + (header.crc ? 2 : 0);
}

VbrInfo ParseVbrHeader(const MpegHeader& header, const uint8_t* frame, size_t size)
{
    VbrInfo info;
    const size_t at = VbrHeaderOffset(header);
    if (!frame || size < at + 8)
        return info;
    const uint8_t* tag = frame + at;
    if (std::memcmp(tag, "Xing", 4) == 0) {
        const uint32_t flags = BigEndian32(tag + 4);
        size_t field = at + 8;
        // Flag bit 0 brings a frame count, bit 1 a byte count that is skipped, and bit 2 a
        // 100-byte table of contents; each field is read only when the frame holds it.
        if ((flags & 1) && field + 4 <= size) {
            info.frameCount = BigEndian32(frame + field);
            field += 4;
        }
        if (flags & 2)
            field += 4;
        if ((flags & 4) && field + 100 <= size) {
            std::memcpy(info.toc.data(), frame + field, 100);
            info.hasToc = true;
        }
    } else if (std::memcmp(tag, "VBRI", 4) == 0 && size >= at + 18) {
        info.frameCount = BigEndian32(tag + 14);
    } else if (size >= kVbriOffset + 18 && std::memcmp(frame + kVbriOffset, "VBRI", 4) == 0) {
        info.frameCount = BigEndian32(frame + kVbriOffset + 14);  // its encoder puts it here in every mode
    }
    return info;
}
