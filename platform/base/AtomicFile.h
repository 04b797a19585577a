#pragma once

#include <string>
#include <string_view>

namespace platform {

// Replaces the file at `path` with `contents` so that a crash or a full disk never leaves a
// truncated file in its place: the bytes go to a temporary file in the same folder, are flushed
// to disk, and only then renamed over the old file. On failure the old file is untouched and
// the temporary file removed. `mode` is the new file's permission bits (0600 for files private to
// the user). Returns an empty string on success, else a description of the error.
[[nodiscard]] std::string WriteFileAtomically(
    const std::string& path, std::string_view contents, unsigned mode = 0644);

} // namespace platform
