#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace platform {

// A named block of memory shared by every process of this user that opens the same name: the
// device libraries keep their machine-wide tables in such blocks.
//
// Lifetime: the block lives as long as some process has it open. The first opener creates it,
// zero-filled at the requested size, and is told so (Created()); later openers map the same
// bytes. When the last user closes it, the name is removed, so the next opener starts afresh
// with a zeroed block; a block whose users all died without closing it is likewise started
// afresh by the next opener. Users are counted by the kernel (a shared record lock that each
// opener holds on the block), so a crashed process never keeps a block alive or in use.
//
// Privacy: the system name holds the user id, the object is created with mode 0600, and a
// block of that name that belongs to another user or is readable by others is refused.
//
// A SharedMemory object may be used from any thread; the bytes themselves need the caller's
// own locking across processes (see NamedMutex). A forked child may use the inherited mapping,
// but it counts as a user only through blocks it opens itself: destroying the inherited object
// in the child just unmaps it there.

// The longest name accepted; longer names are refused rather than cut, so two names never meet.
constexpr std::size_t kMaxSharedNameLength = 200;
// The largest block accepted: the device tables are a few kilobytes.
constexpr std::size_t kMaxSharedMemorySize = 64u << 20;

enum class SharedMemoryError {
    None,
    InvalidName, // empty or longer than kMaxSharedNameLength
    InvalidSize, // zero or larger than kMaxSharedMemorySize
    SizeMismatch, // the block exists, in use, at another size
    NotPrivate, // the existing object belongs to another user or is open to others
    SystemError, // a system call failed; see systemErrno
};

struct SharedMemoryOpenResult;

class SharedMemory {
public:
    // Called on a freshly created (zeroed) block before any other process can map it, so that
    // a header (a mutex, a magic word) is in place by the time anyone else sees the block. It
    // must not throw, and should be short: other openers of the name wait for it.
    using Initialiser = std::function<void(void* data, std::size_t size)>;

    // Creates or maps the block `name` of exactly `size` bytes. Blocks while another process is
    // in the middle of opening or closing the same name (a few system calls).
    [[nodiscard]] static SharedMemoryOpenResult Open(
        std::string_view name, std::size_t size, const Initialiser& initialise = {});

    // Removes the name now, whoever still maps it (they keep their mapping, newcomers get a new
    // block). For tests and for cleaning up after a crash; normal use never needs it.
    static bool Remove(std::string_view name);

    // The POSIX shared-memory name used for `name` (leading '/', user id inside, no other '/').
    [[nodiscard]] static std::string SystemName(std::string_view name);

    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    // Unmaps; removes the name when this was the last user.
    ~SharedMemory();

    [[nodiscard]] void* Data() const { return data_; }
    [[nodiscard]] std::size_t Size() const { return size_; }
    // True when this opener created the block (it was zero-filled for us).
    [[nodiscard]] bool Created() const { return created_; }
    [[nodiscard]] const std::string& Name() const { return systemName_; }

private:
    friend class NamedMutex; // keeps its mutex in a block under a name of another kind

    [[nodiscard]] static SharedMemoryOpenResult OpenSystemName(
        const std::string& systemName, std::size_t size, const Initialiser& initialise);
    static bool RemoveSystemName(const std::string& systemName);
    SharedMemory(int fd, void* data, std::size_t size, bool created, std::string systemName);
    void Close();

    int fd_ = -1;
    void* data_ = nullptr;
    std::size_t size_ = 0;
    bool created_ = false;
    pid_t openerPid_ = 0; // a forked child never closes the parent's use of the block
    std::string systemName_;
};

struct SharedMemoryOpenResult {
    std::optional<SharedMemory> block; // set on success
    SharedMemoryError error = SharedMemoryError::None;
    int systemErrno = 0;
    std::string message; // what went wrong, for the log; empty on success
};

// A name-kind prefix keeps blocks, mutexes and other named objects of one name apart.
[[nodiscard]] std::string PrivateSystemName(std::string_view kind, std::string_view name);

// `name` followed by "@" and $MIXORA_SHARED_NAMESPACE when that is set: separate sets of processes
// on one machine (tests) use separate shared objects of the same names.
[[nodiscard]] std::string NamespacedName(std::string_view name);

} // namespace platform
