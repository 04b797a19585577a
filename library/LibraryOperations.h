#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <string_view>
#include <vector>

#include "codecs/CTagReader.h"
#include "library/CSongList.h"

class CSongDatabase;
class CSongLists;

// A file with one of the extensions the library plays ("mp3", "m4a", "ogg", "wma", "aif", "aiff",
// "wav", "au", "mp4", "avi", "mov", "mpg", "mpeg"), compared without regard to letter case.
[[nodiscard]] bool HasSupportedExtension(std::string_view path);
// A regular file (a link to one counts) with a supported extension.
[[nodiscard]] bool IsSupportedAudioFile(const std::string& path);

// The tempo column's text: one decimal, with a leading zero below 100 so that texts sort like
// numbers ("098.5", "128.0").
[[nodiscard]] std::string TempoText(float tempo);
// The time column's text: minutes and seconds of two digits at least ("04:05").
[[nodiscard]] std::string TimeText(int32_t seconds);

// Why a file was or was not added.
enum class AddOutcome {
    kAdded,
    kUnsupported, // not one of the supported extensions
    kNotAFile, // nothing there, or no regular file (a folder, a named pipe, a device)
    kUnstorableName, // a path that is not valid UTF-8: it could not be saved with the list
};

// What adding a folder did: files added and those skipped, by reason.
struct AddCounts {
    size_t added = 0;
    size_t unsupported = 0; // files of other kinds (pictures, playlists, FLAC ...)
    size_t notRegular = 0; // named pipes, sockets, devices, links to nothing
    size_t unstorableNames = 0;
    size_t linkedFolders = 0; // links to folders, never followed
    size_t unreadableFolders = 0; // folders that could not be opened, or were already visited

    void Count(AddOutcome outcome);
    AddCounts& operator+=(const AddCounts& other);
};

// The operations that fill and maintain song lists from files: adding files and folders with the
// songs' tags and the song database's tempos and lengths, removing rows whose files are gone,
// updating rows after an analysis, and the genre list for the DJ controller.
//
// One object is used by one thread at a time (it holds a tag reader); the lists it changes belong
// to the user-interface thread.
class CLibraryOperations {
public:
    // Folders walked so far, by device and inode.
    using VisitedFolders = std::set<std::pair<dev_t, ino_t>>;

    // `database` (may be null) gives the tempo and time texts of the songs it knows.
    explicit CLibraryOperations(const CSongDatabase* database = nullptr);

    // The row of a song file: its tags by meaning, its path, the tempo and time the database
    // knows, and the file's name without extension as the title when its tags give none.
    [[nodiscard]] SongRow MakeRow(const std::string& path);
    // Appends the row of a supported audio file to the list; says why not otherwise. The caller
    // redraws the view when it wants the row seen at once.
    AddOutcome AddFile(CSongList& list, const std::string& path);
    // Adds every supported audio file of a folder and of its sub-folders, depth first, sub-folders
    // before the folder's own files, each folder in the order the file system lists it. Links to
    // folders are not followed and no folder is visited twice, so a cycle ends.
    AddCounts AddFolder(CSongList& list, const std::string& folder);

private:
    void Walk(CSongList& list, const std::string& folder, AddCounts& counts, VisitedFolders& visited);

    const CSongDatabase* database_;
    CTagReader reader_;
};

// Removes every row whose file is no longer a regular file, shown or not; the number removed.
size_t RemoveDeadFiles(CSongList& list);

// Rewrites the rows of every file with the analysed file's name (without folders, ignoring letter
// case): the tempo text when `tempo` is above 1, the time text when `duration` is above 0, and the
// fourth state word unless `state` is -1. Rows hidden by a search are updated too.
void UpdateAfterAnalysis(
    CSongList& list, const std::string& path, float tempo, int32_t duration, int32_t state);

// What the analysis update needs of the user interface.
struct AnalysisUpdateHooks {
    // Queues work to run on the user-interface thread; absent, no update is made.
    std::function<void(std::function<void()>)> runOnInterfaceThread;
    // The rows of a slot's list changed: the view redraws them (on the user-interface thread).
    std::function<void(int slot)> rowsChanged;
};
// For the background analysis thread: hands the update of every list to the user-interface
// thread, which owns the lists, and returns at once. `lists` must outlive the queued work (the
// interface thread stops running queued work before the lists are freed).
void PostAnalysisUpdate(const AnalysisUpdateHooks& hooks, CSongLists& lists, const std::string& path,
    float tempo, int32_t duration, int32_t state);

// The genre entries for the DJ controller's library browsing, in UTF-16: "All Genres (N)" with N
// the rows of the list, then each genre of the list's rows (trimmed; those shorter than two
// characters left out) once, sorted ignoring letter case, as "Genre (count)".
[[nodiscard]] std::vector<std::u16string> GenreList(const CSongList& databaseList);
