#pragma once

#include "skin/SkinElements.h"
#include "skin/ZUDCustomControl.h"

// Stands in for a control kind that is not built yet: it takes its place and size from the
// skin and shows its resting picture, and ignores input.
class CPlaceholderControl : public ZUDCustomControl {
public:
    CPlaceholderControl(wxWindow* parent, int actionId);
    void ReadAttributes(skin::AttributeList& attributes) override;
    void Render() override;

private:
    int upX_ = 0, upY_ = 0;
};
