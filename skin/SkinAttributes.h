#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skin {

// The carrier between the skin loader and a control: the attributes of one skin element, in
// document order, as UTF-8 bytes exactly as the XML parser delivered them. Names compare exactly
// (case-sensitive) and a lookup takes the first match.
class AttributeList {
public:
    static constexpr size_t kMaxAttributes = 100;

    // Appends a pair; does nothing when kMaxAttributes pairs are present.
    void Add(std::string name, std::string value);
    void Clear();
    // Replaces the value of the first pair named `name`, else appends the pair (within the bound).
    void Set(const std::string& name, std::string value);
    [[nodiscard]] size_t Size() const;
    // The value, or "" when the name is absent.
    [[nodiscard]] std::string Text(std::string_view name) const;
    // The value read like atoi (see ParseInteger), or -1 when the name is absent: an explicit
    // "-1" therefore reads the same as absence, and every default applies when this gives -1.
    [[nodiscard]] int Integer(std::string_view name) const;
    // True when the value, upper-cased, is exactly "YES"; the stored value is left upper-cased.
    // False when absent.
    [[nodiscard]] bool Boolean(std::string_view name);
    // The same answer as Boolean without touching the stored value, for readers holding a const list.
    [[nodiscard]] bool Flag(std::string_view name) const;
    [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& Pairs() const;

private:
    [[nodiscard]] const std::string* Find(std::string_view name) const;
    std::vector<std::pair<std::string, std::string>> pairs_;
};

// Decimal text read like the C library's atoi (leading blanks, an optional sign, the leading
// digits; anything else gives 0), except that a value past the int range saturates at INT_MIN or
// INT_MAX instead of being undefined.
[[nodiscard]] int ParseInteger(std::string_view text);

// An RGB colour; `valid` is false for "no colour", which the controls treat as "draw nothing".
struct Colour {
    uint8_t red = 0, green = 0, blue = 0;
    bool valid = false;

    friend bool operator==(const Colour&, const Colour&) = default;
};
// "#rrggbb", exactly 7 characters, digits in either case; a character that is no hexadecimal
// digit counts as 0. Any other text (absence too) gives an invalid colour.
[[nodiscard]] Colour ParseColour(std::string_view text);

enum class Alignment { Left, Center, Right };
// "CENTER" or "RIGHT" in any letter case; anything else is Left.
[[nodiscard]] Alignment ParseAlignment(std::string_view text);

// What a control's font is made from: face name, point size, style (the family is always roman).
struct FontSpec {
    std::string face;
    int points = 0;
    bool bold = false, italic = false, underline = false;

    friend bool operator==(const FontSpec&, const FontSpec&) = default;
};
// The font from `fontname`, `fontsize` and `fontstyle` of `attributes`. With `smallDefaults` (the
// button and browser kinds) an absent `fontsize` means index 3 in the face "small", and a
// `fontname` shorter than two characters means "small". A size index outside 0..14 (an absent
// one too, for the other kinds) gives the construction default, DefaultControlFont().
[[nodiscard]] FontSpec ReadFont(const AttributeList& attributes, bool smallDefaults);
// The font a control draws with until a skin gives it one: the face "small" at index 2.
[[nodiscard]] FontSpec DefaultControlFont();

} // namespace skin
