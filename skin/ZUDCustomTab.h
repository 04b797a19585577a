#pragma once

#include <array>

#include <wx/colour.h>
#include <wx/panel.h>

#include "skin/SkinAttributes.h"

// One page of the tab container: filled with its background colour and outlined, or, when
// transparent, showing the part of the skin image under it.
class ZUDCustomPanel : public wxPanel {
public:
    explicit ZUDCustomPanel(wxWindow* parent);
    void SetLook(const wxColour& background, const wxColour& border, bool transparent);

private:
    void OnPaint(wxPaintEvent& event);

    wxColour background_, border_;
    bool transparent_ = false;
};

// The container of the pages that hold the playlist and browser views. Not a window itself.
class ZUDCustomTab {
public:
    static constexpr int kMaxPages = 10;

    ZUDCustomTab(wxWindow* parent, const wxRect& rect);
    // A new page with the container's rectangle; null when kMaxPages pages exist. The first page
    // added becomes the current one.
    ZUDCustomPanel* AddPage();
    // Hides the current page, then shows, refreshes and focuses page `index`; ignored outside the pages.
    void SelectPage(int index);
    // Page `index`, or the current one for -1; null when there is none.
    [[nodiscard]] ZUDCustomPanel* Page(int index) const;
    [[nodiscard]] int PageCount() const { return pageCount_; }
    [[nodiscard]] int CurrentPage() const { return current_; }
    [[nodiscard]] wxRect Rect() const { return rect_; }
    // The "big_tab" element: the container's rectangle and every page's place and look.
    void ReadAttributes(const skin::AttributeList& attributes);

private:
    wxWindow* parent_;
    wxRect rect_;
    bool transparent_ = false;
    std::array<ZUDCustomPanel*, kMaxPages> pages_{};
    int pageCount_ = 0;
    int current_ = -1;
};
