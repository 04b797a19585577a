/*
 * Tests the attribute store and the value readers that turn skin attribute text into integers,
 * flags, colours, alignments and fonts. AttributeList keeps name/value pairs in insertion order up
 * to a fixed bound, and its typed getters read through the same first-match lookup as Text. The
 * free parsers are checked on their own and, where a list getter wraps them, through the list too.
 * ReadFont combines three optional attributes with a flag for button and browser defaults.
 */
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "skin/SkinAttributes.h"

using namespace skin;

// Names match case-sensitively and Text returns the first pair with that name, or empty when none
// matches. Three pairs are added first, so only 97 of the next 200 fit under the bound of 100,
// which leaves "n96" last.
TEST(AttributeList, KeepsOrderTakesFirstMatchAndStopsAtTheBound)
{
    AttributeList list;
    list.Add("posx", "1");
    list.Add("posx", "2");
    list.Add("Posx", "3");
    EXPECT_EQ(list.Text("posx"), "1");
    EXPECT_EQ(list.Text("Posx"), "3");
    EXPECT_EQ(list.Text("posy"), "");
    for (int i = 0; i < 200; ++i)
        list.Add("n" + std::to_string(i), "v");
    EXPECT_EQ(list.Size(), AttributeList::kMaxAttributes);
    EXPECT_EQ(list.Pairs().back().first, "n96");
    // Set overwrites the first existing match even when the list is full, but appends a new name
    // only while there is room; after Clear it appends again.
    list.Set("posx", "7");
    EXPECT_EQ(list.Text("posx"), "7");
    list.Set("new", "x"); // full: nothing is appended
    EXPECT_EQ(list.Size(), AttributeList::kMaxAttributes);
    EXPECT_EQ(list.Text("new"), "");
    list.Clear();
    EXPECT_EQ(list.Size(), 0u);
    list.Set("new", "x");
    EXPECT_EQ(list.Text("new"), "x");
}

// Leading whitespace and one sign are skipped, then digits are read up to the first non-digit, and
// the result saturates at the int limits. A space between sign and digit gives 0. Leading zeros
// never count toward overflow.
TEST(AttributeList, IntegersReadLikeAtoiAndSaturate)
{
    const std::pair<const char*, int> cases[] = {
        {"42", 42},
        {"  -17px", -17},
        {"\t+8", 8},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"-1", -1},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999999999999999999", INT_MIN},
        {"0000000000000000000000000012", 12},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(ParseInteger(text), value) << text;
        AttributeList list;
        list.Add("width", text);
        EXPECT_EQ(list.Integer("width"), value) << text;
    }
    // A missing attribute reads as -1, unlike empty text, which reads as 0.
    EXPECT_EQ(AttributeList().Integer("width"), -1);
}

// Only the exact text "yes" in any letter case is true; a trailing space or other truthy words are
// false.
TEST(AttributeList, BooleanIsYesInAnyCaseAndStoresUpperCase)
{
    const std::pair<const char*, bool> cases[] = {
        {"YES", true},
        {"yes", true},
        {"yEs", true},
        {"YES ", false},
        {"true", false},
        {"1", false},
        {"", false},
    };
    for (const auto& [text, value] : cases) {
        AttributeList list;
        list.Add("isswitch", text);
        EXPECT_EQ(list.Flag("isswitch"), value) << text;
        EXPECT_EQ(list.Text("isswitch"), text) << "Flag leaves the value alone";
        EXPECT_EQ(list.Boolean("isswitch"), value) << text;
    }
    // Boolean, unlike Flag, rewrites a matching value in upper case. Asking for an absent name
    // adds nothing, so the size stays 1.
    AttributeList list;
    list.Add("isswitch", "yes");
    (void)list.Boolean("isswitch");
    EXPECT_EQ(list.Text("isswitch"), "YES");
    EXPECT_FALSE(list.Boolean("showlabel"));
    EXPECT_EQ(list.Size(), 1u);
}

// A colour needs "#" and exactly six characters. Each non-hex character counts as 0 in its digit,
// so "#1G2h3i" reads as 0x10, 0x20, 0x30, which is 16, 32, 48, still marked valid. Any other shape
// gives the default Colour.
TEST(SkinValues, Colours)
{
    const std::pair<const char*, Colour> cases[] = {
        {"#ff0000", {255, 0, 0, true}},
        {"#00FF7f", {0, 255, 127, true}},
        {"#GG0000", {0, 0, 0, true}},
        {"#1G2h3i", {16, 32, 48, true}},
        {"ff0000", {}},
        {"#f00", {}},
        {"#ff00000", {}},
        {"", {}},
        {"xff0000", {}},
    };
    for (const auto& [text, colour] : cases)
        EXPECT_EQ(ParseColour(text), colour) << text;
}

// CENTER and RIGHT match in any case but exactly; everything else, trailing spaces included, is
// Left.
TEST(SkinValues, Alignments)
{
    const std::pair<const char*, Alignment> cases[] = {
        {"CENTER", Alignment::Center},
        {"center", Alignment::Center},
        {"Right", Alignment::Right},
        {"CENTRE", Alignment::Left},
        {"left", Alignment::Left},
        {"", Alignment::Left},
        {"RIGHT ", Alignment::Left},
    };
    for (const auto& [text, alignment] : cases)
        EXPECT_EQ(ParseAlignment(text), alignment) << text;
}

TEST(SkinValues, Fonts)
{
    struct Case {
        const char* name; // nullptr: absent
        const char* size;
        const char* style;
        bool smallDefaults;
        FontSpec font;
    };
    // The fallback is used whenever the size is absent or outside the table. The exception is the
    // small defaults, where an absent size means index 3 of the "small" face.
    const FontSpec fallback = DefaultControlFont();
    EXPECT_EQ(fallback, (FontSpec{"Arial", 5}));
    // Names match in any case and unknown names become Arial. Sizes 7 to 14 give 1 point. Only a
    // style word alone sets bold, italic or underline, so "bold italic" sets none. With small
    // defaults, a one-letter name is read as "small", so index 0 gives 4 points instead of 8.
    const Case cases[] = {
        {"times", "0", nullptr, false, {"Times New Roman", 8}},
        {"TIMES", "6", "bold", false, {"Times New Roman", 18, true}},
        {"small", "1", "Italic", false, {"Arial", 4, false, true}},
        {"small", "4", "underline", false, {"Arial", 7, false, false, true}},
        {"courier", "2", "bold italic", false, {"Courier", 10}},
        {"couriernew", "3", nullptr, false, {"Courier New", 11}},
        {"symbol", "5", nullptr, false, {"Symbol", 14}},
        {"verdana", "3", nullptr, false, {"Arial", 11}},
        {"times", "7", nullptr, false, {"Times New Roman", 1}},
        {"times", "14", nullptr, false, {"Times New Roman", 1}},
        // Outside the table: the construction default, whatever the kind.
        {"times", "15", "bold", false, fallback},
        {"times", "-5", nullptr, true, fallback},
        {"times", nullptr, nullptr, false, fallback},
        {nullptr, nullptr, nullptr, false, fallback},
        // Button and browser defaults: absent size is "small" at index 3; a short name is "small".
        {"times", nullptr, nullptr, true, {"Arial", 6}},
        {nullptr, nullptr, nullptr, true, {"Arial", 6}},
        {"t", "0", nullptr, true, {"Arial", 4}},
        {"t", "0", nullptr, false, {"Arial", 8}},
        {"times", "0", nullptr, true, {"Times New Roman", 8}},
    };
    for (const Case& c : cases) {
        AttributeList list;
        if (c.name)
            list.Add("fontname", c.name);
        if (c.size)
            list.Add("fontsize", c.size);
        if (c.style)
            list.Add("fontstyle", c.style);
        const FontSpec font = ReadFont(list, c.smallDefaults);
        EXPECT_EQ(font, c.font) << (c.name ? c.name : "-") << " " << (c.size ? c.size : "-") << " "
                                << c.smallDefaults << ": " << font.face << " " << font.points;
    }
}
