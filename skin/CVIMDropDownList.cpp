/*
 * Keeps a popup menu of text items and separators whose command ids map back to item indexes, and
 * draws the chosen text as a label. A primary or secondary release pops the menu at the control's
 * top-left corner. A menu choice comes back through OnChoice to Select, which notifies the
 * handlers and redraws.
 */
#include "skin/CVIMDropDownList.h"

#include <wx/dcmemory.h>

CVIMDropDownList::CVIMDropDownList(wxWindow* parent, int actionId)
    : ZUDCustomControl(parent, actionId)
    , menu_(std::make_unique<wxMenu>())
    , textFont_(font_)
{
    // One binding covers the whole id range, so every item's command reaches OnChoice.
    Bind(wxEVT_MENU, &CVIMDropDownList::OnChoice, this, kFirstItemId, kFirstItemId + kMaxItems - 1);
}

void CVIMDropDownList::ReadAttributes(skin::AttributeList& attributes)
{
    look_ = skin::ReadTextLabelLook(attributes);
    textFont_ = MakeSkinFont(look_.font);
    Configure(look_.bounds);
    RefreshControl();
}

void CVIMDropDownList::AddItem(const wxString& text)
{
    if (count_ >= kMaxItems)
        return;
    // A separator uses up an index but gets no menu id. Example: after AddItem("") and
    // AddItem("A"), A has index 1 and id 3001, while index 0 finds no item in Select.
    if (text.empty())
        menu_->AppendSeparator();
    else
        menu_->Append(kFirstItemId + count_, text);
    ++count_;
}

void CVIMDropDownList::Select(int index, bool notify)
{
    if (index < 0 || index >= count_)
        return;
    const wxMenuItem* item = menu_->FindItem(kFirstItemId + index);
    if (item == nullptr)
        return; // a separator
    // The press handler runs before selected_ changes, so it sees the old index (-1 before any
    // choice).
    if (notify)
        CallHandler(PrimaryPress(), selected_);
    selected_ = index;
    text_ = item->GetItemLabelText();
    RefreshControl();
    if (notify)
        CallHandler(PrimaryRelease(), index);
}

void CVIMDropDownList::SetText(const wxString& text)
{
    text_ = text;
    RefreshControl();
}

void CVIMDropDownList::HandleControlEvent(const ControlEvent& event)
{
    if (!IsLoaded() || event.kind != ControlEvent::kRelease)
        return;
    if (event.button == kPrimaryButton || event.button == kSecondaryButton)
        PopupMenu(menu_.get(), 0, 0);
}

void CVIMDropDownList::OnChoice(wxCommandEvent& event)
{
    // Example: id 3005 becomes index 5.
    Select(event.GetId() - kFirstItemId, true);
}

// As a label without scrolling, the text always at the top; a border outlines the whole control.
void CVIMDropDownList::Render()
{
    if (!PrivateImage().IsOk())
        return;
    wxMemoryDC dc(PrivateImage());
    // Only a transparent look passes its up picture to PaintBackground along with the back colour.
    PaintBackground(dc, ToColour(look_.backColour), look_.transparent ? std::optional(look_.up) : std::nullopt);
    const wxSize size = MeasureText(text_, textFont_);
    int x = 0;
    if (look_.align == skin::Alignment::Center)
        x = (ControlWidth() - size.x) / 2;
    else if (look_.align == skin::Alignment::Right)
        x = ControlWidth() - size.x;
    DrawText(dc, text_, textFont_, ToColour(look_.fontColour), x, 0);
    if (look_.borderVisible) {
        dc.SetPen(*wxRED_PEN);
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawRectangle(0, 0, ControlWidth(), ControlHeight());
    }
}
