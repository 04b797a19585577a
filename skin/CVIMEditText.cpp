/*
 * Wraps a native text field that passes text changes, focus changes and typed characters to
 * optional callbacks. It places that field inside a skinned control, which sizes and styles it
 * from the skin's text entry look.
 */
#include "skin/CVIMEditText.h"

MyTextCtrl::MyTextCtrl(wxWindow* parent, long style)
    : wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxPoint(0, 0), wxSize(10, 10), style)
{
    Bind(wxEVT_TEXT, &MyTextCtrl::OnText, this);
    Bind(wxEVT_SET_FOCUS, &MyTextCtrl::OnFocus, this);
    Bind(wxEVT_KILL_FOCUS, &MyTextCtrl::OnFocus, this);
    Bind(wxEVT_CHAR, &MyTextCtrl::OnChar, this);
}

void MyTextCtrl::OnText(wxCommandEvent& event)
{
    if (textChanged_)
        textChanged_(GetValue());
    // Skip lets the event carry on to the field's other handlers after the callback.
    event.Skip();
}

void MyTextCtrl::OnFocus(wxFocusEvent& event)
{
    // One handler serves both focus events: the event type tells gain from loss, and the callback
    // gets 1 or 0.
    hasFocus_ = event.GetEventType() == wxEVT_SET_FOCUS;
    if (focusChanged_)
        focusChanged_(hasFocus_ ? 1 : 0);
    event.Skip();
}

void MyTextCtrl::OnChar(wxKeyEvent& event)
{
    // A key handler replaces the field's own character handling unless it calls Skip on the event
    // itself.
    if (key_)
        key_(event);
    else
        event.Skip();
}

CVIMEditText::CVIMEditText(wxWindow* parent, int actionId)
    : ZUDCustomControl(parent, actionId)
    , field_(new MyTextCtrl(this, wxBORDER_NONE))
{ }

// The field fills the control, in the skin's colours, font and alignment; a border when asked.
void CVIMEditText::ReadAttributes(skin::AttributeList& attributes)
{
    const skin::TextEntryLook look = skin::ReadTextEntryLook(attributes);
    Configure(look.bounds);
    // One alignment flag is chosen, and any alignment other than centre or right gets left.
    long style = look.borderVisible ? wxBORDER_SIMPLE : wxBORDER_NONE;
    style |= look.align == skin::Alignment::Center ? wxTE_CENTRE
        : look.align == skin::Alignment::Right      ? wxTE_RIGHT
                                                    : wxTE_LEFT;
    field_->SetWindowStyleFlag(style);
    field_->SetSize(0, 0, look.bounds.width, look.bounds.height);
    const wxFont font = MakeSkinFont(look.font);
    const wxColour text = ToColour(look.fontColour), back = ToColour(look.backColour);
    // Missing skin colours fall back to black on white in the default style, but the field's own
    // colours are set only when the skin gives them.
    field_->SetDefaultStyle(wxTextAttr(text.IsOk() ? text : *wxBLACK, back.IsOk() ? back : *wxWHITE, font));
    if (back.IsOk())
        field_->SetBackgroundColour(back);
    if (text.IsOk())
        field_->SetForegroundColour(text);
    field_->SetFont(font);
}
