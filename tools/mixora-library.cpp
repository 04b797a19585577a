// mixora-library: the music library from the shell, on a data folder: adds songs to lists, lists
// the lists and their rows, searches, and removes rows whose files are gone. Saves the lists as
// the program does, so a library prepared by a script opens as it was left.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "library/CSongDatabase.h"
#include "tools/TabFields.h"
#include "library/CSongLists.h"
#include "library/ITunesLibrary.h"
#include "library/ITunesLocation.h"
#include "library/LibraryOperations.h"
#include "platform/base/UserFolders.h"

namespace {

// Exit status for every argument error: main returns it when parsing or checking fails and when no
// data folder can be worked out.
constexpr int kBadArguments = 2;

// Takes the stream so the same text serves --help on standard output with status 0, and a bad
// command line on standard error with kBadArguments.
void Usage(std::FILE* to)
{
    std::fprintf(to,
        "usage: mixora-library [--data DIR] [--list N|NAME] COMMAND [ARGUMENT...]\n"
        "The library of the data folder DIR (default: \"$HOME/Mixora Data\"): the song lists in its\n"
        "Database folder, with tempos and lengths from its song database.\n"
        "  add FILE|FOLDER...  adds the songs (folders with all their sub-folders) to the list and saves\n"
        "                      the lists; a summary of what was added and skipped goes to standard error\n"
        "  search TEXT         prints the list's rows whose title or artist contains TEXT (any case)\n"
        "  lists               prints one line per list: number, kind, rows, name\n"
        "  rows LIST           prints the rows of LIST (a number or a name as 'lists' prints them)\n"
        "  remove-dead         removes the rows whose files are gone from the list (every list without\n"
        "                      --list) and saves the lists\n"
        "  import-itunes [LIBRARY.xml]\n"
        "                      adds the tracks of an iTunes library (the user's, found as the program\n"
        "                      finds it, when none is given) whose files are on this machine; the summary\n"
        "                      says how many were not\n"
        "  --list N|NAME       the list to work on: its number or its name; 'add' makes a new playlist\n"
        "                      of a name no list has. Default: the database list (the whole library).\n"
        "Rows are printed one a line with their eleven columns separated by tabs: number, title, artist,\n"
        "tempo, time, genre, comment, album, track, year, file. A backslash, tab, line feed and carriage\n"
        "return in a value are written \\\\, \\t, \\n and \\r. Exit status: 0 done, 1 failed (lists not "
        "saved,\n"
        "unknown list), 2 bad arguments.\n");
}

// One line per row: the 1-based position, then the columns from kColumnTitle up to
// kSongColumnCount, each passed through TabField.
void PrintRow(const SongRow& row, size_t position)
{
    std::string line = std::to_string(position);
    for (size_t column = kColumnTitle; column < kSongColumnCount; ++column)
        line.append("\t").append(TabField(row.texts[column]));
    line += '\n';
    // Written by length rather than as a format string, so a '%' in a title or path comes out as
    // it is.
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// Walks only the rows the list shows: after Search these are the matches, so positions count among
// the matches and not in the whole list.
void PrintShownRows(const CSongList& list)
{
    for (size_t i = 0; i < list.RowCount(); ++i)
        PrintRow(list.Row(i), i + 1);
}

// The library of one data folder, loaded as the program loads it at start-up.
class Library {
public:
    // A library that will be saved holds its folder from the load to the save: another process
    // (the program, or another script) cannot interleave its own.
    Library(const std::string& dataFolder, bool willSave)
        : data_(dataFolder.empty() || dataFolder.back() == '/' ? dataFolder : dataFolder + "/")
        , lists_(data_ + "Database")
        , operations_(&database_)
    {
        // Only commands that save create the folders and hold the Database folder; read-only
        // commands create nothing.
        if (willSave) {
            platform::CreateFolder(data_);
            platform::CreateFolder(data_ + "Database");
            lists_.HoldFolder();
        }
        database_.Load(data_ + "Database/" + kSongDatabaseFileName);
        lists_.LoadAll();
    }

    [[nodiscard]] CSongLists& Lists() { return lists_; }
    [[nodiscard]] CLibraryOperations& Operations() { return operations_; }

    // The slot of a list named by number (as `lists` prints it) or name; -1 when there is none.
    // No name: the database list, made when missing.
    int Find(const std::string& name)
    {
        if (name.empty())
            return lists_.DatabaseSlot();
        // A number counts only when strtol reads the whole text, it lies in 1..kSlots and that
        // slot holds a list: '3' is then slot 2. Otherwise, as for '0', '3a' or the number of an
        // empty slot, the text is looked up as a name, so a list named '7' is still found.
        char* end = nullptr;
        const long number = std::strtol(name.c_str(), &end, 10);
        if (*end == '\0' && number >= 1 && number <= CSongLists::kSlots
            && lists_.List(static_cast<int>(number - 1)))
            return static_cast<int>(number - 1);
        // Names must match exactly, case included; of two lists with one name the lower slot wins.
        for (int slot = 0; slot < CSongLists::kSlots; ++slot)
            if (const CSongList* list = lists_.List(slot); list && list->Name() == name)
                return slot;
        return CSongLists::kNoSlot;
    }

    // Saves the lists, making the data and Database folders when missing.
    bool Save()
    {
        // Made here too, not only in the constructor, so SaveAll finds its folder however the
        // library was opened.
        platform::CreateFolder(data_);
        platform::CreateFolder(data_ + "Database");
        if (lists_.SaveAll())
            return true;
        std::fprintf(stderr, "mixora-library: the lists could not be saved in '%sDatabase'\n", data_.c_str());
        return false;
    }

private:
    // Declared first because lists_ is built from it and members are initialised in declaration
    // order; a non-empty folder always ends in '/', so 'music' becomes 'music/' and its lists live
    // in 'music/Database'.
    std::string data_;
    // Declared before operations_, which is given its address.
    CSongDatabase database_;
    CSongLists lists_;
    CLibraryOperations operations_;
};

// Filled by ParseOptions; data and list stay empty when their option is absent, and an empty list
// means the database list, or every list for remove-dead.
struct Options {
    std::string data;
    std::string list;
    std::string command;
    std::vector<std::string> arguments;
};

using CommandRun = int (*)(Library&, const Options&);

// main checks the argument count against the two bounds before run is called and passes saves to
// the Library.
struct Command {
    const char* name;
    size_t minimumArguments;
    size_t maximumArguments;
    CommandRun run;
    bool saves; // the command changes the lists and saves them
};

const char* KindName(ListKind kind)
{
    return kind == kDatabaseList ? "database" : kind == kExplorerList ? "explorer" : "playlist";
}

int UnknownList(const std::string& name)
{
    std::fprintf(
        stderr, "mixora-library: there is no list '%s' (see 'mixora-library lists')\n", name.c_str());
    return 1;
}

// A path as the program keeps it: absolute (from the current folder), with "." and ".." steps
// resolved but links left as they are.
std::string AbsolutePath(const std::string& path)
{
    // The non-throwing overload: on an error the path is kept as given. From '/home/u',
    // 'songs/../mix/./a.mp3' becomes '/home/u/mix/a.mp3'.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

void AddPath(Library& library, CSongList& list, const std::string& given, AddCounts& counts)
{
    const std::string path = AbsolutePath(given);
    struct stat info { };
    // stat follows links, so a link to a folder is added as a folder; anything else, a missing
    // path included, goes to AddFile, whose result is counted.
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        counts += library.Operations().AddFolder(list, path);
        return;
    }
    counts.Count(library.Operations().AddFile(list, path));
}

void PrintAddSummary(const AddCounts& counts, const std::string& listName)
{
    // Only the three file counts make up the skipped number; folder counts get their own clauses.
    // With 2 unsupported and 1 non-UTF-8 name: 'skipped 3: 2 not supported audio files, 1 with
    // names that are not UTF-8'.
    const size_t skipped = counts.unsupported + counts.notRegular + counts.unstorableNames;
    std::string why;
    const auto reason = [&](size_t count, const char* text) {
        if (count > 0)
            why += (why.empty() ? ": " : ", ") + std::to_string(count) + " " + text;
    };
    reason(counts.unsupported, "not supported audio files");
    reason(counts.notRegular, "missing or not regular files");
    reason(counts.unstorableNames, "with names that are not UTF-8");
    std::string folders;
    if (counts.linkedFolders > 0)
        folders += "; " + std::to_string(counts.linkedFolders) + " links to folders not followed";
    if (counts.unreadableFolders > 0)
        folders += "; " + std::to_string(counts.unreadableFolders) + " folders not read";
    std::fprintf(stderr, "mixora-library: added %zu songs to '%s', skipped %zu%s%s\n", counts.added,
        listName.c_str(), skipped, why.c_str(), folders.c_str());
}

// The list songs are added to: the one named, a new playlist of that name when none has it, or
// the database list; null (said why) when all 100 slots are taken.
CSongList* ListToFill(Library& library, const std::string& name)
{
    // Find fails only for a name no list has, since an empty name gives the database slot; then a
    // playlist of that name is made, so '--list 5' with slot 4 empty makes a playlist named '5'.
    int slot = library.Find(name);
    if (slot == CSongLists::kNoSlot)
        slot = library.Lists().CreateList(name);
    CSongList* list = library.Lists().List(slot);
    if (!list)
        std::fprintf(stderr, "mixora-library: no list '%s' can be made: all 100 are taken\n", name.c_str());
    return list;
}

int RunAdd(Library& library, const Options& options)
{
    CSongList* list = ListToFill(library, options.list);
    if (!list)
        return 1;
    AddCounts counts;
    for (const std::string& path : options.arguments)
        AddPath(library, *list, path, counts);
    PrintAddSummary(counts, list->Name());
    // Skipped files do not fail the command: the status is 1 only when saving fails.
    return library.Save() ? 0 : 1;
}

int RunSearch(Library& library, const Options& options)
{
    // For kNoSlot from Find, a null List result is reported as an unknown list; RunRows and
    // RunRemoveDead do the same.
    CSongList* list = library.Lists().List(library.Find(options.list));
    if (!list)
        return UnknownList(options.list);
    list->Search(options.arguments[0]);
    PrintShownRows(*list);
    // Counts go to standard error so standard output holds only rows; the search is never saved,
    // as this command does not save.
    std::fprintf(stderr, "mixora-library: %zu of %zu rows match\n", list->RowCount(), list->AllRows().size());
    return 0;
}

int RunLists(Library& library, const Options&)
{
    // The returned slot is unused; the call is made only for its effect on the lists before they
    // are walked.
    library.Lists().DatabaseSlot();
    for (int slot = 0; slot < CSongLists::kSlots; ++slot)
        if (const CSongList* list = library.Lists().List(slot))
            std::printf("%d\t%s\t%zu\t%s\n", slot + 1, KindName(library.Lists().KindOf(slot)),
                list->RowCount(), TabField(list->Name()).c_str());
    return 0;
}

int RunRows(Library& library, const Options& options)
{
    // The list comes from the argument; --list plays no part here.
    const CSongList* list = library.Lists().List(library.Find(options.arguments[0]));
    if (!list)
        return UnknownList(options.arguments[0]);
    PrintShownRows(*list);
    return 0;
}

int RunRemoveDead(Library& library, const Options& options)
{
    size_t removed = 0;
    // With --list only that list is cleaned; without it every slot that holds a list is.
    if (!options.list.empty()) {
        CSongList* list = library.Lists().List(library.Find(options.list));
        if (!list)
            return UnknownList(options.list);
        removed = RemoveDeadFiles(*list);
    } else {
        for (int slot = 0; slot < CSongLists::kSlots; ++slot)
            if (CSongList* list = library.Lists().List(slot))
                removed += RemoveDeadFiles(*list);
    }
    std::fprintf(stderr, "mixora-library: removed %zu rows whose files are gone\n", removed);
    return library.Save() ? 0 : 1;
}

// The tracks of an import, appended to the list as they come.
class ListSink final : public ITunesTrackSink {
public:
    explicit ListSink(CSongList& list)
        : list_(list)
    { }
    // Columns are copied by index up to the smaller of the two counts; extra import columns are
    // dropped. The track is taken by value so its strings can be moved.
    void AddTrack(ITunesTrackRow track) override
    {
        SongRow row;
        for (size_t column = 0; column < ITunesTrackRow::kColumns && column < kSongColumnCount; ++column)
            row.texts[column] = std::move(track.columns[column]);
        list_.AppendRow(std::move(row));
    }

private:
    CSongList& list_;
};

int RunImportITunes(Library& library, const Options& options)
{
    const std::string path = options.arguments.empty() ? FindITunesLibraryFile() : options.arguments[0];
    CSongList* list = ListToFill(library, options.list);
    if (!list)
        return 1;
    ListSink sink(*list);
    const ITunesImportResult result = ImportITunesLibrary(path, sink);
    // Both failures return before Save, so a playlist ListToFill made for this run is not kept.
    if (result.status == ITunesImportStatus::LibraryMissing) {
        std::fprintf(stderr, "mixora-library: no iTunes library at '%s'\n", path.c_str());
        return 1;
    }
    if (result.status == ITunesImportStatus::NotALibrary) {
        std::fprintf(stderr, "mixora-library: '%s' is not an iTunes library that can be read\n", path.c_str());
        return 1;
    }
    std::fprintf(stderr,
        "mixora-library: added %zu songs from '%s' to '%s', skipped %zu whose files are not on this machine "
        "and %zu without a supported audio file\n",
        result.added, path.c_str(), list->Name().c_str(), result.notOnThisMachine, result.unsupported);
    return library.Save() ? 0 : 1;
}

// The largest size_t, so no argument count exceeds it: add takes any number of paths.
constexpr size_t kAny = static_cast<size_t>(-1);
constexpr Command kCommands[] = {
    {"add", 1, kAny, RunAdd, true},
    {"search", 1, 1, RunSearch, false},
    {"lists", 0, 0, RunLists, false},
    {"rows", 1, 1, RunRows, false},
    {"remove-dead", 0, 0, RunRemoveDead, true},
    {"import-itunes", 0, 1, RunImportITunes, true},
};

const Command* FindCommand(const std::string& name)
{
    for (const Command& command : kCommands)
        if (name == command.name)
            return &command;
    return nullptr;
}

// The options and the command with its arguments; a message and nothing when they are wrong.
std::optional<Options> ParseOptions(int argc, char** argv)
{
    Options options;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string option = argv[i];
        // The value must exist and be non-empty; a repeated option keeps its last value. Any other
        // dash word, '--help' among others, is an error here.
        if ((option == "--data" || option == "--list") && i + 1 < argc && argv[i + 1][0] != '\0') {
            (option == "--data" ? options.data : options.list) = argv[++i];
        } else {
            std::fprintf(stderr, "mixora-library: unknown option or missing value: '%s'\n", option.c_str());
            return std::nullopt;
        }
    }
    if (i == argc) {
        std::fprintf(stderr, "mixora-library: no command given\n");
        return std::nullopt;
    }
    options.command = argv[i];
    options.arguments.assign(argv + i + 1, argv + argc);
    // The two options are refused after the command, as in 'add a.mp3 --list Party'; other dash
    // words pass as arguments, so a file named '-x.mp3' can still be added.
    for (const std::string& argument : options.arguments)
        if (argument == "--data" || argument == "--list") {
            std::fprintf(stderr, "mixora-library: options go before the command: '%s'\n", argument.c_str());
            return std::nullopt;
        }
    return options;
}

bool CheckArguments(const Command* command, const Options& options)
{
    if (!command) {
        std::fprintf(stderr, "mixora-library: unknown command '%s'\n", options.command.c_str());
        return false;
    }
    const size_t count = options.arguments.size();
    if (count < command->minimumArguments || count > command->maximumArguments) {
        std::fprintf(stderr, "mixora-library: wrong number of arguments for '%s'\n", command->name);
        return false;
    }
    return true;
}

std::string DefaultDataFolder()
{
    const std::string home = platform::HomeFolder();
    // Empty when no home folder is known, which main treats as an argument error; '/home/u' gives
    // '/home/u/Mixora Data/'.
    return home.empty() ? std::string() : home + (home.back() == '/' ? "" : "/") + "Mixora Data/";
}

} // namespace

int main(int argc, char** argv)
{
    // Help is recognised only as the sole argument.
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        Usage(stdout);
        return 0;
    }
    std::optional<Options> options = ParseOptions(argc, argv);
    const Command* command = options ? FindCommand(options->command) : nullptr;
    if (!options || !CheckArguments(command, *options)) {
        Usage(stderr);
        return kBadArguments;
    }
    if (options->data.empty())
        options->data = DefaultDataFolder();
    if (options->data.empty()) {
        std::fprintf(stderr, "mixora-library: no home folder: give the data folder with --data\n");
        return kBadArguments;
    }
    // Only commands that save open the library holding its folder; the command's own status
    // becomes the exit status.
    Library library(options->data, command->saves);
    return command->run(library, *options);
}
