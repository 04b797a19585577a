/*
 * Formats pitch, tempo and time texts into fixed buffers and derives the transition's crossfader
 * step from a clamped fade time.
 */
#include "control/DisplayTexts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace display {

std::string PitchText(int sliderValue)
{
    const long long magnitude = std::llabs(static_cast<long long>(sliderValue));
    char text[48];
    // Slider -150 gives "PITCH  1.50", slider 250 gives "PITCH -2.50".
    std::snprintf(text, sizeof text, sliderValue <= 0 ? "PITCH  %lld.%02lld" : "PITCH -%lld.%02lld",
        magnitude / 100, magnitude % 100);
    return text;
}

std::string BpmText(double tempo)
{
    char text[64];
    std::snprintf(text, sizeof text, "BPM  %.2f", tempo);
    return text;
}

std::string TimeText(int64_t frames)
{
    // Whole seconds, truncated: 2,700,000 frames is 61 s, shown "01:01".
    const int64_t seconds = std::max<int64_t>(frames, 0) / 44100;
    char text[48];
    std::snprintf(text, sizeof text, "%.2lld:%.2lld", static_cast<long long>(seconds / 60),
        static_cast<long long>(seconds % 60));
    return text;
}

int ClampFadeSeconds(int seconds)
{
    return std::clamp(seconds, kLeastFadeSeconds, kMostFadeSeconds);
}

double TransitionStep(int fadeSeconds)
{
    // A fade of 10 s gives 10.16 per refresh, 200 s gives 0.508.
    return 10160.0 / (ClampFadeSeconds(fadeSeconds) * 100.0);
}

} // namespace display
