#pragma once

#include <functional>

#include <wx/textctrl.h>

#include "skin/ControlLooks.h"
#include "skin/ZUDCustomControl.h"

// The native text field inside a text entry, reporting its changes, focus and keys.
class MyTextCtrl : public wxTextCtrl {
public:
    using TextChanged = std::function<void(const wxString& text)>;
    using FocusChanged = std::function<void(int gained)>;
    using KeyHandler = std::function<void(wxKeyEvent& event)>;

    MyTextCtrl(wxWindow* parent, long style);

    void SetTextChanged(TextChanged callback) { textChanged_ = std::move(callback); }
    void SetFocusChanged(FocusChanged callback) { focusChanged_ = std::move(callback); }
    // Without a key handler, keys get the field's own handling.
    void SetKeyHandler(KeyHandler callback) { key_ = std::move(callback); }
    [[nodiscard]] bool FieldHasFocus() const { return hasFocus_; }

private:
    void OnText(wxCommandEvent& event);
    void OnFocus(wxFocusEvent& event);
    void OnChar(wxKeyEvent& event);

    TextChanged textChanged_;
    FocusChanged focusChanged_;
    KeyHandler key_;
    bool hasFocus_ = false;
};

// A skinned text entry (the library's search field): a native field placed and styled by the
// skin; the control itself draws nothing.
class CVIMEditText : public ZUDCustomControl {
public:
    CVIMEditText(wxWindow* parent, int actionId);

    void ReadAttributes(skin::AttributeList& attributes) override;
    void Render() override { }

    [[nodiscard]] wxString GetText() const { return field_->GetValue(); }
    void SetText(const wxString& text) { field_->ChangeValue(text); }
    void FocusField() { field_->SetFocus(); }
    [[nodiscard]] bool FieldHasFocus() const { return field_->FieldHasFocus(); }
    [[nodiscard]] MyTextCtrl& Field() { return *field_; }

private:
    MyTextCtrl* field_; // a child window, owned by this control
};
