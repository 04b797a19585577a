#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "app/TextNames.h"

namespace text {

// Text ids: text::txt_ok and so on; _txt_MAX is the number of ids.
enum TextId : int32_t {
#define MIXORA_TEXT_ENUM(name) name,
    MIXORA_TEXT_TABLE(MIXORA_TEXT_ENUM)
#undef MIXORA_TEXT_ENUM
};

inline constexpr int32_t kTextCount = _txt_MAX;

// The names of ids 0 to _txt_MAX, in id order.
[[nodiscard]] std::span<const std::string_view> TextNames();

// The id of an exactly matching name among ids 0 to _txt_MAX - 1; -1 when there is none.
[[nodiscard]] int32_t TextIdFromName(std::string_view name);

}  // namespace text
