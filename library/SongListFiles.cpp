/*
 * Converts song lists to and from the two XML list formats. Writing builds the text by hand: a
 * fixed prefix, then one self-closing element per index entry or per row, with free texts passed
 * through StorableText and EscapeLibraryAttribute. Reading checks a size limit first, repairs
 * invalid bytes only when NeedsRepair finds some, and then parses: the index as a document tree,
 * the rows element by element. IndexEntryFor and ApplyIndexEntry carry cursors, flags, sort,
 * scroll and column state between a CSongList and an index entry.
 */
#include "library/SongListFiles.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "library/CSongDatabase.h"
#include "library/LibraryText.h"
#include "platform/base/AsciiText.h"
#include "platform/base/SafeXml.h"

namespace {

// Without this, a rows file written within kMaxListFileBytes could still be refused by the XML
// reader when it is loaded again.
static_assert(kMaxListFileBytes <= platform::kMaxXmlFileBytes, "the XML reader must take every list file");

// Both the index and the rows files begin with this same prefix.
constexpr const char* kFileStart = "\xEF\xBB\xBF"
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                                   "<!-- Mixora song lists -->\n";
// An absent width reads -1 and so also falls here. For example, a width of 8 keeps the column's
// current width and shows it, while a width of 500 is clamped to ColumnState's maximum.
constexpr int32_t kWidthMeansDefault = 10; // widths at or below it keep the default and show the column
constexpr size_t kAlwaysVisibleColumns = 3; // number, title and artist

// ---- Reading ----

// The document of a list file, with invalid bytes replaced first when it has any.
platform::XmlDocument ParseRepaired(std::string_view bytes)
{
    // Repairing only when needed lets a clean file be parsed straight from the caller's bytes,
    // with no copy.
    if (NeedsRepair(bytes)) {
        const std::string repaired = RepairedXmlText(bytes);
        return platform::ParseXmlMemory(repaired.data(), repaired.size());
    }
    return platform::ParseXmlMemory(bytes.data(), bytes.size());
}

bool IsElement(const xmlNode* node, const char* name)
{
    return node->type == XML_ELEMENT_NODE
        && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}


// An absent attribute gives -1, the value ListIndexEntry uses for "unset", so later tests such as
// `> 0` treat it as not set.
int32_t IntegerAttribute(const xmlNode* node, const char* name)
{
    bool found = false;
    const std::string value = platform::XmlAttribute(node, name, &found);
    return found ? platform::ReadClampedInteger(value) : -1;
}

// The root of a list file's document when it has the expected name; null otherwise.
xmlNode* RootNamed(const xmlDoc* document, const char* name)
{
    // A failed parse (null document) and a root of another name both give null, which the parsers
    // read as "not this kind of file".
    xmlNode* root = document ? xmlDocGetRootElement(document) : nullptr;
    return root && IsElement(root, name) ? root : nullptr;
}

ListIndexEntry ReadIndexEntry(const xmlNode* node)
{
    ListIndexEntry entry;
    // The name keeps its default "unknown" only when the attribute is absent; a present but empty
    // attribute replaces it.
    bool named = false;
    std::string name = platform::XmlAttribute(node, "name", &named);
    if (named)
        entry.name = std::move(name);
    entry.number = IntegerAttribute(node, "number");
    entry.kind = IntegerAttribute(node, "type");
    entry.mainCursor = IntegerAttribute(node, "maincursor");
    entry.nextCursor = IntegerAttribute(node, "nextcursor");
    entry.sortingBlocked = IntegerAttribute(node, "columnsortblocked");
    entry.resizingBlocked = IntegerAttribute(node, "columnresizeblocked");
    entry.sortColumn = IntegerAttribute(node, "sortcolumn");
    entry.sortAscending = IntegerAttribute(node, "sortascending");
    entry.scroll.sliderHorizontal = IntegerAttribute(node, "sliderposhoriz");
    entry.scroll.dataOffsetHorizontal = IntegerAttribute(node, "dataoffsethoriz");
    entry.scroll.sliderVertical = IntegerAttribute(node, "sliderposvert");
    entry.scroll.dataOffsetVertical = IntegerAttribute(node, "dataoffsetvert");
    for (size_t i = 0; i < kSongColumnCount; ++i) {
        // The names are built per column, e.g. column 2 gives "columnwidth2" and "columnvisible2",
        // the same names AppendIndexEntry writes.
        entry.widths[i] = IntegerAttribute(node, ("columnwidth" + std::to_string(i)).c_str());
        entry.visible[i] = IntegerAttribute(node, ("columnvisible" + std::to_string(i)).c_str());
    }
    return entry;
}

// The column whose key an attribute has, or -1.
int ColumnOfKey(std::string_view name)
{
    // This is a linear search over the column keys; the caller ignores any attribute whose name
    // matches no key.
    for (size_t i = 0; i < kSongColumnCount; ++i)
        if (name == kSongColumns[i].key)
            return static_cast<int>(i);
    return -1;
}

// ---- Writing ----

void AppendAttribute(std::string& out, std::string_view name, std::string_view value)
{
    // The value is inserted as it stands, so callers must escape texts first. The trailing space
    // separates this attribute from the next one or from the closing "/>".
    out.append(name).append("=\"").append(value).append("\" ");
}

void AppendAttribute(std::string& out, std::string_view name, int64_t value)
{
    AppendAttribute(out, name, std::to_string(value));
}

void AppendIndexEntry(std::string& out, const ListIndexEntry& entry)
{
    out += "<list ";
    AppendAttribute(out, "name", EscapeLibraryAttribute(StorableText(entry.name)));
    AppendAttribute(out, "number", entry.number);
    AppendAttribute(out, "type", entry.kind);
    AppendAttribute(out, "maincursor", entry.mainCursor);
    AppendAttribute(out, "nextcursor", entry.nextCursor);
    AppendAttribute(out, "columnsortblocked", entry.sortingBlocked);
    AppendAttribute(out, "columnresizeblocked", entry.resizingBlocked);
    AppendAttribute(out, "sortcolumn", entry.sortColumn);
    AppendAttribute(out, "sortascending", entry.sortAscending);
    AppendAttribute(out, "sliderposhoriz", entry.scroll.sliderHorizontal);
    AppendAttribute(out, "dataoffsethoriz", entry.scroll.dataOffsetHorizontal);
    AppendAttribute(out, "sliderposvert", entry.scroll.sliderVertical);
    AppendAttribute(out, "dataoffsetvert", entry.scroll.dataOffsetVertical);
    for (size_t i = 0; i < kSongColumnCount; ++i) {
        AppendAttribute(out, "columnwidth" + std::to_string(i), entry.widths[i]);
        AppendAttribute(out, "columnvisible" + std::to_string(i), entry.visible[i]);
    }
    out += "/>\n";
}

void AppendRow(std::string& out, const SongRow& row, size_t number)
{
    out += "<song ";
    // The number written is the row's position among the stored rows, not its own number text, so
    // numbering has no gaps when rows are left out. The loop from kColumnTitle writes the text of
    // each later column.
    AppendAttribute(out, kSongColumns[kColumnNumber].key, static_cast<int64_t>(number));
    for (size_t i = kColumnTitle; i < kSongColumnCount; ++i)
        AppendAttribute(out, kSongColumns[i].key, EscapeLibraryAttribute(StorableText(row.texts[i])));
    out += "/>\n";
}

int32_t Flag(bool value)
{
    return value ? 1 : 0;
}

} // namespace

std::string ListRowsFileName(int number)
{
    return "list" + std::to_string(number) + ".vyl";
}

ListIndexEntry IndexEntryFor(const CSongList& list, int32_t number, ListKind kind)
{
    ListIndexEntry entry;
    entry.name = list.Name();
    entry.number = number;
    entry.kind = kind;
    entry.mainCursor = list.MainCursor();
    entry.nextCursor = list.NextCursor();
    // Booleans are saved as 1 or 0, so that ApplyIndexEntry's `> 0` tests read back the same
    // value.
    entry.sortingBlocked = Flag(list.SortingBlocked());
    entry.resizingBlocked = Flag(list.ResizingBlocked());
    entry.sortColumn = list.SortColumn();
    entry.sortAscending = Flag(list.SortAscending());
    entry.scroll = list.Scroll();
    for (size_t i = 0; i < kSongColumnCount; ++i) {
        entry.widths[i] = list.Columns()[i].width;
        entry.visible[i] = Flag(list.Columns()[i].visible);
    }
    return entry;
}

void ApplyIndexEntry(CSongList& list, const ListIndexEntry& entry)
{
    list.SetMainCursor(entry.mainCursor);
    list.SetNextCursor(entry.nextCursor);
    list.SetSortingBlocked(entry.sortingBlocked > 0);
    list.SetResizingBlocked(entry.resizingBlocked > 0);
    list.SetSortState(entry.sortColumn, entry.sortAscending > 0);
    list.SetScroll(entry.scroll);
    for (size_t i = 0; i < kSongColumnCount; ++i) {
        ColumnState& column = list.Columns()[i];
        // A width at or below the threshold keeps the column's width and forces it visible,
        // ignoring the saved visibility.
        if (entry.widths[i] <= kWidthMeansDefault) {
            column.visible = true;
        } else {
            column.width
                = std::clamp(entry.widths[i], ColumnState::kMinimumWidth, ColumnState::kMaximumWidth);
            column.visible = entry.visible[i] != 0;
        }
        // This check runs after the width rule, so no file can hide the first three columns or any
        // column that may not hide.
        if (i < kAlwaysVisibleColumns || !column.mayHide)
            column.visible = true;
    }
}

std::string FormatListIndex(const std::vector<ListIndexEntry>& entries)
{
    std::string out = kFileStart;
    out += "<lists version=\"100\">\n";
    for (const ListIndexEntry& entry : entries)
        AppendIndexEntry(out, entry);
    out += "</lists>\n\n";
    return out;
}

std::optional<std::vector<ListIndexEntry>> ParseListIndex(std::string_view bytes)
{
    // The size is checked before any repair or parse, so an oversized file is refused without
    // further work.
    if (bytes.size() > kMaxListIndexBytes)
        return std::nullopt;
    const platform::XmlDocument document = ParseRepaired(bytes);
    const xmlNode* root = RootNamed(document.get(), "lists");
    if (!root)
        return std::nullopt;
    std::vector<ListIndexEntry> entries;
    // Only direct children named "list" are read, in document order; text, comments and other
    // elements are skipped.
    for (const xmlNode* child = root->children; child; child = child->next)
        if (IsElement(child, "list"))
            entries.push_back(ReadIndexEntry(child));
    return entries;
}

std::string FormatListRows(const CSongList& list, size_t* leftOut)
{
    const std::vector<SongRow>& rows = list.AllRows();
    // One predicate both counts and filters, so the count attribute always equals the number of
    // song elements. For example, 5 rows with one unstorable path give count 4, numbers 1 to 4,
    // and leftOut 1.
    const auto stored = [](const SongRow& row) { return IsStorablePath(row.texts[kColumnFileName]); };
    const auto count = static_cast<size_t>(std::count_if(rows.begin(), rows.end(), stored));
    std::string out = kFileStart;
    out += "<list version=\"100\" count=\"" + std::to_string(count) + "\">\n";
    size_t number = 0;
    for (const SongRow& row : rows)
        if (stored(row))
            AppendRow(out, row, ++number);
    out += "</list>\n\n";
    if (leftOut)
        *leftOut = rows.size() - count;
    return out;
}

// Read element by element: a rows file may hold a whole library, and a document tree of it would
// take many times the file's size.
std::optional<std::vector<SongRow>> ParseListRows(std::string_view bytes)
{
    if (bytes.size() > kMaxListFileBytes)
        return std::nullopt;
    const std::string repaired = NeedsRepair(bytes) ? RepairedXmlText(bytes) : std::string();
    // When no repair was made, the parse runs over the caller's bytes.
    const std::string_view text = repaired.empty() ? bytes : std::string_view(repaired);
    bool rootIsList = false;
    std::vector<SongRow> rows;
    const bool wellFormed = platform::StreamXmlMemory(text.data(), text.size(), [&](const platform::XmlElement& element) {
        // The element at depth 0 decides whether this is a rows file. Song elements count only at
        // depth 1 under that root; deeper elements are ignored.
        if (element.depth == 0)
            rootIsList = element.name == "list";
        if (!rootIsList || element.depth != 1 || element.name != "song")
            return;
        SongRow& row = rows.emplace_back();
        // Attributes with unknown keys are skipped, and columns that are not given keep their
        // default text. A repeated key overwrites the earlier value.
        for (const auto& [name, value] : element.attributes)
            if (const int column = ColumnOfKey(name); column >= 0)
                row.texts[static_cast<size_t>(column)] = value;
    });
    // A malformed document gives nothing even when some rows were already collected, so a partial
    // list is never returned.
    if (!wellFormed || !rootIsList)
        return std::nullopt;
    return rows;
}
