/*
 * Draws a deck's waveform from a borrowed span of per-pixel column values into the control's
 * private image, and turns pointer and controller events into calls on handlers the owner
 * installs. The owner pushes data through SetColumns, SetText and SetBeatOffset. Render paints the
 * background, then draws the columns and the overlay only while data is flagged present.
 * HandleControlEvent keeps one gesture mode that it shares with CaptureLost. A primary press on a
 * zoom button is answered with a zoom call and its release only clears the mode, while a press
 * elsewhere goes to the press and release handlers.
 */
#include "skin/CVIMSoundDisplay.h"

#include <wx/dcmemory.h>

#include "skin/PathDropTarget.h"

#include "skin/WaveformColumns.h"

CVIMSoundDisplay::CVIMSoundDisplay(wxWindow* parent, int actionId)
    : ZUDCustomControl(parent, actionId)
    , textFont_(font_)
{
    // Dropped paths go through Drop, so a drop that arrives before the control is loaded is
    // ignored.
    SetDropTarget(new PathDropTarget([this](const std::vector<std::string>& paths) { Drop(paths); }));
}

void CVIMSoundDisplay::ReadAttributes(skin::AttributeList& attributes)
{
    look_ = skin::ReadWaveformLook(attributes);
    textFont_ = MakeSkinFont(look_.font);
    Configure(look_.bounds);
    // Redrawn at once so the new look shows without waiting for fresh data.
    RefreshControl();
}

void CVIMSoundDisplay::SetColumns(std::span<const float> columns, bool hasData)
{
    // Only the view is stored; the floats stay owned by the caller.
    columns_ = columns;
    hasData_ = hasData;
    RefreshControl();
}

void CVIMSoundDisplay::SetText(const wxString& text)
{
    // No refresh here: the new text, like a new beat offset, appears at the next render.
    text_ = text;
}

void CVIMSoundDisplay::SetBeatOffset(float beats)
{
    beatOffset_ = beats;
}

void CVIMSoundDisplay::SetGestureHandlers(MotionHandler motion, JogHandler jog, ZoomHandler zoom)
{
    motion_ = std::move(motion);
    jog_ = std::move(jog);
    zoom_ = std::move(zoom);
}

void CVIMSoundDisplay::SetDropHandler(DropHandler handler, int userValue)
{
    drops_.Set(std::move(handler), userValue);
}

void CVIMSoundDisplay::Drop(const std::vector<std::string>& paths) const
{
    if (IsLoaded())
        drops_.Drop(paths);
}

void CVIMSoundDisplay::HandleControlEvent(const ControlEvent& event)
{
    if (!IsLoaded())
        return;
    // Zoom requests are dropped while no zoom handler is set; every zoom call passes the control's
    // parameter.
    const auto zoom = [this](int code) {
        if (zoom_)
            zoom_(code, Parameter());
    };
    switch (event.kind) {
    case ControlEvent::kPress:
        if (event.button == kPrimaryButton) {
            CapturePointer();
            // The pointer is captured on every primary press so the release comes back here; the
            // press either starts a zoom-button gesture, whose mode is the code ZoomButtonAt
            // returns, or counts as a plain press.
            mode_ = skin::ZoomButtonAt(event.x, event.y, ControlWidth(), ControlHeight());
            if (mode_ == kNoGesture)
                CallHandler(PrimaryPress(), 0);
            else
                zoom(mode_);
        } else if (event.button == kSecondaryButton) {
            // The secondary button holds the wide overview until it is released or the pointer
            // leaves.
            mode_ = kOverview;
            zoom(kOverview);
        }
        break;
    case ControlEvent::kRelease:
        if (event.button == kPrimaryButton) {
            // Only a press that started no gesture gets a release call, which keeps press and
            // release calls paired.
            if (mode_ == kNoGesture)
                CallHandler(PrimaryRelease(), 0);
            else
                mode_ = kNoGesture;
            // Released in both branches, matching the capture taken on every primary press.
            ReleasePointer();
        } else if (event.button == kSecondaryButton) {
            mode_ = kNoGesture;
            zoom(kOverviewEnd);
        }
        break;
    case ControlEvent::kLeave:
        // Leaving during an overview ends it, so the view does not stay wide when the secondary
        // button is let go outside the control.
        if (mode_ == kOverview) {
            mode_ = kNoGesture;
            zoom(kOverviewEnd);
        }
        break;
    case ControlEvent::kMotion:
        if (motion_)
            motion_(0, event.x, event.y, event.button, Parameter());
        break;
    case ControlEvent::kMessage:
        // Only messages with status 176 reach the jog handler; any other status is ignored.
        if (event.status == 176) {
            // A button value of -100 passes -100 as the previous value instead of the stored one;
            // the current value is stored either way, so the next message sees it as previous.
            const int previous = event.button == -100 ? -100 : lastController_;
            if (jog_)
                jog_(event.value, 0, event.details[1], previous, Parameter());
            lastController_ = event.value;
        }
        break;
    default:
        break;
    }
}

void CVIMSoundDisplay::CaptureLost()
{
    // Losing capture during a zoom gesture only clears the mode; otherwise the lost press still
    // gets its release call.
    if (mode_ != kNoGesture)
        mode_ = kNoGesture;
    else
        CallHandler(PrimaryRelease(), 0);
}

// One pixel column from row `top` up to, not including, row `bottom`.
void CVIMSoundDisplay::FillColumn(wxDC& dc, int x, int top, int bottom, const wxColour& colour) const
{
    // Columns outside the control, empty ranges and unset colours draw nothing, so marks may ask
    // for x - 1 or x + 1 at the edges.
    if (x < 0 || x >= ControlWidth() || bottom <= top || !colour.IsOk())
        return;
    dc.SetBrush(wxBrush(colour));
    dc.DrawRectangle(x, top, 1, bottom - top);
}

void CVIMSoundDisplay::DrawColumns(wxDC& dc) const
{
    const int width = ControlWidth(), height = ControlHeight();
    const wxColour data = ToColour(look_.dataColour), loop = ToColour(look_.loopColour),
                   cue = ToColour(look_.cueColour);
    // With width 100 and 300 columns, last is 98 and columns 1 to 98 are drawn; an empty span
    // gives -1 and nothing is drawn.
    const int last = std::min(width - 2, static_cast<int>(columns_.size()) - 1);
    bool covered = false; // the column after a loop or cue mark is part of the mark
    for (int x = 1; x <= last; ++x) {
        const float value = columns_[static_cast<size_t>(x)];
        const skin::ColumnMark mark = skin::ClassifyColumn(value);
        // A loop or cue mark has already painted column x + 1, so that column's own value is
        // skipped.
        if (covered) {
            covered = false;
            continue;
        }
        switch (mark) {
        case skin::ColumnMark::LoopStart:
            // Loop start is drawn as two full-height columns plus only the top and bottom pixel
            // rows at x + 1, a bracket opening to the right; loop end mirrors it.
            FillColumn(dc, x - 1, 1, height - 1, loop);
            FillColumn(dc, x, 1, height - 1, loop);
            FillColumn(dc, x + 1, 1, 2, loop);
            FillColumn(dc, x + 1, height - 2, height - 1, loop);
            covered = true;
            break;
        case skin::ColumnMark::LoopEnd:
            FillColumn(dc, x - 1, 1, 2, loop);
            FillColumn(dc, x - 1, height - 2, height - 1, loop);
            FillColumn(dc, x, 1, height - 1, loop);
            FillColumn(dc, x + 1, 1, height - 1, loop);
            covered = true;
            break;
        case skin::ColumnMark::Cue:
            for (int dx = -1; dx <= 1; ++dx)
                FillColumn(dc, x + dx, 1, height - 1, cue);
            covered = true;
            break;
        case skin::ColumnMark::Beat:
            FillColumn(dc, x, 1, height - 1, data);
            break;
        case skin::ColumnMark::SecondBeat:
            FillColumn(dc, x, 1, height - 1, cue);
            break;
        case skin::ColumnMark::ThirdMark:
            FillColumn(dc, x, 1, height - 1, loop);
            break;
        case skin::ColumnMark::Amplitude: {
            const int bar = skin::AmplitudeBar(value, height);
            // The bar is centred vertically: height 60 and bar 20 give top 20, so rows 20 to 39
            // are filled.
            const int top = (height - bar) / 2;
            FillColumn(dc, x, top, top + bar, data);
            break;
        }
        }
    }
}

// The play cursor, the beat-offset meter, the text and the zoom buttons.
void CVIMSoundDisplay::DrawOverlay(wxMemoryDC& dc) const
{
    const int width = ControlWidth(), height = ControlHeight();
    const wxColour cursor = ToColour(look_.cursorColour), text = ToColour(look_.fontColour);
    dc.SetPen(*wxTRANSPARENT_PEN);
    if (cursor.IsOk()) {
        dc.SetBrush(wxBrush(cursor));
        dc.DrawRectangle(skin::PlayCursorX(width), 1, 2, height - 2);
    }
    // The meter and the zoom buttons use the font colour, or the cursor colour when the skin gives
    // no font colour.
    const wxColour marks = text.IsOk() ? text : cursor;
    if (look_.beatDiffVisible && marks.IsOk()) {
        const int x = look_.beatDiffX, y = look_.beatDiffY;
        dc.SetPen(wxPen(marks));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawRectangle(x, y, 40, 5);
        // The bar grows from the middle of the 40-pixel box: n = -7 fills x + 13 to x + 19, and n
        // = 7 fills x + 20 to x + 26.
        const int n = skin::BeatOffsetBar(beatOffset_);
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(marks));
        if (n < 0)
            dc.DrawRectangle(x + 20 + n, y + 1, -n, 3);
        else if (n > 0)
            dc.DrawRectangle(x + 20, y + 1, n, 3);
    }
    DrawText(dc, text_, textFont_, text, 10, height - 12);
    // The text is drawn first, so it still shows when neither colour is set and the buttons are
    // skipped.
    if (!marks.IsOk())
        return;
    dc.SetPen(wxPen(marks));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    // Two 9 by 9 boxes sit at the bottom right: the left one holds a horizontal stroke, and the
    // right one holds a horizontal and a vertical stroke, forming a plus.
    dc.DrawRectangle(width - 28, height - 13, 9, 9);
    dc.DrawRectangle(width - 15, height - 13, 9, 9);
    dc.DrawLine(width - 26, height - 9, width - 21, height - 9);
    dc.DrawLine(width - 13, height - 9, width - 8, height - 9);
    dc.DrawLine(width - 11, height - 11, width - 11, height - 6);
}

void CVIMSoundDisplay::Render()
{
    if (!PrivateImage().IsOk())
        return;
    wxMemoryDC dc(PrivateImage());
    PaintBackground(dc, wxNullColour, look_.up);
    // The background is painted even without data, so an empty deck shows the skin picture.
    if (!hasData_)
        return;
    // The transparent pen makes each FillColumn rectangle exactly its brush area; DrawOverlay sets
    // its own pens.
    dc.SetPen(*wxTRANSPARENT_PEN);
    DrawColumns(dc);
    DrawOverlay(dc);
}
