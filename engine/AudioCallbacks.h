#pragma once

// The callbacks a sound back-end (an ALSA output or the JACK client) calls on the audio thread.
// Plain function pointers with a context, so that calling one never allocates or locks.

#include <algorithm>
#include <cstddef>

// Fills `out` with `frames` interleaved frames of `channels` floats (full scale ±1.0). Returns
// the number of frames it filled, or 0 for silence (the back-end then plays zeros).
struct OutputCallback {
    int (*function)(void* context, float* out, int frames, int channels) = nullptr;
    void* context = nullptr;

    int operator()(float* out, int frames, int channels) const
    {
        return function != nullptr ? function(context, out, frames, channels) : 0;
    }
    explicit operator bool() const { return function != nullptr; }

    // Calls the callback and fills with zeros what it left (all of it for silence); returns the
    // frames it filled.
    int RenderPadded(float* out, int frames, int channels) const
    {
        const int made = std::clamp((*this)(out, frames, channels), 0, frames);
        std::fill(out + static_cast<std::ptrdiff_t>(made) * channels,
            out + static_cast<std::ptrdiff_t>(frames) * channels, 0.0f);
        return made;
    }
};

// Hands the sound card's inputs over: `frames` interleaved frames of `channels` floats.
struct InputCallback {
    void (*function)(void* context, const float* in, int frames, int channels) = nullptr;
    void* context = nullptr;

    void operator()(const float* in, int frames, int channels) const
    {
        if (function != nullptr)
            function(context, in, frames, channels);
    }
    explicit operator bool() const { return function != nullptr; }
};
