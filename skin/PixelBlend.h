#pragma once

#include <cstddef>
#include <cstdint>

namespace skin {

// One channel of a constant-opacity copy: `alpha` of the picture over 255 - `alpha` of what lies
// under it, rounded to the nearest value (0 leaves the destination, 255 gives the picture).
[[nodiscard]] constexpr uint8_t BlendChannel(uint8_t picture, uint8_t under, int alpha)
{
    return static_cast<uint8_t>((picture * alpha + under * (255 - alpha) + 127) / 255);
}

// Blends `width` by `height` packed RGB pixels of `picture` over `target` with one opacity
// (clamped to 0-255); each row starts `pictureStride` and `targetStride` bytes after the last.
// The same arithmetic on every system, so drawn handles can be checked pixel by pixel.
void BlendConstantAlpha(uint8_t* target, size_t targetStride, const uint8_t* picture, size_t pictureStride,
    int width, int height, int alpha);

} // namespace skin
