#pragma once

#include "skin/ControlLooks.h"
#include "skin/ZUDCustomControl.h"

// A skinned button: a push button or a switch, drawn from the skin's pictures for rest, under
// the pointer, pressed, and the same three while switched on; optionally with a label.
class CVIMButton : public ZUDCustomControl {
public:
    CVIMButton(wxWindow* parent, int actionId);

    void ReadAttributes(skin::AttributeList& attributes) override;
    void HandleControlEvent(const ControlEvent& event) override;
    void Render() override;

    // Hover shown and held regardless of the pointer.
    void SetHighlight(bool on);
    void SetSwitch(bool on);
    // The on state of a switch (or of a button not loaded yet); 0 otherwise.
    [[nodiscard]] int GetState() const;
    // Sets the on state without calling a handler; a loaded push button stays at 0.
    void SetState(int value);
    void SetLabel(const wxString& text) override;
    [[nodiscard]] bool IsSwitch() const { return isSwitch_; }

private:
    void Press(int button);
    void Release(int button);
    void Leave();
    [[nodiscard]] skin::PicturePosition ChoosePicture() const;

    bool isSwitch_ = false;
    int on_ = 0;
    bool primaryPressed_ = false;
    bool secondaryPressed_ = false;
    bool hover_ = false;
    bool hoverLocked_ = false;
    skin::ButtonLook look_;
    skin::PicturePosition lastSource_;
    wxString label_ = "label";
    wxFont labelFont_;
};
