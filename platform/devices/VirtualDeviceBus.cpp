/*
 * Runs a per-user bus of virtual devices. Each device is a fixed-size DeviceRecord file in a
 * private folder, and every process that uses it maps the file shared. The simulator side
 * (VirtualDevice) plugs a device by filling a hidden temporary record and renaming it to its entry
 * name. The client side (VirtualDeviceBackend) lists, opens and watches these entries, and its
 * handles map the same file. Every mutable field is touched inside Mapping::Locked; after a change
 * the `changes` word is bumped under the lock and futex-woken after it. Driver requests pass
 * through a one-slot mailbox, and removal stages are signalled by short-lived marker files.
 */
#include "platform/devices/VirtualDeviceBus.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <type_traits>

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// MapEntry compares this, the layout version and the stored record size, so a file written with
// any other layout is refused as a malformed header.
constexpr char kRecordMagic[8] = {'M', 'I', 'X', 'V', 'D', 'E', 'V', '1'};
constexpr uint32_t kLayoutVersion = 2;
// The 127 characters plus a terminator fill `path`. ParseEntryName limits names to 127 - 8 = 119
// characters, so the prefix and the name always fit.
constexpr std::size_t kMaxPathLength = 127;
// Every virtual device path starts with this prefix. Claims and EntryNameOfPath compare it after
// UpperCasePath.
constexpr std::string_view kPathPrefix = "VIRTUAL#";
// Plug attempts with a chosen-at-random instance number before giving up.
constexpr int kPlugAttempts = 16;

// A request moves from Idle to Pending (PlaceRequest), then to Answered (AnswerDriverRequest),
// then back to Idle (TakeAnswer). TakeAnswer also returns a Pending request to Idle when the
// requester gives up or the device is gone. Idle is 0, so a freshly truncated record starts idle.
enum MailboxState : uint32_t { kMailboxIdle = 0, kMailboxPending = 1, kMailboxAnswered = 2 };

// One slot of the input queue or the output log. In a damaged record `length` may exceed
// kMaxReportSize, so every reader clamps or rejects it.
struct ReportEntry {
    uint32_t length;
    uint8_t data[kMaxReportSize];
};

// Hidden marker files that announce the stages of an orderly removal: created and removed at
// once, their inotify events carry the stage and the device's entry name, in order.
constexpr std::string_view kQueryRemoveMarker = ".query-remove#";
constexpr std::string_view kRemovePendingMarker = ".remove-pending#";

// The shared record of one device, mapped by every process that uses it. Fixed-width fields in
// this machine's byte order; the header (up to `path`) never changes after the plug. Every other
// field is read and written under the file lock; `changes` is also the futex word that waiters
// sleep on, bumped after every change.
struct DeviceRecord {
    char magic[8];
    uint32_t layoutVersion;
    uint32_t recordSize;
    uint8_t classGuid[16];
    uint16_t vendorId;
    uint16_t productId;
    uint32_t instance;
    uint16_t release;
    uint16_t reservedHeader;
    char path[kMaxPathLength + 1];

    // Set once, by Unplug's exchange. It is atomic so that Unplugged and the checks inside Locked
    // may read it without further ordering.
    std::atomic<uint32_t> unplugged;
    // Wraps freely; waiters only test it for inequality with the value they saw.
    std::atomic<uint32_t> changes;

    // The latest input report, which ReadInputReport and InputReport return whole.
    uint32_t inputLength;
    uint8_t input[kMaxReportSize];
    uint32_t reserved; // keeps the next field 8-byte aligned on every architecture

    uint64_t inputCount; // input reports sent since the plug
    ReportEntry inputs[kVirtualInputQueueSize]; // the latest of them, by count modulo the size

    // Counts every output report ever written; a report's slot is its count modulo
    // kVirtualOutputLogSize. With a size of 4, the report with count 9 lands in slot 1.
    uint64_t outputCount;
    ReportEntry outputs[kVirtualOutputLogSize];

    uint32_t mailboxState;
    // Bumped for each placed request. An answer or a take only applies while it still equals the
    // number recorded by both sides.
    uint32_t mailboxSequence;
    // 0 while idle. It lets a later requester reclaim a mailbox whose requester has died.
    int32_t requesterPid;
    uint32_t controlCode;
    uint32_t requestLength;
    // Caps the answer length that AnswerDriverRequest stores.
    uint32_t outCapacity;
    uint32_t answerCode;
    uint32_t answerLength;
    uint8_t request[kMaxDriverRequestData];
    uint8_t answer[kMaxDriverRequestData];
};
// Standard layout makes offsetof and the byte layout well defined for every process mapping the
// file. A lock-free atomic is the bare 32-bit word, so `changes` can serve as a shared futex word.
static_assert(std::is_standard_layout_v<DeviceRecord>);
static_assert(offsetof(DeviceRecord, outputCount) % 8 == 0);
static_assert(offsetof(DeviceRecord, inputCount) % 8 == 0);
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// The file name of a device entry: its path without the prefix.
std::string EntryName(const VirtualDeviceIdentity& identity, uint32_t instance)
{
    // The fixed part is at most 28 characters. Vendor 0x1234, product 0xAB and instance 5 give
    // "VID_1234&PID_00AB#00000005#{", then the GUID text and "}".
    char head[64];
    std::snprintf(
        head, sizeof head, "VID_%04X&PID_%04X#%08X#{", identity.vendorId, identity.productId, instance);
    return head + identity.classGuid.ToString() + "}";
}

// Parses an entry name; accepts only the exact form EntryName writes.
std::optional<VirtualDeviceIdentity> ParseEntryName(std::string_view name)
{
    unsigned vendor = 0;
    unsigned product = 0;
    unsigned instance = 0;
    char guidText[40] = {};
    // sscanf needs a terminated string, which a string_view does not promise.
    const std::string copy(name);
    // The widths allow short or differently written fields, and sscanf ignores text after the
    // fourth conversion. The round trip further down rejects every name that differs from
    // EntryName's output, such as lower-case digits, "VID_12" or trailing characters.
    if (name.size() > kMaxPathLength - kPathPrefix.size()
        || std::sscanf(
               copy.c_str(), "VID_%4X&PID_%4X#%8X#{%36[0-9A-F-]}", &vendor, &product, &instance, guidText)
            != 4)
        return std::nullopt;
    auto guid = ClassGuid::Parse(guidText);
    if (!guid)
        return std::nullopt;
    VirtualDeviceIdentity identity{
        *guid, static_cast<uint16_t>(vendor), static_cast<uint16_t>(product), instance};
    // Only the canonical spelling is accepted, so one device cannot appear under two names.
    if (EntryName(identity, instance) != name)
        return std::nullopt;
    return identity;
}

// The entry name of a device path, or nothing when the path is not a virtual device's.
std::optional<std::string> EntryNameOfPath(std::string_view path)
{
    // The name is returned in its UpperCasePath form, and that form must still parse and
    // round-trip exactly.
    const std::string upper = UpperCasePath(path);
    if (upper.compare(0, kPathPrefix.size(), kPathPrefix) != 0)
        return std::nullopt;
    std::string name = upper.substr(kPathPrefix.size());
    if (!ParseEntryName(name))
        return std::nullopt;
    return name;
}

std::string EntryFile(const std::string& folder, const std::string& name)
{
    std::string file = folder;
    file += '/';
    file += name;
    return file;
}

// Callers ignore the result, because each one re-checks the record in a loop after waking.
long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout)
{
    // The word lives in a shared file mapping: the non-private futex operations reach every process.
    return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

void WakeAll(std::atomic<uint32_t>* word)
{
    // INT_MAX wakes every sleeper on the word, in any process.
    Futex(word, FUTEX_WAKE, INT_MAX, nullptr);
}

// Sleeps until `word` differs from `seen` or the deadline passes; false when it passed.
bool WaitForChange(std::atomic<uint32_t>* word, uint32_t seen, Clock::time_point deadline)
{
    // The check runs before sleeping, so after a timed-out sleep the caller's loop still makes one
    // last pass under the lock; only then does this return false.
    const auto now = Clock::now();
    if (now >= deadline)
        return false;
    // FUTEX_WAIT takes a relative timeout, so the remaining time is split; 1.5 s left becomes {1,
    // 500000000}.
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
    const timespec timeout{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    // Returns at once if the word already differs from `seen`, and also on a wake, a signal or the
    // timeout. All of these count as "maybe changed".
    Futex(word, FUTEX_WAIT, seen, &timeout);
    return true;
}

Clock::time_point DeadlineAfter(uint32_t timeoutMs)
{
    // A timeout of 0 yields a deadline already reached: the caller checks once and never sleeps.
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

bool ProcessIsGone(int32_t pid)
{
    // Signal 0 only probes. Only ESRCH counts as gone, so EPERM (alive but another user's) and a
    // pid of 0 or less count as alive; the guard also keeps kill away from process groups.
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

// ---- The mapped record --------------------------------------------------------------------------

struct VirtualDevice::Mapping {
    int fd = -1;
    DeviceRecord* record = nullptr;
    std::string file; // the entry's file in the bus folder
    // Taken before flock, because a lock held through one open file description does not exclude
    // other threads using it.
    std::mutex threadLock; // the file lock does not separate threads sharing one open file

    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping()
    {
        // Unmaps before closing; either may be absent after a failed MapEntry or CreateRecordFile.
        if (record)
            ::munmap(record, sizeof(DeviceRecord));
        if (fd >= 0)
            ::close(fd);
    }

    // Runs `body` with the record locked against every other thread and process.
    template <typename Body> auto Locked(Body&& body)
    {
        // Thread lock first, then the file lock, retried while a signal interrupts it.
        std::lock_guard guard(threadLock);
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) { }
        // Declared after `guard`, so the file lock is released first, even if `body` throws.
        struct Unlock {
            int fd;
            ~Unlock() { ::flock(fd, LOCK_UN); }
        } unlock{fd};
        return body(*record);
    }

    // Marks a change and wakes every waiter; called with the record locked.
    void Changed() { record->changes.fetch_add(1, std::memory_order_release); }
    // Called after Locked returns, so woken waiters can take the lock at once. A waiter that
    // loaded `changes` before the bump will not sleep, because the futex compares against the new
    // value.
    void Wake() { WakeAll(&record->changes); }
};

namespace {

using Mapping = VirtualDevice::Mapping;

// Maps the entry `name` of `folder` and checks its form. On failure says why in `error`.
std::unique_ptr<Mapping> MapEntry(const std::string& folder, const std::string& name, std::string& error)
{
    auto mapping = std::make_unique<Mapping>();
    mapping->file = folder + "/" + name;
    // O_NOFOLLOW refuses a symbolic link in place of the entry.
    mapping->fd = ::open(mapping->file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (mapping->fd < 0) {
        // A missing entry leaves `error` empty, which callers read as "absent" rather than
        // "damaged".
        error = errno == ENOENT ? "" : std::string("cannot open: ") + std::strerror(errno);
        return nullptr;
    }
    struct stat info { };
    // Type, owner and exact size are checked before mapping, so every later field access stays
    // inside the mapped file.
    if (::fstat(mapping->fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()
        || static_cast<std::size_t>(info.st_size) != sizeof(DeviceRecord)) {
        error = "not a device record of this user (type, owner or size)";
        return nullptr;
    }
    void* data = ::mmap(nullptr, sizeof(DeviceRecord), PROT_READ | PROT_WRITE, MAP_SHARED, mapping->fd, 0);
    if (data == MAP_FAILED) {
        error = std::string("cannot map: ") + std::strerror(errno);
        return nullptr;
    }
    mapping->record = static_cast<DeviceRecord*>(data);
    const DeviceRecord& record = *mapping->record;
    const auto identity = ParseEntryName(name);
    // Besides the layout, the stored path must be terminated within its array and equal the prefix
    // plus `name`, and the identity fields must match those parsed from the name. A record renamed
    // to another entry name is therefore refused. On refusal the mapping's destructor unmaps and
    // closes.
    if (std::memcmp(record.magic, kRecordMagic, sizeof kRecordMagic) != 0
        || record.layoutVersion != kLayoutVersion || record.recordSize != sizeof(DeviceRecord) || !identity
        || std::memchr(record.path, 0, sizeof record.path) == nullptr
        || std::string_view(record.path) != std::string(kPathPrefix) + name
        || std::memcmp(record.classGuid, identity->classGuid.bytes.data(), 16) != 0
        || record.vendorId != identity->vendorId || record.productId != identity->productId
        || record.instance != identity->instance) {
        error = "malformed header";
        return nullptr;
    }
    return mapping;
}

// Writes exactly the fields MapEntry checks. It runs on every plug attempt because the instance,
// and so the path, may change; the copy includes the terminator.
void FillHeader(DeviceRecord& record, const VirtualDeviceIdentity& identity, uint32_t instance)
{
    std::memcpy(record.magic, kRecordMagic, sizeof kRecordMagic);
    record.layoutVersion = kLayoutVersion;
    record.recordSize = sizeof(DeviceRecord);
    std::memcpy(record.classGuid, identity.classGuid.bytes.data(), 16);
    record.vendorId = identity.vendorId;
    record.productId = identity.productId;
    record.instance = instance;
    record.release = identity.release;
    const std::string path = std::string(kPathPrefix) + EntryName(identity, instance);
    std::memcpy(record.path, path.c_str(), path.size() + 1);
}

// Creates a hidden, complete record file in `folder`; returns its mapping (file = temp name).
std::unique_ptr<Mapping> CreateRecordFile(const std::string& folder, std::string& error)
{
    // Pid plus a per-process counter gives each attempt its own name, and O_EXCL refuses one that
    // exists. The leading dot keeps the file out of listings and out of the watcher's log.
    static std::atomic<unsigned> counter{0};
    auto mapping = std::make_unique<Mapping>();
    mapping->file = folder + "/.plug-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    mapping->fd = ::open(mapping->file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (mapping->fd < 0) {
        error = std::string("cannot create a device record: ") + std::strerror(errno);
        return nullptr;
    }
    void* data = MAP_FAILED;
    // ftruncate zero-fills the record, so counters, `unplugged` and the mailbox (idle) all start
    // at 0.
    if (::ftruncate(mapping->fd, sizeof(DeviceRecord)) == 0)
        data = ::mmap(nullptr, sizeof(DeviceRecord), PROT_READ | PROT_WRITE, MAP_SHARED, mapping->fd, 0);
    if (data == MAP_FAILED) {
        error = std::string("cannot size or map a device record: ") + std::strerror(errno);
        ::unlink(mapping->file.c_str());
        return nullptr;
    }
    mapping->record = static_cast<DeviceRecord*>(data);
    return mapping;
}

} // namespace

// ---- Bus folder ---------------------------------------------------------------------------------

std::string VirtualBusFolder()
{
    // An explicitly chosen folder is used as given; PrepareVirtualBusFolder and CheckBusFolder
    // judge it later.
    if (const char* chosen = std::getenv("MIXORA_DEVICE_BUS_DIR"); chosen && *chosen)
        return chosen;
    // The runtime folder is used only if it is absolute, a folder, owned by this user, and
    // writable and searchable. Otherwise a per-uid folder under /dev/shm is used.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat info { };
        if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
            && ::access(runtime, W_OK | X_OK) == 0)
            return std::string(runtime) + "/mixora-devices";
    }
    return "/dev/shm/mixora-devices-" + std::to_string(::geteuid());
}

namespace {

// Checks an existing bus folder; empty when it is private to this user.
std::string CheckBusFolder(const std::string& folder)
{
    struct stat info { };
    // lstat, so a symbolic link at the folder's path is refused as "not a folder".
    if (::lstat(folder.c_str(), &info) != 0)
        return "cannot inspect " + folder + ": " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode))
        return folder + " is not a folder";
    if (info.st_uid != ::geteuid())
        return folder + " belongs to another user";
    // Any group or other permission bit is refused.
    if ((info.st_mode & 077) != 0)
        return folder + " is open to other users (it must be mode 0700)";
    return {};
}

} // namespace

std::string PrepareVirtualBusFolder(const std::string& folder)
{
    // Limited to half of PATH_MAX, leaving room for entry file names appended to it.
    if (folder.empty() || folder.size() > PATH_MAX / 2)
        return "no usable device bus folder";
    // An existing folder is accepted here and judged by CheckBusFolder. A new one may be narrowed
    // further by the umask, which that check still allows.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot create " + folder + ": " + std::strerror(errno);
    return CheckBusFolder(folder);
}

// ---- Damaged entries are logged once ------------------------------------------------------------

struct VirtualDeviceBackend::DamageLog {
    std::mutex mutex;
    std::set<std::string> logged;

    void Note(const std::string& what, const std::string& why)
    {
        std::lock_guard lock(mutex);
        // Each message is printed at most once per log. Once 1024 distinct ones are recorded, new
        // ones are dropped silently.
        if (logged.size() < 1024 && logged.insert(what).second)
            std::fprintf(stderr, "device bus: ignoring %s: %s\n", what.c_str(), why.c_str());
    }
};

namespace {

using DamageLog = VirtualDeviceBackend::DamageLog;

// Maps a present entry; a damaged one is logged once and skipped.
std::unique_ptr<Mapping> MapPresentEntry(const std::string& folder, const std::string& name, DamageLog& log)
{
    std::string error;
    auto mapping = MapEntry(folder, name, error);
    // Absent entries (empty error) are not logged. Unplugged records are dropped without a log,
    // their mapping released on return.
    if (!mapping && !error.empty())
        log.Note("device entry " + folder + "/" + name, error);
    if (mapping && mapping->record->unplugged.load(std::memory_order_acquire) != 0)
        return nullptr;
    return mapping;
}

// ---- Handles ------------------------------------------------------------------------------------

class VirtualDeviceHandle final : public DeviceHandle {
public:
    VirtualDeviceHandle(std::unique_ptr<Mapping> mapping, std::string path, std::shared_ptr<DamageLog> log)
        : mapping_(std::move(mapping))
        , path_(std::move(path))
        , log_(std::move(log))
    {
        // Like a hidraw node, a new handle sees only the reports sent after it was opened.
        nextInput_ = mapping_->Locked([](DeviceRecord& record) { return record.inputCount; });
    }

    // Returns the latest report, cut to `size` bytes. Everything queued so far counts as consumed,
    // so a following ReadNextInputReport waits for newer reports.
    IoResult ReadInputReport(uint8_t* buffer, std::size_t size) override
    {
        if (!buffer && size > 0)
            return {DeviceStatus::InvalidArgument, 0};
        return mapping_->Locked([&](DeviceRecord& record) -> IoResult {
            if (record.unplugged.load(std::memory_order_acquire) != 0)
                return {DeviceStatus::Gone, 0};
            // A damaged length is refused rather than clamped.
            if (record.inputLength > kMaxReportSize) {
                log_->Note("input report of " + path_, "its length is out of range");
                return {DeviceStatus::IoError, 0};
            }
            nextInput_ = record.inputCount; // the current report consumes the queue
            const std::size_t bytes = std::min<std::size_t>(record.inputLength, size);
            std::memcpy(buffer, record.input, bytes);
            return {DeviceStatus::Ok, bytes};
        });
    }

    // Returns each queued report once, in order. It sleeps until the next one arrives, the device
    // is unplugged, or `timeoutMs` elapses.
    IoResult ReadNextInputReport(uint8_t* buffer, std::size_t size, uint32_t timeoutMs) override
    {
        if (!buffer && size > 0)
            return {DeviceStatus::InvalidArgument, 0};
        const auto deadline = DeadlineAfter(timeoutMs);
        std::atomic<uint32_t>* changes = &mapping_->record->changes;
        for (;;) {
            // Loaded before the lock, so a report sent between the check and the sleep changes the
            // word and the futex wait returns at once.
            const uint32_t seen = changes->load(std::memory_order_acquire);
            const std::optional<IoResult> result
                = mapping_->Locked([&](DeviceRecord& record) -> std::optional<IoResult> {
                      if (record.unplugged.load(std::memory_order_acquire) != 0)
                          return IoResult{DeviceStatus::Gone, 0};
                      if (nextInput_ >= record.inputCount) {
                          nextInput_ = record.inputCount; // a count that went back: a damaged record
                          return std::nullopt;
                      }
                      // The queue keeps only the last kVirtualInputQueueSize reports. With a size
                      // of 4, nextInput_ 2 and inputCount 9, the handle jumps to 5, the oldest
                      // still held, in slot 1.
                      if (record.inputCount - nextInput_ > kVirtualInputQueueSize)
                          nextInput_ = record.inputCount - kVirtualInputQueueSize; // the oldest were lost
                      const ReportEntry& entry = record.inputs[nextInput_ % kVirtualInputQueueSize];
                      // Advanced before the length check, so the next call moves past a damaged
                      // entry.
                      ++nextInput_;
                      if (entry.length > kMaxReportSize) {
                          log_->Note("queued input report of " + path_, "its length is out of range");
                          return IoResult{DeviceStatus::IoError, 0};
                      }
                      const std::size_t bytes = std::min<std::size_t>(entry.length, size);
                      std::memcpy(buffer, entry.data, bytes);
                      return IoResult{DeviceStatus::Ok, bytes};
                  });
            if (result)
                return *result;
            if (!WaitForChange(changes, seen, deadline))
                return {DeviceStatus::TimedOut, 0};
        }
    }

    // Zero-length reports are refused. The report is appended to the record's output log whether
    // or not the simulator reads it, and the oldest are overwritten once the log is full.
    IoResult WriteOutputReport(const uint8_t* data, std::size_t size) override
    {
        if (!data || size == 0 || size > kMaxReportSize)
            return {DeviceStatus::InvalidArgument, 0};
        const IoResult result = mapping_->Locked([&](DeviceRecord& record) -> IoResult {
            if (record.unplugged.load(std::memory_order_acquire) != 0)
                return {DeviceStatus::Gone, 0};
            ReportEntry& entry = record.outputs[record.outputCount % kVirtualOutputLogSize];
            entry.length = static_cast<uint32_t>(size);
            std::memcpy(entry.data, data, size);
            ++record.outputCount;
            mapping_->Changed();
            return {DeviceStatus::Ok, size};
        });
        mapping_->Wake();
        return result;
    }

    DriverRequestResult DriverRequest(uint32_t controlCode, const uint8_t* in, std::size_t inSize,
        uint8_t* out, std::size_t outCapacity, uint32_t timeoutMs) override;

    const std::string& Path() const override { return path_; }

    // Read without the lock, relying on the header never changing after the plug.
    DeviceAttributes Attributes() const override
    {
        // The header never changes after the plug.
        const DeviceRecord& record = *mapping_->record;
        return {record.vendorId, record.productId, record.release};
    }

private:
    // Done ends a phase with `result` final or a request placed; Wait means the caller sleeps on
    // `changes` and retries.
    enum class Step { Done, Wait };
    Step PlaceRequest(DeviceRecord& record, uint32_t controlCode, const uint8_t* in, std::size_t inSize,
        std::size_t outCapacity, DriverRequestResult& result);
    Step TakeAnswer(DeviceRecord& record, uint8_t* out, std::size_t outCapacity, bool giveUp,
        DriverRequestResult& result);

    std::unique_ptr<Mapping> mapping_;
    std::string path_;
    std::shared_ptr<DamageLog> log_;
    // TakeAnswer compares it with the mailbox to tell our request from a later one.
    uint32_t sequence_ = 0; // of the request this handle placed last
    // Advanced by both read methods; it is never ahead of the record's inputCount.
    uint64_t nextInput_ = 0; // the count of the next queued input report this handle takes
};

// Puts the request into the mailbox when it is free (or held by a dead requester).
VirtualDeviceHandle::Step VirtualDeviceHandle::PlaceRequest(DeviceRecord& record, uint32_t controlCode,
    const uint8_t* in, std::size_t inSize, std::size_t outCapacity, DriverRequestResult& result)
{
    if (record.unplugged.load(std::memory_order_acquire) != 0) {
        result.status = DeviceStatus::Gone;
        return Step::Done;
    }
    // A request held by a live process makes us wait. One left pending or answered by a process
    // that has died is overwritten.
    if (record.mailboxState != kMailboxIdle && !ProcessIsGone(record.requesterPid))
        return Step::Wait;
    record.mailboxState = kMailboxPending;
    // The new sequence makes any answer the simulator prepares for the displaced request fail in
    // AnswerDriverRequest.
    sequence_ = ++record.mailboxSequence;
    record.requesterPid = ::getpid();
    record.controlCode = controlCode;
    // DriverRequest has already bounded inSize by kMaxDriverRequestData and clamped outCapacity,
    // so both fit their fields.
    record.requestLength = static_cast<uint32_t>(inSize);
    if (inSize > 0)
        std::memcpy(record.request, in, inSize);
    record.outCapacity = static_cast<uint32_t>(outCapacity);
    record.answerCode = 0;
    record.answerLength = 0;
    mapping_->Changed();
    return Step::Done;
}

// Takes the answer to our request, or withdraws the request when giving up.
VirtualDeviceHandle::Step VirtualDeviceHandle::TakeAnswer(
    DeviceRecord& record, uint8_t* out, std::size_t outCapacity, bool giveUp, DriverRequestResult& result)
{
    // Pid and sequence together identify this handle's request. If another requester has reclaimed
    // the mailbox, or it is idle, the mailbox is left untouched.
    const bool ours = record.mailboxSequence == sequence_ && record.requesterPid == ::getpid();
    if (!ours || record.mailboxState == kMailboxIdle) {
        result.status = DeviceStatus::TimedOut; // someone reclaimed the mailbox from under us
        return Step::Done;
    }
    if (record.mailboxState == kMailboxAnswered) {
        // `outCapacity` is the caller's already clamped capacity, so a simulator that ignored the
        // stored capacity is caught here.
        if (record.answerLength > outCapacity || record.answerLength > kMaxDriverRequestData) {
            log_->Note("driver answer of " + path_, "its length is out of range");
            result.status = DeviceStatus::IoError;
        } else {
            std::memcpy(out, record.answer, record.answerLength);
            result.outSize = record.answerLength;
            result.answerCode = record.answerCode;
            // A nonzero answer code maps to Refused, but the code and the data are still handed
            // back.
            result.status = record.answerCode == 0 ? DeviceStatus::Ok : DeviceStatus::Refused;
        }
    } else if (record.unplugged.load(std::memory_order_acquire) != 0) {
        result.status = DeviceStatus::Gone;
    } else if (giveUp) {
        result.status = DeviceStatus::TimedOut;
    } else {
        return Step::Wait;
    }
    // Each Done path that owns the mailbox returns it to idle and bumps `changes`, so a requester
    // waiting in PlaceRequest can go ahead.
    record.mailboxState = kMailboxIdle;
    record.requesterPid = 0;
    mapping_->Changed();
    return Step::Done;
}

DriverRequestResult VirtualDeviceHandle::DriverRequest(uint32_t controlCode, const uint8_t* in,
    std::size_t inSize, uint8_t* out, std::size_t outCapacity, uint32_t timeoutMs)
{
    DriverRequestResult result;
    // A null `in` or `out` is allowed only with a zero size. Too much request data is refused
    // rather than cut.
    if ((!in && inSize > 0) || (!out && outCapacity > 0) || inSize > kMaxDriverRequestData) {
        result.status = DeviceStatus::InvalidArgument;
        return result;
    }
    outCapacity = std::min(outCapacity, kMaxDriverRequestData);
    // One deadline covers both waiting for the mailbox and waiting for the answer.
    const auto deadline = DeadlineAfter(timeoutMs);
    std::atomic<uint32_t>* changes = &mapping_->record->changes;
    for (;;) { // wait for the mailbox
        const uint32_t seen = changes->load(std::memory_order_acquire);
        const Step step = mapping_->Locked([&](DeviceRecord& record) {
            return PlaceRequest(record, controlCode, in, inSize, outCapacity, result);
        });
        if (step == Step::Done)
            break;
        if (!WaitForChange(changes, seen, deadline)) {
            result.status = DeviceStatus::TimedOut;
            return result;
        }
    }
    // Wakes the simulator's WaitForDriverRequest (and any other sleepers) now that the request is
    // pending.
    mapping_->Wake();
    // Gone here means no request was placed, so there is nothing to withdraw.
    if (result.status == DeviceStatus::Gone)
        return result;
    // Once the deadline passes, one more TakeAnswer runs with giveUp set. It either takes a late
    // answer or withdraws the request, so the mailbox is never left pending by a requester that
    // has returned.
    for (bool giveUp = false;;) { // wait for the answer
        const uint32_t seen = changes->load(std::memory_order_acquire);
        const Step step = mapping_->Locked(
            [&](DeviceRecord& record) { return TakeAnswer(record, out, outCapacity, giveUp, result); });
        if (step == Step::Done)
            break;
        giveUp = !WaitForChange(changes, seen, deadline);
    }
    mapping_->Wake();
    return result;
}

// ---- Watching the folder ------------------------------------------------------------------------

class VirtualWatch final : public BackendWatch {
public:
    VirtualWatch(std::string folder, std::shared_ptr<DamageLog> log, DeviceEventCallback deliver,
        int inotifyFd, int stopFd)
        : folder_(std::move(folder))
        , log_(std::move(log))
        , deliver_(std::move(deliver))
        , inotifyFd_(inotifyFd)
        , stopFd_(stopFd)
    {
        // Started last in the body, after every member (`thread_` included) is initialized,
        // because Run uses them.
        thread_ = std::thread([this] { Run(); });
    }
    ~VirtualWatch() override
    {
        // Writing to the eventfd wakes Run's poll. The join comes before the descriptors are
        // closed, so the thread never polls a closed descriptor.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
        thread_.join();
        ::close(inotifyFd_);
        ::close(stopFd_);
    }
    VirtualWatch(const VirtualWatch&) = delete;
    VirtualWatch& operator=(const VirtualWatch&) = delete;

private:
    void Run()
    {
        // Aligned so that event records can be read in place through inotify_event pointers.
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            // Any poll failure other than an interruption ends the thread without notice.
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            // The stop request wins over pending events, which are dropped.
            if (fds[1].revents != 0)
                return;
            if (fds[0].revents == 0)
                continue;
            // The descriptor is non-blocking, so a spurious wake-up reads -1 and goes back to
            // poll.
            const ssize_t length = ::read(inotifyFd_, buffer, sizeof buffer);
            if (length <= 0)
                continue;
            HandleEvents(buffer, static_cast<std::size_t>(length));
        }
    }

    void HandleEvents(const char* buffer, std::size_t length)
    {
        std::size_t offset = 0;
        // Each record is a header followed by `len` bytes of name, padded with zeros.
        while (offset + sizeof(inotify_event) <= length) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += sizeof(inotify_event) + event->len;
            // A record cut off at the end of the read stops parsing.
            if (offset > length)
                break;
            if (event->mask & IN_Q_OVERFLOW)
                log_->Note("device notifications of " + folder_, "some were lost (queue overflow)");
            if (event->len == 0)
                continue;
            const std::string name(event->name, ::strnlen(event->name, event->len));
            if (name.empty())
                continue;
            // Markers are tested before plain creations, so announcing a stage is never taken as
            // an arrival. A marker's deletion reaches Removed, whose parse fails, so nothing is
            // delivered. A plug shows up as the hidden temp file's move-away (ignored) and the
            // entry's move-in (Arrived).
            if ((event->mask & IN_CREATE) && name.starts_with(kQueryRemoveMarker))
                Announced(DeviceEventKind::QueryRemove, name.substr(kQueryRemoveMarker.size()));
            else if ((event->mask & IN_CREATE) && name.starts_with(kRemovePendingMarker))
                Announced(DeviceEventKind::RemovePending, name.substr(kRemovePendingMarker.size()));
            else if (event->mask & (IN_CREATE | IN_MOVED_TO))
                Arrived(name);
            else if (event->mask & (IN_DELETE | IN_MOVED_FROM))
                Removed(name);
        }
    }

    // Maps the entry to confirm it is well formed and still plugged before reporting it. A device
    // unplugged that quickly is never announced.
    void Arrived(const std::string& name)
    {
        const auto identity = ParseEntryName(name);
        if (!identity) {
            // Hidden names (temp files, markers) are ignored silently; other stray names are
            // logged once.
            if (name.front() != '.')
                log_->Note("entry " + folder_ + "/" + name, "not a device name");
            return;
        }
        if (!MapPresentEntry(folder_, name, *log_))
            return;
        // Called on the watch thread.
        deliver_({DeviceEventKind::InterfaceArrival, identity->classGuid, std::string(kPathPrefix) + name});
    }

    // The stage is delivered for any well-formed name, without opening the record.
    void Announced(DeviceEventKind stage, const std::string& name)
    {
        if (const auto identity = ParseEntryName(name))
            deliver_({stage, identity->classGuid, std::string(kPathPrefix) + name});
    }

    // Needs only a well-formed name; by now the file no longer exists.
    void Removed(const std::string& name)
    {
        if (const auto identity = ParseEntryName(name))
            deliver_({DeviceEventKind::InterfaceRemoveComplete, identity->classGuid,
                std::string(kPathPrefix) + name});
    }

    std::string folder_;
    std::shared_ptr<DamageLog> log_;
    DeviceEventCallback deliver_;
    int inotifyFd_;
    int stopFd_;
    std::thread thread_;
};

} // namespace

// ---- Backend ------------------------------------------------------------------------------------

VirtualDeviceBackend::VirtualDeviceBackend(std::string folder)
    : folder_(std::move(folder))
    , damageLog_(std::make_shared<DamageLog>())
{ }

VirtualDeviceBackend::~VirtualDeviceBackend() = default;

namespace {

// Every well-formed device present in `folder`, by path; damaged entries are logged once.
std::vector<VirtualDeviceListing> ListDevices(const std::string& folder, DamageLog& log)
{
    std::vector<VirtualDeviceListing> devices;
    // A missing folder just means nothing was plugged, so it is not logged.
    if (::access(folder.c_str(), F_OK) != 0)
        return devices; // nothing was ever plugged
    if (const std::string refused = CheckBusFolder(folder); !refused.empty()) {
        log.Note("device bus folder", refused);
        return devices;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return devices;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Skips ".", "..", temp plug files and markers.
        if (name.empty() || name.front() == '.')
            continue;
        const auto identity = ParseEntryName(name);
        if (!identity)
            log.Note("entry " + EntryFile(folder, name), "not a device name");
        else if (MapPresentEntry(folder, name, log))
            devices.push_back({std::string(kPathPrefix) + name, *identity});
    }
    ::closedir(dir);
    // Sorted by path for a stable order, since readdir's order is unspecified.
    std::sort(devices.begin(), devices.end(),
        [](const VirtualDeviceListing& a, const VirtualDeviceListing& b) { return a.path < b.path; });
    return devices;
}

} // namespace

std::vector<VirtualDeviceListing> ListVirtualDevices(const std::string& folder)
{
    // A fresh log for each call, so damage is reported again on every listing.
    DamageLog log;
    return ListDevices(folder, log);
}

std::vector<std::string> VirtualDeviceBackend::Enumerate(const ClassGuid& classGuid)
{
    std::vector<std::string> paths;
    // Shares the backend's log, so the same damage is reported only once over the backend's life.
    for (VirtualDeviceListing& device : ListDevices(folder_, *damageLog_))
        if (device.identity.classGuid == classGuid)
            paths.push_back(std::move(device.path));
    return paths;
}

bool VirtualDeviceBackend::Claims(std::string_view path) const
{
    // Only the prefix is examined; a path shorter than it cannot match.
    return UpperCasePath(path.substr(0, kPathPrefix.size())) == kPathPrefix;
}

DeviceOpenResult VirtualDeviceBackend::Open(std::string_view path)
{
    DeviceOpenResult result;
    // A path that is not in the canonical form is NotFound before the folder is touched.
    const auto name = EntryNameOfPath(path);
    if (!name) {
        result.status = DeviceStatus::NotFound;
        result.message = "not a virtual device path: " + std::string(path);
        return result;
    }
    // The folder is checked again on each open, so one that became shared or changed owner is
    // refused.
    if (std::string refused = CheckBusFolder(folder_); !refused.empty()) {
        result.status = DeviceStatus::NotFound;
        result.message = std::move(refused);
        return result;
    }
    // Absent, damaged and unplugged entries all become NotFound.
    auto mapping = MapPresentEntry(folder_, *name, *damageLog_);
    if (!mapping) {
        result.status = DeviceStatus::NotFound;
        result.message = "no virtual device " + std::string(path);
        return result;
    }
    result.handle = std::make_unique<VirtualDeviceHandle>(
        std::move(mapping), std::string(kPathPrefix) + *name, damageLog_);
    result.status = DeviceStatus::Ok;
    return result;
}

std::unique_ptr<BackendWatch> VirtualDeviceBackend::Watch(DeviceEventCallback deliver)
{
    // Creates the folder if needed, because a watch may start before anything is plugged.
    if (const std::string refused = PrepareVirtualBusFolder(folder_); !refused.empty()) {
        damageLog_->Note("device bus folder", refused);
        return nullptr;
    }
    const int inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotifyFd < 0)
        return nullptr;
    // IN_ONLYDIR and IN_DONT_FOLLOW make the watch fail if the folder was replaced by a file or a
    // symbolic link.
    const uint32_t mask = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR | IN_DONT_FOLLOW;
    const int stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (::inotify_add_watch(inotifyFd, folder_.c_str(), mask) < 0 || stopFd < 0) {
        damageLog_->Note(
            "device bus folder " + folder_, std::string("cannot watch: ") + std::strerror(errno));
        ::close(inotifyFd);
        if (stopFd >= 0)
            ::close(stopFd);
        return nullptr;
    }
    return std::make_unique<VirtualWatch>(folder_, damageLog_, std::move(deliver), inotifyFd, stopFd);
}

// ---- Simulator side -----------------------------------------------------------------------------

VirtualDevice::VirtualDevice(std::unique_ptr<Mapping> mapping, VirtualDeviceIdentity identity)
    : mapping_(std::move(mapping))
    , identity_(identity)
    , path_(mapping_->record->path) // the header never changes after the plug
{ }

VirtualDevice::~VirtualDevice() = default;

VirtualDeviceResult VirtualDevice::Plug(const std::string& folder, const VirtualDeviceIdentity& identity)
{
    VirtualDeviceResult result;
    // The folder is created and checked before anything is written to it.
    if (result.message = PrepareVirtualBusFolder(folder); !result.message.empty())
        return result;
    // The complete record exists under a hidden name before any rename, so no reader ever sees a
    // half-filled entry.
    auto mapping = CreateRecordFile(folder, result.message);
    if (!mapping)
        return result;
    std::random_device entropy;
    for (int attempt = 0; attempt < kPlugAttempts; ++attempt) {
        // A chosen instance gets one attempt; otherwise each attempt draws a fresh random
        // instance.
        const uint32_t instance = identity.instance.value_or(entropy());
        FillHeader(*mapping->record, identity, instance);
        const std::string name = EntryName(identity, instance);
        const std::string file = EntryFile(folder, name);
        // RENAME_NOREPLACE fails with EEXIST when another device holds the name, so two plugs
        // never share one record.
        if (::renameat2(AT_FDCWD, mapping->file.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0) {
            mapping->file = file;
            VirtualDeviceIdentity plugged = identity;
            plugged.instance = instance;
            result.device.reset(new VirtualDevice(std::move(mapping), plugged));
            return result;
        }
        // Stops on any other error, or when the chosen instance is already taken.
        if (errno != EEXIST || identity.instance)
            break;
    }
    result.message = "cannot plug the device: " + std::string(std::strerror(errno));
    ::unlink(mapping->file.c_str());
    return result;
}

// Attaches a simulator to a record another process plugged. Because MapEntry is used rather than
// MapPresentEntry, an already unplugged record is accepted as well.
VirtualDeviceResult VirtualDevice::Attach(const std::string& folder, std::string_view path)
{
    VirtualDeviceResult result;
    const auto name = EntryNameOfPath(path);
    if (!name) {
        result.message = "not a virtual device path: " + std::string(path);
        return result;
    }
    if (result.message = CheckBusFolder(folder); !result.message.empty())
        return result;
    auto mapping = MapEntry(folder, *name, result.message);
    if (!mapping) {
        // An empty message from MapEntry means the entry does not exist.
        if (result.message.empty())
            result.message = "no virtual device " + std::string(path);
        return result;
    }
    // EntryNameOfPath has already parsed this name, so the dereference holds.
    result.device.reset(new VirtualDevice(std::move(mapping), *ParseEntryName(*name)));
    return result;
}

const std::string& VirtualDevice::Path() const
{
    return path_;
}

// Updates the latest report and appends the same bytes to the queue, then wakes readers in both
// ReadNextInputReport and ReadInputReport. Zero-length reports are allowed.
bool VirtualDevice::SetInputReport(const uint8_t* data, std::size_t size)
{
    if ((!data && size > 0) || size > kMaxReportSize)
        return false;
    const bool set = mapping_->Locked([&](DeviceRecord& record) {
        if (record.unplugged.load(std::memory_order_acquire) != 0)
            return false;
        if (size > 0)
            std::memcpy(record.input, data, size);
        record.inputLength = static_cast<uint32_t>(size);
        ReportEntry& queued = record.inputs[record.inputCount % kVirtualInputQueueSize];
        if (size > 0)
            std::memcpy(queued.data, data, size);
        queued.length = static_cast<uint32_t>(size);
        ++record.inputCount;
        mapping_->Changed();
        return true;
    });
    mapping_->Wake();
    return set;
}

std::vector<uint8_t> VirtualDevice::InputReport() const
{
    return mapping_->Locked([](DeviceRecord& record) {
        // A damaged length is clamped rather than refused.
        const std::size_t length = std::min<std::size_t>(record.inputLength, kMaxReportSize);
        return std::vector<uint8_t>(record.input, record.input + length);
    });
}

// Returns the logged reports with count from `since` on. With a log of 8, 20 written and `since`
// 3, `first` becomes 12 and 8 reports return; with `since` 25, `first` is 20 and none return.
VirtualOutputLog VirtualDevice::OutputReports(uint64_t since) const
{
    return mapping_->Locked([&](DeviceRecord& record) {
        VirtualOutputLog log;
        log.total = record.outputCount;
        const uint64_t oldest = log.total > kVirtualOutputLogSize ? log.total - kVirtualOutputLogSize : 0;
        log.first = std::clamp(since, oldest, log.total);
        for (uint64_t index = log.first; index < log.total; ++index) {
            const ReportEntry& entry = record.outputs[index % kVirtualOutputLogSize];
            const std::size_t length = std::min<std::size_t>(entry.length, kMaxReportSize);
            log.reports.emplace_back(entry.data, entry.data + length);
        }
        return log;
    });
}

// Only looks at the pending request, without claiming it: calls before AnswerDriverRequest return
// the same request again. Gives nothing on timeout.
std::optional<VirtualDriverRequest> VirtualDevice::WaitForDriverRequest(uint32_t timeoutMs) const
{
    const auto deadline = DeadlineAfter(timeoutMs);
    std::atomic<uint32_t>* changes = &mapping_->record->changes;
    for (;;) {
        const uint32_t seen = changes->load(std::memory_order_acquire);
        auto request = mapping_->Locked([](DeviceRecord& record) -> std::optional<VirtualDriverRequest> {
            // An answered request also reads as nothing pending until its requester takes it.
            if (record.mailboxState != kMailboxPending)
                return std::nullopt;
            VirtualDriverRequest pending;
            pending.sequence = record.mailboxSequence;
            pending.controlCode = record.controlCode;
            const std::size_t length = std::min<std::size_t>(record.requestLength, kMaxDriverRequestData);
            pending.data.assign(record.request, record.request + length);
            pending.outCapacity = std::min<uint32_t>(record.outCapacity, kMaxDriverRequestData);
            return pending;
        });
        if (request || !WaitForChange(changes, seen, deadline))
            return request;
    }
}

// Refused when the pending request has a different sequence, for example one its requester has
// withdrawn or replaced. Data beyond the requester's capacity is cut silently.
bool VirtualDevice::AnswerDriverRequest(
    uint32_t sequence, uint32_t answerCode, const std::vector<uint8_t>& data)
{
    const bool answered = mapping_->Locked([&](DeviceRecord& record) {
        if (record.mailboxState != kMailboxPending || record.mailboxSequence != sequence)
            return false;
        const std::size_t capacity = std::min<std::size_t>(record.outCapacity, kMaxDriverRequestData);
        const std::size_t length = std::min(data.size(), capacity);
        if (length > 0)
            std::memcpy(record.answer, data.data(), length);
        record.answerLength = static_cast<uint32_t>(length);
        record.answerCode = answerCode;
        record.mailboxState = kMailboxAnswered;
        mapping_->Changed();
        return true;
    });
    mapping_->Wake();
    return answered;
}

bool VirtualDevice::Unplug()
{
    const bool wasPlugged = mapping_->Locked([&](DeviceRecord& record) {
        // The exchange makes only the first call succeed, even across processes attached to the
        // same record.
        if (record.unplugged.exchange(1, std::memory_order_acq_rel) != 0)
            return false;
        mapping_->Changed();
        return true;
    });
    mapping_->Wake();
    // Unlinked after the flag is set, so a watcher that sees the deletion finds the record already
    // unplugged. Handles keep their mapping and get Gone.
    if (wasPlugged)
        ::unlink(mapping_->file.c_str());
    return wasPlugged;
}

// Signals a removal stage to watchers. A hidden marker file named by the stage plus this device's
// entry name is created in the bus folder and removed at once. Fails for other stages, after an
// unplug, or when the marker already exists.
bool VirtualDevice::AnnounceRemoval(DeviceEventKind stage)
{
    std::string_view marker;
    if (stage == DeviceEventKind::QueryRemove)
        marker = kQueryRemoveMarker;
    else if (stage == DeviceEventKind::RemovePending)
        marker = kRemovePendingMarker;
    if (marker.empty() || Unplugged())
        return false;
    // `file` was always built as folder, slash, name, so the slash is found.
    const std::size_t slash = mapping_->file.rfind('/');
    const std::string file
        = mapping_->file.substr(0, slash + 1) + std::string(marker) + mapping_->file.substr(slash + 1);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(file.c_str());
    return true;
}

// Announces QueryRemove, then RemovePending, then unplugs, waiting `grace` between the stages, two
// graces in all. A failed RemovePending announcement does not stop the removal.
bool VirtualDevice::UnplugOrderly(std::chrono::milliseconds grace)
{
    if (!AnnounceRemoval(DeviceEventKind::QueryRemove))
        return false;
    std::this_thread::sleep_for(grace);
    AnnounceRemoval(DeviceEventKind::RemovePending);
    std::this_thread::sleep_for(grace);
    return Unplug();
}

bool VirtualDevice::Unplugged() const
{
    // A lock-free read; the answer may change as soon as it is returned.
    return mapping_->record->unplugged.load(std::memory_order_acquire) != 0;
}

} // namespace platform
