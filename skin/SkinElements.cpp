/*
 * Maps an element's action name to its action id, then maps the id to a control kind through fixed
 * inclusive id ranges; when that gives no control, it falls back to four special names for the
 * templates and the tab container.
 */
#include "skin/SkinElements.h"

#include <array>
#include <string_view>

#include "control/ActionTable.h"

namespace skin {
namespace {

// The main window's control kinds by action id range, inclusive.
struct KindRange {
    int32_t first, last;
    ControlKind kind;
};
// Ranges are scanned in order and the first that contains the id wins; an id in no range has no
// control.
constexpr std::array<KindRange, 10> kKindRanges = {{
    {action::minimize, action::deckb_fx_delay, ControlKind::Button},
    {action::preview, action::deckb_gain, ControlKind::Slider},
    {action::time, action::label_gain_b, ControlKind::TextLabel},
    {action::vm_decka, action::vm_masterr, ControlKind::LevelMeter},
    {action::dropdown_time, action::korvel_fx_sel_b_4, ControlKind::DropDownList},
    {action::dz_decka, action::dz_deckb, ControlKind::DropZone},
    {action::sd_decka, action::sd_deckb, ControlKind::WaveformDisplay},
    {action::et_search, action::et_search, ControlKind::TextEntry},
    {action::playlist, action::playlist, ControlKind::Playlist},
    {action::browser, action::browser, ControlKind::Browser},
}};

struct SpecialName {
    std::string_view action;
    ElementKind kind;
};
constexpr std::array<SpecialName, 4> kSpecialNames = {{
    {"slider_template", ElementKind::SliderTemplate},
    {"button_template", ElementKind::ButtonTemplate},
    {"textarea_template", ElementKind::TextAreaTemplate},
    {"big_tab", ElementKind::BigTab},
}};

} // namespace

ControlKind ControlKindForAction(int32_t actionId)
{
    for (const KindRange& range : kKindRanges)
        if (actionId >= range.first && actionId <= range.last)
            return range.kind;
    return ControlKind::None;
}

ElementUse ClassifyElement(const SkinElement& element)
{
    ElementUse use;
    use.actionId = action::ActionIdFromName(element.action);
    // Ids outside 1..1999 never get a control, even where a range would cover them.
    if (use.actionId >= 1 && use.actionId < kControlSlots) {
        use.control = ControlKindForAction(use.actionId);
        if (use.control != ControlKind::None) {
            use.kind = ElementKind::Control;
            return use;
        }
    }
    // Special names compare exactly; actionId stays as found, and an element that matches nothing
    // stays Ignored.
    for (const SpecialName& special : kSpecialNames)
        if (element.action == special.action)
            use.kind = special.kind;
    return use;
}

} // namespace skin
