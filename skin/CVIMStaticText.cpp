/*
 * Shows one line of skin text and, when scrolling is allowed and the text is wider than the label,
 * scrolls it left and back through a small state machine driven by ScrollTick. SetText measures
 * the text and resets that state; Render draws the text at the current offset and alignment. A
 * pause_ of -1 means moving, and any other value counts resting ticks up to kPauseTicks; returns_
 * counts arrivals back at offset 0.
 */
#include "skin/CVIMStaticText.h"

#include <wx/dcmemory.h>

CVIMStaticText::CVIMStaticText(wxWindow* parent, int actionId)
    : ZUDCustomControl(parent, actionId)
    , textFont_(font_)
{ }

void CVIMStaticText::ReadAttributes(skin::AttributeList& attributes)
{
    look_ = skin::ReadTextLabelLook(attributes);
    textFont_ = MakeSkinFont(look_.font);
    hasFont_ = true;
    Configure(look_.bounds);
    // Re-applies the current text so it is measured with the new font and its scrolling is decided
    // again.
    SetText(text_);
}

void CVIMStaticText::Measure()
{
    // Before a skin font is read, every text measures 0 by 0 and so never scrolls.
    const wxSize size = hasFont_ ? MeasureText(text_, textFont_) : wxSize(0, 0);
    textWidth_ = size.x;
    textHeight_ = size.y;
}

// Decides whether the text scrolls (only a text wider than the label does) and starts it from
// its resting place at the left.
void CVIMStaticText::SetText(const wxString& text)
{
    text_ = text;
    Measure();
    if (!scrollAllowed_) {
        alignment_ = look_.align;
        scrolling_ = false;
    } else {
        scrolling_ = textWidth_ > ControlWidth();
        alignment_ = scrolling_ ? skin::Alignment::Left : look_.align;
        direction_ = -1;
    }
    offset_ = 0;
    pause_ = 0;
    returns_ = 0;
    RefreshControl();
}

void CVIMStaticText::AllowScrolling(bool on)
{
    scrollAllowed_ = on;
    // Turning scrolling on changes nothing until the next SetText or click; turning it off puts
    // the text back at rest.
    if (!on) {
        scrolling_ = false;
        offset_ = 0;
        pause_ = 0;
        returns_ = 0;
        direction_ = -1;
        alignment_ = look_.align;
        RefreshControl();
    }
}

// Rests at the start, moves left until the end shows, rests, moves back, and stops after the
// second return to the start.
void CVIMStaticText::ScrollTick()
{
    if (!scrollAllowed_ || !scrolling_)
        return;
    if (pause_ == -1) {
        offset_ += direction_;
        // With width 100 and text 130, the offset runs 0, -1 … -31, where -31 + 130 = 99 = width -
        // 1, so the text rests there and then moves right.
        if (offset_ + textWidth_ < ControlWidth()) {
            direction_ = 1;
            if (offset_ + textWidth_ == ControlWidth() - 1)
                pause_ = 0;
        }
        if (offset_ >= 0) {
            if (offset_ == 0) {
                ++returns_;
                pause_ = 0;
                // Back at the start the text rests again; the second arrival there stops the
                // scroll.
                if (returns_ >= 2) {
                    scrolling_ = false;
                    pause_ = -1;
                }
            }
            direction_ = -1;
        }
    } else if (++pause_ >= kPauseTicks) {
        pause_ = -1;
    }
    RefreshControl();
}

void CVIMStaticText::HandleControlEvent(const ControlEvent& event)
{
    if (!IsLoaded() || event.kind != ControlEvent::kPress)
        return;
    if ((event.button == kPrimaryButton || event.button == kSecondaryButton) && scrollAllowed_
        && !scrolling_) {
        offset_ = 0;
        returns_ = 0;
        // A click restarts with pause_ at -1, so the text moves at once, without the opening rest,
        // for two more passes.
        pause_ = -1;
        scrolling_ = textWidth_ > ControlWidth();
        RefreshControl();
    }
}

void CVIMStaticText::Render()
{
    if (!PrivateImage().IsOk())
        return;
    wxMemoryDC dc(PrivateImage());
    PaintBackground(dc, ToColour(look_.backColour), look_.transparent ? std::optional(look_.up) : std::nullopt);
    skin::Alignment alignment = alignment_;
    // A visible border forces left alignment and outlines the text's measured box from the corner.
    if (look_.borderVisible) {
        alignment = skin::Alignment::Left;
        dc.SetPen(*wxRED_PEN);
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawRectangle(0, 0, textWidth_, textHeight_);
    }
    int x = offset_, y = 0;
    if (alignment == skin::Alignment::Center) {
        // With width 100 and text 60, centring gives x 20, and right alignment below gives x 40;
        // only centring moves the text down.
        x = (ControlWidth() - textWidth_) / 2 + offset_;
        y = (ControlHeight() - textHeight_) / 2;
    } else if (alignment == skin::Alignment::Right) {
        x = offset_ - textWidth_ + ControlWidth();
    }
    DrawText(dc, text_, textFont_, ToColour(look_.fontColour), x, y);
}
