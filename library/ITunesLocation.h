#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Registry;
}

// Where the iTunes library and its tracks are on this machine: the library file found from the
// user's folders, and each track's file found from its location URL. Paths are bytes as the file
// system holds them, with "/" separators. Nothing here throws.

// Registry values longer than this many characters are not taken as a folder.
inline constexpr size_t kMaxITunesFolderCharacters = 1000;

inline constexpr const char* kITunesLibraryFileName = "iTunes Music Library.xml";

// The user's music folder: XDG_MUSIC_DIR of "user-dirs.dirs" in `xdgConfigHome` (when absolute)
// else in `home`/.config; without one, `home`/Music. One trailing "/" is removed.
[[nodiscard]] std::string MusicFolder(const std::string& home, const char* xdgConfigHome);
// The folder iTunes keeps its library in: the string value "Win2KMyMusicFolder" of the current
// user's key "Software\Apple Computer, Inc.\iTunes", else of "Software\Apple\iTunes"; a value of
// another kind, empty or longer than kMaxITunesFolderCharacters is passed over. One trailing "/"
// is removed. Empty when neither key has a usable value.
[[nodiscard]] std::string ITunesFolder(const platform::Registry& registry);
// The library file to read: under the iTunes folder when that folder exists (its "iTunes"
// sub-folder first, then the folder itself), otherwise in the music folder's "iTunes" sub-folder.
// The file may not exist.
[[nodiscard]] std::string ChooseITunesLibraryFile(
    const std::string& musicFolder, const std::string& iTunesFolder);
// The same for the current user: $HOME, $XDG_CONFIG_HOME and the user's registry.
[[nodiscard]] std::string FindITunesLibraryFile();

// The path of a track's "Location": a file URL ("file://localhost/…", "file:///…", "file:/…")
// whose path is percent-decoded as bytes; a malformed escape stays as written. A Windows drive
// path keeps its drive ("C:/…"), another host gives "//host/…": neither is on this machine.
// Nothing for a text that is no file URL or whose path would hold a zero byte.
[[nodiscard]] std::optional<std::string> DecodeITunesLocation(std::string_view location);


// The form of `path` that names something on this machine: the path itself, else its composed
// (NFC), else its decomposed (NFD) Unicode form. Only absolute local paths are looked for.
// Nothing when none exists.
[[nodiscard]] std::optional<std::string> FindOnThisMachine(const std::string& path);
