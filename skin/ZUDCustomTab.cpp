/*
 * A tab container that is not a window itself: it creates up to kMaxPages ZUDCustomPanel pages as
 * children of its parent, places each on the same rectangle and keeps only the current one shown.
 * Each panel paints itself either as a filled, outlined rectangle or, when transparent, as the
 * part of the top-level SkinWindow's skin image that lies under it. ReadAttributes applies the
 * skin's tab look to the pages that already exist, while AddPage gives a new page only the
 * rectangle.
 */
#include "skin/ZUDCustomTab.h"

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/toplevel.h>

#include "skin/ControlLooks.h"
#include "skin/SkinWindow.h"
#include "skin/ZUDCustomControl.h"

ZUDCustomPanel::ZUDCustomPanel(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL)
{
    // OnPaint paints the whole client area, so the default background erase is switched off.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &ZUDCustomPanel::OnPaint, this);
}

void ZUDCustomPanel::SetLook(const wxColour& background, const wxColour& border, bool transparent)
{
    background_ = background;
    border_ = border;
    transparent_ = transparent;
    Refresh(false);
}

void ZUDCustomPanel::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    const auto* window = dynamic_cast<const SkinWindow*>(wxGetTopLevelParent(this));
    // A transparent look is drawn only when the top-level parent is a SkinWindow with a valid
    // image; otherwise the panel falls back to the fill and outline below.
    if (transparent_ && window != nullptr && window->SkinImage().IsOk()) {
        const wxBitmap& image = window->SkinImage();
        const wxPoint at = GetPosition();
        // The panel's position in its parent is used as its place in the skin image; ClipPicture
        // fits that rectangle to the image, and when it gives nothing, nothing is drawn.
        const auto copy = skin::ClipPicture(at.x, at.y, size.x, size.y, image.GetWidth(), image.GetHeight());
        if (copy) {
            wxMemoryDC source;
            source.SelectObjectAsSource(image);
            dc.Blit(copy->targetX, copy->targetY, copy->width, copy->height, &source, copy->sourceX,
                copy->sourceY);
        }
        return;
    }
    // An invalid colour becomes a transparent brush or pen, so an unset background or border is
    // simply not drawn.
    dc.SetBrush(background_.IsOk() ? wxBrush(background_) : *wxTRANSPARENT_BRUSH);
    dc.SetPen(border_.IsOk() ? wxPen(border_) : *wxTRANSPARENT_PEN);
    dc.DrawRectangle(0, 0, size.x, size.y);
}

ZUDCustomTab::ZUDCustomTab(wxWindow* parent, const wxRect& rect)
    : parent_(parent)
    , rect_(rect)
{ }

ZUDCustomPanel* ZUDCustomTab::AddPage()
{
    // The page array has a fixed size, so callers must handle null once ten pages exist.
    if (pageCount_ >= kMaxPages)
        return nullptr;
    auto* page = new ZUDCustomPanel(parent_); // owned by the parent window
    page->SetSize(rect_);
    pages_[static_cast<size_t>(pageCount_)] = page;
    // Only the first page added is shown; every later page starts hidden until SelectPage picks
    // it.
    if (current_ < 0)
        current_ = pageCount_;
    else
        page->Hide();
    ++pageCount_;
    return page;
}

void ZUDCustomTab::SelectPage(int index)
{
    if (index < 0 || index >= pageCount_)
        return;
    // Page(-1) is the current page, which is null before any page exists.
    if (ZUDCustomPanel* old = Page(-1))
        old->Hide();
    current_ = index;
    ZUDCustomPanel* page = Page(index);
    page->Refresh(false);
    page->Show();
    page->SetFocus();
}

ZUDCustomPanel* ZUDCustomTab::Page(int index) const
{
    if (index == -1)
        index = current_;
    return index >= 0 && index < pageCount_ ? pages_[static_cast<size_t>(index)] : nullptr;
}

void ZUDCustomTab::ReadAttributes(const skin::AttributeList& attributes)
{
    const skin::TabLook look = skin::ReadTabLook(attributes);
    rect_ = wxRect(look.bounds.x, look.bounds.y, look.bounds.width, look.bounds.height);
    transparent_ = look.transparent;
    for (int i = 0; i < pageCount_; ++i) {
        ZUDCustomPanel* page = pages_[static_cast<size_t>(i)];
        // Freezing the page keeps it from repainting between the resize and the new look.
        page->Freeze();
        page->SetSize(rect_);
        page->SetLook(ToColour(look.backColour), ToColour(look.borderColour), look.transparent);
        page->Thaw();
        page->Refresh(false);
    }
}
