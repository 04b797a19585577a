#pragma once

#include "skin/ControlLooks.h"
#include "skin/ZUDCustomControl.h"

// A skinned text label; a text wider than the label may scroll back and forth (song names).
class CVIMStaticText : public ZUDCustomControl {
public:
    static constexpr int kPauseTicks = 30;

    CVIMStaticText(wxWindow* parent, int actionId);

    void ReadAttributes(skin::AttributeList& attributes) override;
    void HandleControlEvent(const ControlEvent& event) override;
    void Render() override;

    void SetText(const wxString& text);
    [[nodiscard]] const wxString& Text() const { return text_; }
    void AllowScrolling(bool on);
    // One step of the scroll; called by the periodic display update.
    void ScrollTick();
    [[nodiscard]] bool Scrolling() const { return scrolling_; }
    [[nodiscard]] int ScrollOffset() const { return offset_; }

private:
    void Measure();

    wxString text_;
    skin::TextLabelLook look_;
    skin::Alignment alignment_ = skin::Alignment::Left;
    wxFont textFont_;
    bool hasFont_ = false;
    int textWidth_ = 0, textHeight_ = 0;
    bool scrollAllowed_ = false;
    bool scrolling_ = false;
    int offset_ = 0;
    int direction_ = -1;
    int returns_ = 0;
    int pause_ = 0;
};
