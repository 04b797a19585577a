/*
 * Reads data files and opens sound files only when the path holds a regular file. The path is
 * checked with stat before it is opened and the descriptor with fstat after, so a pipe or device
 * put there in between is still refused. Opens do not wait, and reads stop at maxBytes. Each
 * outcome other than a complete read comes back as a DataFile status and a message naming the
 * path, built by the helpers at the top.
 */
#include "platform/base/DataFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/UniqueFd.h"

namespace platform {
namespace {

// Builds every non-Read result, leaving `bytes` empty.
DataFile Refused(DataFileStatus status, std::string error)
{
    DataFile file;
    file.status = status;
    file.error = std::move(error);
    return file;
}

DataFile Failed(const char* what, const std::string& path, int err)
{
    return Refused(DataFileStatus::Failed, std::string(what) + " '" + path + "': " + std::strerror(err));
}

DataFile TooLarge(const std::string& path, size_t maxBytes)
{
    return Refused(
        DataFileStatus::TooLarge, "'" + path + "' is larger than " + std::to_string(maxBytes) + " bytes");
}

// The refusal of anything but a regular file of at most `maxBytes`; nothing for one.
std::optional<DataFile> Refusal(const struct stat& info, const std::string& path, size_t maxBytes)
{
    // The same check runs on the path and again on the descriptor.
    if (!S_ISREG(info.st_mode))
        return Refused(DataFileStatus::NotRegular,
            "'" + path + "' is " + FileKindName(info.st_mode) + ", not a regular file");
    // A file of exactly maxBytes is accepted.
    if (static_cast<unsigned long long>(info.st_size) > maxBytes)
        return TooLarge(path, maxBytes);
    return std::nullopt;
}

// Reads to the end, refusing the file when it grows past the bound meanwhile.
DataFile ReadToEnd(int fd, const std::string& path, size_t maxBytes, size_t expected)
{
    DataFile file{DataFileStatus::Read, {}, {}};
    // The reservation is capped at maxBytes, and st_size is only a hint, since the file may change
    // while it is read.
    file.bytes.reserve(std::min(expected, maxBytes));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Failed("cannot read", path, errno);
        if (n == 0)
            return file;
        // The bound is checked before appending, so `bytes` never exceeds maxBytes: with maxBytes
        // 100000 and a file grown to 131072 bytes, the first 65536-byte chunk fits and the second
        // makes 131072, which is refused.
        if (file.bytes.size() + static_cast<size_t>(n) > maxBytes)
            return TooLarge(path, maxBytes);
        file.bytes.append(chunk, static_cast<size_t>(n));
    }
}

} // namespace

// The path is looked at before it is opened, so that no device is ever opened (opening some has
// effects of its own); the open itself does not wait, and the descriptor is checked again in case
// something else took the path's place in between.
DataFile ReadDataFile(const std::string& path, size_t maxBytes)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT ? DataFile{DataFileStatus::Missing, {}, {}}
                               : Failed("cannot inspect", path, errno);
    if (std::optional<DataFile> refused = Refusal(info, path, maxBytes))
        return std::move(*refused);
    // Without O_NONBLOCK, opening a named pipe would wait for a writer; O_NOCTTY keeps a terminal
    // from becoming the controlling terminal, and UniqueFd closes the descriptor on every return.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.Get() < 0)
        return errno == ENOENT ? DataFile{DataFileStatus::Missing, {}, {}}
                               : Failed("cannot open", path, errno);
    if (::fstat(fd.Get(), &info) != 0)
        return Failed("cannot inspect", path, errno);
    if (std::optional<DataFile> refused = Refusal(info, path, maxBytes))
        return std::move(*refused);
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    // The line above cleared O_NONBLOCK, so reads now wait for data as with any regular file.
    return ReadToEnd(fd.Get(), path, maxBytes, static_cast<size_t>(info.st_size));
}

int OpenRegularFileDescriptor(const std::string& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    // Any failed check closes the descriptor, so the caller gets either a checked blocking
    // descriptor or -1.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0
        || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::FILE* OpenRegularFile(const std::string& path)
{
    const int fd = OpenRegularFileDescriptor(path);
    if (fd < 0)
        return nullptr;
    // Once fdopen succeeds, the stream owns the descriptor and fclose closes it; on failure it is
    // closed here.
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file)
        ::close(fd);
    return file;
}

bool IsRegularFile(const std::string& path)
{
    struct stat info { };
    // stat follows links: a link to a regular file counts, while a dangling link gives false.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

const char* FileKindName(unsigned mode)
{
    // S_IFMT masks off the permission bits and leaves only the file type.
    switch (mode & S_IFMT) {
    case S_IFREG:
        return "a regular file";
    case S_IFDIR:
        return "a folder";
    case S_IFIFO:
        return "a named pipe";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFSOCK:
        return "a socket";
    case S_IFLNK:
        return "a symbolic link";
    default:
        return "of an unknown kind";
    }
}

} // namespace platform
