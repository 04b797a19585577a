/*
 * Draws a level meter by copying part of a prebuilt, fully lit bitmap over the background, then
 * adds a single peak line. ReadAttributes builds that bitmap from the model's per-pixel colours
 * each time the control is configured. SetLevel feeds the model, and Render asks the model how
 * many pixels are lit and where the peak is.
 */
#include "skin/CVIMVUMeter.h"

#include <algorithm>

#include <wx/dcmemory.h>

namespace {

// Where a meter that is not transparent is filled: a dark grey the lit colours stand out from.
const wxColour kUnlit(40, 40, 40);

wxColour Lit(const skin::Colour& colour)
{
    // The skin colour's alpha is not used.
    return {colour.red, colour.green, colour.blue};
}

} // namespace

CVIMVUMeter::CVIMVUMeter(wxWindow* parent, int actionId)
    : ZUDCustomControl(parent, actionId)
{ }

void CVIMVUMeter::ReadAttributes(skin::AttributeList& attributes)
{
    look_ = skin::ReadLevelMeterLook(attributes);
    model_.Configure(look_);
    Configure(look_.bounds);
    // The old bitmap is dropped first, so a configuration without an image leaves none behind.
    lit_ = wxBitmap();
    if (PrivateImage().IsOk()) {
        lit_.Create(ControlWidth(), ControlHeight(), 24);
        wxMemoryDC dc(lit_);
        dc.SetBackground(wxBrush(kUnlit));
        dc.Clear();
        // Index 0 is the bottom row, or the left column of a horizontal meter; pixels past Length
        // stay dark grey.
        for (int i = 0; i < model_.Length(); ++i) {
            dc.SetPen(wxPen(Lit(model_.LitColour(i))));
            if (look_.horizontal)
                dc.DrawLine(i, 0, i, ControlHeight());
            else
                dc.DrawLine(0, ControlHeight() - 1 - i, ControlWidth(), ControlHeight() - 1 - i);
        }
    }
    RefreshControl();
}

void CVIMVUMeter::SetLevel(float level)
{
    model_.SetLevel(level);
    RefreshControl();
}

void CVIMVUMeter::Render()
{
    if (!PrivateImage().IsOk())
        return;
    const int width = ControlWidth(), height = ControlHeight();
    wxMemoryDC dc(PrivateImage());
    PaintBackground(dc, kUnlit, look_.transparent ? std::optional(look_.up) : std::nullopt);
    const int shown = model_.Displayed();
    if (shown > 0 && lit_.IsOk()) {
        wxMemoryDC lit;
        lit.SelectObjectAsSource(lit_);
        // With height 100 and 30 pixels shown, rows 70 to 99 of the lit bitmap are copied onto the
        // same rows.
        if (look_.horizontal)
            dc.Blit(0, 0, shown, height, &lit, 0, 0);
        else
            dc.Blit(0, height - shown, width, shown, &lit, 0, height - shown);
    }
    const int peak = model_.Peak();
    if (peak > 0) {
        // The peak is capped to the meter length; a peak of 1 lights pixel 0.
        const int pixel = std::min(peak, model_.Length()) - 1;
        dc.SetPen(wxPen(Lit(model_.LitColour(pixel))));
        if (look_.horizontal)
            dc.DrawLine(pixel, 0, pixel, height);
        else
            dc.DrawLine(0, height - 1 - pixel, width, height - 1 - pixel);
    }
}
