#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "control/ActionNames.h"

namespace action {

// Action ids: action::decka_play_pause and so on. Id 0 means no action; action_lastaction
// ends the table and is never bound.
enum ActionId : int32_t {
#define MIXORA_ACTION_ENUM(name) name,
    MIXORA_ACTION_TABLE(MIXORA_ACTION_ENUM)
#undef MIXORA_ACTION_ENUM
};

inline constexpr int32_t kActionCount = action_lastaction + 1;

// All names in id order.
[[nodiscard]] std::span<const std::string_view> ActionNames();

// The id of an exactly (case-sensitively) matching name; action_none for an unknown name.
[[nodiscard]] int32_t ActionIdFromName(std::string_view name);

// The name of an id from 0 to action_lastaction; empty for any other id.
[[nodiscard]] std::string_view ActionNameFromId(int32_t id);

}  // namespace action
