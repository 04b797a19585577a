/*
 * Gives a control kind that has no class of its own a place, a size and a resting picture taken
 * from the skin. ReadAttributes takes both from whichever look alternative the action id's kind
 * reads, and Render paints only that picture into the private image.
 */
#include "skin/CPlaceholderControl.h"

#include <variant>

#include <wx/dcmemory.h>

CPlaceholderControl::CPlaceholderControl(wxWindow* parent, int actionId)
    : ZUDCustomControl(parent, actionId)
{ }

// Reads the look of the kind the action id names, for its bounds and resting picture.
void CPlaceholderControl::ReadAttributes(skin::AttributeList& attributes)
{
    const skin::ControlLook look = skin::ReadControlLook(skin::ControlKindForAction(ActionId()), attributes);
    skin::ControlBounds bounds;
    skin::PicturePosition up{bounds.x, bounds.y};
    // A look may lack bounds or an up picture. A look with bounds but no up picture rests on the
    // picture at its own top-left corner, and a look with neither keeps the default bounds.
    std::visit(
        [&](const auto& kind) {
            if constexpr (requires { kind.bounds; })
                bounds = kind.bounds;
            if constexpr (requires { kind.up; })
                up = kind.up;
            else if constexpr (requires { kind.bounds; })
                up = {kind.bounds.x, kind.bounds.y};
        },
        look);
    upX_ = up.x;
    upY_ = up.y;
    Configure(bounds);
    RefreshControl();
}

void CPlaceholderControl::Render()
{
    if (!PrivateImage().IsOk())
        return;
    wxMemoryDC dc(PrivateImage());
    PaintBackground(dc, wxNullColour, skin::PicturePosition{upX_, upY_});
}
