/*
 * Turns the waveform display's per-column floats into mark kinds and bar lengths, rounding through
 * RoundHalfEven, and maps a press onto the two zoom buttons, which sit side by side in a
 * ten-pixel-high band near the bottom right corner.
 */
#include "skin/WaveformColumns.h"

#include <algorithm>
#include <cmath>

#include "skin/SliderModel.h"

namespace skin {

ColumnMark ClassifyColumn(float value)
{
    if (value == -2.0f)
        return ColumnMark::LoopStart;
    if (value == -3.0f)
        return ColumnMark::LoopEnd;
    if (value > -6.0f && value < -4.0f)
        return ColumnMark::Cue;
    if (value > 50.0f && value < 60.0f)
        return ColumnMark::Beat;
    if (value > 60.0f && value < 70.0f)
        return ColumnMark::SecondBeat;
    if (value > 70.0f && value < 80.0f)
        return ColumnMark::ThirdMark;
    return ColumnMark::Amplitude;
}

int AmplitudeBar(float value, int height)
{
    const float v = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
    // For example, a height of 30 and a v of 0.25 give 28 * 0.25 = 7, while a v of 0 gives 0,
    // which is raised to 1.
    return std::max(1, RoundHalfEven(static_cast<double>(std::max(height - 2, 0)) * v));
}

int BeatOffsetBar(float beats)
{
    if (std::isnan(beats))
        return 0;
    // For example, 0.3 beats gives 12, and 0.7 beats is clamped to 0.5 and gives 20.
    return RoundHalfEven(std::clamp(static_cast<double>(beats), -0.5, 0.5) * 40.0);
}

int ZoomButtonAt(int x, int y, int width, int height)
{
    if (y < height - 13 || y > height - 4)
        return 0;
    if (x >= width - 28 && x <= width - 19)
        return 1;
    if (x >= width - 15 && x <= width - 6)
        return 2;
    return 0;
}

} // namespace skin
