/*
 * Holds a list's rows together with column, sort, search and cursor state. When a search is
 * active, shown_ holds indices into rows_ of the matching rows, and RowCount and Row read through
 * it; otherwise they read rows_ directly. Every change to rows or to the search ends in
 * ClampCursors, so both cursors stay on an existing shown row or stay kNoRow.
 */
#include "library/CSongList.h"

#include <algorithm>
#include <charconv>

#include "library/LibraryText.h"

// One entry per column; InitialColumns copies each entry's title text id, hide flag, alignment and
// default width into the list's column state.
const std::array<SongColumnDefinition, kSongColumnCount> kSongColumns = {{
    {"numb", "txt_tag_no", 42, 2, false},
    {"titl", "txt_tag_title", 150, 0, false},
    {"arti", "txt_tag_artist", 110, 0, false},
    {"bpmt", "txt_tag_bpm", 42, 2, true},
    {"time", "txt_tag_time", 42, 2, true},
    {"genr", "txt_tag_genre", 100, 0, true},
    {"comm", "txt_tag_comment", 73, 0, true},
    {"albm", "txt_tag_album", 100, 0, true},
    {"trck", "txt_tag_track", 42, 2, true},
    {"year", "txt_tag_year", 42, 2, true},
    {"fnam", "txt_tag_filename", 200, 0, true},
}};

namespace {

std::array<ColumnState, kSongColumnCount> InitialColumns()
{
    std::array<ColumnState, kSongColumnCount> columns;
    for (size_t i = 0; i < kSongColumnCount; ++i) {
        columns[i].title = kSongColumns[i].titleTextId;
        columns[i].mayHide = kSongColumns[i].mayHide;
        columns[i].alignment = kSongColumns[i].alignment;
        columns[i].width = kSongColumns[i].defaultWidth;
    }
    return columns;
}

// What a text sorts by: numbers by value before other texts, the rest by their lower-case forms.
struct SortKey {
    bool isNumber = false;
    int64_t number = 0;
    std::string lower;

    explicit SortKey(const std::string& text)
    {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // A number only when the whole text parses as a base-10 int64. "12" and "-3" are numbers,
        // but "+3", " 3", "12a", "" and values beyond int64 are not, and sort as lower-case text.
        isNumber = !text.empty() && error == std::errc{} && end == text.data() + text.size();
        if (!isNumber)
            lower = LowerCaseUtf8(text);
    }

    // Negative, zero or positive.
    [[nodiscard]] int Compare(const SortKey& other) const
    {
        // Numbers come before texts in an ascending sort, and after them in a descending one,
        // because SortedOrder inverts the whole comparison.
        if (isNumber != other.isNumber)
            return isNumber ? -1 : 1;
        if (isNumber)
            return number < other.number ? -1 : (number > other.number ? 1 : 0);
        return lower.compare(other.lower);
    }
};

// The order in which `count` items sort by their texts: each text's key is made once.
std::vector<size_t> SortedOrder(
    size_t count, const std::function<const std::string&(size_t)>& text, bool ascending)
{
    std::vector<SortKey> keys;
    keys.reserve(count);
    for (size_t i = 0; i < count; ++i)
        keys.emplace_back(text(i));
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = i;
    // Stable, so rows with equal keys keep their previous relative order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int comparison = keys[a].Compare(keys[b]);
        return ascending ? comparison < 0 : comparison > 0;
    });
    return order;
}

} // namespace

CSongList::CSongList(std::string name)
    : name_(std::move(name))
    , columns_(InitialColumns())
{ }

size_t CSongList::RowCount() const
{
    return searchActive_ ? shown_.size() : rows_.size();
}

const SongRow& CSongList::Row(size_t shown) const
{
    // `shown` must be below RowCount; while searching it is a position in shown_, not in rows_.
    return searchActive_ ? rows_[shown_[shown]] : rows_[shown];
}

SongRow& CSongList::Row(size_t shown)
{
    return searchActive_ ? rows_[shown_[shown]] : rows_[shown];
}

void CSongList::ForEachRow(const std::function<void(SongRow&)>& change)
{
    // Visits every row, including those a search hides; shown_ is not recomputed.
    for (SongRow& row : rows_)
        change(row);
}

void CSongList::AppendRow(SongRow row)
{
    rows_.push_back(std::move(row));
    // A new row joins the search results only if it matches, and goes at their end whatever the
    // sort.
    if (searchActive_ && Matches(rows_.back()))
        shown_.push_back(rows_.size() - 1);
}

void CSongList::ReplaceRows(std::vector<SongRow> rows)
{
    // The search is stopped first so that shown_ never holds indices into the replaced rows.
    StopSearch();
    rows_ = std::move(rows);
    ClearSort();
    ClampCursors();
}

size_t CSongList::RemoveRowsIf(const std::function<bool(const SongRow&)>& dead)
{
    // Maps each old index to its new one, or SIZE_MAX when removed. For rows A B C with B removed,
    // this gives {0, SIZE_MAX, 1}, so a shown_ of {2, 1} becomes {1}.
    std::vector<size_t> newIndex(rows_.size(), SIZE_MAX);
    size_t kept = 0;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (dead(rows_[i]))
            continue;
        if (kept != i)
            rows_[kept] = std::move(rows_[i]);
        newIndex[i] = kept++;
    }
    const size_t removed = rows_.size() - kept;
    rows_.resize(kept);
    std::vector<size_t> shown;
    for (const size_t old : shown_)
        if (newIndex[old] != SIZE_MAX)
            shown.push_back(newIndex[old]);
    shown_ = std::move(shown);
    ClampCursors();
    return removed;
}

int32_t CSongList::ClampedCursor(int32_t row) const
{
    const size_t count = RowCount();
    // For 5 shown rows, 9 becomes 4 and -3 becomes 0; an empty list gives kNoRow.
    if (row == kNoRow || count == 0)
        return kNoRow;
    if (row < 0)
        return 0;
    return static_cast<size_t>(row) >= count ? static_cast<int32_t>(count - 1) : row;
}

void CSongList::ClampCursors()
{
    mainCursor_ = ClampedCursor(mainCursor_);
    nextCursor_ = ClampedCursor(nextCursor_);
}

void CSongList::SortBy(SongColumn column, bool ascending)
{
    // While searching, only the order of shown_ changes and rows_ keeps its order. Cursors keep
    // their positions in both cases, so they now point at whichever row sits there.
    if (searchActive_) {
        const std::vector<size_t> order = SortedOrder(
            shown_.size(), [&](size_t i) -> const std::string& { return rows_[shown_[i]].texts[column]; },
            ascending);
        std::vector<size_t> shown;
        shown.reserve(order.size());
        for (const size_t i : order)
            shown.push_back(shown_[i]);
        shown_ = std::move(shown);
    } else {
        const std::vector<size_t> order = SortedOrder(
            rows_.size(), [&](size_t i) -> const std::string& { return rows_[i].texts[column]; }, ascending);
        std::vector<SongRow> rows;
        rows.reserve(order.size());
        for (const size_t i : order)
            rows.push_back(std::move(rows_[i]));
        rows_ = std::move(rows);
    }
    SetSortState(column, ascending);
}

void CSongList::SetSortState(int32_t column, bool ascending)
{
    const bool valid = column >= 0 && static_cast<size_t>(column) < kSongColumnCount;
    // An out-of-range column clears the sort, and every column mark becomes unsorted.
    sortColumn_ = valid ? column : kUnsortedColumn;
    sortAscending_ = ascending;
    for (size_t i = 0; i < kSongColumnCount; ++i)
        columns_[i].sortMark = static_cast<int32_t>(i) != sortColumn_ ? ColumnState::kUnsorted
            : ascending                                               ? ColumnState::kAscending
                                                                      : ColumnState::kDescending;
}

bool CSongList::Matches(const SongRow& row)
{
    // scratch_ is reused for both fields to avoid an allocation per row. An empty search text
    // matches every row.
    LowerCaseUtf8Into(row.texts[kColumnTitle], scratch_);
    if (scratch_.find(searchText_) != std::string::npos)
        return true;
    LowerCaseUtf8Into(row.texts[kColumnArtist], scratch_);
    return scratch_.find(searchText_) != std::string::npos;
}

void CSongList::Search(std::string_view text)
{
    searchActive_ = true;
    searchText_ = LowerCaseUtf8(text);
    shown_.clear();
    // Results follow rows_ order, so any order an earlier sort gave shown_ is lost.
    for (size_t i = 0; i < rows_.size(); ++i)
        if (Matches(rows_[i]))
            shown_.push_back(i);
    ClampCursors();
}

void CSongList::StopSearch()
{
    if (!searchActive_)
        return;
    searchActive_ = false;
    searchText_.clear();
    shown_.clear();
    // Frees the index memory; RowCount returns to counting all rows.
    shown_.shrink_to_fit();
    ClampCursors();
}
