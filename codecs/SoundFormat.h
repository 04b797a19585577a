#pragma once

#include <cstdint>

// The shape of a sound file or of the samples a user asks for. A codec's Open for reading
// fills it; Open for writing takes it.
struct SoundFormat {
    int32_t rate = 0;           // sample rate in Hz
    int32_t channels = 0;       // interleaved channels
    int32_t bits = 0;           // bits per sample as the file declares them
    int32_t containerBits = 0;  // width of one delivered sample: 8, 16, 24 or 32 (32 = IEEE float)
    int32_t reserved = 0;       // always 0
    int32_t length = 0;         // frames (one sample of every channel)
};

// The start frame that means "where the last read ended".
inline constexpr int32_t kCurrentFrame = -1;
