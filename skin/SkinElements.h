#pragma once

#include <cstdint>

#include "skin/SkinFile.h"

namespace skin {

// The main window keeps one control slot per action id; ids at or past this have none.
constexpr int32_t kControlSlots = 2000;

// The kind of control the main window creates for an action id: fixed by the id, never by the skin.
enum class ControlKind {
    None, // no control in the main window for this id
    Button,
    Slider, // linear fader or round knob
    TextLabel,
    LevelMeter,
    DropDownList, // reads the text label's attributes
    DropZone,
    WaveformDisplay,
    TextEntry,
    Playlist,
    Browser,
};
[[nodiscard]] ControlKind ControlKindForAction(int32_t actionId);

// What the loader does with one skin element.
enum class ElementKind {
    Control, // configure the control in slot `actionId`, whose kind is `control`
    SliderTemplate, // the attributes become the slider template
    ButtonTemplate,
    TextAreaTemplate,
    BigTab, // the attributes configure the tab container and its pages
    Ignored, // no action, an unknown name, or an action with no control
};

struct ElementUse {
    ElementKind kind = ElementKind::Ignored;
    int32_t actionId = 0; // the action table's id of `action`; 0 when it is no action name
    ControlKind control = ControlKind::None;
};

// Sorts an element by its `action` (looked up exactly, case-sensitive): an id from 1 to 1999
// with a control configures that control; otherwise the four special names; else ignored.
[[nodiscard]] ElementUse ClassifyElement(const SkinElement& element);

} // namespace skin
