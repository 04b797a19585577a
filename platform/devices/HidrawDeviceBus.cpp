/*
 * Backs the device bus with Linux hidraw nodes whose USB parent's vendor and product ids match a
 * model table; each model names the interface class a node is published under. Enumerate and
 * Claims find and recognise nodes. Open lowercases a path, opens the node non-blocking and wraps
 * it in a HidrawHandle, which serialises reads and writes on one mutex and keeps the latest input
 * report. Watch builds a udev monitor and a HidrawWatch. Its thread polls udev and an eventfd,
 * turns add and remove events into arrival and removal callbacks, and ends when the destructor
 * writes the eventfd.
 */
#include "platform/devices/HidrawDeviceBus.h"

#include "platform/base/AsciiText.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Claims compares a lowercased path against this prefix, so the prefix must stay lowercase.
constexpr std::string_view kHidrawPrefix = "/dev/hidraw";
// The maker's USB vendor id; the product ids of the consoles and the control pad are ours.
constexpr uint16_t kMakerVendorId = 0xB7E4;
// The largest report read from a node in one go (a full-speed HID report is at most 64 bytes,
// plus the report id).
constexpr std::size_t kReadChunk = 256;

ClassGuid Guid(const char* text)
{
    // Used only to build the fixed table in KnownHidrawModels below.
    return *ClassGuid::Parse(text);
}

// A udev hexadecimal id attribute ("b7e4"); false when missing or malformed.
bool ParseId(const char* text, uint16_t& id)
{
    // Exactly four characters are required, and sscanf must fill only the number. For "b7e4" it
    // returns 1, while for "b7g4" %4x stops after "b7" and %c reads 'g', giving 2 and so false.
    if (!text || std::strlen(text) != 4)
        return false;
    unsigned value = 0;
    char extra = 0;
    if (std::sscanf(text, "%4x%c", &value, &extra) != 1)
        return false;
    id = static_cast<uint16_t>(value);
    return true;
}

struct UdevDeleter {
    // One overload per udev type lets the single UdevPtr alias drop the reference of each of them.
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
template <typename T> using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// A node whose device was unplugged answers ENODEV, or EIO to a read.
bool NodeGone(int error)
{
    return error == ENODEV || error == EIO;
}

class HidrawHandle final : public DeviceHandle {
public:
    // Takes ownership of fd, which the destructor closes; copying is deleted so the descriptor is
    // closed once.
    HidrawHandle(int fd, std::string path, DeviceAttributes attributes)
        : fd_(fd)
        , path_(std::move(path))
        , attributes_(attributes)
    { }
    ~HidrawHandle() override { ::close(fd_); }
    HidrawHandle(const HidrawHandle&) = delete;
    HidrawHandle& operator=(const HidrawHandle&) = delete;

    // Drains the reports queued since the last read; the latest one is the current report.
    IoResult ReadInputReport(uint8_t* buffer, std::size_t size) override
    {
        // A null buffer is accepted only with size 0.
        if (!buffer && size > 0)
            return {DeviceStatus::InvalidArgument, 0};
        std::lock_guard lock(mutex_);
        // Every queued report overwrites the current one, so after a burst of three only the third
        // is copied. When none is queued, the previous report is returned again, or zero bytes if
        // none was ever read.
        for (;;) {
            const Read read = ReadOne();
            if (read == Read::Report)
                continue;
            if (read == Read::Failed)
                return {NodeGone(errno) ? DeviceStatus::Gone : DeviceStatus::IoError, 0};
            return CopyCurrent(buffer, size);
        }
    }

    // Waits for the node to have a report, then reads exactly one (the kernel queues them).
    IoResult ReadNextInputReport(uint8_t* buffer, std::size_t size, uint32_t timeoutMs) override
    {
        if (!buffer && size > 0)
            return {DeviceStatus::InvalidArgument, 0};
        // The deadline is fixed once, so each pass after an interrupted or early poll waits only
        // for the time that is left.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            {
                std::lock_guard lock(mutex_); // not held while waiting: writers go on meanwhile
                const Read read = ReadOne();
                if (read == Read::Report)
                    return CopyCurrent(buffer, size);
                if (read == Read::Failed)
                    return {NodeGone(errno) ? DeviceStatus::Gone : DeviceStatus::IoError, 0};
            }
            // Rounding up turns 0.4 ms left into a 1 ms poll rather than 0, so the loop waits
            // instead of spinning. With timeoutMs 0, a node with no report gives TimedOut after
            // one read.
            const auto left
                = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {DeviceStatus::TimedOut, 0};
            pollfd node{fd_, POLLIN, 0};
            if (::poll(&node, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
                return {DeviceStatus::IoError, 0};
            // Hangup, error or an invalid descriptor on the node counts as the device being gone.
            if (node.revents & (POLLHUP | POLLERR | POLLNVAL))
                return {DeviceStatus::Gone, 0};
        }
    }

    IoResult WriteOutputReport(const uint8_t* data, std::size_t size) override
    {
        if (!data || size == 0 || size > kMaxReportSize)
            return {DeviceStatus::InvalidArgument, 0};
        std::lock_guard lock(mutex_);
        ssize_t written = 0;
        // The write is retried only while a signal interrupts it; whatever byte count the kernel
        // returns is passed back as is.
        do
            written = ::write(fd_, data, size);
        while (written < 0 && errno == EINTR);
        if (written < 0)
            return {NodeGone(errno) ? DeviceStatus::Gone : DeviceStatus::IoError, 0};
        return {DeviceStatus::Ok, static_cast<std::size_t>(written)};
    }

    DriverRequestResult DriverRequest(
        uint32_t, const uint8_t*, std::size_t, uint8_t*, std::size_t, uint32_t) override
    {
        return {DeviceStatus::Unsupported, 0, 0};
    }

    const std::string& Path() const override { return path_; }

    DeviceAttributes Attributes() const override { return attributes_; }

private:
    // Report means one was read; Empty means none was queued (EAGAIN or a zero-length read);
    // Failed means any other error.
    enum class Read { Report, Empty, Failed };

    // Reads one queued report into the current one; Failed leaves errno set. Called locked.
    Read ReadOne()
    {
        uint8_t chunk[kReadChunk];
        for (;;) {
            const ssize_t got = ::read(fd_, chunk, sizeof chunk);
            if (got > 0) {
                // A read longer than kMaxReportSize is cut to that size before it is copied into
                // current_.
                currentLength_ = std::min<std::size_t>(static_cast<std::size_t>(got), kMaxReportSize);
                std::memcpy(current_, chunk, currentLength_);
                return Read::Report;
            }
            if (got < 0 && errno == EINTR)
                continue;
            // errno is left as read set it, because callers test it with NodeGone right after.
            return got < 0 && errno != EAGAIN ? Read::Failed : Read::Empty;
        }
    }

    IoResult CopyCurrent(uint8_t* buffer, std::size_t size) const
    {
        // A buffer smaller than the report gets the report's first size bytes, and that count is
        // returned.
        const std::size_t bytes = std::min(currentLength_, size);
        std::memcpy(buffer, current_, bytes);
        return {DeviceStatus::Ok, bytes};
    }

    std::mutex mutex_;
    int fd_;
    std::string path_;
    DeviceAttributes attributes_;
    uint8_t current_[kMaxReportSize] = {};
    std::size_t currentLength_ = 0;
};

// The class of a hidraw device by the ids of the USB device above it; nothing when no model matches.
std::optional<ClassGuid> ClassOf(udev_device* hidraw, const std::vector<HidrawModel>& models)
{
    // The parent is owned by `hidraw`.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device");
    // Both ids must parse from the USB parent; a hidraw node with no USB device above it has no
    // class.
    uint16_t vendor = 0;
    uint16_t product = 0;
    if (!usb || !ParseId(udev_device_get_sysattr_value(usb, "idVendor"), vendor)
        || !ParseId(udev_device_get_sysattr_value(usb, "idProduct"), product))
        return std::nullopt;
    // The first model with both ids equal wins. Two models may share a class, as the last two
    // table entries do.
    for (const HidrawModel& model : models)
        if (model.vendorId == vendor && model.productId == product)
            return model.classGuid;
    return std::nullopt;
}

// The matching hidraw nodes present now, with their classes.
std::map<std::string, ClassGuid> PresentDevices(udev* context, const std::vector<HidrawModel>& models)
{
    // Keyed by device node, so the result is ordered by node text; any enumeration failure yields
    // an empty map.
    std::map<std::string, ClassGuid> present;
    UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "hidraw") < 0
        || udev_enumerate_scan_devices(enumerate.get()) < 0)
        return present;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        UdevPtr<udev_device> device(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
        const char* node = device ? udev_device_get_devnode(device.get()) : nullptr;
        if (!node)
            continue;
        if (const auto guid = ClassOf(device.get(), models))
            present.emplace(node, *guid);
    }
    return present;
}

// Arrival and removal of matching hidraw nodes, from udev's device events. The class of a node
// is remembered at its arrival, since the USB device above it is gone by its removal.
class HidrawWatch final : public BackendWatch {
public:
    // known_ is filled before the thread starts, so a node that was already present when watching
    // began still reports its class when it is removed.
    HidrawWatch(UdevPtr<udev> context, UdevPtr<udev_monitor> monitor, int stopFd,
        std::vector<HidrawModel> models, DeviceEventCallback deliver)
        : context_(std::move(context))
        , monitor_(std::move(monitor))
        , stopFd_(stopFd)
        , models_(std::move(models))
        , deliver_(std::move(deliver))
        , known_(PresentDevices(context_.get(), models_))
    {
        // The thread is started last, after every member it uses has been initialised.
        thread_ = std::thread([this] { Run(); });
    }
    ~HidrawWatch() override
    {
        // Writing 1 makes the eventfd readable, which ends Run's poll. The thread is joined before
        // stopFd_ is closed, so it never polls a closed descriptor.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
        thread_.join();
        ::close(stopFd_);
    }
    HidrawWatch(const HidrawWatch&) = delete;
    HidrawWatch& operator=(const HidrawWatch&) = delete;

private:
    void Run()
    {
        for (;;) {
            // revents are reset on each pass, so after a poll interrupted by a signal both are 0
            // and the loop polls again. Any other poll error ends the thread, and no further
            // events are delivered.
            pollfd fds[2] = {{udev_monitor_get_fd(monitor_.get()), POLLIN, 0}, {stopFd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            // A stop request wins over a pending udev event.
            if (fds[1].revents != 0)
                return;
            if (fds[0].revents == 0)
                continue;
            UdevPtr<udev_device> device(udev_monitor_receive_device(monitor_.get()));
            if (device)
                Handle(device.get());
        }
    }

    void Handle(udev_device* device)
    {
        const char* action = udev_device_get_action(device);
        const char* node = udev_device_get_devnode(device);
        if (!action || !node)
            return;
        // An add makes an arrival only for a node whose USB parent matches a model; a repeated add
        // of the same node replaces its class.
        if (std::strcmp(action, "add") == 0) {
            if (const auto guid = ClassOf(device, models_)) {
                known_[node] = *guid;
                deliver_({DeviceEventKind::InterfaceArrival, *guid, node});
            }
        } else if (std::strcmp(action, "remove") == 0) {
            // A remove makes a removal only for a node known from the snapshot or an earlier add,
            // using the remembered class. Other actions, such as change, are ignored.
            if (const auto found = known_.find(node); found != known_.end()) {
                const ClassGuid guid = found->second;
                known_.erase(found);
                deliver_({DeviceEventKind::InterfaceRemoveComplete, guid, node});
            }
        }
    }

    UdevPtr<udev> context_;
    UdevPtr<udev_monitor> monitor_;
    int stopFd_;
    std::vector<HidrawModel> models_;
    DeviceEventCallback deliver_;
    std::map<std::string, ClassGuid> known_; // used by the watch thread only, once started
    std::thread thread_;
};

} // namespace

const std::vector<HidrawModel>& KnownHidrawModels()
{
    static const std::vector<HidrawModel> models = {
        {kMakerVendorId, 0xC101, Guid("EAE02A9A-57C2-4A9F-A2AB-06C012014605")}, // Console One
        {kMakerVendorId, 0xC102, Guid("0270DBE7-9695-4ACE-A1D1-C11761817492")}, // Console Two
        {kMakerVendorId, 0xC103, Guid("07EA431C-3FDC-4E5B-9045-E9152CCCB15A")}, // Control Pad
        {kMakerVendorId, 0xD100, Guid("32EABD09-0F8A-4649-84BC-59D7EA0C1157")}, // radio dongle
        {kMakerVendorId, 0xD101, Guid("32EABD09-0F8A-4649-84BC-59D7EA0C1157")}, // radio dongle, second kind
    };
    return models;
}

HidrawDeviceBackend::HidrawDeviceBackend(std::vector<HidrawModel> models)
    : models_(std::move(models))
{ }

std::vector<std::string> HidrawDeviceBackend::Enumerate(const ClassGuid& classGuid)
{
    std::vector<std::string> paths;
    UdevPtr<udev> context(udev_new());
    if (!context)
        return paths;
    for (const auto& [node, guid] : PresentDevices(context.get(), models_))
        if (guid == classGuid)
            paths.push_back(node);
    // Map order is by node text, so "/dev/hidraw10" comes before "/dev/hidraw2".
    return paths; // sorted: the map is
}

bool HidrawDeviceBackend::Claims(std::string_view path) const
{
    const std::string lower = AsciiLower(path);
    // The path must be longer than the prefix, start with it in any case, and end in digits only.
    // "/dev/HIDRAW3" is claimed; "/dev/hidraw" and "/dev/hidraw3a" are not.
    if (lower.size() <= kHidrawPrefix.size() || lower.compare(0, kHidrawPrefix.size(), kHidrawPrefix) != 0)
        return false;
    return std::all_of(lower.begin() + static_cast<std::ptrdiff_t>(kHidrawPrefix.size()), lower.end(),
        [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

// The ids from the node itself, the release number from the USB device above it.
DeviceAttributes ReadAttributes(int fd)
{
    DeviceAttributes attributes;
    hidraw_devinfo info{};
    if (::ioctl(fd, HIDIOCGRAWINFO, &info) == 0) {
        // hidraw_devinfo holds the ids as signed 16-bit fields, so the casts restore their
        // unsigned values. If the ioctl fails, the ids stay at their defaults.
        attributes.vendorId = static_cast<uint16_t>(info.vendor);
        attributes.productId = static_cast<uint16_t>(info.product);
    }
    struct stat node { };
    UdevPtr<udev> context(udev_new());
    if (!context || ::fstat(fd, &node) != 0)
        return attributes;
    // The node's device number from fstat finds its udev device. The release comes from the USB
    // parent's bcdDevice, parsed as four hex digits like the ids.
    UdevPtr<udev_device> device(udev_device_new_from_devnum(context.get(), 'c', node.st_rdev));
    udev_device* usb
        = device ? udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_device") : nullptr;
    uint16_t release = 0;
    if (usb && ParseId(udev_device_get_sysattr_value(usb, "bcdDevice"), release))
        attributes.release = release;
    return attributes;
}

} // namespace

DeviceOpenResult HidrawDeviceBackend::Open(std::string_view path)
{
    DeviceOpenResult result;
    if (!Claims(path)) {
        result.message = "not a hidraw device path: " + std::string(path);
        return result;
    }
    // The node is opened by its lowercased path, which also becomes the handle's Path.
    const std::string node = AsciiLower(path);
    // Non-blocking, so ReadOne returns Empty instead of waiting; close-on-exec keeps the
    // descriptor out of child processes.
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // A missing node is NotFound. Every other failure, such as a permission error, is IoError
        // with the strerror text in the message.
        result.status = errno == ENOENT ? DeviceStatus::NotFound : DeviceStatus::IoError;
        result.message = "cannot open " + node + ": " + std::strerror(errno);
        return result;
    }
    result.handle = std::make_unique<HidrawHandle>(fd, node, ReadAttributes(fd));
    result.status = DeviceStatus::Ok;
    return result;
}

std::unique_ptr<BackendWatch> HidrawDeviceBackend::Watch(DeviceEventCallback deliver)
{
    UdevPtr<udev> context(udev_new());
    if (!context)
        return nullptr;
    UdevPtr<udev_monitor> monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
    // Only hidraw-subsystem events are received. Any failure setting up the monitor prints one
    // line to stderr and returns null.
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "hidraw", nullptr) < 0
        || udev_monitor_enable_receiving(monitor.get()) < 0) {
        std::fprintf(stderr, "device bus: hidraw devices cannot be watched (no udev events here)\n");
        return nullptr;
    }
    // This eventfd is the stop signal the watch's destructor writes; ownership passes to the
    // watch, which closes it.
    const int stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (stopFd < 0)
        return nullptr;
    return std::make_unique<HidrawWatch>(
        std::move(context), std::move(monitor), stopFd, models_, std::move(deliver));
}

} // namespace platform
