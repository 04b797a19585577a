#include "platform/base/AtomicFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/DataFile.h"

namespace platform {
namespace {

constexpr std::string_view kTemporaryMark = ".mixora-tmp-";
constexpr size_t kTemporaryUniqueChars = 6; // the XXXXXX that mkostemp fills in
constexpr int kMaxLinks = 40; // as many as the system itself follows
constexpr int kMaxNumberedNames = 999;

std::string ErrorText(const char* what, const std::string& path, int err)
{
    return std::string(what) + " '" + path + "': " + std::strerror(err);
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path of a temporary file for `target`, beside it, before mkostemp fills in the X's.
std::string TemporaryPattern(const std::string& target)
{
    const auto slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    return folder + "." + NameOf(target) + std::string(kTemporaryMark)
        + std::string(kTemporaryUniqueChars, 'X');
}

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Makes the rename itself durable; failure here does not undo a completed replacement.
void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Where a write to a path lands, or why nothing may be written there.
struct Target {
    std::string path; // the path itself, or the end of its chain of links
    std::optional<mode_t> mode; // the permission bits of the file there, if any
    std::string error;
};

// Where the link at `path` points, as a path usable from here (errno set when unreadable).
std::optional<std::string> ReadLink(const std::string& path)
{
    char text[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), text, sizeof text);
    if (n <= 0 || static_cast<size_t>(n) == sizeof text) {
        errno = n < 0 ? errno : (n == 0 ? ENOENT : ENAMETOOLONG);
        return std::nullopt;
    }
    const std::string target(text, static_cast<size_t>(n));
    return target.front() == '/' ? target : FolderOf(path) + "/" + target;
}

Target NotRegular(const std::string& path, const std::string& end, mode_t mode)
{
    const std::string what = end == path ? "'" + path + "' is " : "'" + path + "' leads to '" + end + "', ";
    return {{}, {}, what + FileKindName(mode) + ", not a regular file; not replaced"};
}

// Follows the links at `path` to where they end: a regular file, or nothing yet.
Target ResolveTarget(const std::string& path)
{
    std::string current = path;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat info { };
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno == ENOENT)
                return {current, std::nullopt, {}};
            return {{}, {}, ErrorText("cannot inspect", current, errno)};
        }
        if (S_ISREG(info.st_mode))
            return {current, info.st_mode & 07777, {}};
        if (!S_ISLNK(info.st_mode))
            return NotRegular(path, current, info.st_mode);
        const std::optional<std::string> next = ReadLink(current);
        if (!next)
            return {{}, {}, ErrorText("cannot read the link", current, errno)};
        current = *next;
    }
    return {{}, {}, ErrorText("cannot follow the links of", path, ELOOP)};
}

// A temporary file beside `target` holding `contents`, flushed to disk; its path, or the error.
NewFile WriteTemporary(const std::string& target, std::string_view contents, mode_t mode)
{
    std::string tempPath = TemporaryPattern(target);
    const int fd = ::mkostemp(tempPath.data(), O_CLOEXEC);
    if (fd < 0)
        return {{}, ErrorText("cannot create a temporary file beside", target, errno)};
    ::fchmod(fd, mode);

    const bool written = WriteAll(fd, contents) && ::fsync(fd) == 0;
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        const int err = written ? errno : writeError;
        ::unlink(tempPath.c_str());
        return {{}, ErrorText("cannot write", tempPath, err)};
    }
    return {tempPath, {}};
}

// Renames `from` to `to` unless something stands at `to` (errno EEXIST then).
bool RenameWithoutReplacing(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without that kind of rename: a hard link is refused the same way.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

bool IsTemporaryName(std::string_view name, std::string_view prefix)
{
    if (name.size() != prefix.size() + kTemporaryUniqueChars || !name.starts_with(prefix))
        return false;
    for (const char c : name.substr(prefix.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

} // namespace

std::string WriteFileAtomically(const std::string& path, std::string_view contents, unsigned mode)
{
    const Target target = ResolveTarget(path);
    if (!target.error.empty())
        return target.error;
    const NewFile temp
        = WriteTemporary(target.path, contents, target.mode.value_or(static_cast<mode_t>(mode)));
    if (!temp.error.empty())
        return temp.error;
    if (::rename(temp.path.c_str(), target.path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.path.c_str());
        return ErrorText("cannot replace", target.path, err);
    }
    SyncFolder(FolderOf(target.path));
    return {};
}

NewFile MoveToNewName(const std::string& from, const std::string& path)
{
    for (int number = 1; number <= kMaxNumberedNames; ++number) {
        const std::string name = number == 1 ? path : path + "." + std::to_string(number);
        if (RenameWithoutReplacing(from, name)) {
            SyncFolder(FolderOf(name));
            return {name, {}};
        }
        if (errno != EEXIST)
            return {{}, ErrorText("cannot create", name, errno)};
    }
    return {{},
        "'" + path + "' and every numbered name after it up to ." + std::to_string(kMaxNumberedNames)
            + " are taken"};
}

NewFile WriteNewFileAtomically(const std::string& path, std::string_view contents, unsigned mode)
{
    const NewFile temp = WriteTemporary(path, contents, static_cast<mode_t>(mode));
    if (!temp.error.empty())
        return temp;
    const NewFile moved = MoveToNewName(temp.path, path);
    if (!moved.error.empty())
        ::unlink(temp.path.c_str());
    return moved;
}

void RemoveStaleTemporaries(const std::string& path)
{
    const Target target = ResolveTarget(path);
    const std::string file = target.error.empty() ? target.path : path;
    const std::string folder = FolderOf(file);
    const std::string prefix = "." + NameOf(file) + std::string(kTemporaryMark);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsTemporaryName(entry->d_name, prefix))
            continue;
        const std::string stale = folder + "/" + entry->d_name;
        struct stat info { };
        if (::lstat(stale.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            ::unlink(stale.c_str());
    }
    ::closedir(dir);
}

} // namespace platform
