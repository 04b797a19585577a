#pragma once

#include <array>
#include <cstddef>
#include <string>

// The song-list row of one iTunes track: the eleven column texts. The number and time columns
// stay empty; the others hold the track's texts as the library stores them (numbers with their
// digits as they stand), the comment cleaned of machine-written parts, and the file name the path
// found on this machine.
struct ITunesTrackRow {
    static constexpr size_t kColumns = 11;
    static constexpr size_t kTitle = 1;
    static constexpr size_t kArtist = 2;
    static constexpr size_t kTempo = 3;
    static constexpr size_t kGenre = 5;
    static constexpr size_t kComment = 6;
    static constexpr size_t kAlbum = 7;
    static constexpr size_t kTrack = 8;
    static constexpr size_t kYear = 9;
    static constexpr size_t kFileName = 10;

    std::array<std::string, kColumns> columns;
};

// Receives the rows of an import: the list the import fills implements it.
class ITunesTrackSink {
public:
    virtual ~ITunesTrackSink() = default;
    // One track whose file is a supported audio file on this machine, in the library's order,
    // called on the importing thread once the whole library file has been read.
    virtual void AddTrack(ITunesTrackRow row) = 0;
};

enum class ITunesImportStatus {
    Imported, // the library was read: the counts say what became of its tracks
    LibraryMissing, // nothing stands at the path (the user is told iTunes is not installed)
    NotALibrary, // not a regular file, unreadable, malformed XML or not a property list: nothing added
};

// What an import did, for the add-songs summary.
struct ITunesImportResult {
    ITunesImportStatus status = ITunesImportStatus::NotALibrary;
    size_t added = 0; // rows handed to the sink
    size_t notOnThisMachine = 0; // supported files whose path does not exist here (another machine's library)
    size_t unsupported = 0; // no usable location, not an audio file, or not a regular file

    friend bool operator==(const ITunesImportResult&, const ITunesImportResult&) = default;
};

// Values (texts of keys, strings and integers) longer than this are taken as absent: they are
// skipped as they stream past rather than kept.
inline constexpr size_t kMaxITunesValueBytes = 16u << 10;

// Reads the iTunes library file at `path` as a property list, streamed (a library of any size is
// read in small memory), and hands `sink` one row per importable track of the top dictionary's
// "Tracks" dictionary. Play lists are not imported. All or nothing: a file that turns out to be
// malformed anywhere hands over no row. Never reads a file that is not regular, never fetches
// anything from the network, never expands entities or loads a DTD. Not for the audio thread
// (file I/O); any other thread may call.
[[nodiscard]] ITunesImportResult ImportITunesLibrary(const std::string& path, ITunesTrackSink& sink);
