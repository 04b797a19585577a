#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/CSongList.h"

// The two list file formats, in memory: the index "lists.vyx" (every list's name, kind and view
// state) and one rows file "listN.vyl" per list. Reading is defensive: files come from disk and
// may be damaged or hostile.

// The largest list file read or written: a list that would save larger is not saved, since it
// could not be read back.
inline constexpr size_t kMaxListFileBytes = 64u << 20;
// The largest index read or written: it holds at most 100 lists of a few hundred bytes each.
inline constexpr size_t kMaxListIndexBytes = 4u << 20;

inline constexpr const char* kListIndexFileName = "lists.vyx";
// The rows file of list number `number` (counted from 1).
[[nodiscard]] std::string ListRowsFileName(int number);

// What kind of list a slot holds.
enum ListKind : int32_t { kPlaylist = 0, kDatabaseList = 1, kExplorerList = 2 };

// One list's line of the index file, as written or as read (an absent number reads as -1, an
// absent name as "unknown"). Values are taken as they stand; ApplyIndexEntry checks them.
struct ListIndexEntry {
    std::string name = "unknown";
    int32_t number = -1;
    int32_t kind = kPlaylist;
    int32_t mainCursor = -1;
    int32_t nextCursor = -1;
    int32_t sortingBlocked = -1;
    int32_t resizingBlocked = -1;
    int32_t sortColumn = -1;
    int32_t sortAscending = -1;
    ScrollPositions scroll;
    std::array<int32_t, kSongColumnCount> widths = Unset();
    std::array<int32_t, kSongColumnCount> visible = Unset();

    [[nodiscard]] static constexpr std::array<int32_t, kSongColumnCount> Unset()
    {
        std::array<int32_t, kSongColumnCount> values{};
        values.fill(-1);
        return values;
    }
};

// The index entry that saves `list` under `number` with `kind`.
[[nodiscard]] ListIndexEntry IndexEntryFor(const CSongList& list, int32_t number, ListKind kind);
// Sets a list's cursors, flags, sort state, scroll positions and columns from its index entry,
// after its rows are loaded: cursors are clamped to the rows, a sort column outside -1 to 10 is
// -1, flags are set by values above 0 (an absent one reads -1: not set), a width of 10 or less
// keeps the column's width and shows it, other widths are held to 30 to 300, and the first three
// columns are always shown.
void ApplyIndexEntry(CSongList& list, const ListIndexEntry& entry);

// The whole index file for these entries.
[[nodiscard]] std::string FormatListIndex(const std::vector<ListIndexEntry>& entries);
// The entries of an index file in document order; nothing when it is no list index.
[[nodiscard]] std::optional<std::vector<ListIndexEntry>> ParseListIndex(std::string_view bytes);

// The whole rows file of a list: every row, whatever a search shows, numbered from 1. Rows whose
// path cannot be stored are left out and counted in `leftOut`; invalid bytes in other texts are
// replaced.
[[nodiscard]] std::string FormatListRows(const CSongList& list, size_t* leftOut = nullptr);
// The rows of a rows file in document order; nothing when it is no rows file.
[[nodiscard]] std::optional<std::vector<SongRow>> ParseListRows(std::string_view bytes);
