// Song lists: the list model (cursors, sort, search), the set of 100 slots, and the index and
// rows files on disk, including damaged files and saves that fail half way.
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "library/CSongLists.h"
#include "library/LibraryText.h"
#include "library/SongListFiles.h"

namespace {

namespace fs = std::filesystem;

// Fills only title, artist and file name; with no path given the file name is built from the
// title, e.g. MakeRow("a") gets "/music/a.mp3", so rows made from distinct titles also have
// distinct file names.
SongRow MakeRow(const std::string& title, const std::string& artist = "", const std::string& path = "")
{
    SongRow row;
    row.Text(kColumnTitle) = title;
    row.Text(kColumnArtist) = artist;
    row.Text(kColumnFileName) = path.empty() ? "/music/" + title + ".mp3" : path;
    return row;
}

// Walks indices 0 to RowCount() - 1, so during a search it returns only the rows the list
// currently shows, in shown order; the tests use this to see what a search or sort exposes.
std::vector<std::string> Titles(const CSongList& list)
{
    std::vector<std::string> titles;
    for (size_t i = 0; i < list.RowCount(); ++i)
        titles.push_back(list.Row(i).Text(kColumnTitle));
    return titles;
}

// The minimal declaration put in front of hand-written index and rows files; files written by
// SaveAll carry a longer head, checked in WritesTheExactFormats.
const std::string kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// An index file of one list entry with the given attributes.
std::string IndexWith(const std::string& attributes)
{
    // The number attribute selects the rows file, so IndexWith("name=\"n\" number=\"4\"") points
    // at list4.vyl, as the tests that write list4.vyl rely on.
    return kXmlHead + "<lists version=\"100\"><list " + attributes + "/></lists>";
}

// Song i gets numb i+1, title "t" plus i and file "/m/" plus i ".mp3"; RowsFile(2) holds t0 and t1
// numbered 1 and 2, and RowsFile(0) is an empty list element.
std::string RowsFile(int rows)
{
    std::string text = kXmlHead + "<list version=\"100\">";
    for (int i = 0; i < rows; ++i)
        text += "<song numb=\"" + std::to_string(i + 1) + "\" titl=\"t" + std::to_string(i) + "\" fnam=\"/m/"
            + std::to_string(i) + ".mp3\"/>";
    return text + "</list>";
}

// Loads the set of lists in `folder` into a fresh set.
struct Loaded {
    // Members are built in declaration order, so prompts is already zero when lists is constructed
    // with a hook that increments it; loaded, declared after lists, starts false and then takes
    // the result of LoadAll.
    explicit Loaded(const std::string& folder)
        : lists(folder, Hooks())
    {
        loaded = lists.LoadAll();
    }
    // Only askListName is set; every call counts one prompt and answers "asked", so a test can see
    // a prompt either through the count or through a list named "asked".
    SongListHooks Hooks()
    {
        SongListHooks hooks;
        hooks.askListName = [this] {
            ++prompts;
            return std::optional<std::string>("asked");
        };
        return hooks;
    }
    int prompts = 0;
    CSongLists lists;
    // False when LoadAll could not read the set, e.g. a missing, non-XML, wrongly rooted or
    // oversized index.
    bool loaded = false;
};

TEST(SongList, CursorsStayMinusOneOrWithinTheRows)
{
    struct Case {
        int rows;
        int32_t set;
        int32_t expected;
    };
    // Rules the cases pin down: -1 stays -1, a value past the end becomes the last row (500 on 20
    // rows gives 19), other negatives become 0 (-5 gives 0), and on an empty list any value gives
    // -1.
    const Case cases[] = {
        {20, -1, -1},
        {20, 500, 19},
        {20, 7, 7},
        {20, -5, 0},
        {0, 3, -1},
        {0, 0, -1},
        {1, 1, 0},
    };
    for (const Case& c : cases) {
        CSongList list;
        for (int i = 0; i < c.rows; ++i)
            list.AppendRow(MakeRow("t" + std::to_string(i)));
        list.SetMainCursor(c.set);
        list.SetNextCursor(c.set);
        EXPECT_EQ(list.MainCursor(), c.expected) << c.rows << " rows, set " << c.set;
        EXPECT_EQ(list.NextCursor(), c.expected) << c.rows << " rows, set " << c.set;
    }
}

TEST(SongList, StartsWithTheInitialViewState)
{
    const CSongList list;
    EXPECT_EQ(list.Name(), "list");
    EXPECT_EQ(list.MainCursor(), -1);
    // The next cursor starts at 0 even though setting 0 on an empty list reads back -1, so this
    // default does not pass through the setter's check.
    EXPECT_EQ(list.NextCursor(), 0);
    EXPECT_EQ(list.SortColumn(), -1);
    EXPECT_TRUE(list.SortAscending());
    EXPECT_EQ(list.Scroll(), ScrollPositions{});
    EXPECT_EQ(list.Columns()[kColumnFileName].width, 200);
    EXPECT_EQ(list.Columns()[kColumnNumber].alignment, 2);
    EXPECT_FALSE(list.Columns()[kColumnArtist].mayHide);
    EXPECT_TRUE(list.Columns()[kColumnYear].mayHide);
    EXPECT_EQ(list.Columns()[kColumnTitle].title, "txt_tag_title");
}

TEST(SongList, SearchLooksAtTitleAndArtistOfAllRowsIgnoringCase)
{
    CSongList list;
    list.AppendRow(MakeRow("Lovely Day", "Bill"));
    list.AppendRow(MakeRow("Other", "The Love Band"));
    SongRow inAlbum = MakeRow("Third", "Someone");
    inAlbum.Text(kColumnAlbum) = "love songs";
    inAlbum.Text(kColumnGenre) = "Love";
    list.AppendRow(inAlbum);
    list.AppendRow(MakeRow("\xC3\x89T\xC3\x89", "x")); // ÉTÉ

    // Only title and artist are matched: "Third" holds "love" only in album and genre and is not
    // shown.
    list.Search("LOVE");
    EXPECT_TRUE(list.SearchActive());
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"Lovely Day", "Other"}));
    list.Search("third");
    EXPECT_EQ(Titles(list), std::vector<std::string>{"Third"}) << "a second search looks at every row again";
    // The lower-case accented search must match the upper-case accented title appended above.
    list.Search("\xC3\xA9t\xC3\xA9"); // été
    EXPECT_EQ(list.RowCount(), 1u) << "letters beyond ASCII ignore case too";
    list.StopSearch();
    EXPECT_FALSE(list.SearchActive());
    EXPECT_EQ(list.RowCount(), 4u);
}

TEST(SongList, ARowAddedDuringASearchStaysAfterIt)
{
    CSongList list;
    list.AppendRow(MakeRow("Lovely Day"));
    list.Search("love");
    // While a search is active an appended row is shown only if it matches, yet it is kept in the
    // full list and reappears, in append order, after StopSearch.
    list.AppendRow(MakeRow("Unrelated"));
    list.AppendRow(MakeRow("Love Again"));
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"Lovely Day", "Love Again"}));
    list.StopSearch();
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"Lovely Day", "Unrelated", "Love Again"}));
}

TEST(SongList, RemovingDuringASearchRemovesFromTheFullList)
{
    CSongList list;
    for (const char* title : {"a1", "b1", "a2", "b2"})
        list.AppendRow(MakeRow(title));
    list.Search("a");
    // Shown rows are a1 and a2, so cursor 1 is on a2; removing a2 leaves one shown row and the
    // cursor falls back to 0.
    list.SetMainCursor(1);
    // The return value counts removed rows, and removal reaches the full list, so a2 stays gone
    // after StopSearch while the b rows return.
    EXPECT_EQ(list.RemoveRowsIf([](const SongRow& row) { return row.Text(kColumnTitle) == "a2"; }), 1u);
    EXPECT_EQ(Titles(list), std::vector<std::string>{"a1"});
    EXPECT_EQ(list.MainCursor(), 0);
    list.StopSearch();
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"a1", "b1", "b2"}));
}

TEST(SongList, SortsNumbersByValueAndTextsIgnoringCase)
{
    CSongList list;
    for (const char* track : {"10", "9", "b", "A", "", "100"}) {
        SongRow row = MakeRow(track);
        row.Text(kColumnTrack) = track;
        list.AppendRow(row);
    }
    list.SortBy(kColumnTrack, true);
    // Numeric values sort by value (9, 10, 100), then the empty text, then texts ignoring case (A
    // before b); descending reverses the whole order.
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"9", "10", "100", "", "A", "b"}));
    EXPECT_EQ(list.Columns()[kColumnTrack].sortMark, ColumnState::kAscending);
    list.SortBy(kColumnTrack, false);
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"b", "A", "", "100", "10", "9"}));
    EXPECT_EQ(list.Columns()[kColumnTrack].sortMark, ColumnState::kDescending);
    // Only the sorted column carries a mark; every other column reads as unsorted.
    EXPECT_EQ(list.Columns()[kColumnTitle].sortMark, ColumnState::kUnsorted);
}

TEST(SongList, SortingDuringASearchSortsOnlyWhatIsShown)
{
    CSongList list;
    for (const char* title : {"love c", "other", "love a", "love b"})
        list.AppendRow(MakeRow(title));
    list.Search("love");
    list.SortBy(kColumnTitle, true);
    // Only the three matches are reordered; StopSearch restores the full list in its original
    // append order, so the sort did not reach the hidden row or the full order.
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"love a", "love b", "love c"}));
    list.StopSearch();
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"love c", "other", "love a", "love b"}));
}

TEST(SongLists, SlotsAreRenumberedInSlotOrderWhenSaved)
{
    TempFolder folder;
    {
        CSongLists lists(folder.Path());
        // In a fresh set CreateList fills slots from 0 upward and returns the slot it used.
        for (int slot = 0; slot < 10; ++slot)
            ASSERT_EQ(lists.CreateList("list " + std::to_string(slot)), slot);
        for (int slot = 0; slot < 10; ++slot)
            if (slot != 0 && slot != 5 && slot != 9)
                lists.DeleteList(slot);
        lists.List(5)->AppendRow(MakeRow("only in five"));
        ASSERT_TRUE(lists.SaveAll());
    }
    const std::string index = ReadTextFile(folder / "lists.vyx");
    // Surviving slots 0, 5 and 9 are written as numbers 1, 2 and 3 in slot order, so list 5's rows
    // land in list2.vyl and list 9's empty rows file is list3.vyl.
    const size_t first = index.find("name=\"list 0\" number=\"1\" type=\"0\"");
    const size_t second = index.find("name=\"list 5\" number=\"2\" type=\"0\"");
    const size_t third = index.find("name=\"list 9\" number=\"3\" type=\"0\"");
    ASSERT_NE(first, std::string::npos) << index;
    ASSERT_NE(second, std::string::npos) << index;
    ASSERT_NE(third, std::string::npos) << index;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(ReadTextFile(folder / "list2.vyl").find("titl=\"only in five\""), std::string::npos);
    EXPECT_EQ(ReadTextFile(folder / "list3.vyl").find("<song"), std::string::npos);

    Loaded loaded(folder.Path());
    ASSERT_TRUE(loaded.loaded);
    EXPECT_EQ(loaded.lists.ListCount(), 3);
    // Loading compacts the slots as well: what was slot 5 comes back in slot 1.
    EXPECT_EQ(loaded.lists.List(1)->Name(), "list 5");
    EXPECT_EQ(Titles(*loaded.lists.List(1)), std::vector<std::string>{"only in five"});
}

TEST(SongLists, WritesTheExactFormats)
{
    TempFolder folder;
    CSongLists lists(folder.Path());
    // A fresh set has no database list; the index written below shows one named "Database" with
    // type 1, created here.
    const int slot = lists.DatabaseSlot();
    SongRow row = MakeRow("T", "A", "/m/a.mp3");
    row.Text(kColumnYear) = "1999";
    row.Text(kColumnTrack) = "7";
    lists.List(slot)->AppendRow(row);
    ASSERT_TRUE(lists.SaveAll());
    const std::string head = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                             "<!-- Mixora song lists -->\n";
    // Every song writes all eleven attributes in a fixed order, empty ones included, numb is the
    // row's position (1 here), and the file ends with a blank line.
    EXPECT_EQ(ReadTextFile(folder / "list1.vyl"),
        head
            + "<list version=\"100\" count=\"1\">\n"
              "<song numb=\"1\" titl=\"T\" arti=\"A\" bpmt=\"\" time=\"\" genr=\"\" comm=\"\" albm=\"\" "
              "trck=\"7\" year=\"1999\" fnam=\"/m/a.mp3\" />\n"
              "</list>\n\n");
    const std::string index = ReadTextFile(folder / "lists.vyx");
    EXPECT_EQ(index.substr(0, head.size()), head);
    EXPECT_NE(
        index.find(
            "<lists version=\"100\">\n<list name=\"Database\" number=\"1\" type=\"1\" maincursor=\"-1\" "
            "nextcursor=\"0\" columnsortblocked=\"0\" columnresizeblocked=\"0\" sortcolumn=\"-1\" "
            "sortascending=\"1\" sliderposhoriz=\"-1\" dataoffsethoriz=\"-1\" sliderposvert=\"-1\" "
            "dataoffsetvert=\"-1\" columnwidth0=\"42\" columnvisible0=\"1\" columnwidth1=\"150\" "
            "columnvisible1=\"1\" "),
        std::string::npos)
        << index;
    // Columns 0 to 10 are written in turn; the last is the file name column with its default width
    // of 200.
    EXPECT_NE(index.find("columnwidth10=\"200\" columnvisible10=\"1\" />\n</lists>\n\n"), std::string::npos);
}

TEST(SongLists, NamesAndTextsSurviveSaveAndLoad)
{
    TempFolder folder;
    // Quotes, apostrophes, ampersand and angle brackets must be escaped in the index and read back
    // unchanged.
    const std::string name = "R&B \"best\" <of> 'all'";
    SongRow row = MakeRow("Tab\there", "Line\nbreak & <more>", "/m/\xC3\xA9t\xC3\xA9 & \"x\".mp3");
    row.Text(kColumnComment) = "CR\rLF";
    {
        CSongLists lists(folder.Path());
        lists.List(lists.CreateList(name))->AppendRow(row);
        ASSERT_TRUE(lists.SaveAll());
    }
    Loaded loaded(folder.Path());
    const CSongList* list = loaded.lists.List(0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Name(), name);
    ASSERT_EQ(list->RowCount(), 1u);
    // The number column is not kept from the row but written as its position, so the expected row
    // is given "1" before comparing.
    row.Text(kColumnNumber) = "1";
    EXPECT_EQ(list->Row(0), row);
}

TEST(SongLists, IndexValuesAreCheckedWhenLoaded)
{
    struct Case {
        const char* attributes;
        int rows;
        int32_t mainCursor;
        int32_t nextCursor;
        int32_t sortColumn;
    };
    // Cursors loaded from the index are checked against the loaded rows like the setters: absent
    // attributes read -1 for both, 500 on 20 rows becomes 19, -7 becomes 0, and the non-number "x"
    // ends up 0 on 5 rows.
    const Case cases[] = {
        {"", 20, -1, -1, -1},
        {"maincursor=\"500\" nextcursor=\"-1\"", 20, 19, -1, -1},
        {"maincursor=\"3\" nextcursor=\"3\"", 0, -1, -1, -1},
        {"maincursor=\"-7\" nextcursor=\"x\"", 5, 0, 0, -1},
        {"sortcolumn=\"11\"", 1, -1, -1, -1},
        {"sortcolumn=\"-2\"", 1, -1, -1, -1},
        {"sortcolumn=\"10\"", 1, -1, -1, 10},
        {"sortcolumn=\"99999999999\"", 1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        WriteTextFile(
            folder / "lists.vyx", IndexWith("name=\"n\" number=\"1\" " + std::string(c.attributes)));
        WriteTextFile(folder / "list1.vyl", RowsFile(c.rows));
        Loaded loaded(folder.Path());
        const CSongList* list = loaded.lists.List(0);
        ASSERT_NE(list, nullptr) << c.attributes;
        EXPECT_EQ(list->RowCount(), static_cast<size_t>(c.rows)) << c.attributes;
        EXPECT_EQ(list->MainCursor(), c.mainCursor) << c.attributes;
        EXPECT_EQ(list->NextCursor(), c.nextCursor) << c.attributes;
        EXPECT_EQ(list->SortColumn(), c.sortColumn) << c.attributes;
    }
}

TEST(SongLists, ColumnWidthsAndVisibilityAreChecked)
{
    struct Case {
        const char* attributes;
        size_t column;
        int32_t width;
        bool visible;
    };
    // As the cases show, a saved width of 10 or less, or none, restores the default width and
    // shows the column; larger widths are bounded, 11 rising to 30 and 1000 falling to 300, while
    // 50 and 120 are kept.
    const Case cases[] = {
        {"columnwidth4=\"8\" columnvisible4=\"0\"", 4, 42, true}, // 10 or less: default width, shown
        {"columnvisible4=\"0\"", 4, 42, true}, // absent width counts as 10 or less
        {"columnwidth4=\"11\" columnvisible4=\"1\"", 4, 30, true},
        {"columnwidth4=\"1000\" columnvisible4=\"0\"", 4, 300, false},
        {"columnwidth5=\"120\" columnvisible5=\"0\"", 5, 120, false},
        {"columnwidth0=\"50\" columnvisible0=\"0\"", 0, 50, true}, // the first three are always shown
        {"columnwidth2=\"50\" columnvisible2=\"0\"", 2, 50, true},
        {"columnwidth3=\"50\" columnvisible3=\"0\"", 3, 50, false},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        WriteTextFile(
            folder / "lists.vyx", IndexWith("name=\"n\" number=\"1\" " + std::string(c.attributes)));
        // No rows file is written, yet the list is still created from its index entry.
        Loaded loaded(folder.Path());
        const CSongList* list = loaded.lists.List(0);
        ASSERT_NE(list, nullptr) << c.attributes;
        EXPECT_EQ(list->Columns()[c.column].width, c.width) << c.attributes;
        EXPECT_EQ(list->Columns()[c.column].visible, c.visible) << c.attributes;
    }
}

TEST(SongLists, LoadingMarksTheSortColumnAndKeepsTheFilesOrder)
{
    TempFolder folder;
    WriteTextFile(
        folder / "lists.vyx", IndexWith("name=\"n\" number=\"1\" sortcolumn=\"1\" sortascending=\"0\""));
    WriteTextFile(folder / "list1.vyl",
        kXmlHead + "<list><song numb=\"7\" titl=\"b\"/><song numb=\"3\" titl=\"a\" arti=\"x\"/></list>");
    Loaded loaded(folder.Path());
    const CSongList& list = *loaded.lists.List(0);
    // The saved sort column is marked but the rows are not re-sorted: they keep file order even
    // though column 1 descending would put them otherwise.
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(list.Row(0).Text(kColumnNumber), "7") << "the saved number is shown";
    EXPECT_EQ(list.Row(0).Text(kColumnGenre), "") << "an absent column is empty";
    EXPECT_EQ(list.SortColumn(), 1);
    EXPECT_EQ(list.Columns()[1].sortMark, ColumnState::kDescending);
}

TEST(SongLists, RowsFilesOnTheirOwn)
{
    TempFolder folder;
    CSongList list;
    list.AppendRow(MakeRow("b"));
    list.AppendRow(MakeRow("a"));
    list.SortBy(kColumnTitle, true);
    // SaveRows writes rows in their shown, sorted order.
    ASSERT_TRUE(SaveRows(list, folder / "rows.vyl"));
    CSongList loaded;
    loaded.AppendRow(MakeRow("replaced"));
    loaded.SortBy(kColumnTitle, false);
    // LoadRows replaces the rows already present ("replaced" disappears) and numbers them by their
    // position in the file.
    EXPECT_TRUE(LoadRows(loaded, folder / "rows.vyl"));
    EXPECT_EQ(Titles(loaded), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(loaded.Row(1).Text(kColumnNumber), "2") << "numbered in the order saved";
    EXPECT_EQ(loaded.SortColumn(), -1) << "loading clears the sort column";
    // A missing file returns false and still empties the list rather than keeping its rows.
    EXPECT_FALSE(LoadRows(loaded, folder / "missing.vyl"));
    EXPECT_EQ(loaded.RowCount(), 0u);
}

TEST(SongLists, KindsNamesAndTheHundredSlotLimit)
{
    TempFolder folder;
    std::string index = kXmlHead + "<lists>";
    // An empty name and an absent name both become "unknown" without calling the name hook.
    index += "<list name=\"\" number=\"1\" type=\"0\"/>";
    index += "<list name=\"DB\" number=\"2\" type=\"1\"/>";
    index += "<list number=\"3\" type=\"2\"/>";
    for (int i = 0; i < 100; ++i)
        index += "<list name=\"p" + std::to_string(i) + "\" number=\"4\"/>";
    WriteTextFile(folder / "lists.vyx", index + "</lists>");
    Loaded loaded(folder.Path());
    ASSERT_TRUE(loaded.loaded);
    EXPECT_EQ(loaded.prompts, 0) << "an empty name never prompts";
    EXPECT_EQ(loaded.lists.ListCount(), 100) << "lists past the hundredth are left out";
    EXPECT_EQ(loaded.lists.List(0)->Name(), "unknown");
    EXPECT_EQ(loaded.lists.KindOf(1), kDatabaseList);
    EXPECT_EQ(loaded.lists.List(1)->Name(), "DB");
    EXPECT_EQ(loaded.lists.KindOf(2), kExplorerList);
    EXPECT_EQ(loaded.lists.List(2)->Name(), "unknown");
    EXPECT_EQ(loaded.lists.List(99)->Name(), "p96");
}

TEST(SongLists, CreateListAsksForAnEmptyNameAndStopsAtAHundred)
{
    TempFolder folder;
    std::optional<std::string> answer;
    SongListHooks hooks;
    // The hook returns whatever answer holds at the time of the call; it starts empty, which
    // counts as a cancel.
    hooks.askListName = [&] { return answer; };
    CSongLists lists(folder.Path(), hooks);
    EXPECT_EQ(lists.CreateList(""), -1) << "cancelled";
    answer = "";
    EXPECT_EQ(lists.CreateList(""), -1) << "an empty answer";
    answer = "Friday";
    ASSERT_EQ(lists.CreateList(""), 0);
    EXPECT_EQ(lists.List(0)->Name(), "Friday");
    // Filling slots 1 to 99 reaches the hundred-slot limit; no slot is then left for a new list or
    // for a database list, so DatabaseSlot gives -1.
    for (int i = 1; i < 100; ++i)
        ASSERT_EQ(lists.CreateList("x"), i);
    EXPECT_EQ(lists.CreateList("one too many"), -1);
    EXPECT_EQ(lists.DatabaseSlot(), -1);
}

TEST(SongLists, AFailedSaveLeavesThePreviousSetWhole)
{
    TempFolder folder;
    {
        CSongLists lists(folder.Path());
        for (const char* name : {"one", "two"})
            lists.List(lists.CreateList(name))->AppendRow(MakeRow(std::string("old ") + name));
        ASSERT_TRUE(lists.SaveAll());
    }
    const std::string oldIndex = ReadTextFile(folder / "lists.vyx");
    const std::string oldRows = ReadTextFile(folder / "list1.vyl");
    // Lists renumbered so that list 1 would get another list's rows; list 3 cannot be written.
    fs::create_directory(folder / "list3.vyl");
    std::vector<std::string> messages;
    SongListHooks hooks;
    hooks.showMessage = [&](const char* id) { messages.emplace_back(id); };
    // A second set over the same folder, not loaded from it, saving three new lists whose first is
    // "new", so list1.vyl would take other rows.
    CSongLists lists(folder.Path(), hooks);
    for (const char* name : {"new", "one", "two"})
        lists.List(lists.CreateList(name))->AppendRow(MakeRow(std::string("new ") + name));
    // Writing the third rows file fails because a directory stands at its path; SaveAll reports
    // false and shows exactly one message through the hook.
    EXPECT_FALSE(lists.SaveAll());
    EXPECT_EQ(messages, std::vector<std::string>{"txt_cant_save_database"});
    EXPECT_EQ(ReadTextFile(folder / "lists.vyx"), oldIndex);
    EXPECT_EQ(ReadTextFile(folder / "list1.vyl"), oldRows);
    EXPECT_TRUE(fs::is_directory(folder / "list3.vyl")) << "what stood there is left alone";
    // Neither work folder used during a save is left behind after the failure.
    EXPECT_FALSE(fs::exists(folder / ".lists-saving"));
    EXPECT_FALSE(fs::exists(folder / ".lists-previous"));

    Loaded loaded(folder.Path());
    ASSERT_EQ(loaded.lists.ListCount(), 2);
    EXPECT_EQ(Titles(*loaded.lists.List(0)), std::vector<std::string>{"old one"});
    EXPECT_EQ(Titles(*loaded.lists.List(1)), std::vector<std::string>{"old two"});
}

// Sets or clears a file's immutable flag (renaming it then fails even for root); false when the
// file system or the process's capabilities do not allow it.
bool SetImmutable(const std::string& path, bool immutable)
{
    // Opened read-only; the flags ioctls need an open descriptor but not write access.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    // done is false if the open or the flag read fails, and the && then skips the write of the
    // flags.
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    // The descriptor is closed on every path where it was opened, whether the ioctls succeeded or
    // not.
    if (fd >= 0)
        ::close(fd);
    return done;
}

TEST(SongLists, AMoveThatFailsHalfWayPutsEveryFileBack)
{
    TempFolder folder;
    {
        CSongLists lists(folder.Path());
        for (const char* name : {"one", "two", "three"})
            lists.List(lists.CreateList(name))->AppendRow(MakeRow(std::string("old ") + name));
        ASSERT_TRUE(lists.SaveAll());
    }
    std::vector<std::string> before;
    for (const char* name : {"lists.vyx", "list1.vyl", "list2.vyl", "list3.vyl"})
        before.push_back(ReadTextFile(folder / name));
    // Setting the flag needs file system support and the right capability; without them the test
    // is skipped rather than failed.
    if (!SetImmutable(folder / "list2.vyl", true))
        GTEST_SKIP() << "no immutable files here";
    CSongLists lists(folder.Path());
    for (const char* name : {"new", "one", "two", "three"})
        lists.List(lists.CreateList(name))->AppendRow(MakeRow(std::string("new ") + name));
    const bool saved = lists.SaveAll();
    // The flag is cleared right after the save and before any expectation, since an immutable file
    // could not be deleted when the folder is removed.
    ASSERT_TRUE(SetImmutable(folder / "list2.vyl", false));
    EXPECT_FALSE(saved);
    std::vector<std::string> after;
    for (const char* name : {"lists.vyx", "list1.vyl", "list2.vyl", "list3.vyl"})
        after.push_back(ReadTextFile(folder / name));
    // list1.vyl was already replaced when list2.vyl failed, so equality here shows it was
    // restored.
    EXPECT_EQ(after, before) << "list 1 was replaced before list 2 failed, and is put back";
    EXPECT_FALSE(fs::exists(folder / "list4.vyl"));
    EXPECT_FALSE(fs::exists(folder / ".lists-previous"));
}

TEST(SongLists, ASaveInterruptedByACrashIsUndoneOrFinishedAtTheNextLoad)
{
    struct Case {
        const char* name;
        bool indexArrived;
        const char* expectedTitle;
    };
    // The state a crash leaves mid-save: old files already moved into .lists-previous and new ones
    // in place. Whether the old index is among them decides the outcome: without it the load
    // undoes the save, with it the load keeps the new set.
    const Case cases[] = {
        {"crash before the index was moved", false, "old"},
        {"crash after the index was moved", true, "new"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const std::string oldIndex = IndexWith("name=\"old\" number=\"1\"");
        const std::string newIndex = IndexWith("name=\"new\" number=\"1\"");
        const std::string previous = folder / ".lists-previous";
        fs::create_directory(previous);
        // The old rows were moved aside and the new rows moved in.
        WriteTextFile(previous + "/list1.vyl", kXmlHead + "<list><song titl=\"old\"/></list>");
        WriteTextFile(folder / "list1.vyl", kXmlHead + "<list><song titl=\"new\"/></list>");
        if (c.indexArrived) {
            WriteTextFile(previous + "/lists.vyx", oldIndex);
            WriteTextFile(folder / "lists.vyx", newIndex);
        } else {
            WriteTextFile(folder / "lists.vyx", oldIndex);
        }
        Loaded loaded(folder.Path());
        ASSERT_EQ(loaded.lists.ListCount(), 1) << c.name;
        EXPECT_EQ(loaded.lists.List(0)->Name(), c.expectedTitle) << c.name;
        EXPECT_EQ(Titles(*loaded.lists.List(0)), std::vector<std::string>{c.expectedTitle}) << c.name;
        // Either way the load removes the .lists-previous folder.
        EXPECT_FALSE(fs::exists(previous)) << c.name;
    }
}

TEST(SongLists, ASearchIsStoppedBeforeSaving)
{
    TempFolder folder;
    {
        CSongLists lists(folder.Path());
        CSongList& list = *lists.List(lists.CreateList("searched"));
        for (const char* title : {"Lovely Day", "Other", "Lover"})
            list.AppendRow(MakeRow(title));
        // The search shows only two of three rows; SaveAll stops it, so all three are saved and
        // the search is off afterwards.
        list.Search("love");
        ASSERT_TRUE(lists.SaveAll());
        EXPECT_FALSE(list.SearchActive());
    }
    Loaded loaded(folder.Path());
    EXPECT_EQ(Titles(*loaded.lists.List(0)), (std::vector<std::string>{"Lovely Day", "Other", "Lover"}));
}

TEST(SongLists, OneBadNameDoesNotLoseTheRowsFile)
{
    TempFolder folder;
    // Written by another program: raw bytes that are no UTF-8 and a control character.
    WriteTextFile(folder / "lists.vyx", IndexWith("name=\"n\" number=\"1\""));
    // Only the middle song is damaged; the rows before and after it must still load.
    WriteTextFile(folder / "list1.vyl",
        kXmlHead
            + "<list><song titl=\"a\" fnam=\"/m/a.mp3\"/>"
              "<song titl=\"b\xE9\" fnam=\"/m/\xFF\x01.mp3\"/>"
              "<song titl=\"c\" fnam=\"/m/c.mp3\"/></list>");
    Loaded loaded(folder.Path());
    const CSongList& list = *loaded.lists.List(0);
    ASSERT_EQ(list.RowCount(), 3u);
    // The invalid byte in the title is mended into valid text rather than dropping the row or the
    // file.
    EXPECT_EQ(list.Row(1).Text(kColumnTitle), "b\xEF\xBF\xBD");
    // The path's invalid byte is mended and its control byte ends up as a blank.
    EXPECT_EQ(list.Row(1).Text(kColumnFileName), "/m/\xEF\xBF\xBD .mp3");
    EXPECT_EQ(list.Row(2).Text(kColumnTitle), "c");
}

TEST(SongLists, TextsThatCannotBeStoredAreMendedAndUnstorablePathsLeftOut)
{
    TempFolder folder;
    {
        CSongLists lists(folder.Path());
        CSongList& list = *lists.List(lists.CreateList("n"));
        // An invalid byte in a title is mended on save.
        list.AppendRow(MakeRow("bad \xC0 title", "", "/m/good.mp3"));
        // A path that is not valid text cannot be stored, so this whole row is left out of the
        // saved file.
        list.AppendRow(MakeRow("bad path", "", "/m/latin1-\xE9.mp3"));
        // The length 8 keeps the embedded NUL; building the string from the literal alone would
        // stop before it.
        list.AppendRow(MakeRow(std::string("nul\0byte", 8), "", "/m/other.mp3"));
        ASSERT_TRUE(lists.SaveAll());
    }
    Loaded loaded(folder.Path());
    const CSongList& list = *loaded.lists.List(0);
    EXPECT_EQ(Titles(list),
        (std::vector<std::string>{"bad \xEF\xBF\xBD title",
            "nul\xEF\xBF\xBD"
            "byte"}));
    // The left-out row takes no number, so the row after it is numbered 2, not 3.
    EXPECT_EQ(list.Row(1).Text(kColumnNumber), "2") << "numbers count the rows written";
}

// What cannot be read is never saved over: an unreadable index goes aside with its rows files, an
// unreadable rows file goes aside alone, and the next save writes a new set beside them.
TEST(SongLists, FilesThatCannotBeReadAreKeptAsideBeforeASave)
{
    struct Case {
        const char* name;
        // Index text to write, read as a single file.
        std::string index; // empty: no index file
    };
    const Case cases[] = {
        {"no index", ""},
        {"not XML", "garbage"},
        {"another root", "<?xml version=\"1.0\"?><songdatabase/>"},
        {"too large to read", IndexWith("name=\"n\" number=\"1\"") + std::string(kMaxListIndexBytes, ' ')},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        if (!c.index.empty()) {
            WriteTextFile(folder / "lists.vyx", c.index);
            WriteTextFile(folder / "list1.vyl", RowsFile(3));
        }
        Loaded loaded(folder.Path());
        EXPECT_FALSE(loaded.loaded) << c.name;
        EXPECT_EQ(loaded.lists.ListCount(), 0) << c.name;
        // Called only for its effect: in this empty set it adds a database list, so the save below
        // has a list to write.
        loaded.lists.DatabaseSlot();
        ASSERT_TRUE(loaded.lists.SaveAll()) << c.name;
        if (!c.index.empty()) {
            // The unreadable index and its rows file are moved, byte for byte unchanged, into
            // lists.unreadable before the new set is written.
            EXPECT_EQ(ReadTextFile(folder / "lists.unreadable/lists.vyx"), c.index) << c.name;
            EXPECT_EQ(ReadTextFile(folder / "lists.unreadable/list1.vyl"), RowsFile(3))
                << c.name << ": its rows file went with it";
        }
        // A temporary Loaded checks that the newly written set reads back.
        EXPECT_TRUE(Loaded(folder.Path()).loaded) << c.name << ": the new set";
    }
    TempFolder folder;
    WriteTextFile(folder / "lists.vyx", IndexWith("name=\"n\" number=\"4\""));
    // Cutting at 200 bytes ends the file inside a song element, so it is not well-formed XML.
    const std::string cut = RowsFile(5).substr(0, 200); // as a crash of another writer leaves it
    WriteTextFile(folder / "list4.vyl", cut);
    Loaded loaded(folder.Path());
    ASSERT_EQ(loaded.lists.ListCount(), 1) << "a list whose rows file cannot be read is created empty";
    EXPECT_EQ(loaded.lists.List(0)->RowCount(), 0u);
    ASSERT_TRUE(loaded.lists.SaveAll());
    // The save writes the list as number 1 and first moves the cut file aside unchanged under the
    // .unreadable suffix.
    EXPECT_EQ(ReadTextFile(folder / "list4.vyl.unreadable"), cut);
}

TEST(SongLists, PathsWithControlCharactersAreNotStored)
{
    // A tab is allowed in a path, unlike other control bytes.
    EXPECT_TRUE(IsStorablePath("/m/a\tb.mp3"));
    EXPECT_FALSE(IsStorablePath("/m/a\x01" "b.mp3")) << "the file would hold a blank in its place";
    // A byte that is not valid text also makes a path unstorable.
    EXPECT_FALSE(IsStorablePath("/m/\xFF.mp3"));
}

// Two processes that load, change and save the same lists one after the other lose nothing.
TEST(SongLists, ProcessesHoldingTheFolderDoNotLoseEachOthersRows)
{
    TempFolder folder;
    constexpr int kRounds = 15;
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        // Each child runs its rounds in its own process; the parent only collects the children.
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (int round = 0; round < kRounds; ++round) {
                CSongLists lists(folder.Path());
                // Holding the folder around load, change and save keeps the two children's rounds
                // from interleaving; without it one child could save over rows the other has just
                // added.
                if (!lists.HoldFolder())
                    ::_exit(2);
                lists.LoadAll();
                SongRow row;
                // Each row title names child and round, e.g. "1-14", so every round adds a
                // distinct row.
                row.texts[kColumnTitle] = std::to_string(child) + "-" + std::to_string(round);
                lists.List(lists.DatabaseSlot())->AppendRow(row);
                if (!lists.SaveAll())
                    ::_exit(3);
                lists.ReleaseFolder();
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    Loaded loaded(folder.Path());
    ASSERT_TRUE(loaded.loaded);
    // Two children times 15 rounds must leave 30 rows; fewer means a save overwrote rows from the
    // other process.
    EXPECT_EQ(loaded.lists.List(loaded.lists.DatabaseSlot())->RowCount(), 2u * kRounds);
}

} // namespace
