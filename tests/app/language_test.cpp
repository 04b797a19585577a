/*
 * Tests the language table: loading XML from memory or from a path, looking texts up by text id
 * and labels and hints by action id, refusing broken or hostile documents while keeping what was
 * loaded before, and checking that the shipped English file covers every id. Document wraps a body
 * in an XML declaration and a root element, so each test writes only the elements it cares about.
 */
#include <gtest/gtest.h>

#include "TempFolder.h"
#include "app/CLanguageTable.h"

using namespace text;

namespace {

// Builds a whole document around body; root defaults to the name the table accepts, and another
// root lets a test show that the table refuses it.
std::string Document(const std::string& body, const std::string& root = "languagestrings")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">" + body + "</" + root + ">";
}

}  // namespace

TEST(LanguageTable, OnlyTheRootLoadsWithEveryTextEmpty)
{
    CLanguageTable table;
    ASSERT_TRUE(table.LoadFromMemory(Document("")));
    // The loop runs to kTextCount inclusive, one past the last id the shipped-file test checks, so
    // an id past the range must also come back empty; -1 and 5000 check lookups outside the ranges
    // in the same way.
    for (int32_t id = 0; id <= kTextCount; ++id)
        EXPECT_TRUE(table.Text(id).empty());
    EXPECT_TRUE(table.Label(action::decka_play_pause).empty());
    EXPECT_TRUE(table.Text(-1).empty());
    EXPECT_TRUE(table.Hint(5000).empty());
}

TEST(LanguageTable, StoresStringsLabelsAndHints)
{
    CLanguageTable table;
    // Each element names its id in action and its text in value; a literal backslash-n in value
    // comes back as carriage return and line feed, and entities and UTF-8 bytes are decoded into
    // the wide string, as the expectations below show.
    ASSERT_TRUE(table.LoadFromMemory(Document(
        "<string action=\"txt_ok\" value=\"OK\"/>"
        "<string action=\"txt_confirm_exit\" value=\"Quit?\\nThe decks stop.\"/>"
        "<label action=\"decka_play_pause\" value=\"PLAY\"/>"
        "<hint action=\"decka_play_pause\" value=\"Play &amp; pause \xC3\xA9\"/>"
        "<string action=\"txt_ok\" value=\"Okay\"/>"                 // a later element wins
        "<string action=\"_txt_none\" value=\"never\"/>"             // reserved
        "<string action=\"_txt_MAX\" value=\"never\"/>"              // reserved
        "<string action=\"txt_nonexistent\" value=\"ignored\"/>"
        "<label action=\"no_such_action\" value=\"ignored\"/>"
        "<string value=\"no name\"/>"
        "<string action=\"txt_cancel\"/>"                            // no value: skipped
        "<other action=\"txt_yes\" value=\"other element\"/>"
        "<label action=\"cfg\" value=\"SETUP\"/><hint action=\"cfg\" value=\"Preferences\"/>")));
    EXPECT_EQ(table.Text(txt_ok), L"Okay");
    EXPECT_EQ(table.Text(txt_confirm_exit), L"Quit?\r\nThe decks stop.");
    EXPECT_EQ(table.Label(action::decka_play_pause), L"PLAY");
    EXPECT_EQ(table.Hint(action::decka_play_pause), L"Play & pause \u00E9");
    // Reserved names, unknown names, elements missing action or value, and elements other than
    // string, label and hint leave their ids empty.
    EXPECT_TRUE(table.Text(_txt_none).empty());
    EXPECT_TRUE(table.Text(txt_cancel).empty());
    EXPECT_TRUE(table.Text(txt_yes).empty());
    EXPECT_TRUE(table.Label(action::action_none).empty());
    // The name cfg in the file is stored under the id action::cfg2.
    EXPECT_EQ(table.Label(action::cfg2), L"SETUP");
    EXPECT_EQ(table.Hint(action::cfg2), L"Preferences");
}

TEST(LanguageTable, RefusesBadFilesAndKeepsWhatItHad)
{
    CLanguageTable table;
    // The first good load gives txt_ok the value OK; every refused document below must return
    // false and leave that value in place, so a failed load neither clears nor partly replaces the
    // table.
    ASSERT_TRUE(table.LoadFromMemory(Document("<string action=\"txt_ok\" value=\"OK\"/>")));
    const std::string refused[] = {
        "",
        "not xml at all",
        Document("<string action=\"txt_ok\" value=\"X\"/>", "strings"),         // wrong root
        "<languagestrings><string action=\"txt_ok\" value=\"X\"/>",              // unterminated
        std::string("<languagestrings>\0</languagestrings>", 36),                 // binary garbage
        std::string(20000, '<'),
    };
    for (const std::string& xml : refused) {
        EXPECT_FALSE(table.LoadFromMemory(xml)) << xml.substr(0, 60);
        EXPECT_EQ(table.Text(txt_ok), L"OK");
    }
    TempFolder folder;
    // Load takes a path and returns false both for a file that does not exist and for a directory.
    EXPECT_FALSE(table.Load(folder / "missing.xml"));
    EXPECT_FALSE(table.Load(folder.Path()));  // a folder, not a file
}

TEST(LanguageTable, AbsurdDocumentsAreReadSafely)
{
    CLanguageTable table;
    // Nesting far beyond any language file.
    std::string deep;
    // 100000 unclosed nested elements; the load must return false.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    EXPECT_FALSE(table.LoadFromMemory(Document(deep)));

    // An entity expansion bomb is refused or left unexpanded, never blown up in memory.
    std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
    // Entities b to k each hold ten references to the entity before, so k would stand for ten to
    // the tenth copies of a's text; either a refusal or a value under a million characters passes.
    for (char c = 'b'; c <= 'k'; ++c) {
        bomb += std::string("<!ENTITY ") + c + " \"";
        for (int i = 0; i < 10; ++i)
            bomb += std::string("&") + static_cast<char>(c - 1) + ";";
        bomb += "\">";
    }
    bomb += "]><languagestrings><string action=\"txt_ok\" value=\"&k;\"/></languagestrings>";
    if (table.LoadFromMemory(bomb)) {
        EXPECT_LT(table.Text(txt_ok).size(), 1000000u);
    }

    // External entities are never read.
    TempFolder folder;
    WriteTextFile(folder / "secret", "SECRET");
    // The entity names a file holding SECRET; if the load succeeds, the value must not contain the
    // file's text.
    const std::string external = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY x SYSTEM \"file://" + folder / "secret" +
                                 "\">]><languagestrings><string action=\"txt_no\" value=\"[&x;]\"/></languagestrings>";
    if (table.LoadFromMemory(external)) {
        EXPECT_EQ(table.Text(txt_no).find(L"SECRET"), std::wstring::npos);
    }

    // A ten-megabyte line of elements loads; a ten-megabyte value is beyond the parser's limit.
    std::string line;
    // Elements are appended until the document reaches 10 MiB (10 << 20 bytes), each with a rising
    // number, so the last txt_yes is kept and is not empty; the single 10 MiB attribute value
    // afterwards must be refused.
    for (int i = 0; line.size() < (10u << 20); ++i)
        line += "<string action=\"txt_yes\" value=\"" + std::to_string(i) + "\"/>";
    EXPECT_TRUE(table.LoadFromMemory(Document(line)));
    EXPECT_FALSE(table.Text(txt_yes).empty());
    EXPECT_FALSE(table.LoadFromMemory(Document("<string action=\"txt_no\" value=\"" + std::string(10 << 20, 'n') + "\"/>")));
}

TEST(LanguageTable, ShippedEnglishFileHasEveryText)
{
    CLanguageTable table;
    // LanguageFilePath gives the language file's path under the source folder; the loops start at
    // 1, so id 0 is not checked, and every other text, label and hint must be present.
    const std::string path = LanguageFilePath(MIXORA_SOURCE_DIR);
    ASSERT_TRUE(table.Load(path)) << path;
    const auto names = TextNames();
    for (int32_t id = 1; id < kTextCount; ++id)
        EXPECT_FALSE(table.Text(id).empty()) << names[static_cast<size_t>(id)];
    for (int32_t id = 1; id < action::action_lastaction; ++id) {
        EXPECT_FALSE(table.Label(id).empty()) << action::ActionNameFromId(id);
        EXPECT_FALSE(table.Hint(id).empty()) << action::ActionNameFromId(id);
    }
}
