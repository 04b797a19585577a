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
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/base/AtomicFile.h"
#include "platform/base/RealtimeCheck.h"
#include "platform/base/SafeXml.h"
#include "platform/base/Utf8.h"

namespace {

using SongMap = std::unordered_map<std::string, SongRecord>;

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

// A decimal integer read like atoi (white space, sign, digits, the rest ignored, 0 without
// digits), but clamped to the 32-bit range where atoi would overflow.
int32_t ReadInteger(std::string_view text)
{
    text = SkipSpace(text);
    const bool negative = TakeSign(text);
    uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error == std::errc::invalid_argument)
        return 0;
    const uint64_t limit = negative ? uint64_t{INT32_MAX} + 1 : uint64_t{INT32_MAX};
    if (error == std::errc::result_out_of_range || magnitude > limit)
        magnitude = limit;
    return static_cast<int32_t>(
        negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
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
    return found ? ReadInteger(value) : absent;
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

// The whole file; nothing when it would be too large to be read back, since replacing a
// readable file with an unreadable one would lose the library.
std::optional<std::string> FormatSongDatabase(const SongMap& songs)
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
    if (text.size() > platform::kMaxXmlFileBytes) {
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

void KeepUnreadableFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty())
        return;
    const std::string error = platform::WriteFileAtomically(path + ".unreadable", bytes);
    if (error.empty())
        std::fprintf(stderr, "song database '%s' could not be read; kept as '%s.unreadable'\n", path.c_str(),
            path.c_str());
}

} // namespace

// A file that exists but cannot be read as a song database is copied aside first
// ("db.vyx.unreadable"): the empty database that replaces it is saved over it at shutdown, and
// the songs it may still hold must not be lost with it.
int CSongDatabase::Load(const std::string& path) noexcept
{
    return WithoutThrowing([&] {
        const int read = LoadDocument(platform::ParseXmlFile(path).get());
        if (!read)
            KeepUnreadableFile(path);
        return read;
    });
}

int CSongDatabase::LoadFromMemory(std::string_view xml) noexcept
{
    return WithoutThrowing(
        [&] { return LoadDocument(platform::ParseXmlMemory(xml.data(), xml.size()).get()); });
}

// The file is read outside the lock; the songs read replace the empty database in one step.
int CSongDatabase::LoadDocument(const xmlDoc* document)
{
    Replace(SongMap(kInitialBuckets));
    SongMap songs(kInitialBuckets);
    const bool read = ReadSongDatabase(document, songs);
    Replace(std::move(songs));
    return read ? 1 : 0;
}

// The database is taken out under the lock and written outside it, so that no Get or Put ever
// waits for the disk. A failed write leaves the old file as it was.
int CSongDatabase::Save(const std::string& path) noexcept
{
    return WithoutThrowing([&] {
        std::optional<SongMap> songs = Take();
        if (!songs)
            return 0;
        const std::optional<std::string> text = FormatSongDatabase(*songs);
        songs.reset();
        return text ? WriteSongDatabase(path, *text) : 0;
    });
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
