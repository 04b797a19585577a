/*
 * Implements the skinned-control base: wxWidgets button, motion, key, focus and capture events
 * become ControlEvent values passed to the virtual HandleControlEvent, while a kind's Render draws
 * into the private image and painting only copies that image to the screen. Configure must run
 * first, because until it sets loaded_ the button, key, paint and refresh paths return early.
 * Learn mode changes the routing: presses only take the focus, focus changes claim or clear the
 * process-wide LearnTarget, and painting adds an overlay that lists the MIDI and key assignments.
 * The drawing helpers copy or blend pictures from the top-level SkinWindow's skin image, and they
 * measure or draw text through a graphics context when one can be created.
 */
#include "skin/ZUDCustomControl.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/toplevel.h>

#include "skin/ControlLooks.h"
#include "skin/PixelBlend.h"
#include "skin/SkinWindow.h"

ZUDCustomControl::ZUDCustomControl(wxWindow* parent, int actionId)
    : wxControl(parent, wxID_ANY, wxPoint(0, 0), wxSize(10, 10), wxBORDER_NONE | wxWANTS_CHARS)
    , font_(MakeSkinFont(skin::DefaultControlFont()))
    , actionId_(actionId)
{
    // The control stays hidden until Configure shows it, so an unconfigured control never appears.
    Hide();
    // The paint background style and the empty erase handler leave all drawing to OnPaint, so the
    // control is never cleared before its image is copied.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &ZUDCustomControl::OnPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
    // Every button, double-click, enter, leave and motion event goes to OnMouse, which tells them
    // apart by inspecting the event itself.
    for (const auto type : {wxEVT_LEFT_DOWN, wxEVT_MIDDLE_DOWN, wxEVT_RIGHT_DOWN, wxEVT_LEFT_UP,
             wxEVT_MIDDLE_UP, wxEVT_RIGHT_UP, wxEVT_LEFT_DCLICK, wxEVT_MIDDLE_DCLICK, wxEVT_RIGHT_DCLICK,
             wxEVT_ENTER_WINDOW, wxEVT_LEAVE_WINDOW, wxEVT_MOTION})
        Bind(type, &ZUDCustomControl::OnMouse, this);
    Bind(wxEVT_MOUSEWHEEL, &ZUDCustomControl::OnWheel, this);
    Bind(wxEVT_CHAR, &ZUDCustomControl::OnChar, this);
    // Gaining and losing the focus share OnFocus, which checks the event type.
    Bind(wxEVT_SET_FOCUS, &ZUDCustomControl::OnFocus, this);
    Bind(wxEVT_KILL_FOCUS, &ZUDCustomControl::OnFocus, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &ZUDCustomControl::OnCaptureLost, this);
}

ZUDCustomControl::~ZUDCustomControl()
{
    // Gives back any pointer capture still held, so the pointer is not left grabbed by a window
    // that is being destroyed.
    ReleasePointer();
    // If the learn target names this control's action id, it is reset to -1 so it no longer points
    // at this control.
    if (LearnTarget() == actionId_)
        LearnTarget() = -1;
}

void ZUDCustomControl::ReadAttributes(skin::AttributeList& attributes)
{
    Configure(skin::ReadBounds(attributes));
}

void ZUDCustomControl::Configure(const skin::ControlBounds& bounds)
{
    width_ = bounds.width;
    height_ = bounds.height;
    SetSize(bounds.x, bounds.y, width_, height_);
    // The old image is dropped first, so non-drawable bounds or a failed Create leave image_ not
    // ok, and then painting draws nothing.
    image_ = wxBitmap();
    if (bounds.drawable) {
        image_.Create(width_, height_, 24);
        if (!image_.IsOk()) {
            std::fputs("very big error\n\n", stderr);
            image_ = wxBitmap();
        }
    }
    // The control counts as loaded even without an image: events are delivered, but nothing is
    // painted.
    loaded_ = true;
    Show();
}

void ZUDCustomControl::HandleControlEvent(const ControlEvent&)
{ }

void ZUDCustomControl::CaptureLost()
{ }

void ZUDCustomControl::SetHandlers(ControlHandler primaryPress, ControlHandler primaryRelease,
    ControlHandler secondaryPress, ControlHandler secondaryRelease)
{
    primaryPress_ = std::move(primaryPress);
    primaryRelease_ = std::move(primaryRelease);
    secondaryPress_ = std::move(secondaryPress);
    secondaryRelease_ = std::move(secondaryRelease);
}

void ZUDCustomControl::CallHandler(const ControlHandler& handler, int state) const
{
    // Every handler receives the control's parameter as its second argument; an empty
    // std::function is skipped rather than called.
    if (handler)
        handler(state, parameter_);
}

void ZUDCustomControl::SetLearnMode(bool on)
{
    learnMode_ = on;
    Refresh(false);
}

void ZUDCustomControl::SetMidiAssignable(int assignable)
{
    // The value is normalised, so any non-zero value such as 5 is stored as 1.
    midiAssignable_ = assignable != 0 ? 1 : 0;
    // Only the learn overlay shows assignments, so no repaint is needed outside learn mode.
    if (learnMode_)
        Refresh(false);
}

void ZUDCustomControl::SetKeyboardSlotCount(int count)
{
    // For example, 12 becomes 10 and -1 becomes 0.
    keyboardSlots_ = std::clamp(count, 0, kMaxKeyboardSlots);
    // Every slot is cleared, including those past the new count, so changing the count forgets all
    // key assignments.
    keys_.fill(KeyAssignment{});
    if (learnMode_)
        Refresh(false);
}

void ZUDCustomControl::SetMidiAssignment(const MidiAssignment& assignment)
{
    midi_ = assignment;
    if (learnMode_)
        Refresh(false);
}

void ZUDCustomControl::SetKeyAssignment(int slot, const KeyAssignment& assignment)
{
    // Slots at or past the current count are ignored, so the slot count has to be set before any
    // keys are assigned.
    if (slot < 0 || slot >= keyboardSlots_)
        return;
    keys_[static_cast<size_t>(slot)] = assignment;
    if (learnMode_)
        Refresh(false);
}

KeyAssignment ZUDCustomControl::GetKeyAssignment(int slot) const
{
    // An out-of-range slot gives key code 0, which the overlay treats as an empty slot.
    if (slot < 0 || slot >= keyboardSlots_)
        return KeyAssignment{0, 0, 0};
    return keys_[static_cast<size_t>(slot)];
}

void ZUDCustomControl::Inject(const ControlEvent& event)
{
    if (learnMode_) {
        if (event.kind == ControlEvent::kPress || event.kind == ControlEvent::kDoubleClick)
            SetFocus();
        return;
    }
    HandleControlEvent(event);
}

void ZUDCustomControl::Click()
{
    if (learnMode_)
        return;
    ControlEvent click;
    click.kind = ControlEvent::kClick;
    // The kind receives a single kClick event, with its position, button and value left at their
    // default of -1.
    HandleControlEvent(click);
}

int& ZUDCustomControl::LearnTarget()
{
    // Function-local statics give a single learn target and a single learn switch, shared by every
    // control and created on first use.
    static int target = -1;
    return target;
}

bool& ZUDCustomControl::LearnSwitchedOn()
{
    static bool on = false;
    return on;
}

void ZUDCustomControl::EndDrag()
{
    // Without the capture there is no drag to end, so CaptureLost is not called.
    if (!HasCapture())
        return;
    ReleasePointer();
    // The kind's CaptureLost runs after the release, the same path as when the capture is taken
    // away.
    CaptureLost();
}

void ZUDCustomControl::RefreshControl()
{
    // Before Configure there are no bounds and no image to render into.
    if (!loaded_)
        return;
    Render();
    Refresh(false);
}

const wxBitmap& ZUDCustomControl::SkinImage() const
{
    static const wxBitmap none;
    // The const_cast is needed because wxGetTopLevelParent takes a non-const window.
    const auto* window
        = dynamic_cast<const SkinWindow*>(wxGetTopLevelParent(const_cast<ZUDCustomControl*>(this)));
    return window != nullptr ? window->SkinImage() : none;
}

void ZUDCustomControl::CopyPicture(wxDC& target, int x, int y, int w, int h, int sx, int sy) const
{
    const wxBitmap& skinImage = SkinImage();
    if (!skinImage.IsOk())
        return;
    // The copy is placed at the target point plus the offsets ClipPicture returns, using its width
    // and height; when it returns nothing, nothing is drawn.
    const auto copy = skin::ClipPicture(sx, sy, w, h, skinImage.GetWidth(), skinImage.GetHeight());
    if (!copy)
        return;
    wxMemoryDC source;
    source.SelectObjectAsSource(skinImage);
    target.Blit(x + copy->targetX, y + copy->targetY, copy->width, copy->height, &source, copy->sourceX,
        copy->sourceY);
}

void ZUDCustomControl::PaintBackground(
    wxMemoryDC& dc, const wxColour& fill, std::optional<skin::PicturePosition> picture) const
{
    // An invalid colour, such as ToColour's wxNullColour, falls back to black.
    dc.SetBackground(fill.IsOk() ? wxBrush(fill) : *wxBLACK_BRUSH);
    dc.Clear();
    if (picture)
        CopyPicture(dc, 0, 0, width_, height_, picture->x, picture->y);
}

void ZUDCustomControl::CopyHandle(
    wxMemoryDC& target, int x, int y, int w, int h, int sx, int sy, int alpha) const
{
    // At full opacity no blending is needed, so the plain copy is used.
    if (alpha >= 255) {
        CopyPicture(target, x, y, w, h, sx, sy);
        return;
    }
    const wxBitmap& skinImage = SkinImage();
    const wxBitmap& targetImage = target.GetSelectedBitmap();
    // An opacity of zero or less draws nothing, and blending needs both bitmaps.
    if (alpha <= 0 || !skinImage.IsOk() || !targetImage.IsOk())
        return;
    const auto copy = skin::ClipPicture(sx, sy, w, h, skinImage.GetWidth(), skinImage.GetHeight());
    if (!copy)
        return;
    // The part of the clipped picture that also lies on the target.
    const wxRect onTarget = wxRect(x + copy->targetX, y + copy->targetY, copy->width, copy->height)
                                .Intersect(wxRect(0, 0, targetImage.GetWidth(), targetImage.GetHeight()));
    if (onTarget.IsEmpty())
        return;
    // The skin rectangle moves by as much as the target rectangle was trimmed, so both cover the
    // same pixels; for example, when x + targetX is -3, onTarget.x is 0 and the source x grows by
    // 3.
    const wxRect fromSkin(copy->sourceX + onTarget.x - (x + copy->targetX),
        copy->sourceY + onTarget.y - (y + copy->targetY), onTarget.width, onTarget.height);
    // Both pieces become wxImage objects so their RGB bytes can be blended directly; wxImage data
    // is three bytes per pixel with no row padding, which gives the width * 3 stride.
    wxImage picture = skinImage.GetSubBitmap(fromSkin).ConvertToImage();
    wxImage under = targetImage.GetSubBitmap(onTarget).ConvertToImage();
    if (!picture.IsOk() || !under.IsOk())
        return;
    const size_t stride = static_cast<size_t>(onTarget.width) * 3;
    skin::BlendConstantAlpha(
        under.GetData(), stride, picture.GetData(), stride, onTarget.width, onTarget.height, alpha);
    // `under` is the piece that is drawn back at onTarget, so the blend's result lands there.
    target.DrawBitmap(wxBitmap(under, 24), onTarget.x, onTarget.y);
}

wxSize ZUDCustomControl::MeasureText(const wxString& text, const wxFont& font) const
{
    if (text.empty() || !font.IsOk())
        return {0, 0};
    // A 1 by 1 scratch bitmap provides a DC to measure with, without touching the private image.
    wxBitmap scratch(1, 1, 24);
    wxMemoryDC dc(scratch);
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    // Without a graphics context, the plain DC's extent is used instead.
    if (!gc) {
        dc.SetFont(font);
        return dc.GetTextExtent(text);
    }
    gc->SetFont(font, *wxBLACK);
    double width = 0, height = 0;
    gc->GetTextExtent(text, &width, &height);
    // Fractional extents are rounded to the nearest pixel; for example, 12.5 by 9.4 gives 13 by 9.
    return {static_cast<int>(width + 0.5), static_cast<int>(height + 0.5)};
}

void ZUDCustomControl::DrawText(
    wxMemoryDC& dc, const wxString& text, const wxFont& font, const wxColour& colour, int x, int y)
{
    if (text.empty() || !font.IsOk() || !colour.IsOk())
        return;
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    // Without a graphics context, the text is drawn by the DC itself without anti-aliasing
    // settings.
    if (!gc) {
        dc.SetFont(font);
        dc.SetTextForeground(colour);
        dc.DrawText(text, x, y);
        return;
    }
    gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
    gc->SetFont(font, colour);
    gc->DrawText(text, x, y);
}

void ZUDCustomControl::CapturePointer()
{
    if (!HasCapture())
        CaptureMouse();
}

void ZUDCustomControl::ReleasePointer()
{
    if (HasCapture())
        ReleaseMouse();
}

int ZUDCustomControl::ButtonOf(const wxMouseEvent& event)
{
    switch (event.GetButton()) {
    case wxMOUSE_BTN_LEFT:
        return kPrimaryButton;
    case wxMOUSE_BTN_MIDDLE:
        return kMiddleButton;
    case wxMOUSE_BTN_RIGHT:
        return kSecondaryButton;
    default:
        // Events whose own button is not one of these three (motion, enter, leave) report a held
        // button instead, left before right; a middle button that is only held gives 0.
        return event.LeftIsDown() ? kPrimaryButton : event.RightIsDown() ? kSecondaryButton : 0;
    }
}

void ZUDCustomControl::Deliver(int kind, const wxMouseEvent& event, int button)
{
    ControlEvent control;
    control.kind = kind;
    control.x = event.GetX();
    control.y = event.GetY();
    control.button = button;
    HandleControlEvent(control);
}

// Pointer events become control events; in learn mode a press only takes the focus.
void ZUDCustomControl::OnMouse(wxMouseEvent& event)
{
    // Before Configure the event is neither delivered nor skipped.
    if (!loaded_)
        return;
    const int button = ButtonOf(event);
    if (event.ButtonDown() || event.ButtonDClick()) {
        if (learnMode_) {
            SetFocus();
            return;
        }
        // A double click is delivered as an ordinary press unless EnableDoubleClicks has turned
        // double clicks on.
        Deliver(event.ButtonDClick() && doubleClicks_ ? ControlEvent::kDoubleClick : ControlEvent::kPress,
            event, button);
    } else if (event.ButtonUp()) {
        if (!learnMode_)
            Deliver(ControlEvent::kRelease, event, button);
    } else if (!learnMode_) {
        Deliver(event.Entering()  ? ControlEvent::kEnter
                : event.Leaving() ? ControlEvent::kLeave
                                  : ControlEvent::kMotion,
            event, button);
    }
    // Skip lets wxWidgets' default handling also see the event after delivery.
    event.Skip();
}

void ZUDCustomControl::OnWheel(wxMouseEvent& event)
{
    // The wheel is not delivered to the control: the skin window receives the screen position,
    // rotation and delta, and outside a skin window the wheel is ignored.
    auto* window = dynamic_cast<SkinWindow*>(wxGetTopLevelParent(this));
    if (window != nullptr)
        window->RouteWheel(
            ClientToScreen(event.GetPosition()), event.GetWheelRotation(), event.GetWheelDelta());
}

void ZUDCustomControl::OnChar(wxKeyEvent& event)
{
    // While the process-wide learn switch is on, or before Configure, keys are dropped.
    if (LearnSwitchedOn() || !loaded_)
        return;
    ControlEvent key;
    key.kind = ControlEvent::kKey;
    key.status = event.GetKeyCode();
    // `details` holds the key code, the modifiers and the Unicode character; the key code is also
    // copied into status and the character into value.
    key.details = {event.GetKeyCode(), event.GetModifiers(), static_cast<int>(event.GetUnicodeKey()), 0};
    key.value = static_cast<int>(event.GetUnicodeKey());
    // In the control's own learn mode the key is built but dropped.
    if (!learnMode_)
        HandleControlEvent(key);
}

void ZUDCustomControl::OnFocus(wxFocusEvent& event)
{
    focused_ = event.GetEventType() == wxEVT_SET_FOCUS;
    // Gaining the focus in learn mode makes this control the learn target; losing it clears the
    // target only when it still names this control, so a control that has already taken over keeps
    // it.
    if (focused_ && learnMode_)
        LearnTarget() = actionId_;
    else if (!focused_ && LearnTarget() == actionId_)
        LearnTarget() = -1;
    Refresh(false);
    event.Skip();
}

void ZUDCustomControl::OnCaptureLost(wxMouseCaptureLostEvent&)
{
    CaptureLost();
}

void ZUDCustomControl::OnPaint(wxPaintEvent&)
{
#ifdef __WXGTK3__
    // The image straight onto the toolkit's drawing context: a paint device context costs more
    // than the copy itself, and a full repaint paints every control.
    if (!learnMode_) {
        // When the toolkit context is available the handler returns without a wxPaintDC, even when
        // there is nothing to draw; learn mode always takes the wxPaintDC path below, because the
        // overlay needs a DC.
        if (cairo_t* context = GTKPaintContext(); context != nullptr) {
            if (loaded_ && image_.IsOk())
                image_.Draw(context, 0, 0, false);
            return;
        }
    }
#endif
    wxPaintDC dc(this);
    if (!loaded_ || !image_.IsOk())
        return;
    dc.DrawBitmap(image_, 0, 0);
    if (learnMode_)
        DrawLearnOverlay(dc);
}

// A blue frame (solid and two pixels wide with the focus, dotted otherwise), then the MIDI
// assignment and the assigned keys in black on white at the top left.
void ZUDCustomControl::DrawLearnOverlay(wxDC& dc) const
{
    dc.SetPen(wxPen(*wxBLUE, focused_ ? 2 : 1, focused_ ? wxPENSTYLE_SOLID : wxPENSTYLE_DOT));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(0, 0, width_, height_);
    wxString text;
    if (midi_.number >= 0)
        text = wxString::Format(midi_.kind == 0 ? "C%d" : "K%d", midi_.number);
    for (int slot = 0; slot < keyboardSlots_; ++slot) {
        const KeyAssignment& key = keys_[static_cast<size_t>(slot)];
        // Key code 0 marks an empty slot.
        if (key.keyCode == 0)
            continue;
        if (!text.empty())
            text += "\n";
        // Characters above space are shown as themselves, others as # with the key code; for
        // example, key code 13 with character 13 shows "#13 ", and each entry goes on its own
        // line.
        text += (key.character > L' ' ? wxString(key.character) : wxString::Format("#%d", key.keyCode)) + " ";
    }
    if (text.empty())
        return;
    dc.SetFont(font_);
    dc.SetTextForeground(*wxBLACK);
    dc.SetTextBackground(*wxWHITE);
    // Solid mode makes the white text background visible, so the text stays readable over the
    // image.
    dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
    dc.DrawText(text, 0, 0);
}

wxFont MakeSkinFont(const skin::FontSpec& spec)
{
    // A size of zero or less falls back to 8 points.
    wxFontInfo info(spec.points > 0 ? spec.points : 8);
    info.FaceName(spec.face)
        .Family(wxFONTFAMILY_ROMAN)
        .Bold(spec.bold)
        .Italic(spec.italic)
        .Underlined(spec.underline);
    return wxFont(info);
}

wxColour ToColour(const skin::Colour& colour)
{
    return colour.valid ? wxColour(colour.red, colour.green, colour.blue) : wxNullColour;
}
