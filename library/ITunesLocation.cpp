/*
 * Finds the iTunes library file and turns track locations into paths on this machine. MusicFolder
 * reads "user-dirs.dirs" line by line, and ITunesFolder asks the registry under two keys in turn.
 * ChooseITunesLibraryFile combines the two folders, and FindITunesLibraryFile feeds it the current
 * user's values. DecodeITunesLocation turns a file URL into path bytes, and FindOnThisMachine
 * checks that path, then its NFC and NFD forms, with stat.
 */
#include "library/ITunesLocation.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

#include <glib.h>

#include "platform/base/AsciiText.h"
#include "platform/base/DataFile.h"
#include "platform/base/UserFolders.h"
#include "platform/ipc/Registry.h"

namespace {

// A "user-dirs.dirs" is a few lines; anything larger is no such file.
constexpr size_t kMaxUserDirsBytes = 64u << 10;

constexpr std::string_view kMusicDirVariable = "XDG_MUSIC_DIR";
// Replaced only when followed by "/" or the end of the value: "$HOMEX/a" is not taken as the home
// folder.
constexpr std::string_view kHomeVariable = "$HOME";

// Tried in this order; the first key with a usable value wins.
constexpr std::array<const char*, 2> kITunesKeys = {
    "Software\\Apple Computer, Inc.\\iTunes",
    "Software\\Apple\\iTunes",
};
constexpr const char* kITunesFolderValue = "Win2KMyMusicFolder";

constexpr std::string_view kFileScheme = "file:";
constexpr std::string_view kLocalHost = "localhost";

// Only ASCII letters change, so UTF-8 bytes (all 0x80 and above) pass through untouched.
char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return LowerAscii(x) == LowerAscii(y);
    });
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// Removes at most one "/"; "/" itself becomes empty, which MusicFolder guards against.
std::string WithoutTrailingSeparator(std::string folder)
{
    if (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder;
}

bool IsFolder(const std::string& path)
{
    struct stat info { };
    // An empty path is never a folder; it is not handed to stat.
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::string& path)
{
    struct stat info { };
    // Any stat failure, a denied permission included, counts as not there.
    return ::stat(path.c_str(), &info) == 0;
}

// ---- The music folder ----

std::string_view SkipBlanks(std::string_view text)
{
    const size_t start = text.find_first_not_of(" \t");
    return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

// Takes `expected` from the front of `text`; false when it is not there.
bool Take(std::string_view& text, std::string_view expected)
{
    if (text.substr(0, expected.size()) != expected)
        return false;
    text.remove_prefix(expected.size());
    return true;
}

// The quoted value of one line, its backslash escapes resolved; nothing when it is not closed.
std::optional<std::string> QuotedValue(std::string_view text)
{
    // `text` starts just after the opening quote. A backslash keeps the next character literally,
    // so `Mu\"sic"` gives `Mu"sic`. Whatever follows the closing quote is ignored. A lone
    // backslash at the very end is kept, and the value then counts as unclosed.
    std::string value;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"')
            return value;
        if (text[i] == '\\' && i + 1 < text.size())
            ++i;
        value.push_back(text[i]);
    }
    return std::nullopt;
}

// The folder one line sets as the music folder, in the shell form the XDG tools write
// (XDG_MUSIC_DIR="$HOME/Music" or an absolute path); nothing for any other line.
std::optional<std::string> MusicFolderOfLine(std::string_view line, const std::string& home)
{
    // Example: `  XDG_MUSIC_DIR = "$HOME/Music"` with home "/home/u/" gives "/home/u/Music". A
    // comment line starting with "#" fails the first Take.
    line = SkipBlanks(line);
    if (!Take(line, kMusicDirVariable))
        return std::nullopt;
    line = SkipBlanks(line);
    if (!Take(line, "="))
        return std::nullopt;
    line = SkipBlanks(line);
    if (!Take(line, "\""))
        return std::nullopt;
    std::optional<std::string> value = QuotedValue(line);
    if (!value)
        return std::nullopt;
    if (value->starts_with(kHomeVariable)
        && (value->size() == kHomeVariable.size() || (*value)[kHomeVariable.size()] == '/'))
        return WithoutTrailingSeparator(home) + value->substr(kHomeVariable.size());
    // Relative values are rejected, so the caller falls back to the home folder.
    if (value->starts_with('/'))
        return value;
    return std::nullopt;
}

std::string UserDirsFile(const std::string& home, const char* xdgConfigHome)
{
    // A relative or empty XDG_CONFIG_HOME is ignored in favour of the home folder.
    if (xdgConfigHome && xdgConfigHome[0] == '/')
        return std::string(xdgConfigHome) + "/user-dirs.dirs";
    return WithoutTrailingSeparator(home) + "/.config/user-dirs.dirs";
}

// ---- The iTunes folder ----

size_t CharacterCount(std::string_view utf8)
{
    // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" (two bytes) counts
    // as one; invalid UTF-8 is not checked.
    return static_cast<size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::optional<std::string> FolderValue(const platform::Registry& registry, const char* key)
{
    platform::RegistryValue value;
    if (registry.GetValue(platform::RegistryRoot::CurrentUser, key, kITunesFolderValue, value)
        != platform::RegistryResult::Success)
        return std::nullopt;
    if (value.kind != platform::RegistryKind::String)
        return std::nullopt;
    // A failed conversion, an empty text and an over-long text are all treated like a missing
    // value.
    std::optional<std::string> text = value.AsString();
    if (!text || text->empty() || CharacterCount(*text) > kMaxITunesFolderCharacters)
        return std::nullopt;
    return text;
}

// ---- Track locations ----

// Percent escapes of two hexadecimal digits become their byte; any other percent sign stays.
std::string PercentDecoded(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // `high` is computed only for a "%" with two more characters after it, and `low` only when
        // `high` is a hex digit. So "a%20b" gives "a b", while "%2G" and a trailing "%4" stay as
        // written. "%00" yields a zero byte, which DecodeITunesLocation rejects.
        const int high = text[i] == '%' && i + 2 < text.size() ? platform::HexDigitValue(text[i + 1]) : -1;
        const int low = high >= 0 ? platform::HexDigitValue(text[i + 2]) : -1;
        if (low < 0) {
            bytes.push_back(text[i]);
            continue;
        }
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return bytes;
}

// "/C:/…" names a Windows drive: the drive letter leads the path.
bool IsDrivePath(std::string_view path)
{
    // Checked after decoding, so "/C%3A/x" counts as a drive path too.
    return path.size() >= 3 && path[0] == '/' && LowerAscii(path[1]) >= 'a' && LowerAscii(path[1]) <= 'z'
        && path[2] == ':';
}

// The URL after "file:" split into what names this machine and the path.
struct FileUrlParts {
    bool localHost = true;
    std::string_view host;
    std::string_view path;
};

FileUrlParts SplitFileUrl(std::string_view rest)
{
    // "file:/Users/x" has no authority, so the whole rest is a local path.
    if (!rest.starts_with("//"))
        return {true, {}, rest};
    rest.remove_prefix(2);
    // Without a further slash the whole rest is the host and the path is empty. Example:
    // "//server/share/a.mp3" gives host "server" and path "/share/a.mp3", while "///x" has an
    // empty host, which counts as local.
    const size_t slash = std::min(rest.find('/'), rest.size());
    const std::string_view host = rest.substr(0, slash);
    return {host.empty() || EqualsIgnoringCase(host, kLocalHost), host, rest.substr(slash)};
}

std::optional<std::string> Normalised(const std::string& path, GNormalizeMode mode)
{
    // g_utf8_normalize returns null for invalid UTF-8, which becomes nothing; the result is
    // released with g_free.
    std::unique_ptr<gchar, decltype(&g_free)> form(
        g_utf8_normalize(path.data(), static_cast<gssize>(path.size()), mode), &g_free);
    if (!form)
        return std::nullopt;
    return std::string(form.get());
}

bool IsAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

std::string MusicFolder(const std::string& home, const char* xdgConfigHome)
{
    const platform::DataFile file
        = platform::ReadDataFile(UserDirsFile(home, xdgConfigHome), kMaxUserDirsBytes);
    std::optional<std::string> folder;
    std::string_view text = file.bytes;
    while (!text.empty()) {
        // The last line may lack a newline; min() takes the rest and the loop ends.
        const size_t end = std::min(text.find('\n'), text.size());
        // A later matching line replaces an earlier one.
        if (std::optional<std::string> set = MusicFolderOfLine(text.substr(0, end), home))
            folder = std::move(set);
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    // An empty result (for example "$HOME" with a home of "/") falls back to the home folder's
    // "Music".
    if (!folder || folder->empty())
        return WithoutTrailingSeparator(home) + "/Music";
    // "/" stays "/", since stripping it would leave nothing.
    return folder->size() > 1 ? WithoutTrailingSeparator(std::move(*folder)) : *folder;
}

std::string ITunesFolder(const platform::Registry& registry)
{
    for (const char* key : kITunesKeys) {
        if (std::optional<std::string> folder = FolderValue(registry, key))
            return WithoutTrailingSeparator(std::move(*folder));
    }
    return {};
}

std::string ChooseITunesLibraryFile(const std::string& musicFolder, const std::string& iTunesFolder)
{
    // An empty iTunes folder is never a folder, so the music folder is used.
    if (!IsFolder(iTunesFolder))
        return musicFolder + "/iTunes/" + kITunesLibraryFileName;
    std::string inSubFolder = iTunesFolder + "/iTunes/" + kITunesLibraryFileName;
    if (Exists(inSubFolder))
        return inSubFolder;
    // Returned even when no file exists here.
    return iTunesFolder + "/" + kITunesLibraryFileName;
}

std::string FindITunesLibraryFile()
{
    const std::string home = platform::HomeFolder();
    // getenv may return null, which UserDirsFile handles.
    return ChooseITunesLibraryFile(
        MusicFolder(home, std::getenv("XDG_CONFIG_HOME")), ITunesFolder(platform::Registry::Default()));
}

std::optional<std::string> DecodeITunesLocation(std::string_view location)
{
    // The scheme matches in any case, so "FILE:" works too.
    if (!StartsWithIgnoringCase(location, kFileScheme))
        return std::nullopt;
    const FileUrlParts url = SplitFileUrl(location.substr(kFileScheme.size()));
    std::string path = PercentDecoded(url.path);
    // Neither a remote "//host/..." path nor a drive path like "C:/Music/a.mp3" starts with a
    // single "/", so FindOnThisMachine turns both away.
    if (!url.localHost)
        path = "//" + std::string(url.host) + path;
    else if (IsDrivePath(path))
        path.erase(0, 1);
    // A NUL byte, decoded or in the host, would cut the path short wherever it is used.
    if (path.find('\0') != std::string::npos)
        return std::nullopt;
    return path;
}

std::optional<std::string> FindOnThisMachine(const std::string& path)
{
    // Relative paths and "//host" forms are never looked up.
    if (!path.starts_with('/') || path.starts_with("//"))
        return std::nullopt;
    if (Exists(path))
        return path;
    // An ASCII text is identical in NFC and NFD, so a second lookup could not succeed.
    if (IsAscii(path))
        return std::nullopt;
    for (GNormalizeMode mode : {G_NORMALIZE_NFC, G_NORMALIZE_NFD}) {
        std::optional<std::string> form = Normalised(path, mode);
        // A form equal to the path already failed the first stat, so it is not checked again.
        if (form && *form != path && Exists(*form))
            return form;
    }
    return std::nullopt;
}
