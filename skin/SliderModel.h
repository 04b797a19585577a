#pragma once

#include <cstdint>

#include "skin/ControlLooks.h"

namespace skin {

// The nearest integer, halves to the even neighbour, saturated to the int range (NaN gives 0).
[[nodiscard]] int RoundHalfEven(double value);

// What a slider's logic asks of the control that shows it, in the order it happens.
class SliderOutput {
public:
    virtual ~SliderOutput() = default;
    virtual void Refresh() = 0;
    virtual void PrimaryPress(int value) = 0;
    virtual void PrimaryRelease(int value) = 0;
    virtual void SecondaryPress(int value) = 0;
    virtual void CapturePointer() = 0;
    virtual void ReleasePointer() = 0;
};

// The logic of a linear fader or a round knob, without drawing: its range and value, the handle
// position or the angle, the drags (left, right-button temporary, continuous), MIDI values and
// steps. Values are 32-bit; every product of a range and a position is computed in double, so
// long ranges on long tracks do not overflow, and a track of 0 pixels gives the minimum.
class SliderModel {
public:
    // Pointer and message inputs; `button` 1 is the left, 3 the right button.
    enum class Input { Press, Release, Enter, Leave, Motion };

    explicit SliderModel(SliderOutput& output)
        : output_(output)
    { }

    // Takes the shape from the skin: knob or linear, axis, handle size and track, rotation.
    void Configure(const SliderLook& look);

    [[nodiscard]] int Value() const { return value_; }
    [[nodiscard]] int Minimum() const { return minimum_; }
    [[nodiscard]] int Maximum() const { return maximum_; }
    [[nodiscard]] double Angle() const { return angle_; }
    [[nodiscard]] int HandlePosition() const { return handle_; }
    [[nodiscard]] int Track() const { return track_; }
    [[nodiscard]] bool IsKnob() const { return knob_; }
    [[nodiscard]] bool Horizontal() const { return horizontal_; }
    [[nodiscard]] bool Hover() const { return hover_; }
    [[nodiscard]] bool Dragging() const { return dragging_; }
    [[nodiscard]] bool TemporaryDragging() const { return temporaryDragging_; }
    // Shown with the over pictures: under the pointer or dragged.
    [[nodiscard]] bool Highlighted() const { return hover_ || dragging_ || temporaryDragging_; }

    void SetValue(int value, bool notify);
    void SetLinearValue(int value, bool notify);
    void SetMinimum(int minimum);
    void SetMaximum(int maximum);

    // A pointer input at (x, y) in the control.
    void Pointer(Input input, int button, int x, int y);
    // A MIDI or controller message: status 176 (controller) or 144 (note on) with its data byte.
    void Message(int status, int data);
    // A step: down when `up` is false.
    void Step(bool up);
    // The pointer capture was taken away.
    void CaptureLost();

private:
    [[nodiscard]] int StepSize() const;
    [[nodiscard]] int ValueOfHandle() const;
    [[nodiscard]] int ValueOfAngle() const;
    [[nodiscard]] int Clamped(int value) const;
    void BeginDrag(int x, int y, bool capture);
    void DragMotion(int x, int y);
    void EndDrag();
    void SpringBack();
    void SetThenRelease(int value);

    SliderOutput& output_;
    bool knob_ = false;
    bool horizontal_ = false;
    bool continuous_ = false;
    int rotation_ = 270;
    int handleSize_ = 0;
    int track_ = 0;
    int minimum_ = 0, maximum_ = 100, value_ = 0, saved_ = 0;
    int handle_ = 0, grab_ = 0;
    double angle_ = 0.0, startAngle_ = 0.0;
    int startY_ = 0;
    bool dragging_ = false, temporaryDragging_ = false, hover_ = false, captureLost_ = false;
};

// The picture of a knob strip for an angle: which frame, and where it lies in the skin bitmap
// (strips longer than the bitmap is wide continue on the next rows).
struct StripFrame {
    int frame = 0;
    int x = 0, y = 0;
};
[[nodiscard]] StripFrame KnobStripFrame(const SliderLook& look, double angle, int bitmapWidth);

// The knob indicator for an angle: a dot centred at (x2, y2), or a line from (x1, y1) to (x2, y2).
struct IndicatorGeometry {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
[[nodiscard]] IndicatorGeometry KnobIndicator(const SliderLook& look, double angle);

} // namespace skin
