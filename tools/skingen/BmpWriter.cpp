/*
 * Turns a top-down array of 0xXXRRGGBB pixels into an uncompressed 24-bit Windows bitmap held in
 * memory, and writes a byte vector to a file. EncodeBmp builds the 14-byte file header and the
 * 40-byte info header with Put16 and Put32, least significant byte first. It then writes the rows
 * from the bottom up as blue, green and red bytes, each row padded to a multiple of four bytes.
 */
#include "tools/skingen/BmpWriter.h"

#include <cstdio>

namespace skingen {

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kPixelsPerMetre = 2835; // 72 dpi

void Put16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

} // namespace

std::vector<uint8_t> EncodeBmp(const std::vector<uint32_t>& pixels, int width, int height)
{
    // Each row is rounded up to four bytes: a width of 5 needs 15 bytes and is padded to 16.
    const uint32_t rowBytes = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
    const uint32_t imageBytes = rowBytes * static_cast<uint32_t>(height);
    std::vector<uint8_t> out;
    out.reserve(kFileHeaderSize + kInfoHeaderSize + imageBytes);
    out.push_back('B');
    out.push_back('M');
    Put32(out, kFileHeaderSize + kInfoHeaderSize + imageBytes);
    // Two reserved 16-bit fields, both zero.
    Put32(out, 0);
    Put32(out, kFileHeaderSize + kInfoHeaderSize);
    Put32(out, kInfoHeaderSize);
    Put32(out, static_cast<uint32_t>(width));
    Put32(out, static_cast<uint32_t>(height)); // positive: bottom row first
    Put16(out, 1); // planes
    Put16(out, 24); // bits per pixel
    Put32(out, 0); // no compression
    Put32(out, imageBytes);
    Put32(out, kPixelsPerMetre);
    Put32(out, kPixelsPerMetre);
    Put32(out, 0);
    Put32(out, 0);
    for (int y = height - 1; y >= 0; --y) {
        // pixels must hold at least width * height values; the top byte of each value is dropped.
        const uint32_t* row = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (int x = 0; x < width; ++x) {
            out.push_back(static_cast<uint8_t>(row[x])); // blue
            out.push_back(static_cast<uint8_t>(row[x] >> 8)); // green
            out.push_back(static_cast<uint8_t>(row[x] >> 16)); // red
        }
        for (uint32_t pad = static_cast<uint32_t>(width) * 3; pad < rowBytes; ++pad)
            out.push_back(0);
    }
    return out;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose is checked as well, because buffered data can fail to reach the file only when the
    // file is closed.
    return std::fclose(file) == 0 && written;
}

} // namespace skingen
