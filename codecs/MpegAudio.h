#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

// MPEG-1, MPEG-2 and MPEG-2.5 audio frame headers (layers I to III) and the VBR headers some
// encoders put into the first frame. Pure parsing over bytes, no file access.
struct MpegHeader {
    int version = 0;           // 1, 2, or 25 for MPEG-2.5
    int layer = 0;             // 1, 2 or 3
    int bitRate = 0;           // bit/s
    int sampleRate = 0;        // Hz
    int samplesPerFrame = 0;
    int channelMode = 0;       // 3 = mono
    int padding = 0;
    bool crc = false;
    int emphasis = 0;
    int frameLength = 0;       // bytes, header included

    [[nodiscard]] bool IsMono() const { return channelMode == 3; }
    [[nodiscard]] int Channels() const { return IsMono() ? 1 : 2; }
    // Version, layer, sample rate, mono-or-not and emphasis agree.
    [[nodiscard]] bool Matches(const MpegHeader& other) const;
};

// Decodes four header bytes; empty when they are not a valid header (no sync, a reserved
// version, layer or rate, a free-format or bad bit rate, reserved emphasis).
[[nodiscard]] std::optional<MpegHeader> ParseMpegHeader(const uint8_t bytes[4]);

// Reads `size` bytes at `offset` of the stream into `out`; returns the bytes read.
using ByteSource = std::function<size_t(uint64_t offset, uint8_t* out, size_t size)>;

// The first position within the first `limit` bytes where three consecutive matching frame
// headers stand; tags and other data before the audio are passed over.
[[nodiscard]] std::optional<uint64_t> FindFirstFrame(const ByteSource& source, uint64_t limit = 65536);

// The frame count and the table of contents of a "Xing" or "VBRI" header in the first frame.
struct VbrInfo {
    uint32_t frameCount = 0;  // 0 when there is no VBR header or it gives no count
    bool hasToc = false;
    std::array<uint8_t, 100> toc{};
};
// `frame` holds the first frame's bytes (its header included); `size` how many there are.
[[nodiscard]] VbrInfo ParseVbrHeader(const MpegHeader& header, const uint8_t* frame, size_t size);

// Where the VBR header would stand: 4 + side information (+ 2 with a CRC).
[[nodiscard]] size_t VbrHeaderOffset(const MpegHeader& header);
