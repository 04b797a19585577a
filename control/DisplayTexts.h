#pragma once

#include <cstdint>
#include <string>

// The texts and figures the main window writes back into its controls: pitch, tempo and times,
// and the step of the automatic transition (the mixer's own texts are the engine's). No toolkit.
namespace display {

// For a pitch slider value v (the pitch is -v hundredths of a percent): "PITCH  %d.%02d" while
// the pitch is not below 0 (v <= 0), else "PITCH -%d.%02d".
[[nodiscard]] std::string PitchText(int sliderValue);
// "BPM  %.2f" (two blanks).
[[nodiscard]] std::string BpmText(double tempo);
// A frame count at 44100 Hz as minutes and seconds, "%.2d:%.2d"; negative counts as 0.
[[nodiscard]] std::string TimeText(int64_t frames);

// The automatic transition's fade time in seconds, as read from the settings, is held to 10-200
// (0 or nonsense would stop the fade or divide by zero).
constexpr int kLeastFadeSeconds = 10, kMostFadeSeconds = 200;
[[nodiscard]] int ClampFadeSeconds(int seconds);
// How far the crossfader (0 to 127) moves per display refresh: 10160 / (seconds * 100).
[[nodiscard]] double TransitionStep(int fadeSeconds);

} // namespace display
