/*
 * Checks the text-name table: TextNames lists the counted names plus a reserved end, all distinct,
 * and TextIdFromName turns a name into its index, exact in case, with -1 for anything else.
 */
#include <set>

#include <gtest/gtest.h>

#include "app/TextTable.h"

using namespace text;

TEST(TextTable, NamesInOrderWithReservedEnds)
{
    const auto names = TextNames();
    // The one extra name is _txt_MAX at index 160; _txt_none is index 0 of the counted names.
    ASSERT_EQ(names.size(), static_cast<size_t>(kTextCount) + 1);
    EXPECT_EQ(kTextCount, 160);
    EXPECT_EQ(std::set(names.begin(), names.end()).size(), names.size());
    EXPECT_EQ(names.front(), "_txt_none");
    EXPECT_EQ(names.back(), "_txt_MAX");
}

TEST(TextTable, Lookups)
{
    const std::pair<std::string_view, int32_t> cases[] = {
        {"_txt_none", 0},
        {"txt_ok", 1},
        {"txt_month1", 14},
        {"txt_month12", 25},
        {"txt_tag_no", 26},
        {"txt_app_already_started", txt_app_already_started},
        {"txt_sd_menu_exit", 159},
        {"_txt_MAX", -1},  // the count, not a text
        {"TXT_OK", -1},
        {"txt_unknown", -1},
        {"", -1},
    };
    for (const auto& [name, id] : cases)
        EXPECT_EQ(TextIdFromName(name), id) << name;
}
