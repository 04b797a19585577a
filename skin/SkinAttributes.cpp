/*
 * Implements the attribute list and the parsers that turn attribute text into integers, colours,
 * alignments and fonts; every lookup scans the pairs in order and takes the first matching name.
 * ReadFont reads the three font attributes through the list and applies the small-face defaults,
 * then MakeFont maps the face name and size index through fixed tables to a face and point size.
 */
#include "skin/SkinAttributes.h"

#include <algorithm>
#include <array>
#include <climits>

#include "platform/base/AsciiText.h"

namespace skin {

void AttributeList::Add(std::string name, std::string value)
{
    // Pairs past the limit are dropped without notice.
    if (pairs_.size() < kMaxAttributes)
        pairs_.emplace_back(std::move(name), std::move(value));
}

void AttributeList::Clear()
{
    pairs_.clear();
}

void AttributeList::Set(const std::string& name, std::string value)
{
    // Only the first pair of that name changes; a later duplicate keeps its value, but lookups
    // never see it because they also stop at the first.
    for (auto& pair : pairs_) {
        if (pair.first == name) {
            pair.second = std::move(value);
            return;
        }
    }
    Add(name, std::move(value));
}

size_t AttributeList::Size() const
{
    return pairs_.size();
}

const std::string* AttributeList::Find(std::string_view name) const
{
    for (const auto& pair : pairs_)
        if (pair.first == name)
            return &pair.second;
    return nullptr;
}

std::string AttributeList::Text(std::string_view name) const
{
    const std::string* value = Find(name);
    return value ? *value : std::string();
}

int AttributeList::Integer(std::string_view name) const
{
    const std::string* value = Find(name);
    return value ? ParseInteger(*value) : -1;
}

bool AttributeList::Boolean(std::string_view name)
{
    for (auto& [key, value] : pairs_) {
        if (key == name) {
            // The upper-cased text is written back, so a later Text on the same name returns it
            // upper-cased.
            value = platform::AsciiUpper(value);
            return value == "YES";
        }
    }
    return false;
}

bool AttributeList::Flag(std::string_view name) const
{
    const std::string* value = Find(name);
    return value && platform::AsciiUpper(*value) == "YES";
}

const std::vector<std::pair<std::string, std::string>>& AttributeList::Pairs() const
{
    return pairs_;
}

namespace {

// The blanks atoi skips in the C locale.
bool IsCBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

int ParseInteger(std::string_view text)
{
    size_t at = 0;
    while (at < text.size() && IsCBlank(text[at]))
        ++at;
    bool negative = false;
    // At most one sign is taken, so "+-5" reads 0.
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    // The magnitude stops growing at the limit, so it never overflows.
    const int64_t limit = negative ? -static_cast<int64_t>(INT_MIN) : INT_MAX;
    int64_t magnitude = 0;
    // Reading stops at the first non-digit: " 12px" gives 12, "-2147483648" gives INT_MIN and
    // "99999999999" gives INT_MAX.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        magnitude = std::min(limit, magnitude * 10 + (text[at] - '0'));
    return static_cast<int>(negative ? -magnitude : magnitude);
}

Colour ParseColour(std::string_view text)
{
    // For example "#FF8000" gives 255, 128, 0, while "#fff" and "FF8000" give an invalid colour.
    if (text.size() != 7 || text[0] != '#')
        return {};
    const auto component = [&](size_t at) {
        // A negative digit value counts as 0, so "#G00000" gives red 0.
        const int high = std::max(0, platform::HexDigitValue(text[at]));
        const int low = std::max(0, platform::HexDigitValue(text[at + 1]));
        return static_cast<uint8_t>(high * 16 + low);
    };
    return {component(1), component(3), component(5), true};
}

Alignment ParseAlignment(std::string_view text)
{
    const std::string upper = platform::AsciiUpper(text);
    if (upper == "CENTER")
        return Alignment::Center;
    if (upper == "RIGHT")
        return Alignment::Right;
    return Alignment::Left;
}

namespace {

constexpr int kFontSizeIndices = 15;
// Point sizes for indices 0 to 6; indices 7 to 14 are 1 point in every face.
using PointRow = std::array<int, 7>;
constexpr PointRow kRegularPoints = {8, 9, 10, 11, 12, 14, 18};
constexpr PointRow kSmallPoints = {4, 4, 5, 6, 7, 7, 7};
constexpr int kPointsPastRow = 1;

struct FontFace {
    std::string_view name; // `fontname`, lower case
    std::string_view face;
    const PointRow* points;
};
constexpr std::array<FontFace, 5> kFaces = {{
    {"times", "Times New Roman", &kRegularPoints},
    {"small", "Arial", &kSmallPoints},
    {"courier", "Courier", &kRegularPoints},
    {"couriernew", "Courier New", &kRegularPoints},
    {"symbol", "Symbol", &kRegularPoints},
}};
// Any other name, the empty one included, uses Arial with the regular sizes.
constexpr FontFace kOtherFace = {"", "Arial", &kRegularPoints};

const FontFace& FaceNamed(std::string_view fontName)
{
    // Names compare in lower case, so "Courier" finds the courier face.
    const std::string lower = platform::AsciiLower(fontName);
    for (const FontFace& face : kFaces)
        if (face.name == lower)
            return face;
    return kOtherFace;
}

// `index` lies in 0..14.
FontSpec MakeFont(std::string_view fontName, int index, std::string_view style)
{
    const FontFace& face = FaceNamed(fontName);
    FontSpec font;
    font.face = face.face;
    // Past the seven listed indices the size is 1 point, so index 9 in any face gives 1.
    font.points = index < static_cast<int>(face.points->size()) ? (*face.points)[static_cast<size_t>(index)]
                                                                : kPointsPastRow;
    // Styles compare whole and in lower case: "Bold" sets bold, while "bold italic" sets no flag.
    const std::string lowerStyle = platform::AsciiLower(style);
    font.bold = lowerStyle == "bold";
    font.italic = lowerStyle == "italic";
    font.underline = lowerStyle == "underline";
    return font;
}

} // namespace

FontSpec ReadFont(const AttributeList& attributes, bool smallDefaults)
{
    std::string name = attributes.Text("fontname");
    int index = attributes.Integer("fontsize");
    if (smallDefaults) {
        // Only an absent size brings the small face at index 3; an explicit size keeps the given
        // name unless that name is shorter than two characters.
        if (index == -1) {
            index = 3;
            name = "small";
        }
        if (name.size() < 2)
            name = "small";
    }
    // Without small defaults an absent size (-1) also ends here and gives the default font.
    if (index < 0 || index >= kFontSizeIndices)
        return DefaultControlFont();
    return MakeFont(name, index, attributes.Text("fontstyle"));
}

FontSpec DefaultControlFont()
{
    // Index 2 of the small row gives Arial at 5 points.
    return MakeFont("small", 2, "");
}

} // namespace skin
