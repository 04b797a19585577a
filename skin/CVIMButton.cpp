/*
 * Turns pointer, message and click events into press and release handler calls and redraws, for a
 * push button or a switch. Press and Release track the primary and secondary buttons separately. A
 * switch flips its on state on each press, and every handler receives that state. Render picks one
 * of six pictures from switch state, press and hover, then centres the optional label over it.
 */
#include "skin/CVIMButton.h"

#include <wx/dcmemory.h>

CVIMButton::CVIMButton(wxWindow* parent, int actionId)
    : ZUDCustomControl(parent, actionId)
    , labelFont_(font_)
{ }

void CVIMButton::ReadAttributes(skin::AttributeList& attributes)
{
    look_ = skin::ReadButtonLook(attributes);
    isSwitch_ = look_.isSwitch;
    labelFont_ = MakeSkinFont(look_.font);
    Configure(look_.bounds);
    RefreshControl();
}

void CVIMButton::Press(int button)
{
    // Any button other than primary or secondary returns here, before any state or handler is
    // touched.
    if (button == kPrimaryButton)
        primaryPressed_ = true;
    else if (button == kSecondaryButton)
        secondaryPressed_ = true;
    else
        return;
    if (isSwitch_)
        on_ = on_ != 0 ? 0 : 1;
    RefreshControl();
    CallHandler(button == kPrimaryButton ? PrimaryPress() : SecondaryPress(), on_);
}

void CVIMButton::Release(int button)
{
    bool& pressed = button == kPrimaryButton ? primaryPressed_ : secondaryPressed_;
    if (button != kPrimaryButton && button != kSecondaryButton)
        return;
    // A release handler runs only for a button this control saw pressed, so a release arriving
    // after Leave already cleared the flag calls nothing.
    const bool wasPressed = pressed;
    pressed = false;
    RefreshControl();
    if (wasPressed)
        CallHandler(button == kPrimaryButton ? PrimaryRelease() : SecondaryRelease(), on_);
}

// Leaving while pressed releases at once; the later button release then calls nothing.
void CVIMButton::Leave()
{
    // A hover held by SetHighlight survives the pointer leaving.
    if (!hoverLocked_)
        hover_ = false;
    const bool primary = primaryPressed_, secondary = secondaryPressed_;
    primaryPressed_ = secondaryPressed_ = false;
    if (primary)
        CallHandler(PrimaryRelease(), on_);
    if (secondary)
        CallHandler(SecondaryRelease(), on_);
    RefreshControl();
}

void CVIMButton::HandleControlEvent(const ControlEvent& event)
{
    if (!IsLoaded())
        return;
    switch (event.kind) {
    case ControlEvent::kPress:
        Press(event.button);
        break;
    case ControlEvent::kRelease:
        Release(event.button);
        break;
    case ControlEvent::kEnter:
        if (!hoverLocked_)
            hover_ = true;
        RefreshControl();
        break;
    case ControlEvent::kLeave:
        Leave();
        break;
    case ControlEvent::kMessage:
        // Status 144 with a positive value presses, 144 with value 0 or status 128 releases, and
        // 176 calls the press and then the release handler without touching the pressed flags or
        // the switch state.
        if (event.status == 144 && event.value > 0) {
            Press(kPrimaryButton);
        } else if ((event.status == 144 && event.value == 0) || event.status == 128) {
            Release(kPrimaryButton);
        } else if (event.status == 176) {
            CallHandler(PrimaryPress(), on_);
            CallHandler(PrimaryRelease(), on_);
        }
        break;
    case ControlEvent::kClick:
        // A click acts as a whole press and release: the switch flips first so both handlers get
        // the new state, and the pressed flags are never set.
        if (isSwitch_)
            on_ = on_ != 0 ? 0 : 1;
        RefreshControl();
        CallHandler(PrimaryPress(), on_);
        CallHandler(PrimaryRelease(), on_);
        break;
    default:
        break;
    }
}

skin::PicturePosition CVIMButton::ChoosePicture() const
{
    const bool pressed = primaryPressed_ || secondaryPressed_;
    // Example: a switched-on switch under the pointer and not pressed shows overSel, while a
    // pressed push button shows down whatever the hover is.
    if (isSwitch_ && on_ != 0)
        return pressed ? look_.downSel : hover_ ? look_.overSel : look_.sel;
    return pressed ? look_.down : hover_ ? look_.over : look_.up;
}

void CVIMButton::Render()
{
    if (!PrivateImage().IsOk())
        return;
    lastSource_ = ChoosePicture();
    wxMemoryDC dc(PrivateImage());
    PaintBackground(dc, wxNullColour, lastSource_);
    if (!look_.showLabel)
        return;
    const bool pressed = primaryPressed_ || secondaryPressed_;
    // The switched-on colour wins over the pressed colour. The label is centred and moves one
    // pixel right and down while either button is pressed.
    const skin::Colour colour = isSwitch_ && on_ != 0 ? look_.fontColourSwitched
        : pressed                                     ? look_.fontColourPressed
                                                      : look_.fontColour;
    const wxSize size = MeasureText(label_, labelFont_);
    const int shift = pressed ? 1 : 0;
    DrawText(dc, label_, labelFont_, ToColour(colour), (ControlWidth() - size.x) / 2 + shift,
        (ControlHeight() - size.y) / 2 + shift);
}

void CVIMButton::SetHighlight(bool on)
{
    // Setting both flags together means Enter and Leave no longer change hover until
    // SetHighlight(false).
    hover_ = hoverLocked_ = on;
    RefreshControl();
}

void CVIMButton::SetSwitch(bool on)
{
    isSwitch_ = on;
    // Changing the kind resets the on state to 0 either way.
    on_ = 0;
    RefreshControl();
}

int CVIMButton::GetState() const
{
    return isSwitch_ || !IsLoaded() ? on_ : 0;
}

void CVIMButton::SetState(int value)
{
    // Until the control is loaded any value is stored, whatever the kind; after loading only a
    // switch takes it, which is why GetState also returns it before loading.
    if (IsLoaded() && !isSwitch_)
        return;
    on_ = value;
    RefreshControl();
}

void CVIMButton::SetLabel(const wxString& text)
{
    label_ = text;
    RefreshControl();
}
