/*
 * Hand-built sound file bytes for decoder tests: Bytes appends four-character tags, integers in
 * either byte order, raw bytes and zero runs, returning itself so calls chain, then writes
 * everything to a file. The WAV helpers compose a RIFF header and data chunk with it.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TempFolder.h"

// Byte builders for hand-made sound file headers.
class Bytes {
public:
    // Copies exactly four characters, so `tag` must hold at least four.
    Bytes& Tag(const char* tag)
    {
        for (int i = 0; i < 4; ++i)
            data_.push_back(static_cast<uint8_t>(tag[i]));
        return *this;
    }
    Bytes& LE16(uint32_t v) { return Put(v, 2, false); }
    Bytes& LE32(uint32_t v) { return Put(v, 4, false); }
    Bytes& BE16(uint32_t v) { return Put(v, 2, true); }
    Bytes& BE32(uint32_t v) { return Put(v, 4, true); }
    Bytes& Raw(const std::vector<uint8_t>& more)
    {
        for (const uint8_t byte : more)
            data_.push_back(byte);
        return *this;
    }
    Bytes& Zeros(size_t count)
    {
        data_.resize(data_.size() + count, 0);
        return *this;
    }
    [[nodiscard]] const std::vector<uint8_t>& Data() const { return data_; }
    void WriteTo(const std::string& path) const
    {
        WriteTextFile(path, std::string(data_.begin(), data_.end()));
    }

private:
    // Writes the low `bytes` bytes of `v`; BE16(0x1234) gives 0x12 0x34, LE16 gives 0x34 0x12, and
    // higher bits are dropped.
    Bytes& Put(uint32_t v, int bytes, bool bigEndian)
    {
        for (int i = 0; i < bytes; ++i)
            data_.push_back(static_cast<uint8_t>(v >> (8 * (bigEndian ? bytes - 1 - i : i))));
        return *this;
    }
    std::vector<uint8_t> data_;
};

// The 36 bytes of a WAV file up to the first chunk after "fmt ".
inline Bytes WavHeader(uint16_t formatTag, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t fmtSize = 16)
{
    Bytes b;
    // Block align rounds bits up to whole bytes: 24-bit stereo gives 2 × 3 = 6, 12-bit mono gives
    // 2.
    const uint32_t align = channels * ((bits + 7u) / 8u);
    // The RIFF size field is written as 0.
    b.Tag("RIFF").LE32(0).Tag("WAVE").Tag("fmt ").LE32(fmtSize).LE16(formatTag).LE16(channels).LE32(rate)
        .LE32(rate * align).LE16(static_cast<uint16_t>(align)).LE16(bits);
    return b;
}

// A complete WAV file with the given sample bytes.
inline Bytes WavFile(uint16_t formatTag, uint16_t channels, uint32_t rate, uint16_t bits, const std::vector<uint8_t>& samples)
{
    Bytes b = WavHeader(formatTag, channels, rate, bits);
    // The data chunk size is the sample byte count; no pad byte is added after an odd-sized chunk.
    b.Tag("data").LE32(static_cast<uint32_t>(samples.size())).Raw(samples);
    return b;
}

// Bytes come out in host byte order.
inline std::vector<uint8_t> Int16Samples(const std::vector<int16_t>& values)
{
    std::vector<uint8_t> bytes(values.size() * 2);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}
