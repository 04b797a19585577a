/*
 * Generates one name per text id from the same macro table as the enum, and looks an id up by
 * exact name with a linear scan.
 */
#include "app/TextTable.h"

#include <array>

namespace text {
namespace {

// The table's own _txt_MAX entry fills the extra slot, so TextIdFromName never returns kTextCount.
constexpr std::array<std::string_view, kTextCount + 1> kNames = {
#define MIXORA_TEXT_NAME(name) #name,
    MIXORA_TEXT_TABLE(MIXORA_TEXT_NAME)
#undef MIXORA_TEXT_NAME
};

}  // namespace

std::span<const std::string_view> TextNames()
{
    return kNames;
}

int32_t TextIdFromName(std::string_view name)
{
    for (int32_t id = 0; id < kTextCount; ++id) {
        if (kNames[static_cast<size_t>(id)] == name)
            return id;
    }
    return -1;
}

}  // namespace text
