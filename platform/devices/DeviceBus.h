#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The device bus: how the device libraries find controllers, learn of their arrival and removal,
// and talk to them. Devices publish themselves under a device-interface class (a GUID per
// controller model); a device is named by a path string that the bus hands out and that opens
// it again. Behind one DeviceBus sit backends (the hidraw devices of the machine, the virtual
// devices of this user's simulator); a caller never knows which backend a path belongs to.

// A device-interface class identifier: 16 bytes, written "EAE02A9A-57C2-4A9F-A2AB-06C012014605"
// (upper-case hexadecimal; braces and lower case are accepted when parsing).
struct ClassGuid {
    // Byte order of the text form: the first three groups as big-endian numbers, then the rest.
    std::array<uint8_t, 16> bytes{};

    [[nodiscard]] static std::optional<ClassGuid> Parse(std::string_view text);
    [[nodiscard]] std::string ToString() const; // without braces
    friend bool operator==(const ClassGuid&, const ClassGuid&) = default;
};

// The largest input or output report the bus carries (the controllers' reports are smaller).
constexpr std::size_t kMaxReportSize = 64;
// The largest input or output buffer of one driver request.
constexpr std::size_t kMaxDriverRequestData = 512;

enum class DeviceStatus {
    Ok,
    NotFound, // no present device has this path
    Gone, // the device was unplugged; the handle stays valid but does nothing more
    TimedOut, // a driver request nobody answered in time
    Refused, // the driver answered a request with a failure code (see answerCode)
    InvalidArgument, // a null buffer, a size beyond the limits above
    Unsupported, // this device has no such operation (hidraw devices take no driver requests)
    IoError, // a system call failed, or the device's data were malformed
};

struct IoResult {
    DeviceStatus status = DeviceStatus::IoError;
    std::size_t bytes = 0; // bytes read or written
};

struct DriverRequestResult {
    DeviceStatus status = DeviceStatus::IoError;
    std::size_t outSize = 0; // bytes placed in the output buffer
    uint32_t answerCode = 0; // the driver's code when it answered (0 = success)
};

// What a device says of itself: its USB ids and release number.
struct DeviceAttributes {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t release = 0; // the device's release number (binary-coded decimal, 0x0100 = 1.00)
};

// An open device. Owned by the opener; closing it (destruction) never affects other openers.
// A handle may be used from several threads; its calls are serialised.
class DeviceHandle {
public:
    virtual ~DeviceHandle() = default;
    // Copies the device's current input report (at most `size` bytes) into `buffer`: the latest
    // one it sent, for callers that poll the device's state.
    [[nodiscard]] virtual IoResult ReadInputReport(uint8_t* buffer, std::size_t size) = 0;
    // Takes the next of the input reports the device sent since this handle was opened, in order,
    // for callers that must see every report (a radio dongle's packets). Waits at most `timeoutMs`
    // for one; TimedOut when none came. The device keeps a bounded queue per reader (the kernel's
    // for hidraw, kVirtualInputQueueSize for virtual devices): a reader that falls further behind
    // loses the oldest. Use one of the two reads on a handle, not both: polling the current
    // report consumes the queue.
    [[nodiscard]] virtual IoResult ReadNextInputReport(uint8_t* buffer, std::size_t size, uint32_t timeoutMs)
        = 0;
    // Sends one output report (1 to kMaxReportSize bytes) to the device. Its first byte is the
    // report id: 0 for a device that numbers no reports (the id is then not sent on the wire).
    [[nodiscard]] virtual IoResult WriteOutputReport(const uint8_t* data, std::size_t size) = 0;
    // Sends a request with a control code to the device's driver and waits at most `timeoutMs`
    // for its answer, which is copied into `out` (at most `outCapacity` bytes).
    [[nodiscard]] virtual DriverRequestResult DriverRequest(uint32_t controlCode, const uint8_t* in,
        std::size_t inSize, uint8_t* out, std::size_t outCapacity, uint32_t timeoutMs)
        = 0;
    // The path this handle was opened with.
    [[nodiscard]] virtual const std::string& Path() const = 0;
    // The device's ids, read when it was opened.
    [[nodiscard]] virtual DeviceAttributes Attributes() const = 0;
};

struct DeviceOpenResult {
    std::unique_ptr<DeviceHandle> handle; // set on success
    DeviceStatus status = DeviceStatus::NotFound;
    std::string message; // what went wrong, for the log; empty on success
};

enum class DeviceEventKind {
    InterfaceArrival, // a device of `classGuid` appeared at `path`
    // An orderly removal of the device at `path` was asked for: holders should close their
    // handles to it. The removal goes on regardless (nobody can veto it).
    QueryRemove,
    // The device at `path` is being removed (after QueryRemove).
    RemovePending,
    // The device at `path` is gone. A device pulled out without warning gives only this event.
    InterfaceRemoveComplete,
};

struct DeviceEvent {
    DeviceEventKind kind = DeviceEventKind::InterfaceArrival;
    ClassGuid classGuid;
    std::string path;
};

// Called on a watcher thread of the bus, never on two threads at once for one watch. It must
// not block for long (it delays later events) and must not destroy its own DeviceWatch.
using DeviceEventCallback = std::function<void(const DeviceEvent&)>;

// One backend's watch: events flow from construction until destruction.
class BackendWatch {
public:
    virtual ~BackendWatch() = default;
};

// A source of devices. A backend claims the paths it hands out and opens only those.
class DeviceBackend {
public:
    virtual ~DeviceBackend() = default;
    // Paths of the present devices of this class. A backend that cannot look answers none.
    [[nodiscard]] virtual std::vector<std::string> Enumerate(const ClassGuid& classGuid) = 0;
    // True when `path` has the form of this backend's paths (present or not).
    [[nodiscard]] virtual bool Claims(std::string_view path) const = 0;
    [[nodiscard]] virtual DeviceOpenResult Open(std::string_view path) = 0;
    // Starts delivering arrival and removal events; null when this backend cannot watch.
    // `deliver` is called on a thread of the watch, which ends before the watch is destroyed.
    [[nodiscard]] virtual std::unique_ptr<BackendWatch> Watch(DeviceEventCallback deliver) = 0;
};

// Ends a watch when destroyed or reset: after Stop returns no callback runs any more.
class DeviceWatch {
public:
    DeviceWatch() = default;
    DeviceWatch(DeviceWatch&&) noexcept = default;
    DeviceWatch& operator=(DeviceWatch&& other) noexcept;
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;
    ~DeviceWatch() { Stop(); }

    void Stop();
    // How many backends this watch listens to (0: no events will come).
    [[nodiscard]] std::size_t BackendCount() const { return backendWatches_.size(); }

private:
    friend class DeviceBus;
    struct Serialiser {
        std::mutex mutex; // one callback at a time, whichever backend thread delivers it
        DeviceEventCallback callback;
    };
    std::shared_ptr<Serialiser> serialiser_;
    std::vector<std::unique_ptr<BackendWatch>> backendWatches_;
};

class DeviceBus {
public:
    // A bus over the given backends (tests pass their own).
    explicit DeviceBus(std::vector<std::unique_ptr<DeviceBackend>> backends);
    // The bus of this machine and user: the hidraw backend and the virtual bus (VirtualDeviceBus.h).
    [[nodiscard]] static DeviceBus CreateDefault();

    // Paths of the present devices of one class, over all backends.
    [[nodiscard]] std::vector<std::string> Enumerate(const ClassGuid& classGuid) const;
    // Opens the device at `path` on the backend that claims it.
    [[nodiscard]] DeviceOpenResult Open(std::string_view path) const;
    // Arrival and removal events of every backend until the returned watch is stopped.
    [[nodiscard]] DeviceWatch Watch(DeviceEventCallback callback) const;

private:
    std::vector<std::unique_ptr<DeviceBackend>> backends_;
};

[[nodiscard]] const char* DeviceStatusName(DeviceStatus status);

// Device paths are compared without regard to (ASCII) case: this is a path in upper case, the
// form to compare and store them in.
[[nodiscard]] std::string UpperCasePath(std::string_view path);

} // namespace platform
