/*
 * Maps action ids to names and back through one array built from the same macro table as ActionId,
 * so each name sits at its id's index.
 */
#include "control/ActionTable.h"

#include <array>

namespace action {
namespace {

constexpr std::array<std::string_view, kActionCount> kNames = {
#define MIXORA_ACTION_NAME(name) #name,
    MIXORA_ACTION_TABLE(MIXORA_ACTION_NAME)
#undef MIXORA_ACTION_NAME
};

}  // namespace

std::span<const std::string_view> ActionNames()
{
    return kNames;
}

int32_t ActionIdFromName(std::string_view name)
{
    // A linear scan; with duplicate names the lowest matching id wins.
    for (int32_t id = 0; id < kActionCount; ++id) {
        if (kNames[static_cast<size_t>(id)] == name)
            return id;
    }
    return action_none;
}

std::string_view ActionNameFromId(int32_t id)
{
    if (id < 0 || id >= kActionCount)
        return {};
    return kNames[static_cast<size_t>(id)];
}

}  // namespace action
