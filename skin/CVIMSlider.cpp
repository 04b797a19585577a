/*
 * Forwards input to a SliderModel and draws the model's state. The model calls back through the
 * nested Output to redraw, capture the pointer and call the handlers. Rendering takes three forms:
 * a knob with several positions shows one frame of the skin strip, any other knob draws a dot or
 * line over its background, and a fader copies a handle picture at the model's position.
 */
#include "skin/CVIMSlider.h"

#include <memory>
#include <utility>

#include <wx/dcmemory.h>
#include <wx/graphics.h>

CVIMSlider::CVIMSlider(wxWindow* parent, int actionId)
    : ZUDCustomControl(parent, actionId)
{ }

void CVIMSlider::ReadAttributes(skin::AttributeList& attributes)
{
    look_ = skin::ReadSliderLook(attributes);
    model_.Configure(look_);
    Configure(look_.bounds);
    RefreshControl();
}

void CVIMSlider::HandleControlEvent(const ControlEvent& event)
{
    if (!IsLoaded())
        return;
    using Input = skin::SliderModel::Input;
    // The pointer's events go to the model as they are.
    static constexpr std::pair<ControlEvent::Kind, Input> kPointer[] = {{ControlEvent::kPress, Input::Press},
        {ControlEvent::kRelease, Input::Release}, {ControlEvent::kEnter, Input::Enter},
        {ControlEvent::kLeave, Input::Leave}, {ControlEvent::kMotion, Input::Motion}};
    // Pointer events pass straight to the model with their button and coordinates; only messages
    // and clicks reach the switch below.
    for (const auto& [kind, input] : kPointer) {
        if (event.kind == kind) {
            model_.Pointer(input, event.button, event.x, event.y);
            return;
        }
    }
    switch (event.kind) {
    case ControlEvent::kMessage:
        model_.Message(event.status, event.value);
        break;
    case ControlEvent::kClick:
        // The click's first detail byte picks the step direction: true when non-zero.
        model_.Step(event.details[0] != 0);
        break;
    default:
        break;
    }
}

void CVIMSlider::CaptureLost()
{
    model_.CaptureLost();
}

void CVIMSlider::Render()
{
    if (!PrivateImage().IsOk())
        return;
    wxMemoryDC dc(PrivateImage());
    const bool over = model_.Highlighted();
    if (look_.isKnob && look_.positions > 1) {
        // The strip frame depends on the skin image's width, which is passed as 0 while that image
        // is not valid.
        const skin::StripFrame strip = skin::KnobStripFrame(look_, model_.Angle(), SkinImage().IsOk() ? SkinImage().GetWidth() : 0);
        PaintBackground(dc, wxNullColour, skin::PicturePosition{strip.x, strip.y});
        return;
    }
    PaintBackground(dc, wxNullColour, over ? look_.over : look_.up);
    if (look_.isKnob) {
        DrawIndicator(dc);
        return;
    }
    // A fader whose handle has no width or height shows only its background.
    if (look_.cursorWidth <= 0 || look_.cursorHeight <= 0)
        return;
    const skin::PicturePosition handle = over ? look_.cursorOver : look_.cursorUp;
    const int position = model_.HandlePosition();
    // A horizontal fader moves the handle along x at y 0, and a vertical one moves it along y at x
    // 0.
    CopyHandle(dc, model_.Horizontal() ? position : 0, model_.Horizontal() ? 0 : position, look_.cursorWidth,
        look_.cursorHeight, handle.x, handle.y, look_.cursorAlpha);
}

// A dot or a line, anti-aliased, in the focused colour while under the pointer or dragged.
void CVIMSlider::DrawIndicator(wxMemoryDC& dc) const
{
    const wxColour colour = ToColour(model_.Highlighted() ? look_.focusedCursorColour : look_.cursorColour);
    if (!colour.IsOk() || look_.cursorSize <= 0)
        return;
    // The graphics context is used for anti-aliasing, and if it cannot be created nothing is
    // drawn.
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (!gc)
        return;
    gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
    const skin::IndicatorGeometry g = skin::KnobIndicator(look_, model_.Angle());
    gc->SetPen(wxPen(colour, 1));
    if (look_.useLine) {
        gc->StrokeLine(g.x1, g.y1, g.x2, g.y2);
    } else {
        gc->SetBrush(wxBrush(colour));
        const double diameter = look_.cursorSize;
        // The dot is centred on the indicator's end point (x2, y2), with the skin's cursor size as
        // its diameter.
        gc->DrawEllipse(g.x2 - diameter / 2, g.y2 - diameter / 2, diameter, diameter);
    }
}
