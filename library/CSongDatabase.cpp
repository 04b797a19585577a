#include "library/CSongDatabase.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "platform/base/AsciiText.h"
#include "platform/base/AtomicFile.h"
#include "platform/base/DataFile.h"
#include "platform/base/RealtimeCheck.h"
#include "platform/base/SafeXml.h"
#include "platform/base/Utf8.h"

namespace {

using SongMap = std::unordered_map<std::string, SongRecord>;

static_assert(
    kMaxSongDatabaseBytes <= platform::kMaxXmlFileBytes, "the XML reader must take every database file");

constexpr size_t kInitialBuckets = 101; // the first prime not below 100
constexpr float kMinimumTempo = 10.0f; // songs at or below it were never analysed and are dropped

// Longer paths are left out of the file: no file system opens them, and a name near the XML
// reader's limits would make the whole file unreadable.
constexpr size_t kMaxPathBytes = 64u << 10;

constexpr const char* kFileHead = "\xEF\xBB\xBF"
                                  "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                                  "<!-- Mixora song database -->\n"
                                  "<songdatabase version=\"100\">\n";
constexpr const char* kFileTail = "</songdatabase>\n\n";

// The cue slots the file keeps, in the order they are written; the others live only as long as
// the process.
struct StoredCue {
    const char* attribute;
    size_t slot;
};
constexpr std::array<StoredCue, 7> kStoredCues = {{
    {"cue1", 0},
    {"cue2", 1},
    {"cue3", 2},
    {"cue4", 3},
    {"cue5", 4},
    {"cue_in", 10},
    {"cue_out", 11},
}};

// ---- Reading ----

bool IsElement(const xmlNode* node, const char* name)
{
    return node->type == XML_ELEMENT_NODE
        && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Leading white space as the C library's number readers skip it.
std::string_view SkipSpace(std::string_view text)
{
    const size_t start = text.find_first_not_of(" \t\n\v\f\r");
    return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

// Removes one leading sign; true when it was a minus.
bool TakeSign(std::string_view& text)
{
    if (text.empty() || (text.front() != '-' && text.front() != '+'))
        return false;
    const bool negative = text.front() == '-';
    text.remove_prefix(1);
    return negative;
}


// A tempo read like atof (white space, sign, digits with fraction and exponent, the rest
// ignored, 0 without digits), in the C locale whatever the user's. A value that is no finite
// float (infinity, NaN, beyond the float range) is no tempo and reads as 0.
float ReadTempo(std::string_view text)
{
    text = SkipSpace(text);
    const bool negative = TakeSign(text);
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        return 0.0f;
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || !std::isfinite(value) || value > FLT_MAX)
        return 0.0f;
    return static_cast<float>(negative ? -value : value);
}

int32_t IntegerAttribute(const xmlNode* song, const char* name, int32_t absent)
{
    bool found = false;
    const std::string value = platform::XmlAttribute(song, name, &found);
    return found ? platform::ReadClampedInteger(value) : absent;
}

// The file stores the slot plus one; anything outside the 20 slots selects slot 0.
int32_t CueSlotFromFile(int32_t stored)
{
    const int64_t slot = int64_t{stored} - 1;
    return slot >= 0 && slot < static_cast<int64_t>(SongRecord::kCueSlots) ? static_cast<int32_t>(slot) : 0;
}

// One "song" element; nothing when it has no name.
std::optional<SongRecord> ReadSong(const xmlNode* song)
{
    SongRecord record;
    bool named = false;
    record.path = platform::XmlAttribute(song, "name", &named);
    if (!named)
        return std::nullopt;
    record.tempo = ReadTempo(platform::XmlAttribute(song, "bpm"));
    record.duration = IntegerAttribute(song, "duration", -1);
    record.currentCue = CueSlotFromFile(IntegerAttribute(song, "currentcue", 0));
    record.cues.fill(0);
    for (const StoredCue& cue : kStoredCues)
        record.cues[cue.slot] = IntegerAttribute(song, cue.attribute, SongRecord::kNoCue);
    return record;
}

// Adds every analysed song under the root to `songs`, a later one replacing an earlier one of
// the same path. False when there is no document or its root is not a song database.
bool ReadSongDatabase(const xmlDoc* document, SongMap& songs)
{
    const xmlNode* root = document ? xmlDocGetRootElement(document) : nullptr;
    if (!root || !IsElement(root, "songdatabase"))
        return false;
    for (const xmlNode* child = root->children; child; child = child->next) {
        if (!IsElement(child, "song"))
            continue;
        std::optional<SongRecord> song = ReadSong(child);
        if (!song || !(song->tempo > kMinimumTempo))
            continue;
        std::string path = song->path;
        songs.insert_or_assign(std::move(path), std::move(*song));
    }
    return true;
}

// ---- Writing ----

// The bytes written as references in attribute values.
struct Reference {
    unsigned char byte;
    const char* text;
};
constexpr std::array<Reference, 8> kReferences = {{
    {'\t', "&#x09;"},
    {'\n', "&#x0A;"},
    {'\r', "&#x0D;"},
    {'"', "&quot;"},
    {'&', "&amp;"},
    {'\'', "&#39;"},
    {'<', "&lt;"},
    {'>', "&gt;"},
}};

void AppendEscaped(std::string& out, unsigned char byte)
{
    for (const Reference& reference : kReferences) {
        if (reference.byte == byte) {
            out += reference.text;
            return;
        }
    }
    out += byte >= 1 && byte <= 31 ? ' ' : static_cast<char>(byte);
}

// True when the path can be written so that the file still parses: UTF-8 of characters XML
// allows. A path that is not (a file name in a legacy 8-bit encoding, say) is left out of the
// file, since written as it is it would make the reader refuse every other song with it.
bool IsWritablePath(const std::string& path)
{
    if (path.size() > kMaxPathBytes)
        return false;
    const std::wstring characters = platform::WideFromUtf8(path);
    const bool forbidden = std::any_of(
        characters.begin(), characters.end(), [](wchar_t c) { return c == 0 || c == 0xFFFE || c == 0xFFFF; });
    return !forbidden && platform::Utf8FromWide(characters) == path;
}

std::string FixedFourDecimals(float value)
{
    char text[64]; // the largest float has 39 digits before the point
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
    return error == std::errc{} ? std::string(text, end) : std::string("0.0000");
}

void AppendAttribute(std::string& out, const char* name, const std::string& value)
{
    out.append(name).append("=\"").append(value).append("\" ");
}

void AppendSong(std::string& out, const SongRecord& song)
{
    out += "<song ";
    AppendAttribute(out, "name", EscapeLibraryAttribute(song.path));
    AppendAttribute(out, "bpm", FixedFourDecimals(song.tempo));
    AppendAttribute(out, "duration", std::to_string(song.duration));
    AppendAttribute(out, "currentcue", std::to_string(int64_t{song.currentCue} + 1));
    for (const StoredCue& cue : kStoredCues)
        AppendAttribute(out, cue.attribute, std::to_string(song.cues[cue.slot]));
    out += "/>\n";
}

// Sorted by path, so that the same library always gives the same file.
std::vector<const SongRecord*> SongsByPath(const SongMap& songs)
{
    std::vector<const SongRecord*> sorted;
    sorted.reserve(songs.size());
    for (const auto& [path, song] : songs)
        sorted.push_back(&song);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->path < b->path; });
    return sorted;
}

// The bytes the songs take when saved, as FormatSongDatabase writes them.
size_t SavedBytes(const SongMap& songs)
{
    size_t bytes = std::strlen(kFileHead) + std::strlen(kFileTail);
    std::string line;
    for (const auto& [path, song] : songs) {
        if (!IsWritablePath(path))
            continue;
        line.clear();
        AppendSong(line, song);
        bytes += line.size();
    }
    return bytes;
}

// The whole file; nothing when it would be larger than `maxBytes`, the bound on what is read
// back, since replacing a readable file with an unreadable one would lose the library.
std::optional<std::string> FormatSongDatabase(const SongMap& songs, size_t maxBytes)
{
    std::string text = kFileHead;
    size_t skipped = 0;
    for (const SongRecord* song : SongsByPath(songs)) {
        if (IsWritablePath(song->path))
            AppendSong(text, *song);
        else
            ++skipped;
    }
    text += kFileTail;
    if (skipped > 0)
        std::fprintf(stderr, "song database: %zu songs left out: their paths cannot be stored\n", skipped);
    if (text.size() > maxBytes) {
        std::fprintf(
            stderr, "song database: %zu bytes is too large to be read back; not saved\n", text.size());
        return std::nullopt;
    }
    return text;
}

int WriteSongDatabase(const std::string& path, const std::string& text)
{
    const std::string error = platform::WriteFileAtomically(path, text);
    if (error.empty())
        return 1;
    std::fprintf(stderr, "song database: %s\n", error.c_str());
    return 0;
}

// Runs one operation, turning an exception (only ever a failed allocation) into failure: the
// callers are start-up, shutdown and worker threads that must carry on.
template <typename Operation> int WithoutThrowing(Operation&& operation) noexcept
{
    try {
        return operation();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "song database: %s\n", error.what());
        return 0;
    }
}

} // namespace

std::string EscapeLibraryAttribute(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        AppendEscaped(out, static_cast<unsigned char>(c));
    return out;
}

namespace {

// Whether the file at `path`, which was not read into the database, may be saved over: when
// nothing stands there, when it is no regular file (the writer refuses those anyway), when it is
// empty, or once what it holds has been copied aside under a name of its own. Says why not.
bool KeptAside(const std::string& path, const platform::DataFile& file)
{
    switch (file.status) {
    case platform::DataFileStatus::Missing:
        return true;
    case platform::DataFileStatus::NotRegular:
        std::fprintf(stderr, "song database: %s; not read\n", file.error.c_str());
        return true;
    case platform::DataFileStatus::TooLarge:
    case platform::DataFileStatus::Failed:
        std::fprintf(stderr,
            "song database: %s; it is not read, and not saved over while it cannot be kept aside\n",
            file.error.c_str());
        return false;
    case platform::DataFileStatus::Read:
        break;
    }
    if (file.bytes.empty())
        return true;
    const platform::NewFile copy = platform::WriteNewFileAtomically(path + ".unreadable", file.bytes, 0600);
    if (copy.error.empty()) {
        std::fprintf(
            stderr, "song database '%s' could not be read; kept as '%s'\n", path.c_str(), copy.path.c_str());
        return true;
    }
    std::fprintf(stderr,
        "song database '%s' could not be read nor kept aside (%s); not saved over until it can be\n",
        path.c_str(), copy.error.c_str());
    return false;
}

} // namespace

CSongDatabase::CSongDatabase(size_t maxFileBytes) noexcept
    : maxFileBytes_(std::min(maxFileBytes, kMaxSongDatabaseBytes))
{ }

// Only a regular file is read, and only up to the bound: a named pipe or a device at the path
// must neither hold up the start nor be copied aside without end.
int CSongDatabase::Load(const std::string& path) noexcept
{
    return WithoutThrowing([&] {
        const platform::DataFile file = platform::ReadDataFile(path, maxFileBytes_);
        const int read = LoadText(file.bytes); // empty unless it was read
        if (read)
            Hold(std::nullopt);
        else
            Hold(KeptAside(path, file) ? std::nullopt : std::optional(path));
        return read;
    });
}

int CSongDatabase::LoadFromMemory(std::string_view xml) noexcept
{
    return WithoutThrowing([&] { return LoadText(xml); });
}

// The text is parsed outside the lock; the songs read replace the empty database in one step.
// Songs that would save larger than the bound are not taken: the database could not be saved.
int CSongDatabase::LoadText(std::string_view xml)
{
    Replace(SongMap(kInitialBuckets));
    if (xml.empty() || xml.size() > maxFileBytes_)
        return 0;
    SongMap songs(kInitialBuckets);
    if (!ReadSongDatabase(platform::ParseXmlMemory(xml.data(), xml.size()).get(), songs))
        return 0;
    if (const size_t saved = SavedBytes(songs); saved > maxFileBytes_) {
        std::fprintf(stderr,
            "song database: %zu songs would take %zu bytes when saved, more than %zu; not loaded\n",
            songs.size(), saved, maxFileBytes_);
        return 0;
    }
    Replace(std::move(songs));
    return 1;
}

// The database is taken out under the lock and written outside it, so that no Get or Put ever
// waits for the disk. A failed write leaves the old file as it was.
int CSongDatabase::Save(const std::string& path) noexcept
{
    return WithoutThrowing([&] {
        std::optional<SongMap> songs = Take();
        if (!songs || !MayReplace(path))
            return 0;
        const std::optional<std::string> text = FormatSongDatabase(*songs, maxFileBytes_);
        songs.reset();
        return text ? WriteSongDatabase(path, *text) : 0;
    });
}

// A file Load could neither read nor keep aside is tried again: once it is gone, or its copy
// aside has been made, it may be replaced.
bool CSongDatabase::MayReplace(const std::string& path)
{
    {
        const std::unique_lock lock = Lock();
        if (held_ != path)
            return true;
    }
    if (!KeptAside(path, platform::ReadDataFile(path, maxFileBytes_))) {
        std::fprintf(stderr, "song database: not saved, so that '%s' stays as it is\n", path.c_str());
        return false;
    }
    Hold(std::nullopt);
    return true;
}

void CSongDatabase::Hold(std::optional<std::string> path)
{
    const std::unique_lock lock = Lock();
    held_ = std::move(path);
}

int CSongDatabase::Get(const std::string& path, SongRecord& record) const noexcept
{
    return WithoutThrowing([&] {
        const std::unique_lock lock = Lock();
        if (!songs_)
            return 0;
        const auto found = songs_->find(path);
        if (found == songs_->end())
            return 0;
        record = found->second;
        return 1;
    });
}

int CSongDatabase::Put(const SongRecord& record) noexcept
{
    return WithoutThrowing([&] {
        const std::unique_lock lock = Lock();
        if (!songs_)
            return 0;
        songs_->insert_or_assign(record.path, record);
        return 1;
    });
}

// One step under the lock, so that a deck storing its cue points at the same time is not undone.
int CSongDatabase::PutAnalysis(const std::string& path, float tempo, int32_t duration) noexcept
{
    return WithoutThrowing([&] {
        const std::unique_lock lock = Lock();
        if (!songs_)
            return 0;
        SongRecord& record = (*songs_)[path];
        record.path = path;
        record.tempo = tempo;
        record.duration = duration;
        return 1;
    });
}

int CSongDatabase::PutCues(const SongRecord& record) noexcept
{
    return WithoutThrowing([&] {
        const std::unique_lock lock = Lock();
        if (!songs_)
            return 0;
        const auto found = songs_->find(record.path);
        if (found == songs_->end())
            return 0;
        found->second.currentCue = record.currentCue;
        found->second.cues = record.cues;
        return 1;
    });
}

std::optional<CSongDatabase::SongMap> CSongDatabase::Take()
{
    const std::unique_lock lock = Lock();
    std::optional<SongMap> songs;
    songs.swap(songs_);
    return songs;
}

void CSongDatabase::Replace(SongMap songs)
{
    const std::unique_lock lock = Lock();
    songs_ = std::move(songs);
}

std::unique_lock<std::mutex> CSongDatabase::Lock() const
{
    platform::CheckMayBlock("song database lock");
    return std::unique_lock(mutex_);
}
