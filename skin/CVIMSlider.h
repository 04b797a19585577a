#pragma once

#include "skin/ControlLooks.h"
#include "skin/SliderModel.h"
#include "skin/ZUDCustomControl.h"

// A skinned linear fader or round knob: the skin's background, a handle picture (blended with the
// skin's handle opacity), a knob strip or a drawn indicator; its value follows pointer drags,
// MIDI messages, steps and the main window's setters (skin::SliderModel holds the logic).
class CVIMSlider : public ZUDCustomControl {
public:
    CVIMSlider(wxWindow* parent, int actionId);

    void ReadAttributes(skin::AttributeList& attributes) override;
    void HandleControlEvent(const ControlEvent& event) override;
    void Render() override;
    void CaptureLost() override;

    [[nodiscard]] int GetValue() const { return model_.Value(); }
    // Knob: only a value within the range is taken. Linear: ignored during a drag.
    void SetValue(int value, bool notify = false) { model_.SetValue(value, notify); }
    void SetLinearValue(int value, bool notify = false) { model_.SetLinearValue(value, notify); }
    void SetMinimum(int minimum) { model_.SetMinimum(minimum); }
    void SetMaximum(int maximum) { model_.SetMaximum(maximum); }
    [[nodiscard]] int GetMinimum() const { return model_.Minimum(); }
    [[nodiscard]] int GetMaximum() const { return model_.Maximum(); }
    [[nodiscard]] const skin::SliderModel& Model() const { return model_; }

private:
    // The model's requests, carried out on this control.
    class Output : public skin::SliderOutput {
    public:
        explicit Output(CVIMSlider& slider)
            : slider_(slider)
        { }
        void Refresh() override { slider_.RefreshControl(); }
        void PrimaryPress(int value) override { slider_.CallHandler(slider_.PrimaryPress(), value); }
        void PrimaryRelease(int value) override { slider_.CallHandler(slider_.PrimaryRelease(), value); }
        void SecondaryPress(int value) override { slider_.CallHandler(slider_.SecondaryPress(), value); }
        void CapturePointer() override { slider_.CapturePointer(); }
        void ReleasePointer() override { slider_.ReleasePointer(); }

    private:
        CVIMSlider& slider_;
    };

    void DrawIndicator(wxMemoryDC& dc) const;

    Output output_{*this};
    skin::SliderModel model_{output_};
    skin::SliderLook look_;
};
