#pragma once

#include <string>
#include <string_view>

namespace platform {

// Replaces the file at `path` with `contents` so that a crash or a full disk never leaves a
// truncated file in its place: the bytes go to a temporary file in the same folder, are flushed
// to disk, and only then renamed over the old file. On failure the old file is untouched and
// the temporary file removed.
//
// A symbolic link is written through: the file its chain of links ends in is the one replaced
// (the temporary file beside it) and the link stays as it is. An existing file keeps its
// permission bits; `mode` gives those of a file made new (0600 for files private to the user).
// Anything else standing there (a folder, a named pipe, a device, a socket, a loop of links) is
// refused and left as it is. Returns an empty string on success, else a description of the error.
[[nodiscard]] std::string WriteFileAtomically(
    const std::string& path, std::string_view contents, unsigned mode = 0644);

// The name a file got, or the error (and no name) when it could not be written.
struct NewFile {
    std::string path;
    std::string error;
};

// Writes `contents`, as safely as WriteFileAtomically, to a new file under the first of the names
// `path`, `path`.2, `path`.3 ... up to `path`.999 at which nothing stands: it never replaces
// anything, nor writes through a link. For copies kept aside, each under a name of its own.
[[nodiscard]] NewFile WriteNewFileAtomically(
    const std::string& path, std::string_view contents, unsigned mode = 0644);

// Renames `from` to the first of the names `path`, `path`.2 ... `path`.999 at which nothing
// stands, never replacing anything: for files moved aside, each under a name of its own.
[[nodiscard]] NewFile MoveToNewName(const std::string& from, const std::string& path);

// The writers above name their temporary files ".<name>.mixora-tmp-" and six letters or digits,
// beside the file named <name> that they are to replace or become: a name no user gives a file.
// A writer that dies before its rename leaves its temporary file behind. This removes those of
// `path` (of the file its links end in), and nothing else. Only for a caller that knows that no
// writer of the file is at work (one holding the file's own writer lock): a living writer's
// temporary file looks the same.
void RemoveStaleTemporaries(const std::string& path);

} // namespace platform
