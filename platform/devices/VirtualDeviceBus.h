#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/DeviceBus.h"

namespace platform {

// The virtual device bus: devices of our own that a simulator plugs, drives and unplugs, seen by
// every process of this user exactly like hardware.
//
// The bus is a folder private to the user (mode 0700, owned by the user; any other folder is
// refused). Each plugged device is one file in it, named after the device's path, holding a
// fixed-size record that both sides map: the device's class and ids, its current input report,
// a ring of the last output reports written to it, and a one-slot mailbox for driver requests.
// A plug writes the whole record to a hidden temporary file and renames it into place, so a
// watcher (inotify on the folder) only ever sees complete devices; an unplug marks the record
// gone (open handles then answer Gone) and removes the file. Access to a record is serialised
// between processes by a lock on its file, which the kernel releases when a holder dies.
//
// Device paths have the form "VIRTUAL#VID_B7E4&PID_C101#0000002A#{<class GUID>}" (upper case;
// opening accepts any case). Everything read from the folder is checked for size and form; a
// damaged entry is ignored and logged once.

// The bus folder: $MIXORA_DEVICE_BUS_DIR when set (tests give each run a folder of its own),
// else $XDG_RUNTIME_DIR/mixora-devices when that folder is usable, else
// /dev/shm/mixora-devices-<uid>.
[[nodiscard]] std::string VirtualBusFolder();

// Creates the bus folder (mode 0700) if it does not exist and checks that it is a real folder
// owned by this user and closed to everyone else. Returns an empty string when it may be used,
// else the reason it is refused.
[[nodiscard]] std::string PrepareVirtualBusFolder(const std::string& folder);

// What a simulator plugs in.
struct VirtualDeviceIdentity {
    ClassGuid classGuid;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    // The instance number in the path; a free one is chosen when unset. Plugging a device again
    // with the same identity gives it the same path (as a real device in the same port).
    std::optional<uint32_t> instance;
    uint16_t release = 0x0100; // the device's release number, as its handles report it
};

struct VirtualDeviceListing {
    std::string path;
    VirtualDeviceIdentity identity; // instance always set
};

// Every device plugged into `folder`, of any class, sorted by path (for the simulator's listing).
[[nodiscard]] std::vector<VirtualDeviceListing> ListVirtualDevices(const std::string& folder);

// The largest number of output reports a device remembers; older ones are overwritten.
constexpr std::size_t kVirtualOutputLogSize = 32;
// The input reports a device keeps for readers of every report (ReadNextInputReport); a reader
// further behind loses the oldest.
constexpr std::size_t kVirtualInputQueueSize = 64;

// The library side of the virtual bus (see DeviceBackend).
class VirtualDeviceBackend final : public DeviceBackend {
public:
    explicit VirtualDeviceBackend(std::string folder);
    ~VirtualDeviceBackend() override;

    [[nodiscard]] std::vector<std::string> Enumerate(const ClassGuid& classGuid) override;
    [[nodiscard]] bool Claims(std::string_view path) const override;
    [[nodiscard]] DeviceOpenResult Open(std::string_view path) override;
    [[nodiscard]] std::unique_ptr<BackendWatch> Watch(DeviceEventCallback deliver) override;

    struct DamageLog;

private:
    std::string folder_;
    std::shared_ptr<DamageLog> damageLog_; // shared with the watches, which may outlive us
};

// The output reports written to a device since a given count.
struct VirtualOutputLog {
    uint64_t total = 0; // reports written since the plug; pass it as `since` next time
    uint64_t first = 0; // the count of the first report in `reports` (older ones were overwritten)
    std::vector<std::vector<uint8_t>> reports;
};

// A driver request waiting in a device's mailbox for the simulator's answer.
struct VirtualDriverRequest {
    uint32_t sequence = 0; // names this request when answering it
    uint32_t controlCode = 0;
    std::vector<uint8_t> data;
    uint32_t outCapacity = 0; // the most answer bytes the requester takes
};

class VirtualDevice;

struct VirtualDeviceResult {
    std::unique_ptr<VirtualDevice> device; // set on success
    std::string message; // what went wrong; empty on success
};

// The simulator's side of one plugged device. Destroying the object leaves the device plugged
// (a simulator command may plug and exit); Unplug removes it. Usable from any thread.
class VirtualDevice {
public:
    // Plugs a new device into the bus folder.
    [[nodiscard]] static VirtualDeviceResult Plug(
        const std::string& folder, const VirtualDeviceIdentity& identity);
    // Takes hold of a device already plugged (by this or another process) by its path.
    [[nodiscard]] static VirtualDeviceResult Attach(const std::string& folder, std::string_view path);

    ~VirtualDevice();
    VirtualDevice(const VirtualDevice&) = delete;
    VirtualDevice& operator=(const VirtualDevice&) = delete;

    [[nodiscard]] const std::string& Path() const;
    [[nodiscard]] const VirtualDeviceIdentity& Identity() const { return identity_; }

    // Sends an input report (at most kMaxReportSize bytes): it becomes the current report and
    // joins the queue of every open handle. False once unplugged.
    bool SetInputReport(const uint8_t* data, std::size_t size);
    [[nodiscard]] std::vector<uint8_t> InputReport() const;
    // Output reports written since the count `since` (0: all that are still remembered).
    [[nodiscard]] VirtualOutputLog OutputReports(uint64_t since) const;
    // Waits at most `timeoutMs` for a driver request that has not been answered yet.
    [[nodiscard]] std::optional<VirtualDriverRequest> WaitForDriverRequest(uint32_t timeoutMs) const;
    // Answers the request `sequence` with a code (0 = success) and data (cut to the requester's
    // capacity). False when that request is no longer waiting (its requester gave up).
    bool AnswerDriverRequest(uint32_t sequence, uint32_t answerCode, const std::vector<uint8_t>& data);
    // Marks the device gone for every handle and removes it from the bus; false if it already was.
    // Watchers get InterfaceRemoveComplete, as for a device pulled out without warning.
    bool Unplug();
    // Announces one stage of an orderly removal (QueryRemove or RemovePending) to every watcher;
    // false for another kind or once unplugged.
    bool AnnounceRemoval(DeviceEventKind stage);
    // An orderly removal: QueryRemove, `grace` for the holders to close their handles,
    // RemovePending, `grace` again, then Unplug.
    bool UnplugOrderly(std::chrono::milliseconds grace);
    [[nodiscard]] bool Unplugged() const;

    struct Mapping;

private:
    VirtualDevice(std::unique_ptr<Mapping> mapping, VirtualDeviceIdentity identity);

    std::unique_ptr<Mapping> mapping_;
    VirtualDeviceIdentity identity_;
    std::string path_;
};

} // namespace platform
