#pragma once

#include <string>

namespace platform {

// The user's home folder: $HOME, else the password database's entry; empty when neither exists.
[[nodiscard]] std::string HomeFolder();
// The current working directory; empty when it cannot be read.
[[nodiscard]] std::string CurrentFolder();
// The login name of the current user (for per-user locks); "user<uid>" when it has none.
[[nodiscard]] std::string LoginName();

[[nodiscard]] bool FolderExists(const std::string& path);
// Creates one folder (not its parents) with permissions 0777 filtered by the umask.
// True when the folder exists afterwards.
bool CreateFolder(const std::string& path);

} // namespace platform
