/*
 * Blends a rectangle of packed RGB pixels over another at one opacity, row by row and channel by
 * channel.
 */
#include "skin/PixelBlend.h"

#include <algorithm>

namespace skin {

void BlendConstantAlpha(uint8_t* target, size_t targetStride, const uint8_t* picture, size_t pictureStride,
    int width, int height, int alpha)
{
    if (target == nullptr || picture == nullptr || width <= 0 || height <= 0)
        return;
    alpha = std::clamp(alpha, 0, 255);
    // Three bytes per pixel, and a stride may be larger to allow padded rows: a width of 10 blends
    // 30 bytes per row.
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    for (int row = 0; row < height; ++row) {
        uint8_t* out = target + static_cast<size_t>(row) * targetStride;
        const uint8_t* in = picture + static_cast<size_t>(row) * pictureStride;
        for (size_t i = 0; i < rowBytes; ++i)
            out[i] = BlendChannel(in[i], out[i], alpha);
    }
}

} // namespace skin
