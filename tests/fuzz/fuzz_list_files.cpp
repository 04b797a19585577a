// Feeds arbitrary bytes to the readers of the two list files (the index and a rows file) and
// checks what they kept: once checked, written and read again, a list must write the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/CSongList.h"
#include "library/SongListFiles.h"

namespace {

void CheckRows(std::string_view bytes)
{
    std::optional<std::vector<SongRow>> rows = ParseListRows(bytes);
    if (!rows)
        return;
    CSongList list;
    list.ReplaceRows(std::move(*rows));
    const std::string once = FormatListRows(list);
    std::optional<std::vector<SongRow>> again = ParseListRows(once);
    if (!again)
        __builtin_trap(); // what is written must read back
    CSongList reread;
    reread.ReplaceRows(std::move(*again));
    if (FormatListRows(reread) != once)
        __builtin_trap();
}

// The entries as they stand after being checked against an empty list.
std::vector<ListIndexEntry> Checked(const std::vector<ListIndexEntry>& entries)
{
    std::vector<ListIndexEntry> checked;
    for (const ListIndexEntry& entry : entries) {
        CSongList list(entry.name);
        ApplyIndexEntry(list, entry);
        checked.push_back(IndexEntryFor(
            list, entry.number, static_cast<ListKind>(entry.kind == 1 || entry.kind == 2 ? entry.kind : 0)));
    }
    return checked;
}

void CheckIndex(std::string_view bytes)
{
    const std::optional<std::vector<ListIndexEntry>> entries = ParseListIndex(bytes);
    if (!entries)
        return;
    const std::string once = FormatListIndex(Checked(*entries));
    const std::optional<std::vector<ListIndexEntry>> again = ParseListIndex(once);
    if (!again || again->size() != entries->size())
        __builtin_trap();
    if (FormatListIndex(Checked(*again)) != once)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckRows(bytes);
    CheckIndex(bytes);
    return 0;
}
