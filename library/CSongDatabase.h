#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "library/SongRecord.h"

// The largest song database file read or written, counted as the bytes the database takes when
// saved: one bound for both, so that every database that loads can be saved again.
inline constexpr size_t kMaxSongDatabaseBytes = 64u << 20;

// The song database: one record per audio file, keyed by its exact path, held in memory from
// start-up (Load) to shutdown (Save) and stored in "db.vyx" of the Database folder.
//
// Every operation takes the database's own lock, so the user-interface thread, the deck workers
// and the background analysis may call it at the same time. The lock may be waited on: never
// call any operation from the audio thread. No operation throws.
class CSongDatabase {
public:
    // `maxFileBytes` bounds the file read and the file written as kMaxSongDatabaseBytes does (it
    // is never taken above that).
    explicit CSongDatabase(size_t maxFileBytes = kMaxSongDatabaseBytes) noexcept;

    // Replaces the database with an empty one and reads the file into it. 1 when the file was
    // read; 0 when it is missing, unparsable, not a song database or one that would save larger
    // than the bound (the database stays empty). Only a regular file is ever read. A file that
    // was not read but holds something is first copied aside under a name of its own
    // ("db.vyx.unreadable", else "db.vyx.unreadable.2" and so on), since the database that
    // replaces it is saved over it; while it cannot be kept so, Save will not replace it.
    int Load(const std::string& path) noexcept;
    // The same for a file's contents already in memory.
    int LoadFromMemory(std::string_view xml) noexcept;
    // Writes every record to the file and frees the database, whether or not the write succeeds.
    // The old file is only ever replaced by a complete new one. 1 when written; 0 when there was
    // no database, the file could not be written, or it is a file that Load could neither read nor
    // keep aside and that still cannot be kept aside (the old file is then untouched).
    int Save(const std::string& path) noexcept;
    // 1 and a copy of the record stored under `path`; 0 and `record` untouched when there is none.
    [[nodiscard]] int Get(const std::string& path, SongRecord& record) const noexcept;
    // Stores a copy of `record` under its path, replacing any earlier one; 0 when there is no database.
    int Put(const SongRecord& record) noexcept;
    // Stores what an analysis found under `path`: tempo and length replace the stored ones, the
    // cue points and cue slot the DJ set stay. A new record has no cue points. 0 when there is
    // no database.
    int PutAnalysis(const std::string& path, float tempo, int32_t duration) noexcept;
    // Stores the cue points and cue slot of `record` in the record of its path, keeping the stored
    // tempo and length. 0 when there is no database or the path has no record.
    int PutCues(const SongRecord& record) noexcept;

private:
    using SongMap = std::unordered_map<std::string, SongRecord>;

    int LoadText(std::string_view xml);
    [[nodiscard]] bool MayReplace(const std::string& path);
    void Hold(std::optional<std::string> path);
    void Replace(SongMap songs);
    std::optional<SongMap> Take();
    [[nodiscard]] std::unique_lock<std::mutex> Lock() const;

    const size_t maxFileBytes_;
    mutable std::mutex mutex_;
    std::optional<SongMap> songs_; // absent before the first load and after a save
    std::optional<std::string> held_; // a file Load could neither read nor keep aside: not replaced
};

inline constexpr const char* kSongDatabaseFileName = "db.vyx";

// A text made safe for an attribute value of the library's XML files, the list files included:
// bytes 1 to 31 other than tab, line feed and carriage return become blanks; tab, line feed,
// carriage return, the double quote, the ampersand, the apostrophe and the angle brackets become
// character or entity references; every other byte is copied as it is.
[[nodiscard]] std::string EscapeLibraryAttribute(std::string_view text);
