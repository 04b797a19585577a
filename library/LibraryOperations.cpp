/*
 * Fills song lists with audio files and keeps their rows up to date. CLibraryOperations builds a
 * row from tags through one reused tag reader and takes tempo and length from the database.
 * AddFile screens one path, and AddFolder walks a tree depth first, remembering each folder by
 * device and inode so that it is listed only once per call. Outcomes add up in AddCounts. After an
 * analysis, rows are matched by lower-cased file name in every list slot on the interface thread.
 * GenreList summarises the genres of the database list.
 */
#include "library/LibraryOperations.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <sys/stat.h>

#include "library/CSongDatabase.h"
#include "library/CSongLists.h"
#include "library/LibraryText.h"
#include "platform/base/AsciiText.h"
#include "platform/base/DataFile.h"
#include "platform/base/Utf8.h"

namespace {

// Compared with the lower-cased extension, so "SONG.MP3" is supported.
constexpr std::array<std::string_view, 13> kSupportedExtensions
    = {"mp3", "m4a", "ogg", "wma", "aif", "aiff", "wav", "au", "mp4", "avi", "mov", "mpg", "mpeg"};
// A tempo must be strictly above this to be shown.
constexpr float kMinimumTempo = 1.0f; // tempos at or below it were never found
// Trimmed genres shorter than this are left out of GenreList.
constexpr size_t kMinimumGenreCharacters = 2;

// The row's columns that come from tags, with the tag reader's field for each: matched by what
// they mean, since the two number them differently (year and track are swapped).
struct TagColumn {
    SongColumn column;
    int field;
};
constexpr std::array<TagColumn, 7> kTagColumns = {{
    {kColumnTitle, CTagReader::kTitle},
    {kColumnArtist, CTagReader::kArtist},
    {kColumnGenre, CTagReader::kGenre},
    {kColumnComment, CTagReader::kComment},
    {kColumnAlbum, CTagReader::kAlbum},
    {kColumnTrack, CTagReader::kTrack},
    {kColumnYear, CTagReader::kYear},
}};

std::string_view FileName(std::string_view path)
{
    const size_t slash = path.rfind('/');
    // Without a slash the whole text is the file name.
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view WithoutExtension(std::string_view name)
{
    const size_t dot = name.rfind('.');
    // A leading dot is part of the name: ".mp3" stays ".mp3", while "a.b.mp3" gives "a.b".
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// The entries of one folder in the order the file system lists them, "." and ".." left out;
// false when it cannot be opened or was visited before. The folder is closed before any entry is
// looked at, so a deep tree never holds many folders open.
bool ListFolder(const std::string& folder, std::vector<std::string>& names, CLibraryOperations::VisitedFolders& visited)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    struct stat info { };
    // fstat on the opened directory identifies what was actually opened. The folder is marked
    // visited before it is listed, so one reached again by another path is refused. A failed fstat
    // also refuses the folder.
    bool fresh = ::fstat(::dirfd(dir), &info) == 0 && visited.emplace(info.st_dev, info.st_ino).second;
    if (fresh) {
        while (const dirent* entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return fresh;
}

std::string Trimmed(std::string_view text)
{
    const char* space = " \t\r\n\v\f";
    const size_t start = text.find_first_not_of(space);
    if (start == std::string_view::npos)
        return {};
    // An all-space text gives an empty string.
    return std::string(text.substr(start, text.find_last_not_of(space) - start + 1));
}

size_t CharacterCount(std::string_view utf8)
{
    return static_cast<size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

bool HasSupportedExtension(std::string_view path)
{
    // The extension is taken from the last path part only: "/a.b/c" has none, and "song." has an
    // empty one, which matches nothing.
    const std::string_view name = FileName(path);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    const std::string extension = platform::AsciiLower(name.substr(dot + 1));
    return std::find(kSupportedExtensions.begin(), kSupportedExtensions.end(), extension)
        != kSupportedExtensions.end();
}

bool IsSupportedAudioFile(const std::string& path)
{
    return HasSupportedExtension(path) && platform::IsRegularFile(path);
}

std::string TempoText(float tempo)
{
    char text[64];
    // Fixed notation with one decimal always contains a ".". Example: 120 gives "120.0" and 95.5
    // gives "095.5". A tempo under 10 gets a single "0", so 5 gives "05.0".
    const auto [end, error] = std::to_chars(text, text + sizeof text, tempo, std::chars_format::fixed, 1);
    if (error != std::errc{})
        return {};
    const std::string formatted(text, end);
    return formatted.find('.') < 3 ? "0" + formatted : formatted;
}

std::string TimeText(int32_t seconds)
{
    char text[32];
    // "%.2d" pads each part to two digits: 125 gives "02:05", and 3725 gives "62:05" because
    // minutes are not split into hours.
    std::snprintf(text, sizeof text, "%.2d:%.2d", seconds / 60, seconds % 60);
    return text;
}

void AddCounts::Count(AddOutcome outcome)
{
    // Only the four file outcomes are counted here; Walk adds the folder counts itself.
    switch (outcome) {
    case AddOutcome::kAdded:
        ++added;
        break;
    case AddOutcome::kUnsupported:
        ++unsupported;
        break;
    case AddOutcome::kNotAFile:
        ++notRegular;
        break;
    case AddOutcome::kUnstorableName:
        ++unstorableNames;
        break;
    }
}

AddCounts& AddCounts::operator+=(const AddCounts& other)
{
    added += other.added;
    unsupported += other.unsupported;
    notRegular += other.notRegular;
    unstorableNames += other.unstorableNames;
    linkedFolders += other.linkedFolders;
    unreadableFolders += other.unreadableFolders;
    return *this;
}

// `database` may be null; rows are then made without tempo or time.
CLibraryOperations::CLibraryOperations(const CSongDatabase* database)
    : database_(database)
{ }

SongRow CLibraryOperations::MakeRow(const std::string& path)
{
    SongRow row;
    // Only fields the reader returns fill a column. The reader is closed after each file, since
    // the same reader serves every call.
    if (reader_.Open(path)) {
        std::wstring text;
        for (const TagColumn& tag : kTagColumns)
            if (reader_.GetField(tag.field, text))
                row.texts[tag.column] = platform::Utf8FromWide(text);
        reader_.Close();
    }
    // Without a title tag, "/m/Song.mp3" gets the title "Song".
    if (row.Text(kColumnTitle).empty())
        row.Text(kColumnTitle) = std::string(WithoutExtension(FileName(path)));
    row.Text(kColumnFileName) = path;
    SongRecord record;
    if (database_ && database_->Get(path, record)) {
        // A record with no tempo or no duration leaves that cell empty.
        if (record.tempo > kMinimumTempo)
            row.Text(kColumnTempo) = TempoText(record.tempo);
        if (record.duration > 0)
            row.Text(kColumnTime) = TimeText(record.duration);
    }
    return row;
}

AddOutcome CLibraryOperations::AddFile(CSongList& list, const std::string& path)
{
    // The order decides which count an entry adds to: a bad extension counts as unsupported even
    // when the path is not a file at all.
    if (!HasSupportedExtension(path))
        return AddOutcome::kUnsupported;
    if (!platform::IsRegularFile(path))
        return AddOutcome::kNotAFile;
    if (!IsStorablePath(path))
        return AddOutcome::kUnstorableName;
    list.AppendRow(MakeRow(path));
    return AddOutcome::kAdded;
}

AddCounts CLibraryOperations::AddFolder(CSongList& list, const std::string& folder)
{
    AddCounts counts;
    // A fresh set per call, so two calls may add the same folder twice.
    CLibraryOperations::VisitedFolders visited;
    Walk(list, folder, counts, visited);
    return counts;
}

// Each entry is looked at without following links: a folder is walked, a link to a folder is
// counted and left, everything else is offered to AddFile (which follows a link to a file).
void CLibraryOperations::Walk(
    CSongList& list, const std::string& folder, AddCounts& counts, VisitedFolders& visited)
{
    std::vector<std::string> names;
    if (!ListFolder(folder, names, visited)) {
        ++counts.unreadableFolders;
        return;
    }
    // Avoids a doubled slash: "/" stays "/", and "/m" becomes "/m/".
    const std::string prefix = folder.empty() || folder.back() != '/' ? folder + "/" : folder;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    for (const std::string& name : names) {
        const std::string path = prefix + name;
        struct stat info {
        }, target{};
        if (::lstat(path.c_str(), &info) != 0)
            continue; // gone since the listing
        if (S_ISDIR(info.st_mode))
            folders.push_back(path);
        else if (S_ISLNK(info.st_mode) && ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
            ++counts.linkedFolders;
        else
            files.push_back(path);
    }
    // Each sub-folder is walked before this folder's own files, so rows of deeper folders come
    // first. Recursion depth follows the tree's depth.
    for (const std::string& sub : folders)
        Walk(list, sub, counts, visited);
    for (const std::string& file : files)
        counts.Count(AddFile(list, file));
}

size_t RemoveDeadFiles(CSongList& list)
{
    // Drops each row whose file is no longer a regular file, a missing file or an emptied file
    // name included.
    return list.RemoveRowsIf([](const SongRow& row) { return !platform::IsRegularFile(row.Text(kColumnFileName)); });
}

void UpdateAfterAnalysis(
    CSongList& list, const std::string& path, float tempo, int32_t duration, int32_t state)
{
    // Rows match on the file name alone, in lower case, so same-named files in different folders
    // are all updated.
    const std::string name = LowerCaseUtf8(FileName(path));
    // An empty text means the cell is left alone, as does a state of -1.
    const std::string tempoText = tempo > kMinimumTempo ? TempoText(tempo) : std::string();
    const std::string timeText = duration > 0 ? TimeText(duration) : std::string();
    // One buffer is reused across rows by LowerCaseUtf8Into.
    std::string rowName;
    list.ForEachRow([&](SongRow& row) {
        LowerCaseUtf8Into(FileName(row.Text(kColumnFileName)), rowName);
        if (rowName != name)
            return;
        if (!tempoText.empty())
            row.Text(kColumnTempo) = tempoText;
        if (!timeText.empty())
            row.Text(kColumnTime) = timeText;
        if (state != -1)
            row.state[3] = state;
    });
}

void PostAnalysisUpdate(const AnalysisUpdateHooks& hooks, CSongLists& lists, const std::string& path,
    float tempo, int32_t duration, int32_t state)
{
    // Without a way to reach the interface thread, nothing is updated.
    if (!hooks.runOnInterfaceThread)
        return;
    // The path and values are copied into the task, so they outlive this call; `lists` is taken by
    // reference and must live until the task runs.
    hooks.runOnInterfaceThread([&lists, rowsChanged = hooks.rowsChanged, path, tempo, duration, state] {
        for (int slot = 0; slot < CSongLists::kSlots; ++slot) {
            // Empty slots are skipped.
            if (CSongList* list = lists.List(slot)) {
                UpdateAfterAnalysis(*list, path, tempo, duration, state);
                if (rowsChanged)
                    rowsChanged(slot);
            }
        }
    });
}

std::vector<std::u16string> GenreList(const CSongList& databaseList)
{
    // The map merges identical genres and orders them by bytes; genres that differ only in case
    // are counted apart.
    std::map<std::string, size_t> counts;
    for (const SongRow& row : databaseList.AllRows()) {
        std::string genre = Trimmed(row.Text(kColumnGenre));
        if (CharacterCount(genre) >= kMinimumGenreCharacters)
            ++counts[std::move(genre)];
    }
    std::vector<std::pair<std::string, const std::pair<const std::string, size_t>*>> sorted;
    sorted.reserve(counts.size());
    for (const auto& entry : counts)
        sorted.emplace_back(LowerCaseUtf8(entry.first), &entry);
    // The sort is by lower-cased name, and being stable it keeps byte order among ties: "Rock" (R
    // is 0x52) stays before "rock" (r is 0x72).
    std::stable_sort(
        sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::u16string> entries;
    // The first entry counts every row, including those whose genre was too short or empty.
    entries.push_back(Utf16FromUtf8("All Genres (" + std::to_string(databaseList.AllRows().size()) + ")"));
    for (const auto& [key, entry] : sorted)
        entries.push_back(Utf16FromUtf8(entry->first + " (" + std::to_string(entry->second) + ")"));
    return entries;
}
