#pragma once

// Every source of sound the mixer pulls from: decks, live inputs, samplers, the preview player
// and the mixer channels themselves. Render is called on the audio thread: it must not
// allocate, lock, wait or touch files.
class CAudioSignalSource {
public:
    virtual ~CAudioSignalSource() = default;
    // Writes `frames` interleaved stereo float frames (full scale ±1.0) to `out`.
    virtual void Render(float* out, int frames) = 0;
    // The tempo of what is playing now, 0 when the source has none.
    virtual float GetBPM() = 0;
};
