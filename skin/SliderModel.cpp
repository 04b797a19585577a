/*
 * Models a skin slider or knob as an integer value between minimum and maximum, shown as a pixel
 * handle position on a linear track or as an angle up to `rotation` degrees on a knob. Configure
 * sets the shape and derives handle and angle from the value; SetValue, pointer input, steps and
 * MIDI messages change the value and report through output_ as refreshes, primary presses and
 * releases, and a secondary press when a drag ends. Rounding is half to even, and sums go through
 * 64-bit integers that saturate to int. KnobStripFrame and KnobIndicator turn an angle into a
 * strip picture or an indicator line.
 */
#include "skin/SliderModel.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace skin {

namespace {

constexpr double kPi = 3.14159265358979323846;

int Saturate(long long value)
{
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

} // namespace

int RoundHalfEven(double value)
{
    // NaN gives 0 and values at or past the int limits saturate before the cast; otherwise ties go
    // to even: 2.5 gives 2, 3.5 gives 4.
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(std::nearbyint(value)); // the default rounding: to nearest, ties to even
}

void SliderModel::Configure(const SliderLook& look)
{
    knob_ = look.isKnob;
    horizontal_ = look.horizontal;
    continuous_ = look.continuous;
    // rotation stays at least 1, so ValueOfAngle never divides by zero.
    rotation_ = std::max(look.rotation, 1);
    handleSize_ = horizontal_ ? look.cursorWidth : look.cursorHeight;
    const int length = horizontal_ ? look.bounds.width : look.bounds.height;
    // The handle travels the length minus its own size: 200 pixels high with a 20-pixel cursor
    // leaves a 180-pixel track.
    track_ = std::max(0, length - handleSize_);
    // The value stays; where it shows follows the new shape.
    const double range = static_cast<double>(maximum_) - minimum_;
    if (range > 0) {
        angle_ = (static_cast<double>(value_) - minimum_) * rotation_ / range;
        // Vertical sliders measure from the maximum, which sits at the top: range 0 to 100, value
        // 25, track 180 give offset 75 and handle 135.
        const double offset = horizontal_ ? static_cast<double>(value_) - minimum_ : static_cast<double>(maximum_) - value_;
        handle_ = std::clamp(RoundHalfEven(offset * track_ / range), 0, track_);
    } else {
        angle_ = 0;
        handle_ = 0;
    }
}

int SliderModel::Clamped(int value) const
{
    return std::max(minimum_, std::min(value, maximum_));
}

void SliderModel::SetValue(int value, bool notify)
{
    if (!knob_) {
        // A linear slider ignores set values while being dragged, so the drag is not overridden.
        if (!dragging_ && !temporaryDragging_)
            SetLinearValue(value, notify);
        return;
    }
    // A knob ignores an out-of-range value instead of clamping it.
    if (value < minimum_ || value > maximum_)
        return;
    value_ = value;
    if (maximum_ > minimum_)
        angle_ = (static_cast<double>(value) - minimum_) * rotation_ / (static_cast<double>(maximum_) - minimum_);
    output_.Refresh();
    output_.PrimaryPress(value_);
    if (notify)
        output_.PrimaryRelease(value_);
}

void SliderModel::SetLinearValue(int value, bool notify)
{
    // An empty or inverted range pins the value to the minimum without refreshing or reporting.
    if (maximum_ <= minimum_) {
        value_ = minimum_;
        return;
    }
    value = Clamped(value);
    const double range = static_cast<double>(maximum_) - minimum_;
    const double offset = horizontal_ ? static_cast<double>(value) - minimum_ : static_cast<double>(maximum_) - value;
    handle_ = std::clamp(RoundHalfEven(offset * track_ / range), 0, track_);
    value_ = value;
    output_.Refresh();
    output_.PrimaryPress(value_);
    if (notify)
        output_.PrimaryRelease(value_);
}

void SliderModel::SetMinimum(int minimum)
{
    minimum_ = minimum;
    // Re-clamping goes through SetValue, so a linear slider under a drag keeps its value.
    SetValue(Clamped(value_), false);
}

void SliderModel::SetMaximum(int maximum)
{
    maximum_ = maximum;
    SetValue(Clamped(value_), false);
}

int SliderModel::ValueOfHandle() const
{
    if (track_ <= 0)
        return minimum_;
    // Inverse of the handle mapping: range 0 to 100, track 180, handle 135 on a vertical slider
    // moves 75 down from the maximum, value 25.
    const int moved = RoundHalfEven((static_cast<double>(maximum_) - minimum_) * handle_ / track_);
    return horizontal_ ? Saturate(static_cast<long long>(minimum_) + moved)
                       : Saturate(static_cast<long long>(maximum_) - moved);
}

int SliderModel::ValueOfAngle() const
{
    const int turned = RoundHalfEven((static_cast<double>(maximum_) - minimum_) * angle_ / rotation_);
    return Saturate(static_cast<long long>(minimum_) + turned);
}

int SliderModel::StepSize() const
{
    // A twentieth of the range, rounded half to even: range 100 steps by 5, range 50 by 2.
    return RoundHalfEven((static_cast<double>(maximum_) - minimum_) / 20.0);
}

void SliderModel::Pointer(Input input, int button, int x, int y)
{
    // Button 1 always drags with capture; button 3 does so only on a continuous knob. Otherwise
    // button 3 gives a linear slider a temporary uncaptured drag that springs back, and sets a
    // knob to 0 unless dragging.
    const bool dragButton = button == 1 || (button == 3 && knob_ && continuous_);
    switch (input) {
    case Input::Press:
        if (dragButton) {
            BeginDrag(x, y, true);
        } else if (button == 3) {
            if (!knob_) {
                saved_ = value_;
                temporaryDragging_ = true;
                BeginDrag(x, y, false);
            } else if (!dragging_) {
                SetValue(0, false);
            }
        }
        break;
    case Input::Release:
        if (dragButton) {
            // The window system may fold the last motions into the release: the drag ends where
            // the button came up.
            if (dragging_)
                DragMotion(x, y);
            EndDrag();
        } else if (button == 3 && !knob_) {
            if (temporaryDragging_)
                SpringBack();
            else
                output_.Refresh();
        }
        break;
    case Input::Enter:
        hover_ = true;
        output_.Refresh();
        break;
    case Input::Leave:
        hover_ = false;
        if (!knob_ && temporaryDragging_)
            SpringBack();
        else
            output_.Refresh();
        break;
    case Input::Motion:
        DragMotion(x, y);
        break;
    }
}

void SliderModel::SpringBack()
{
    // Cleared before SetValue, which ignores a linear slider while a temporary drag is set.
    temporaryDragging_ = false;
    SetValue(saved_, false);
}

void SliderModel::BeginDrag(int x, int y, bool capture)
{
    if (capture) {
        output_.CapturePointer();
        dragging_ = true;
    }
    if (knob_) {
        startAngle_ = angle_;
        startY_ = y;
        output_.Refresh();
        return;
    }
    const int p = horizontal_ ? x : y;
    // A press on the handle keeps its grab offset; elsewhere the handle centres on the pointer: a
    // 20-pixel handle pressed at 100 gives grab 10, handle 90.
    if (p >= handle_ && p <= handle_ + handleSize_ - 1) {
        grab_ = p - handle_;
    } else {
        grab_ = handleSize_ / 2;
        handle_ = std::clamp(p - grab_, 0, track_);
    }
    value_ = ValueOfHandle();
    output_.Refresh();
    output_.PrimaryPress(value_);
    output_.PrimaryRelease(value_);
}

void SliderModel::DragMotion(int x, int y)
{
    if (!dragging_ && !temporaryDragging_)
        return;
    if (!knob_) {
        const int p = horizontal_ ? x : y;
        handle_ = std::clamp(static_cast<int>(std::clamp<long long>(static_cast<long long>(p) - grab_, INT_MIN, INT_MAX)), 0, track_);
        value_ = ValueOfHandle();
    } else {
        // A knob turns only during a captured drag; a temporary one changes nothing.
        if (!dragging_)
            return;
        const double delta = static_cast<double>(startY_) - y; // up turns right
        if (!continuous_) {
            // Non-continuous: 2 degrees per pixel from where the drag began, clamped to 0 to
            // rotation.
            angle_ = std::clamp(startAngle_ + 2.0 * delta, 0.0, static_cast<double>(rotation_));
        } else {
            // Continuous: 1 degree per pixel since the last motion, wrapping: rotation 300 turns
            // -5 into 295; start angle and y then advance.
            double angle = startAngle_ + delta;
            if (angle < 0)
                angle += rotation_;
            else if (angle > rotation_)
                angle -= rotation_;
            angle_ = std::clamp(angle, 0.0, static_cast<double>(rotation_));
            startAngle_ = angle_;
            startY_ = y;
        }
        value_ = ValueOfAngle();
    }
    output_.Refresh();
    output_.PrimaryPress(value_);
    output_.PrimaryRelease(value_);
}

void SliderModel::EndDrag()
{
    // The pointer is released only when this model captured it and the capture was not already
    // lost.
    if (dragging_ && !captureLost_)
        output_.ReleasePointer();
    dragging_ = false;
    captureLost_ = false;
    output_.Refresh();
    output_.SecondaryPress(value_);
}

void SliderModel::CaptureLost()
{
    // Set first, so EndDrag does not release a capture the window system already took away.
    captureLost_ = true;
    EndDrag();
}

void SliderModel::SetThenRelease(int value)
{
    SetValue(value, false);
    // The release reports value_ as it stands, also when SetValue ignored the value.
    output_.PrimaryRelease(value_);
}

void SliderModel::Message(int status, int data)
{
    const long long minimum = minimum_, maximum = maximum_;
    const bool symmetric = maximum == -minimum;
    // MIDI control change maps data 0 to 127 onto the range; on a symmetric range 63 and 64 snap
    // to 0: range -100 to 100 with data 64 gives 1, snapped to 0.
    if (status == 176) {
        long long v = minimum + RoundHalfEven(static_cast<double>(maximum - minimum) * data / 127.0);
        if (symmetric && (data == 63 || data == 64))
            v = 0;
        SetThenRelease(Saturate(v));
    } else if (status == 144 && data >= 1) {
        const long long value = value_;
        long long next;
        // Note-on jumps: minimum -100, value -80 goes to 0 and -20 to -100; a positive value
        // nearer the maximum goes to the minimum, else to the maximum.
        if (symmetric) {
            if (value < 0)
                next = value - minimum < -value ? 0 : minimum;
            else
                next = maximum - value < value ? minimum : maximum;
        } else {
            // A value at least as near the maximum goes to the minimum, else to the maximum.
            next = maximum - value <= value - minimum ? minimum : maximum;
        }
        SetThenRelease(Saturate(next));
    }
}

void SliderModel::Step(bool up)
{
    const long long step = StepSize();
    SetThenRelease(Saturate(static_cast<long long>(value_) + (up ? step : -step)));
}

StripFrame KnobStripFrame(const SliderLook& look, double angle, int bitmapWidth)
{
    StripFrame strip{0, look.up.x, look.up.y};
    if (look.positions <= 1)
        return strip;
    const double steps = static_cast<double>(look.aliasing) * look.positions;
    // 10 positions, aliasing 1, angle 90 give k = round(2.5) = 2 and frame 1; angle 0 gives -1,
    // shown as frame 0.
    const long long k = RoundHalfEven(angle / (360.0 / steps));
    const long long frame = (k - 1) % look.positions;
    strip.frame = frame < 1 ? 0 : static_cast<int>(frame);
    const long long pitch = static_cast<long long>(look.bounds.width) + look.spaceBetweenPositions;
    long long x = look.up.x + strip.frame * pitch;
    long long y = look.up.y;
    const long long perRow = bitmapWidth > 0 ? bitmapWidth / pitch : 0;
    // Each row the strip continues on starts as far left as the whole pictures of a row reach.
    while (perRow > 0 && x + look.bounds.width > bitmapWidth && x - perRow * pitch >= 0) {
        x -= perRow * pitch;
        y += static_cast<long long>(look.bounds.height) + look.spaceBetweenPositions;
    }
    strip.x = Saturate(x);
    strip.y = Saturate(y);
    return strip;
}

IndicatorGeometry KnobIndicator(const SliderLook& look, double angle)
{
    // The line points at half the rotation plus the angle, from radius minus cursorSize out to
    // radius; the centre halves are integer: width 41 gives 20.
    const double direction = (look.rotation / 2.0 + angle) * kPi / 180.0;
    const double cx = look.bounds.width / 2, cy = look.bounds.height / 2;
    const double dx = std::cos(direction), dy = std::sin(direction);
    IndicatorGeometry g;
    g.x1 = cx + (look.radius - look.cursorSize) * dx;
    g.y1 = cy + (look.radius - look.cursorSize) * dy;
    g.x2 = cx + look.radius * dx;
    g.y2 = cy + look.radius * dy;
    return g;
}

} // namespace skin
