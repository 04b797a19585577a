#pragma once

#include <optional>

namespace skin {

// What one value of a waveform display's column array draws.
enum class ColumnMark { Amplitude, LoopStart, LoopEnd, Cue, Beat, SecondBeat, ThirdMark };

// The meaning of a column value: -2 loop start, -3 loop end, -6 < v < -4 cue, 50 < v < 60 beat,
// 60 < v < 70 second beat kind, 70 < v < 80 third mark (limits exclusive); anything else is an
// amplitude.
[[nodiscard]] ColumnMark ClassifyColumn(float value);

// The height of an amplitude bar in a display `height` pixels high: round((height - 2) * v), at
// least 1; v is clamped to 0..1 and NaN counts as 0.
[[nodiscard]] int AmplitudeBar(float value, int height);

// The beat-offset meter's bar: the offset clamped to -0.5..0.5 beats, times 40, rounded (halves
// to even): negative to the left of the centre, positive to the right. NaN gives 0.
[[nodiscard]] int BeatOffsetBar(float beats);

// The zoom button a press at (x, y) lands on in a `width` by `height` display: 1 the minus
// button, 2 the plus button, 0 neither.
[[nodiscard]] int ZoomButtonAt(int x, int y, int width, int height);

// The play cursor's left edge: the play position sits at one third of the display.
[[nodiscard]] constexpr int PlayCursorX(int width)
{
    return width / 3 - 1;
}

} // namespace skin
