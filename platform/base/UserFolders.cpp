/*
 * Reads user and folder facts from the environment and the password database; failures give empty
 * strings or false rather than errors.
 */
#include "platform/base/UserFolders.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

const passwd* PasswordEntry()
{
    return ::getpwuid(::getuid());
}

} // namespace

std::string HomeFolder()
{
    // An empty HOME counts as unset and falls through to the password entry.
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    const passwd* entry = PasswordEntry();
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

std::string CurrentFolder()
{
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        // Only ERANGE means the buffer is too small; it doubles from 4096 bytes up to 1 MiB, then
        // gives up.
        if (errno != ERANGE || buffer.size() >= 1 << 20)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

std::string LoginName()
{
    const passwd* entry = PasswordEntry();
    if (entry && entry->pw_name && *entry->pw_name)
        return entry->pw_name;
    return "user" + std::to_string(::getuid());
}

bool FolderExists(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool CreateFolder(const std::string& path)
{
    ::mkdir(path.c_str(), 0777);
    // Checking afterwards, not mkdir's result, lets a folder that already existed count as
    // success.
    return FolderExists(path);
}

} // namespace platform
