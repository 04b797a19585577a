#pragma once

#include <functional>
#include <string>
#include <vector>

#include "skin/ControlLooks.h"
#include "skin/PathDropTarget.h"
#include "skin/ZUDCustomControl.h"

// A skinned place to drop files on (a deck's load area): shows its picture and hands each
// dropped file's path, with the zone's user value, to its drop handler.
class CVIMDropZone : public ZUDCustomControl {
public:
    using DropHandler = FileDropHandler::Handler;

    CVIMDropZone(wxWindow* parent, int actionId);

    void ReadAttributes(skin::AttributeList& attributes) override;
    void Render() override;

    // Without a handler a drop is accepted and ignored.
    void SetDropHandler(DropHandler handler, int userValue);
    // What a drop of these paths does (the drop target calls this).
    void Drop(const std::vector<std::string>& paths) const;

private:
    skin::DropZoneLook look_;
    FileDropHandler drops_;
};
