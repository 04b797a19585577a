#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The eleven columns every song list has, by index. A row's texts are indexed the same way.
enum SongColumn : int {
    kColumnNumber = 0,
    kColumnTitle = 1,
    kColumnArtist = 2,
    kColumnTempo = 3,
    kColumnTime = 4,
    kColumnGenre = 5,
    kColumnComment = 6,
    kColumnAlbum = 7,
    kColumnTrack = 8,
    kColumnYear = 9,
    kColumnFileName = 10,
};
inline constexpr size_t kSongColumnCount = 11;

// What every list starts with for one column: its key in the list files, the text id of its
// title, its width in pixels, its alignment code (0 left, 1 centred, 2 right) and whether the
// user may hide it.
struct SongColumnDefinition {
    const char* key;
    const char* titleTextId;
    int32_t defaultWidth;
    int32_t alignment;
    bool mayHide;
};
extern const std::array<SongColumnDefinition, kSongColumnCount> kSongColumns;

// One song of a list: the eleven column texts (UTF-8; the file name column holds the full path)
// and four state words that the views mark rows with and that are never saved.
struct SongRow {
    static constexpr size_t kStateWords = 4;
    std::array<std::string, kSongColumnCount> texts;
    std::array<int32_t, kStateWords> state{};

    [[nodiscard]] const std::string& Text(SongColumn column) const { return texts[column]; }
    [[nodiscard]] std::string& Text(SongColumn column) { return texts[column]; }
    friend bool operator==(const SongRow&, const SongRow&) = default;
};

// One column's view state in one list.
struct ColumnState {
    static constexpr int32_t kMinimumWidth = 30;
    static constexpr int32_t kMaximumWidth = 300;
    enum SortMark : int32_t { kUnsorted = 0, kAscending = 1, kDescending = 2 };

    std::string title; // the text id; the view shows the text table's text for it
    bool visible = true;
    bool mayHide = true;
    int32_t alignment = 0;
    int32_t width = 0;
    int32_t sortMark = kUnsorted;
};

// The playlist view's two scroll bars as it left the list: -1 each when the list was never shown.
struct ScrollPositions {
    int32_t sliderHorizontal = -1;
    int32_t dataOffsetHorizontal = -1;
    int32_t sliderVertical = -1;
    int32_t dataOffsetVertical = -1;
    friend bool operator==(const ScrollPositions&, const ScrollPositions&) = default;
};

// One song list (a playlist, the whole database or an explorer folder): rows of text columns with
// their own view state. While a search is active the list shows only the rows that matched; every
// operation on rows then acts on the shown rows, and the list still keeps all of them: a row added
// during a search joins the full list too, and saving always writes the full list.
//
// A list is used by one thread at a time (the user-interface thread); nothing here throws except
// for failed allocations.
class CSongList {
public:
    static constexpr int32_t kNoRow = -1;
    static constexpr int32_t kUnsortedColumn = -1;

    explicit CSongList(std::string name = "list");

    [[nodiscard]] const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    [[nodiscard]] char16_t PathSeparator() const { return u'/'; }

    // The shown rows (all rows unless a search is active).
    [[nodiscard]] size_t RowCount() const;
    [[nodiscard]] const SongRow& Row(size_t shown) const;
    [[nodiscard]] SongRow& Row(size_t shown);
    // Every row, whatever a search shows, in the list's own order: what is saved.
    [[nodiscard]] const std::vector<SongRow>& AllRows() const { return rows_; }
    // Every row for changes that are not about order or membership (texts, state words).
    void ForEachRow(const std::function<void(SongRow&)>& change);

    // Appends a row to the list; during a search it is shown too when it matches the search.
    void AppendRow(SongRow row);
    // Replaces every row, ending any search and clearing the sort column and its mark.
    void ReplaceRows(std::vector<SongRow> rows);
    // Removes every row, shown or not, for which `dead` is true; the number removed.
    size_t RemoveRowsIf(const std::function<bool(const SongRow&)>& dead);

    // Cursors index the shown rows. Setting one keeps -1 as "no row" and clamps anything else to
    // the rows there are; on a list without rows the result is -1.
    [[nodiscard]] int32_t MainCursor() const { return mainCursor_; }
    [[nodiscard]] int32_t NextCursor() const { return nextCursor_; }
    void SetMainCursor(int32_t row) { mainCursor_ = ClampedCursor(row); }
    void SetNextCursor(int32_t row) { nextCursor_ = ClampedCursor(row); }
    [[nodiscard]] int32_t ClampedCursor(int32_t row) const;

    [[nodiscard]] bool SortingBlocked() const { return sortingBlocked_; }
    [[nodiscard]] bool ResizingBlocked() const { return resizingBlocked_; }
    void SetSortingBlocked(bool blocked) { sortingBlocked_ = blocked; }
    void SetResizingBlocked(bool blocked) { resizingBlocked_ = blocked; }

    [[nodiscard]] const std::array<ColumnState, kSongColumnCount>& Columns() const { return columns_; }
    [[nodiscard]] std::array<ColumnState, kSongColumnCount>& Columns() { return columns_; }

    // Sorts the shown rows by one column's texts (numbers by value, other texts ignoring letter
    // case; rows that compare equal keep their order) and marks that column.
    void SortBy(SongColumn column, bool ascending);
    // Records a sort column and direction without reordering (as loaded from the index file);
    // a column outside 0 to 10 means unsorted. Marks only that column.
    void SetSortState(int32_t column, bool ascending);
    void ClearSort() { SetSortState(kUnsortedColumn, sortAscending_); }
    [[nodiscard]] int32_t SortColumn() const { return sortColumn_; }
    [[nodiscard]] bool SortAscending() const { return sortAscending_; }

    // Shows only the rows whose title, or else artist, contains `text` ignoring letter case. A
    // later search looks at all rows again, not at the previous result.
    void Search(std::string_view text);
    // Shows all rows again, in the list's own order.
    void StopSearch();
    [[nodiscard]] bool SearchActive() const { return searchActive_; }

    [[nodiscard]] const ScrollPositions& Scroll() const { return scroll_; }
    void SetScroll(const ScrollPositions& scroll) { scroll_ = scroll; }

private:
    [[nodiscard]] bool Matches(const SongRow& row);
    void ClampCursors();

    std::string name_;
    int32_t mainCursor_ = kNoRow;
    int32_t nextCursor_ = 0;
    bool sortingBlocked_ = false;
    bool resizingBlocked_ = false;
    std::array<ColumnState, kSongColumnCount> columns_;
    std::vector<SongRow> rows_; // the full sequence
    std::vector<size_t> shown_; // during a search: the indexes in rows_ of the shown rows
    int32_t sortColumn_ = kUnsortedColumn;
    bool sortAscending_ = true;
    bool searchActive_ = false;
    std::string searchText_; // lower case
    std::string scratch_; // a row's text in lower case while searching
    ScrollPositions scroll_;
};
