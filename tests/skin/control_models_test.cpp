// The sliders' and level meters' logic without the toolkit: values from pointer drags, MIDI
// messages and steps with the handler calls they make, and the meter's thresholds, fall and peak.
#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "skin/LevelMeterModel.h"
#include "skin/SliderModel.h"
#include "skin/WaveformColumns.h"

namespace {

// Keeps every call a slider makes, as "press 5", "release 5", "secondary 5", "capture", "uncapture".
struct Calls : skin::SliderOutput {
    // Each call is recorded as text, so a test compares whole call sequences.
    std::vector<std::string> log;
    // Refresh is not logged, so logs hold only handler and pointer-capture calls.
    void Refresh() override { }
    void PrimaryPress(int v) override { log.push_back("press " + std::to_string(v)); }
    void PrimaryRelease(int v) override { log.push_back("release " + std::to_string(v)); }
    void SecondaryPress(int v) override { log.push_back("secondary " + std::to_string(v)); }
    void CapturePointer() override { log.push_back("capture"); }
    void ReleasePointer() override { log.push_back("uncapture"); }
    // Returns the log and clears it, so each check sees only the calls made since the last Take.
    std::vector<std::string> Take() { return std::exchange(log, {}); }
};

using Input = skin::SliderModel::Input;

// Builds a drawable fader at the origin, horizontal when wider than tall; handle sets the cursor's
// length along that axis only.
skin::SliderLook Fader(int width, int height, int handle)
{
    skin::SliderLook look;
    look.bounds = {0, 0, width, height, true};
    look.horizontal = width > height;
    (look.horizontal ? look.cursorWidth : look.cursorHeight) = handle;
    return look;
}

// A 40-by-40 knob turning through rotation degrees; continuous lets the test's knob wrap past its
// end.
skin::SliderLook Knob(int rotation, bool continuous = false)
{
    skin::SliderLook look;
    look.bounds = {0, 0, 40, 40, true};
    look.isKnob = true;
    look.rotation = rotation;
    look.continuous = continuous;
    return look;
}

struct Slider {
    Calls calls;
    skin::SliderModel model{calls};
    Slider(const skin::SliderLook& look, int minimum, int maximum, int value)
    {
        // The minimum is first dropped to INT_MIN so that no earlier minimum can conflict with the
        // new maximum, then the real minimum is set. The setup calls are then discarded, so each
        // test's log starts empty.
        model.Configure(look);
        model.SetMinimum(INT_MIN);
        model.SetMaximum(maximum);
        model.SetMinimum(minimum);
        model.SetValue(value, false);
        calls.Take();
    }
};

TEST(SliderModel, RoundsHalvesToEven)
{
    // Halves round to even for both signs, values outside int saturate, and NaN gives 0.
    EXPECT_EQ(skin::RoundHalfEven(2.5), 2);
    EXPECT_EQ(skin::RoundHalfEven(3.5), 4);
    EXPECT_EQ(skin::RoundHalfEven(-2.5), -2);
    EXPECT_EQ(skin::RoundHalfEven(1e12), INT_MAX);
    EXPECT_EQ(skin::RoundHalfEven(-1e12), INT_MIN);
    EXPECT_EQ(skin::RoundHalfEven(std::nan("")), 0);
}

TEST(SliderModel, ControllerAndNoteMessagesOnACrossfader)
{
    Slider fader(Fader(200, 20, 20), -100, 100, -100);
    struct Case {
        int status, data, expected;
    };
    // Controller 176 maps its data onto -100..100, with 63 and 64 both at centre and 32 at -50. In
    // these rows, note-ons (144) step the fader from -100 to 0 to 100 and back to -100. Every
    // handled message ends with a release call carrying the new value.
    for (const Case& c : {Case{176, 64, 0}, Case{176, 63, 0}, Case{176, 127, 100}, Case{176, 0, -100},
             Case{176, 32, -50}, Case{176, 0, -100}, Case{144, 100, 0}, Case{144, 1, 100}, Case{144, 127, -100},
             Case{144, 0, -100}, Case{128, 64, -100}}) {
        SCOPED_TRACE(std::to_string(c.status) + " " + std::to_string(c.data));
        fader.model.Message(c.status, c.data);
        EXPECT_EQ(fader.model.Value(), c.expected);
        const auto log = fader.calls.Take();
        if ((c.status == 144 && c.data == 0) || c.status == 128)
            EXPECT_TRUE(log.empty()) << "a note-off does nothing";
        else
            EXPECT_EQ(log.back(), "release " + std::to_string(c.expected));
    }
    // A range that is not symmetric: each note goes to the farther end.
    Slider volume(Fader(20, 200, 20), 0, 100, 40);
    // From 40 the farther end is 100, and from 100 it is 0.
    volume.model.Message(144, 127);
    EXPECT_EQ(volume.model.Value(), 100);
    volume.model.Message(144, 127);
    EXPECT_EQ(volume.model.Value(), 0);
}

TEST(SliderModel, KnobDragTurnsTwoDegreesPerPixelAndStopsAtItsEnds)
{
    Slider knob(Knob(300), 0, 100, 0);
    knob.model.Pointer(Input::Press, 1, 20, 100);
    // The pointer rises 75 pixels at two degrees each, giving 150 of 300 degrees, so value 50. The
    // 500-pixel rise to -400 would turn 1000 degrees but stops at 300.
    knob.model.Pointer(Input::Motion, 1, 20, 25);
    EXPECT_DOUBLE_EQ(knob.model.Angle(), 150.0);
    EXPECT_EQ(knob.model.Value(), 50);
    knob.model.Pointer(Input::Motion, 1, 20, -400);
    EXPECT_DOUBLE_EQ(knob.model.Angle(), 300.0);
    EXPECT_EQ(knob.model.Value(), 100);
    knob.model.Pointer(Input::Release, 1, 20, -400);
    const auto log = knob.calls.Take();
    EXPECT_EQ(log.front(), "capture");
    // The drag captures the pointer first, and on release uncaptures it before reporting the final
    // value.
    EXPECT_EQ(log[log.size() - 2], "uncapture");
    EXPECT_EQ(log.back(), "secondary 100") << "the final value when the drag ends";

    Slider endless(Knob(360, true), 0, 360, 350);
    // This knob turns from the last pointer position, not from the press, so the two motions add
    // 20 degrees and then take away 10.
    endless.model.Pointer(Input::Press, 3, 20, 100);
    endless.model.Pointer(Input::Motion, 3, 20, 80);
    EXPECT_DOUBLE_EQ(endless.model.Angle(), 10.0) << "350 + 20 wraps past 360";
    endless.model.Pointer(Input::Motion, 3, 20, 90);
    EXPECT_DOUBLE_EQ(endless.model.Angle(), 0.0) << "one degree per pixel from the last position";
}

TEST(SliderModel, RightDragSpringsBackOnReleaseAndOnLeaving)
{
    for (const Input end : {Input::Release, Input::Leave}) {
        Slider fader(Fader(20, 120, 20), 0, 100, 30);
        // Track is 120 - 20 = 100 pixels with the maximum at the top. The press at y 0 centres the
        // handle at -10, which clamps to the top, so 100. The motion to 50 puts the top at 40, so
        // 100 - 40 = 60.
        fader.model.Pointer(Input::Press, 3, 10, 0);
        EXPECT_EQ(fader.model.Value(), 100) << "the handle jumps under the pointer";
        fader.model.Pointer(Input::Motion, 3, 10, 50);
        EXPECT_EQ(fader.model.Value(), 60) << "the handle's top 40 pixels down a 100-pixel track";
        fader.model.SetValue(10, false);
        EXPECT_EQ(fader.model.Value(), 60) << "no programmatic change during a drag";
        // Both ending a drag and leaving restore the value held before the press, 30.
        fader.model.Pointer(end, 3, 10, 50);
        EXPECT_EQ(fader.model.Value(), 30);
        EXPECT_FALSE(fader.model.TemporaryDragging());
        for (const std::string& call : fader.calls.Take())
            EXPECT_NE(call, "capture") << "a temporary drag does not hold the pointer";
    }
}

TEST(SliderModel, StepsClampLinearSlidersAndStopKnobsAtTheirEnds)
{
    Slider fader(Fader(20, 120, 20), 0, 50, 49);
    // 49 plus a step of 2 gives 51, which clamps to 50.
    fader.model.Step(true);
    EXPECT_EQ(fader.model.Value(), 50);
    fader.model.Step(false);
    EXPECT_EQ(fader.model.Value(), 48) << "a step of 50 / 20 = 2.5 rounds to 2";
    Slider knob(Knob(270), 0, 70, 68);
    // A knob refuses the step, while a fader clamps it.
    knob.model.Step(true);
    EXPECT_EQ(knob.model.Value(), 68) << "a step of 3.5 (rounded to 4) past the end is refused";
    knob.model.Step(false);
    EXPECT_EQ(knob.model.Value(), 64);
    EXPECT_EQ(knob.calls.Take().back(), "release 64");
}

TEST(SliderModel, LongRangesAndEmptyTracks)
{
    // A position slider for an hour-long mix: 3,200,000 on a 700-pixel track; range times
    // position passes 2^31.
    Slider position(Fader(720, 20, 20), 0, 3'200'000, 0);
    // The press at x 5 lands 5 pixels into the handle at 0, so each later x is offset by 5. Track
    // is 720 - 20 = 700. x 355 puts the edge at 350, half the track, so 1,600,000. Value 2,400,000
    // is three quarters of the range, so 525 pixels.
    position.model.Pointer(Input::Press, 1, 5, 5);
    position.model.Pointer(Input::Motion, 1, 5000, 5);
    EXPECT_EQ(position.model.Value(), 3'200'000);
    position.model.Pointer(Input::Motion, 1, 355, 5);
    EXPECT_EQ(position.model.Value(), 1'600'000);
    position.model.Pointer(Input::Release, 1, 355, 5);
    position.model.SetValue(2'400'000, false);
    EXPECT_EQ(position.model.HandlePosition(), 525);

    Slider flat(Fader(20, 20, 20), -5, 5, 3);
    // A 20-pixel fader with a 20-pixel handle has no track.
    EXPECT_EQ(flat.model.Track(), 0);
    flat.model.Pointer(Input::Press, 1, 10, 10);
    EXPECT_EQ(flat.model.Value(), -5) << "a track of 0 pixels gives the minimum";

    Slider whole(Fader(20, 220, 20), INT_MIN, INT_MAX, 0);
    // The full int range still gives INT_MAX at the top, and a step up stays there instead of
    // wrapping.
    whole.model.Pointer(Input::Press, 1, 10, 0);
    EXPECT_EQ(whole.model.Value(), INT_MAX);
    whole.model.Step(true);
    EXPECT_EQ(whole.model.Value(), INT_MAX);
}

TEST(SliderModel, NewLimitsClampTheValue)
{
    Slider fader(Fader(20, 120, 20), 0, 100, 80);
    fader.model.SetMaximum(50);
    EXPECT_EQ(fader.model.Value(), 50);
    fader.model.SetMinimum(60);
    EXPECT_EQ(fader.model.Value(), 60) << "an empty range holds the minimum";
}

TEST(SliderModel, ADragEndsWhereTheButtonComesUp)
{
    // The window system may fold the last motions into the release.
    Slider knob(Knob(270), -64, 63, 0);
    knob.model.Pointer(Input::Press, 1, 16, 16);
    knob.model.Pointer(Input::Motion, 1, 16, 36);
    // The release's own position is applied before the drag ends, so the drag covers 60 pixels and
    // not the 20 of the last motion.
    knob.model.Pointer(Input::Release, 1, 16, 76);
    EXPECT_EQ(knob.model.Value(), -56) << "60 pixels down: 120 degrees below 136.06, round(127 * 16.06 / 270) = 8 above -64";
    EXPECT_EQ(knob.calls.Take().back(), "secondary -56");
}

TEST(SliderModel, LostCaptureEndsTheDragWithoutReleasingIt)
{
    Slider fader(Fader(20, 120, 20), 0, 100, 0);
    fader.model.Pointer(Input::Press, 1, 10, 50);
    fader.calls.Take();
    // The value is 60 from the press at y 50: 50 - 10 = 40, and 100 - 40 = 60. Losing capture
    // reports that value once, with no uncapture call.
    fader.model.CaptureLost();
    EXPECT_FALSE(fader.model.Dragging());
    EXPECT_EQ(fader.calls.Take(), std::vector<std::string>{"secondary 60"});
}

TEST(SliderModel, StripFramesFollowTheAngleAndWrapOntoTheNextRow)
{
    // Frame is the angle's share of 360 times 9, rounded down: 36 gives 0.9, so 0; 180 gives 4.5,
    // so 4; 360 gives 9. With 4 frames per row, frame 4 starts row 1 at y 142 and frame 9 is row
    // 2, column 1.
    skin::SliderLook look = Knob(360);
    look.positions = 10;
    look.spaceBetweenPositions = 2;
    look.up = {0, 100};
    struct Case {
        double angle;
        int frame, x, y;
    };
    // 42-pixel pitch; a 200-pixel bitmap holds 4 pictures per row.
    for (const Case& c : {Case{0, 0, 0, 100}, Case{36, 0, 0, 100}, Case{72, 1, 42, 100},
             Case{180, 4, 0, 142}, Case{324, 8, 0, 184}, Case{360, 9, 42, 184}}) {
        SCOPED_TRACE(c.angle);
        const skin::StripFrame strip = skin::KnobStripFrame(look, c.angle, 200);
        EXPECT_EQ(strip.frame, c.frame);
        EXPECT_EQ(strip.x, c.x);
        EXPECT_EQ(strip.y, c.y);
    }
}

TEST(SliderModel, IndicatorSweepIsCentredOnStraightUp)
{
    skin::SliderLook look = Knob(270);
    look.radius = 15;
    look.cursorSize = 5;
    // Centre is 20,20. Halfway through 270 degrees the indicator points straight up: outer end at
    // 20 - 15 = 5, inner end at 20 - (15 - 5) = 10.
    const skin::IndicatorGeometry middle = skin::KnobIndicator(look, 135);
    EXPECT_NEAR(middle.x2, 20, 1e-9);
    EXPECT_NEAR(middle.y2, 5, 1e-9);
    EXPECT_NEAR(middle.y1, 10, 1e-9);
    const skin::IndicatorGeometry start = skin::KnobIndicator(look, 0);
    EXPECT_LT(start.x2, 20);
    EXPECT_GT(start.y2, 20) << "angle 0 points down to the left";
}

// Fixed low, mid and high colours let LitColour results be checked exactly.
skin::LevelMeterLook Meter(int width, int height)
{
    skin::LevelMeterLook look;
    look.bounds = {0, 0, width, height, true};
    look.horizontal = width > height;
    look.colourLow = {0, 200, 0, true};
    look.colourMid = {200, 200, 0, true};
    look.colourHigh = {200, 0, 0, true};
    return look;
}

TEST(LevelMeterModel, ThresholdsAndColoursAlongTheMeter)
{
    skin::LevelMeterModel meter;
    meter.Configure(Meter(10, 120));
    // Thresholds rise over four spans of 40, 20, 40 and 20 pixels: -45 to -10, -8.5 to -4, -3 to 4
    // and 5.5 to 10.
    ASSERT_EQ(meter.Length(), 120);
    EXPECT_FLOAT_EQ(meter.Threshold(0), -45.f);
    EXPECT_FLOAT_EQ(meter.Threshold(39), -10.f);
    EXPECT_FLOAT_EQ(meter.Threshold(40), -8.5f);
    EXPECT_FLOAT_EQ(meter.Threshold(59), -4.f);
    EXPECT_FLOAT_EQ(meter.Threshold(60), -3.f);
    EXPECT_FLOAT_EQ(meter.Threshold(99), 4.f);
    EXPECT_FLOAT_EQ(meter.Threshold(100), 5.5f);
    EXPECT_FLOAT_EQ(meter.Threshold(119), 10.f) << "a multiple of 6 reaches 10";
    EXPECT_EQ(meter.LitColour(0), (skin::Colour{0, 200, 0, true}));
    // LitColour(45) is halfway between the low and mid colours, and LitColour(90) reaches mid.
    EXPECT_EQ(meter.LitColour(45), (skin::Colour{100, 200, 0, true}));
    EXPECT_EQ(meter.LitColour(90), (skin::Colour{200, 200, 0, true}));
}

TEST(LevelMeterModel, EveryLengthIsSafeAndAFullLevelLightsTheWholeMeter)
{
    // Lengths below, around and above kMaxLength, in both orientations. The length caps at
    // kMaxLength, a full level lights the whole meter and sets the peak there, and a silent
    // refresh lowers the display by two.
    for (const int length : {6, 8, 11, 12, 300, 400}) {
        for (const bool horizontal : {true, false}) {
            SCOPED_TRACE(std::to_string(length) + (horizontal ? " horizontal" : " vertical"));
            skin::LevelMeterModel meter;
            meter.Configure(horizontal ? Meter(length, 5) : Meter(5, length));
            const int expected = std::min(length, skin::LevelMeterModel::kMaxLength);
            EXPECT_EQ(meter.Length(), expected);
            meter.SetLevel(100.f);
            EXPECT_EQ(meter.Displayed(), expected);
            EXPECT_EQ(meter.Peak(), expected);
            meter.SetLevel(-100.f);
            EXPECT_EQ(meter.Displayed(), std::max(expected - 2, 0)) << "falls two pixels a refresh";
        }
    }
}

TEST(LevelMeterModel, PeakHoldsThenFallsEveryThirdRefresh)
{
    skin::LevelMeterModel meter;
    meter.Configure(Meter(5, 120));
    meter.SetLevel(100.f);
    std::vector<int> peaks;
    // Peak holds for 45 refreshes, indices 0 to 44, then drops one pixel every third refresh: 119
    // at 45, 118 at 48, 117 at 51. The display falls 2 per refresh, 120 - 104 = 16.
    for (int i = 0; i < 52; ++i) {
        meter.SetLevel(-100.f);
        peaks.push_back(meter.Peak());
    }
    EXPECT_EQ(peaks[44], 120) << "held";
    EXPECT_EQ(peaks[45], 119);
    EXPECT_EQ(peaks[46], 119);
    EXPECT_EQ(peaks[47], 119);
    EXPECT_EQ(peaks[48], 118);
    EXPECT_EQ(peaks[51], 117);
    EXPECT_EQ(meter.Displayed(), 120 - 2 * 52) << "two pixels a refresh";
}

TEST(WaveformColumns, CodesBarsMeterAndZoomButtons)
{
    using skin::ColumnMark;
    struct Case {
        float value;
        ColumnMark mark;
    };
    // Special values mark columns: -2 loop start, -3 loop end, -5 and -4.5 cue, 50.5 beat, 65
    // second beat, 75 third mark. Neighbours such as -4, 50, 60 and 80 stay amplitude, so these
    // rows pin the exact codes.
    for (const Case& c : {Case{-2.f, ColumnMark::LoopStart}, Case{-3.f, ColumnMark::LoopEnd},
             Case{-5.f, ColumnMark::Cue}, Case{-4.5f, ColumnMark::Cue}, Case{-4.f, ColumnMark::Amplitude},
             Case{50.f, ColumnMark::Amplitude}, Case{50.5f, ColumnMark::Beat}, Case{60.f, ColumnMark::Amplitude},
             Case{65.f, ColumnMark::SecondBeat}, Case{75.f, ColumnMark::ThirdMark}, Case{80.f, ColumnMark::Amplitude},
             Case{0.3f, ColumnMark::Amplitude}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(skin::ClassifyColumn(c.value), c.mark);
    }
    // 0.5 on a 42-pixel view gives 20 and 3.0 caps at 40, so bars span at most 40 pixels. Zero,
    // negative and NaN amplitudes keep one pixel.
    EXPECT_EQ(skin::AmplitudeBar(0.5f, 42), 20);
    EXPECT_EQ(skin::AmplitudeBar(0.0f, 42), 1) << "at least one pixel";
    EXPECT_EQ(skin::AmplitudeBar(3.0f, 42), 40);
    EXPECT_EQ(skin::AmplitudeBar(-1.0f, 42), 1);
    EXPECT_EQ(skin::AmplitudeBar(std::nanf(""), 42), 1);
    // Offsets give signed bars, and NaN gives none.
    EXPECT_EQ(skin::BeatOffsetBar(0.75f), 20);
    EXPECT_EQ(skin::BeatOffsetBar(-0.1f), -4);
    EXPECT_EQ(skin::BeatOffsetBar(std::nanf("")), 0);
    EXPECT_EQ(skin::PlayCursorX(300), 99);
    // Measured from the view's bottom-right corner, button 1 spans x offsets 28 to 19 and button 2
    // includes offset 6. Offset 18 falls between them, and y offset 14 is above both.
    EXPECT_EQ(skin::ZoomButtonAt(300 - 28, 100 - 13, 300, 100), 1);
    EXPECT_EQ(skin::ZoomButtonAt(300 - 19, 100 - 4, 300, 100), 1);
    EXPECT_EQ(skin::ZoomButtonAt(300 - 18, 100 - 4, 300, 100), 0);
    EXPECT_EQ(skin::ZoomButtonAt(300 - 6, 100 - 13, 300, 100), 2);
    EXPECT_EQ(skin::ZoomButtonAt(300 - 6, 100 - 14, 300, 100), 0);
}

} // namespace
