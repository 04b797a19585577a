/*
 * Tests reading a skin XML document, sorting its elements into controls and templates, carrying
 * templates between skins, and listing the usable skins of a folder. ReadSkinText and ReadSkinFile
 * give a document with name, screen size and a flat element list. ClassifyElement and
 * SkinTemplates consume those elements. SkinList scans a folder by reading each XML file and needs
 * a bitmap beside it. Temporary folders hold the files, so each test builds its own tree.
 */
#include <string>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "skin/SkinElements.h"
#include "skin/SkinFile.h"
#include "skin/SkinTemplates.h"

using namespace skin;

namespace {

// Wraps root attributes and body in a minimal document whose root is "skin", the only root the
// reader accepts.
std::string SkinXml(const std::string& rootAttributes, const std::string& body = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<skin " + rootAttributes + ">" + body + "</skin>\n";
}

// A skin file and, unless told otherwise, a (dummy) bitmap beside it.
void WriteSkin(
    const TempFolder& folder, const std::string& base, const std::string& xml, bool withBitmap = true)
{
    // The bitmap only needs to exist; SkinList leaves out a skin whose bitmap is missing.
    WriteTextFile(folder / (base + ".xml"), xml);
    if (withBitmap)
        WriteTextFile(folder / (base + ".bmp"), "BM");
}

} // namespace

// A side below 10, including unparsable text read as 0 or negative, takes the default of 800 or
// 600. The result is then capped at kMaxSkinSide. Twenty nines saturate to INT_MAX and are capped,
// while twenty nines with a minus saturate to INT_MIN and take the default.
TEST(SkinDocument, ScreenSizesAfterTheBelowTenRuleThenBounded)
{
    struct Case {
        const char* attributes;
        int width, height;
    };
    const Case cases[] = {
        {"screenwidth=\"9\" screenheight=\"10\"", 800, 10},
        {"screenwidth=\"10\"", 10, 600},
        {"", 800, 600},
        {"screenwidth=\"-1\" screenheight=\"abc\"", 800, 600},
        {"screenwidth=\"1024\" screenheight=\"768\"", 1024, 768},
        {"screenwidth=\"99999999999999999999\" screenheight=\"16385\"", kMaxSkinSide, kMaxSkinSide},
        {"screenwidth=\"-99999999999999999999\" screenheight=\"16384\"", 800, kMaxSkinSide},
    };
    for (const Case& c : cases) {
        const auto document = ReadSkinText(SkinXml(c.attributes));
        ASSERT_TRUE(document) << c.attributes;
        EXPECT_EQ(document->screenWidth, c.width) << c.attributes;
        EXPECT_EQ(document->screenHeight, c.height) << c.attributes;
    }
}

// A non-skin root, unbalanced tags, empty text or an unreadable path all give an empty result
// rather than a partial document.
TEST(SkinDocument, AnotherRootOrBrokenXmlGivesNothing)
{
    EXPECT_FALSE(ReadSkinText("<?xml version=\"1.0\"?><languagestrings skinname=\"x\"/>"));
    EXPECT_FALSE(ReadSkinText("<skin skinname=\"x\"><window></skin>"));
    EXPECT_FALSE(ReadSkinText(""));
    EXPECT_FALSE(ReadSkinFile("/nonexistent/folder/skin.xml"));
    TempFolder folder;
    WriteTextFile(folder / "other.xml", "<mixer skinname=\"x\"/>");
    EXPECT_FALSE(ReadSkinFile(folder / "other.xml"));
    WriteTextFile(folder / "good.xml", SkinXml("skinname=\"Good\""));
    const auto good = ReadSkinFile(folder / "good.xml");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->name, "Good");
}

// Elements of every window element are collected in order, at any tag name. The window's own
// attributes, text, comments and elements under non-window parents are skipped. An element without
// an action gets an empty action, and entities are decoded, so "&lt;5" is stored as "<5".
TEST(SkinDocument, ElementsOfEveryWindowInDocumentOrder)
{
    const std::string body
        = "<window action=\"ignored\">"
          "  <button action=\"decka_play_pause\" posx=\"1\" width=\"30\"/>"
          "  text <!-- a comment -->"
          "  <anything action=\"decka_play_pause\" posx=\"2\"/>"
          "  <x action=\"no_such_action\"/>"
          "</window>"
          "<other><button action=\"decka_cue\"/></other>"
          "<window><y action=\"slider_template\" width=\"&lt;5\"/><z posx=\"3\"/></window>";
    const auto document = ReadSkinText(SkinXml("skinname=\"Caf\xc3\xa9\"", body));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->name, "Caf\xc3\xa9");
    ASSERT_EQ(document->elements.size(), 5u);
    const char* actions[] = {"decka_play_pause", "decka_play_pause", "no_such_action", "slider_template", ""};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(document->elements[i].action, actions[i]) << i;
    EXPECT_EQ(document->elements[0].attributes.Text("posx"), "1");
    // The action attribute is kept as the first pair, not removed from the list.
    EXPECT_EQ(document->elements[0].attributes.Pairs().front().first, "action");
    EXPECT_EQ(document->elements[1].attributes.Text("posx"), "2");
    EXPECT_EQ(document->elements[3].attributes.Text("width"), "<5");
}

// The action plus a0 through a98 fill the hundred slots, so a99 and later are dropped.
TEST(SkinDocument, ElementKeepsTheFirstHundredAttributes)
{
    std::string element = "<b action=\"decka_cue\"";
    for (int i = 0; i < 150; ++i)
        element += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    const auto document = ReadSkinText(SkinXml("", "<window>" + element + "/></window>"));
    ASSERT_TRUE(document);
    ASSERT_EQ(document->elements.size(), 1u);
    const AttributeList& attributes = document->elements[0].attributes;
    EXPECT_EQ(attributes.Size(), AttributeList::kMaxAttributes);
    EXPECT_EQ(attributes.Text("a98"), "98");
    EXPECT_EQ(attributes.Text("a99"), "");
}

// Lookup is case-sensitive against the action table. Some known actions keep their id yet are
// Ignored. Template and big tab actions have id 0, and unknown or empty actions are Ignored with
// id 0.
TEST(SkinElements, ClassifiesByActionName)
{
    struct Case {
        const char* action;
        ElementKind kind;
        int32_t id;
        ControlKind control;
    };
    const Case cases[] = {
        {"minimize", ElementKind::Control, 1, ControlKind::Button},
        {"deckb_fx_delay", ElementKind::Control, 223, ControlKind::Button},
        {"preview", ElementKind::Control, 224, ControlKind::Slider},
        {"deckb_gain", ElementKind::Control, 251, ControlKind::Slider},
        {"time", ElementKind::Control, 252, ControlKind::TextLabel},
        {"label_gain_b", ElementKind::Control, 333, ControlKind::TextLabel},
        {"vm_decka", ElementKind::Control, 334, ControlKind::LevelMeter},
        {"vm_masterr", ElementKind::Control, 338, ControlKind::LevelMeter},
        {"dropdown_time", ElementKind::Control, 339, ControlKind::DropDownList},
        {"korvel_fx_sel_b_4", ElementKind::Control, 347, ControlKind::DropDownList},
        {"dz_decka", ElementKind::Control, 348, ControlKind::DropZone},
        {"dz_deckb", ElementKind::Control, 349, ControlKind::DropZone},
        {"sd_decka", ElementKind::Control, 350, ControlKind::WaveformDisplay},
        {"sd_deckb", ElementKind::Control, 351, ControlKind::WaveformDisplay},
        {"et_search", ElementKind::Control, 352, ControlKind::TextEntry},
        {"pm_playlist", ElementKind::Ignored, 353, ControlKind::None},
        {"playlist", ElementKind::Control, 356, ControlKind::Playlist},
        {"browser", ElementKind::Control, 357, ControlKind::Browser},
        {"rs_cfg3_round1", ElementKind::Ignored, 362, ControlKind::None},
        {"action_lastaction", ElementKind::Ignored, 363, ControlKind::None},
        {"action_none", ElementKind::Ignored, 0, ControlKind::None},
        {"slider_template", ElementKind::SliderTemplate, 0, ControlKind::None},
        {"button_template", ElementKind::ButtonTemplate, 0, ControlKind::None},
        {"textarea_template", ElementKind::TextAreaTemplate, 0, ControlKind::None},
        {"big_tab", ElementKind::BigTab, 0, ControlKind::None},
        {"Big_Tab", ElementKind::Ignored, 0, ControlKind::None},
        {"MINIMIZE", ElementKind::Ignored, 0, ControlKind::None},
        {"no_such_action", ElementKind::Ignored, 0, ControlKind::None},
        {"", ElementKind::Ignored, 0, ControlKind::None},
    };
    for (const Case& c : cases) {
        const ElementUse use = ClassifyElement({c.action, {}});
        EXPECT_EQ(use.kind, c.kind) << c.action;
        EXPECT_EQ(use.actionId, c.id) << c.action;
        EXPECT_EQ(use.control, c.control) << c.action;
    }
    // Ids below 0 or at kControlSlots and above map to no control.
    EXPECT_EQ(ControlKindForAction(-1), ControlKind::None);
    EXPECT_EQ(ControlKindForAction(kControlSlots), ControlKind::None);
}

// Within one skin the last template of a kind wins, so the slider ends at width 2. A later skin
// replaces only the kinds it provides. Take reports false for a non-template element.
TEST(SkinTemplates, KeptFromTheLastSkinThatGaveThem)
{
    const auto first = ReadSkinText(SkinXml("",
        "<window><t action=\"slider_template\" width=\"1\"/>"
        "<t action=\"slider_template\" width=\"2\"/>"
        "<t action=\"button_template\" width=\"3\"/></window>"));
    const auto second = ReadSkinText(SkinXml("",
        "<window><t action=\"button_template\" width=\"4\"/>"
        "<t action=\"textarea_template\" width=\"5\"/>"
        "<t action=\"decka_cue\" width=\"6\"/></window>"));
    ASSERT_TRUE(first && second);
    SkinTemplates templates;
    EXPECT_EQ(templates.Slider().Size(), 0u);
    templates.TakeFrom(*first);
    EXPECT_EQ(templates.Slider().Text("width"), "2");
    EXPECT_EQ(templates.Button().Text("width"), "3");
    EXPECT_EQ(templates.TextArea().Size(), 0u);
    templates.TakeFrom(*second);
    EXPECT_EQ(templates.Slider().Text("width"), "2");
    EXPECT_EQ(templates.Button().Text("width"), "4");
    EXPECT_EQ(templates.TextArea().Text("width"), "5");
    EXPECT_FALSE(templates.Take(second->elements[2]));
}

// Only a final ".xml" in any case is swapped for ".bmp". A path whose last component has no such
// extension, like "/skins.xml/white", gets ".bmp" appended.
TEST(SkinFile, BitmapPathReplacesOnlyTheFinalExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/skins/white.xml", "/skins/white.bmp"},
        {"/skins/White.XML", "/skins/White.bmp"},
        {"/skins/my.xml.skin.Xml", "/skins/my.xml.skin.bmp"},
        {"/skins.xml/white", "/skins.xml/white.bmp"},
        {"/skins/.hidden.xml", "/skins/.hidden.bmp"},
        {"white.xml", "white.bmp"},
    };
    for (const auto& [path, bitmap] : cases)
        EXPECT_EQ(BitmapPathFor(path), bitmap) << path;
}

// Left out here: no bitmap, no skin name, another root, broken XML, a directory named ".xml" and
// non-XML files. The extension match ignores case, so "upper.XML" is listed.
TEST(SkinList, ListsOnlyUsableSkinsInNameOrder)
{
    TempFolder folder;
    WriteSkin(folder, "b", SkinXml("skinname=\"B\" screenwidth=\"1024\" screenheight=\"768\""));
    WriteSkin(folder, "a", SkinXml("skinname=\"A\""));
    WriteSkin(
        folder, ".hidden", SkinXml("skinname=\"Hidden\" screenwidth=\"99999999999\" screenheight=\"0\""));
    WriteSkin(folder, "C", SkinXml("skinname=\"Upper\" screenwidth=\"900\""));
    WriteSkin(folder, "c", SkinXml("skinname=\"Lower\" screenwidth=\"800\""));
    WriteSkin(folder, "nobitmap", SkinXml("skinname=\"No bitmap\""), false);
    WriteSkin(folder, "noname", SkinXml("screenwidth=\"800\""));
    WriteSkin(folder, "otherroot", "<mixer skinname=\"Other\"/>");
    WriteSkin(folder, "broken", "<skin skinname=\"Broken\">");
    WriteSkin(folder, "upper", SkinXml("skinname=\"Upper case extension\""));
    std::filesystem::rename(folder / "upper.xml", folder / "upper.XML");
    std::filesystem::create_directory(folder / "folder.xml");
    WriteTextFile(folder / "folder.bmp", "BM");
    WriteTextFile(folder / "notes.txt", "x");

    SkinList list;
    ASSERT_TRUE(list.Scan(folder.Path() + "/"));
    // Order is by file name byte by byte, so ".hidden" < "C" < "a" < "b" < "c" < "upper". Where
    // the document would fall back to a default side the line shows -1, and an oversized width
    // shows the cap of 16384.
    const std::vector<std::string> expected = {"Hidden (16384x-1)", "Upper (900x-1)", "A (-1x-1)",
        "B (1024x768)", "Lower (800x-1)", "Upper case extension (-1x-1)"};
    EXPECT_EQ(list.ChooserLines(), expected);
    ASSERT_EQ(list.Entries().size(), expected.size());
    EXPECT_EQ(list.Entries()[2].path, folder / "a.xml");
    // Paths compare exactly, so "A.xml" is not found even though "a.xml" is listed.
    EXPECT_EQ(list.IndexOfPath(folder / "C.xml"), 1);
    EXPECT_EQ(list.IndexOfPath(folder / "c.xml"), 4);
    EXPECT_EQ(list.IndexOfPath(folder / "A.xml"), -1);
    EXPECT_EQ(list.IndexOfPath(folder / "upper.XML"), 5);
}

// A failed scan, of a missing path or of a file, returns false and keeps the previous entries. A
// readable empty folder succeeds and clears them.
TEST(SkinList, UnreadableFolderKeepsTheList)
{
    TempFolder folder;
    WriteSkin(folder, "a", SkinXml("skinname=\"A\""));
    SkinList list;
    ASSERT_TRUE(list.Scan(folder.Path()));
    EXPECT_FALSE(list.Scan(folder / "missing"));
    EXPECT_FALSE(list.Scan(folder / "a.xml"));
    EXPECT_EQ(list.Entries().size(), 1u);
    TempFolder empty;
    EXPECT_TRUE(list.Scan(empty.Path()));
    EXPECT_TRUE(list.Entries().empty());
}

// Of 101 usable skins only the first 100 in name order are kept.
TEST(SkinList, KeepsAtMostAHundredSkins)
{
    TempFolder folder;
    for (int i = 0; i < 101; ++i) {
        char base[16];
        std::snprintf(base, sizeof base, "skin%03d", i);
        WriteSkin(folder, base, SkinXml("skinname=\"" + std::string(base) + "\""));
    }
    SkinList list;
    ASSERT_TRUE(list.Scan(folder.Path()));
    ASSERT_EQ(list.Entries().size(), SkinList::kMaxSkins);
    EXPECT_EQ(list.Entries().front().name, "skin000");
    EXPECT_EQ(list.Entries().back().name, "skin099");
}

// The default is the first skin in name order whose name equals the expected white name ignoring
// case, with a trailing space breaking the match, and whose width is 900.
TEST(SkinList, DefaultSkinIsTheWhiteOneAtWidth900)
{
    struct Case {
        std::vector<std::pair<const char*, const char*>> skins; // file base, root attributes
        const char* expected; // file base, "" for none
    };
    const Case cases[] = {
        {{{"a", "skinname=\"Mixora - White\" screenwidth=\"1024\""},
             {"b", "skinname=\"mixora - WHITE\" screenwidth=\"900\" screenheight=\"675\""},
             {"c", "skinname=\"Mixora - White\" screenwidth=\"900\""}},
            "b"},
        {{{"a", "skinname=\"Mixora - White\" screenwidth=\"1024\""}}, ""},
        {{{"a", "skinname=\"Mixora - Black\" screenwidth=\"900\""},
             {"b", "skinname=\"Mixora - White \" screenwidth=\"900\""}},
            ""},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        for (const auto& [base, attributes] : c.skins)
            WriteSkin(folder, base, SkinXml(attributes));
        SkinList list;
        ASSERT_TRUE(list.Scan(folder.Path()));
        // No match gives an empty path.
        EXPECT_EQ(list.DefaultSkinPath(), *c.expected ? folder / (std::string(c.expected) + ".xml") : "");
    }
}
