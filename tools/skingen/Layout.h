#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skingen {

// One line of a layout description: a kind word, then (for controls) the action name, the
// rectangle, an optional quoted label and options (flags, or key=value).
struct LayoutLine {
    int lineNumber = 0;
    std::string kind;
    std::string action;
    std::vector<int> numbers;
    std::string label;
    std::map<std::string, std::string> options;

    [[nodiscard]] bool Flag(const std::string& name) const { return options.count(name) != 0; }
    [[nodiscard]] std::string Option(const std::string& name, const std::string& fallback = "") const;
    [[nodiscard]] int IntOption(const std::string& name, int fallback) const;
};

struct Layout {
    std::string skinName;
    int width = 0;
    int height = 0;
    std::vector<LayoutLine> lines;
};

// Parses a whole description; on failure returns nothing and sets error to "line N: why".
[[nodiscard]] std::optional<Layout> ParseLayout(std::string_view text, std::string& error);

// True for the kinds whose second word is an action name.
[[nodiscard]] bool KindTakesAction(const std::string& kind);

} // namespace skingen
