#pragma once

#include <memory>

#include <wx/menu.h>

#include "skin/ControlLooks.h"
#include "skin/ZUDCustomControl.h"

// A skinned drop-down list: shows the chosen item's text as a label does, and pops its items up
// as a menu when the button is released over it.
class CVIMDropDownList : public ZUDCustomControl {
public:
    // Menu command ids are kFirstItemId + item index; the window's own commands lie elsewhere.
    static constexpr int kFirstItemId = 3000, kMaxItems = 2000;

    CVIMDropDownList(wxWindow* parent, int actionId);

    void ReadAttributes(skin::AttributeList& attributes) override;
    void HandleControlEvent(const ControlEvent& event) override;
    void Render() override;

    // An empty text adds a separator (it counts as an item). Past kMaxItems nothing is added.
    void AddItem(const wxString& text);
    // Ignored unless `index` names an item that is no separator. With `notify` the primary press
    // handler gets the previous index, and the primary release handler the new one.
    void Select(int index, bool notify);
    void SetText(const wxString& text);
    [[nodiscard]] int Selection() const { return selected_; }
    [[nodiscard]] int ItemCount() const { return count_; }
    [[nodiscard]] const wxString& Text() const { return text_; }
    [[nodiscard]] wxMenu& Menu() { return *menu_; }

private:
    void OnChoice(wxCommandEvent& event);

    std::unique_ptr<wxMenu> menu_;
    int count_ = 0;
    int selected_ = -1;
    wxString text_;
    skin::TextLabelLook look_;
    wxFont textFont_;
};
