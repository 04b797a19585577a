#include "platform/ipc/SharedMemory.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Two one-byte record locks on the object itself (locks may lie beyond its end):
// - the gate, held exclusively for the few calls that open or close the block, so that
//   "am I the first user?" and "am I the last user?" are each answered by one process at a time;
// - the usage lock, held shared by every user for as long as it has the block open. Whoever can
//   take it exclusively (under the gate) knows that nobody else has the block open.
// Both are open-file-description locks: released when the descriptor closes or the process dies,
// never shared with other descriptors of the same process, and converted atomically.
constexpr off_t kUsageByte = 0;
constexpr off_t kGateByte = 1;

// Retries when the name was removed between opening it and taking the gate.
constexpr int kMaxOpenAttempts = 100;

bool LockByte(int fd, short type, off_t byte, bool wait)
{
    struct flock lock { };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    const int command = wait ? F_OFD_SETLKW : F_OFD_SETLK;
    while (::fcntl(fd, command, &lock) == -1) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool NameCharacterAllowed(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
        || c == '.' || c == '{' || c == '}';
}

uint64_t NameHash(std::string_view text)
{
    uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Characters outside a safe set become '_'; when any did, a hash of the original name is
// appended so that "a/b" and "a_b" stay two different objects.
std::string SanitisedName(std::string_view name)
{
    std::string out;
    out.reserve(name.size() + 17);
    bool changed = false;
    for (const char c : name) {
        const bool allowed = NameCharacterAllowed(c);
        changed = changed || !allowed;
        out.push_back(allowed ? c : '_');
    }
    if (changed) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "-%016" PRIx64, NameHash(name));
        out += suffix;
    }
    return out;
}

SharedMemoryOpenResult Failure(SharedMemoryError error, int systemErrno, std::string message)
{
    SharedMemoryOpenResult result;
    result.error = error;
    result.systemErrno = systemErrno;
    result.message = std::move(message);
    return result;
}

SharedMemoryOpenResult SystemFailure(const std::string& systemName, const char* call)
{
    const int error = errno;
    return Failure(SharedMemoryError::SystemError, error,
        "shared memory " + systemName + ": " + call + " failed: " + std::strerror(error));
}

// Closes the descriptor and with it every lock this opener held, keeping errno.
void CloseKeepingErrno(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

bool IsPrivateToUser(const struct stat& status)
{
    return status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

} // namespace

std::string PrivateSystemName(std::string_view kind, std::string_view name)
{
    return "/mixora-" + std::to_string(::geteuid()) + "-" + std::string(kind) + "-" + SanitisedName(name);
}

std::string SharedMemory::SystemName(std::string_view name)
{
    return PrivateSystemName("shm", name);
}

SharedMemory::SharedMemory(int fd, void* data, std::size_t size, bool created, std::string systemName)
    : fd_(fd)
    , data_(data)
    , size_(size)
    , created_(created)
    , openerPid_(::getpid())
    , systemName_(std::move(systemName))
{ }

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , data_(std::exchange(other.data_, nullptr))
    , size_(std::exchange(other.size_, 0))
    , created_(other.created_)
    , openerPid_(other.openerPid_)
    , systemName_(std::move(other.systemName_))
{ }

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept
{
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        created_ = other.created_;
        openerPid_ = other.openerPid_;
        systemName_ = std::move(other.systemName_);
    }
    return *this;
}

SharedMemory::~SharedMemory()
{
    Close();
}

namespace {

// The steps of Open once the gate is held: either this opener is the only user (create, or
// start afresh a block left by users that all died) or it joins the users of a live block.
SharedMemoryOpenResult OpenUnderGate(int fd, const struct stat& status, const std::string& systemName,
    std::size_t size, const SharedMemory::Initialiser& initialise, void** data, bool* created)
{
    *created = LockByte(fd, F_WRLCK, kUsageByte, false);
    if (!*created && errno != EAGAIN && errno != EACCES)
        return SystemFailure(systemName, "fcntl");
    if (*created) {
        // Dropping the length to zero first discards whatever a dead user left behind.
        if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
            return SystemFailure(systemName, "ftruncate");
        if (::fchmod(fd, 0600) != 0)
            return SystemFailure(systemName, "fchmod");
    } else if (static_cast<uint64_t>(status.st_size) != size) {
        return Failure(SharedMemoryError::SizeMismatch, 0,
            "shared memory " + systemName + " exists with " + std::to_string(status.st_size) + " bytes, "
                + std::to_string(size) + " were asked for");
    }
    *data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (*data == MAP_FAILED)
        return SystemFailure(systemName, "mmap");
    if (*created && initialise)
        initialise(*data, size);
    // From exclusive to shared (an atomic conversion), or a new shared lock next to the others'.
    if (!LockByte(fd, F_RDLCK, kUsageByte, false)) {
        SharedMemoryOpenResult failure = SystemFailure(systemName, "fcntl");
        ::munmap(*data, size);
        return failure;
    }
    return {};
}

} // namespace

SharedMemoryOpenResult SharedMemory::Open(
    std::string_view name, std::size_t size, const Initialiser& initialise)
{
    if (name.empty() || name.size() > kMaxSharedNameLength)
        return Failure(SharedMemoryError::InvalidName, 0, "shared memory name empty or too long");
    if (size == 0 || size > kMaxSharedMemorySize)
        return Failure(
            SharedMemoryError::InvalidSize, 0, "shared memory size out of range: " + std::to_string(size));
    return OpenSystemName(SystemName(name), size, initialise);
}

SharedMemoryOpenResult SharedMemory::OpenSystemName(
    const std::string& systemName, std::size_t size, const Initialiser& initialise)
{
    for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
        const int fd = ::shm_open(systemName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return SystemFailure(systemName, "shm_open");
        struct stat status { };
        if (!LockByte(fd, F_WRLCK, kGateByte, true) || ::fstat(fd, &status) != 0) {
            SharedMemoryOpenResult failure = SystemFailure(systemName, "fcntl/fstat");
            ::close(fd);
            return failure;
        }
        if (status.st_nlink == 0) {
            // The last user removed this object while we waited for the gate: open the name again.
            ::close(fd);
            continue;
        }
        if (!IsPrivateToUser(status)) {
            ::close(fd);
            return Failure(SharedMemoryError::NotPrivate, 0,
                "shared memory " + systemName + " belongs to another user or is open to others");
        }
        void* data = nullptr;
        bool created = false;
        SharedMemoryOpenResult result
            = OpenUnderGate(fd, status, systemName, size, initialise, &data, &created);
        if (result.error != SharedMemoryError::None) {
            CloseKeepingErrno(fd);
            return result;
        }
        LockByte(fd, F_UNLCK, kGateByte, false);
        result.block = SharedMemory(fd, data, size, created, systemName);
        return result;
    }
    return Failure(
        SharedMemoryError::SystemError, EAGAIN, "shared memory " + systemName + " kept disappearing");
}

void SharedMemory::Close()
{
    if (fd_ < 0)
        return;
    ::munmap(data_, size_);
    data_ = nullptr;
    if (::getpid() != openerPid_) {
        // Inherited through fork: the locks belong to the parent's open description, left alone.
        ::close(fd_);
        fd_ = -1;
        return;
    }
    // Under the gate nobody can join between the test and the removal.
    struct stat status { };
    if (LockByte(fd_, F_WRLCK, kGateByte, true) && LockByte(fd_, F_WRLCK, kUsageByte, false)
        && ::fstat(fd_, &status) == 0 && status.st_nlink > 0)
        ::shm_unlink(systemName_.c_str());
    ::close(fd_);
    fd_ = -1;
}

bool SharedMemory::Remove(std::string_view name)
{
    return RemoveSystemName(SystemName(name));
}

bool SharedMemory::RemoveSystemName(const std::string& systemName)
{
    const int fd = ::shm_open(systemName.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return ::shm_unlink(systemName.c_str()) == 0;
    // Taken so that a concurrent Open or Close sees either the old object or none.
    LockByte(fd, F_WRLCK, kGateByte, true);
    const bool removed = ::shm_unlink(systemName.c_str()) == 0;
    ::close(fd);
    return removed;
}

std::string NamespacedName(std::string_view name)
{
    std::string full(name);
    if (const char* space = std::getenv("MIXORA_SHARED_NAMESPACE"); space && *space)
        full += std::string("@") + space;
    return full;
}

} // namespace platform
