#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/dcmemory.h>
#include <wx/font.h>

#include "skin/ControlLooks.h"
#include "skin/SkinAttributes.h"

class SkinWindow;

// One input for a control, whatever its source (pointer, wheel, key, MIDI, DJ controller).
struct ControlEvent {
    enum Kind : int {
        kPress = 0,
        kRelease = 1,
        kDoubleClick = 2,
        kEnter = 3,
        kLeave = 4,
        kMotion = 5,
        kWheel = 6,
        kKey = 9,
        kMessage = 10,
        kClick = 11,
    };
    int kind = 0;
    int status = 0;
    int x = -1, y = -1;
    int button = -1;
    std::array<int, 4>
        details{}; // the source's own details (key code and modifiers, MIDI channel and number)
    int value = -1;
};

// Called with (state, parameter); an unset handler is skipped.
using ControlHandler = std::function<void(int state, int parameter)>;

struct MidiAssignment {
    int kind = 0, channel = 0, number = -1, fourth = 0;
};

struct KeyAssignment {
    int keyCode = 0;
    int modifiers = 0;
    wchar_t character = L' ';
};

// The base of every skinned control: created hidden and unloaded, configured by the skin, drawn
// from a private image that the kind's Render fills, fed by one entry point for every input, and
// reporting through four handlers. Runs on the user-interface thread only.
class ZUDCustomControl : public wxControl {
public:
    static constexpr int kMaxKeyboardSlots = 10;
    static constexpr int kPrimaryButton = 1, kMiddleButton = 2, kSecondaryButton = 3;

    ZUDCustomControl(wxWindow* parent, int actionId);
    ~ZUDCustomControl() override;

    // Configures the control from a skin element: place, size, image; then shows it.
    virtual void ReadAttributes(skin::AttributeList& attributes);
    // The one input entry point; the base does nothing.
    virtual void HandleControlEvent(const ControlEvent& event);
    // Draws the control's current state into its private image.
    virtual void Render() = 0;
    // The pointer capture was taken away: a kind ends its drag here.
    virtual void CaptureLost();

    void SetParameter(int parameter) { parameter_ = parameter; }
    [[nodiscard]] int Parameter() const { return parameter_; }
    void EnableDoubleClicks(bool on) { doubleClicks_ = on; }
    void SetHandlers(ControlHandler primaryPress, ControlHandler primaryRelease,
        ControlHandler secondaryPress, ControlHandler secondaryRelease);

    [[nodiscard]] int ActionId() const { return actionId_; }
    [[nodiscard]] bool IsLoaded() const { return loaded_; }
    [[nodiscard]] int ControlWidth() const { return width_; }
    [[nodiscard]] int ControlHeight() const { return height_; }
    [[nodiscard]] const wxBitmap& Image() const { return image_; }

    // Learn support.
    void SetLearnMode(bool on);
    [[nodiscard]] bool LearnMode() const { return learnMode_; }
    void SetMidiAssignable(int assignable);
    [[nodiscard]] int MidiAssignable() const { return midiAssignable_; }
    void SetKeyboardSlotCount(int count);
    [[nodiscard]] int KeyboardSlotCount() const { return keyboardSlots_; }
    void SetMidiAssignment(const MidiAssignment& assignment);
    [[nodiscard]] MidiAssignment GetMidiAssignment() const { return midi_; }
    void SetKeyAssignment(int slot, const KeyAssignment& assignment);
    [[nodiscard]] KeyAssignment GetKeyAssignment(int slot) const;
    [[nodiscard]] bool IsFocused() const { return focused_; }

    // The entry point for keys, MIDI and controllers: in learn mode a press or double click
    // gives the control the focus and everything else is dropped.
    void Inject(const ControlEvent& event);
    // Outside learn mode, a press and a release at once.
    void Click();

    // The action id of the control that receives learned assignments, or -1.
    static int& LearnTarget();
    // The process-wide learn switch: while on, key events on controls go nowhere.
    static bool& LearnSwitchedOn();

    // Ends a drag that holds the pointer (before the skin is reloaded), as a lost capture does.
    void EndDrag();

    // Render, then repaint.
    void RefreshControl();

protected:
    // Places and sizes the control, makes its private image and shows it: what every kind's
    // attribute reading ends with, given the bounds its look read.
    void Configure(const skin::ControlBounds& bounds);
    // The window's skin image, or an empty bitmap when the control is not in a skin window.
    [[nodiscard]] const wxBitmap& SkinImage() const;
    // Copies the `w` by `h` picture at (`sx`, `sy`) of the skin image to (`x`, `y`) of `target`,
    // clipped to the skin image.
    void CopyPicture(wxDC& target, int x, int y, int w, int h, int sx, int sy) const;
    // How every kind's rendering starts: the whole private image filled with `fill` (black when
    // it is not a colour), then, when given, the control-sized picture at `picture` copied on it.
    void PaintBackground(wxMemoryDC& dc, const wxColour& fill,
        std::optional<skin::PicturePosition> picture = std::nullopt) const;
    // The handle copy: as CopyPicture, but with an opacity below 255 the picture is blended over
    // what `target` holds with that constant opacity, by our own arithmetic (skin::BlendChannel),
    // so every system draws the same pixels. Clipped to the skin image and to `target`'s bitmap.
    void CopyHandle(wxMemoryDC& target, int x, int y, int w, int h, int sx, int sy, int alpha) const;
    // Text through an anti-aliasing graphics context on the private image; 0 by 0 for "".
    [[nodiscard]] wxSize MeasureText(const wxString& text, const wxFont& font) const;
    static void DrawText(
        wxMemoryDC& dc, const wxString& text, const wxFont& font, const wxColour& colour, int x, int y);

    void CallHandler(const ControlHandler& handler, int state) const;
    const ControlHandler& PrimaryPress() const { return primaryPress_; }
    const ControlHandler& PrimaryRelease() const { return primaryRelease_; }
    const ControlHandler& SecondaryPress() const { return secondaryPress_; }
    const ControlHandler& SecondaryRelease() const { return secondaryRelease_; }

    // Pointer capture: taken only when not held, released only when held.
    void CapturePointer();
    void ReleasePointer();

    // The image that Render draws into and painting copies to the screen; not ok when the
    // control has no drawable size.
    wxBitmap& PrivateImage() { return image_; }

    wxFont font_;

private:
    void Deliver(int kind, const wxMouseEvent& event, int button);
    void OnMouse(wxMouseEvent& event);
    void OnWheel(wxMouseEvent& event);
    void OnChar(wxKeyEvent& event);
    void OnFocus(wxFocusEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void DrawLearnOverlay(wxDC& dc) const;
    [[nodiscard]] static int ButtonOf(const wxMouseEvent& event);

    int width_ = 10, height_ = 10;
    bool loaded_ = false;
    int parameter_ = 0;
    bool doubleClicks_ = false;
    int actionId_;
    bool learnMode_ = false;
    int midiAssignable_ = 0;
    int keyboardSlots_ = 0;
    bool focused_ = false;
    MidiAssignment midi_;
    std::array<KeyAssignment, kMaxKeyboardSlots> keys_{};
    wxBitmap image_;
    ControlHandler primaryPress_, primaryRelease_, secondaryPress_, secondaryRelease_;
};

// The font of a skin font description.
[[nodiscard]] wxFont MakeSkinFont(const skin::FontSpec& spec);
// A skin colour, or wxNullColour for "no colour".
[[nodiscard]] wxColour ToColour(const skin::Colour& colour);
