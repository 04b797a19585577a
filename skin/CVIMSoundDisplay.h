#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "skin/ControlLooks.h"
#include "skin/PathDropTarget.h"
#include "skin/ZUDCustomControl.h"

// A deck's waveform display: draws the column array its deck fills (amplitudes, beat, loop and
// cue marks), the play cursor at a third of its width, a beat-offset meter, a line of text and
// two zoom buttons; turns the pointer into track dragging, jog and zoom gestures.
class CVIMSoundDisplay : public ZUDCustomControl {
public:
    // Gesture mode: none, a zoom button held, the wide overview held (right button).
    static constexpr int kNoGesture = 0, kZoomOut = 1, kZoomIn = 2, kOverview = 5, kOverviewEnd = 6;

    // (0, x, y, button, parameter) for every pointer motion.
    using MotionHandler = std::function<void(int, int x, int y, int button, int parameter)>;
    // (value, 0, source detail, previous value, parameter) for a controller's jog message.
    using JogHandler = std::function<void(int value, int, int detail, int previous, int parameter)>;
    // (zoom code, parameter): 1 widen, 2 narrow, 5 wide overview, 6 back to the previous zoom.
    using ZoomHandler = std::function<void(int code, int parameter)>;
    using DropHandler = FileDropHandler::Handler;

    CVIMSoundDisplay(wxWindow* parent, int actionId);

    void ReadAttributes(skin::AttributeList& attributes) override;
    void HandleControlEvent(const ControlEvent& event) override;
    void Render() override;
    void CaptureLost() override;

    // The columns to draw, one per pixel column (indexes 1 to width - 2 are used, and none at or
    // past the span's end); the display keeps only the view, so the owner keeps the array alive
    // and calls this again when it reallocates it. Drawn while `hasData` is true.
    void SetColumns(std::span<const float> columns, bool hasData);
    void SetText(const wxString& text);
    void SetBeatOffset(float beats);
    void SetGestureHandlers(MotionHandler motion, JogHandler jog, ZoomHandler zoom);
    void SetDropHandler(DropHandler handler, int userValue);
    void Drop(const std::vector<std::string>& paths) const;
    [[nodiscard]] int Mode() const { return mode_; }

private:
    void FillColumn(wxDC& dc, int x, int top, int bottom, const wxColour& colour) const;
    void DrawColumns(wxDC& dc) const;
    void DrawOverlay(wxMemoryDC& dc) const;

    skin::WaveformLook look_;
    std::span<const float> columns_;
    bool hasData_ = false;
    wxString text_;
    wxFont textFont_;
    float beatOffset_ = 0.0f;
    int mode_ = kNoGesture;
    int lastController_ = 0;
    MotionHandler motion_;
    JogHandler jog_;
    ZoomHandler zoom_;
    FileDropHandler drops_;
};
