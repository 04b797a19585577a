/*
 * Shows the skin's up picture and forwards file paths dropped on the window to the stored handler,
 * through the PathDropTarget set up in the constructor. A drop before the control is loaded does
 * nothing.
 */
#include "skin/CVIMDropZone.h"

#include <wx/dcmemory.h>

#include "skin/PathDropTarget.h"

CVIMDropZone::CVIMDropZone(wxWindow* parent, int actionId)
    : ZUDCustomControl(parent, actionId)
{
    // The window takes ownership of the drop target, whose callback captures this control.
    SetDropTarget(new PathDropTarget([this](const std::vector<std::string>& paths) { Drop(paths); }));
}

void CVIMDropZone::ReadAttributes(skin::AttributeList& attributes)
{
    look_ = skin::ReadDropZoneLook(attributes);
    Configure(look_.bounds);
    RefreshControl();
}

void CVIMDropZone::Render()
{
    if (!PrivateImage().IsOk())
        return;
    wxMemoryDC dc(PrivateImage());
    PaintBackground(dc, wxNullColour, look_.up);
}

void CVIMDropZone::SetDropHandler(DropHandler handler, int userValue)
{
    drops_.Set(std::move(handler), userValue);
}

void CVIMDropZone::Drop(const std::vector<std::string>& paths) const
{
    if (IsLoaded())
        drops_.Drop(paths);
}
