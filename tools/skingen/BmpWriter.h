#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace skingen {

// Encodes 0xXXRRGGBB pixels (row by row, top row first) as a Windows bitmap: 24 bits per pixel,
// uncompressed, bottom-up, rows padded to four bytes, 72 dpi. The same pixels always give the
// same bytes.
[[nodiscard]] std::vector<uint8_t> EncodeBmp(const std::vector<uint32_t>& pixels, int width, int height);

// Writes bytes to a file; false when it cannot be written whole.
[[nodiscard]] bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace skingen
