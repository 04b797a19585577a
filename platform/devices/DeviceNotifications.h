#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/devices/DeviceBus.h"
#include "platform/ipc/WindowMessages.h"

namespace platform {

// Device-change notices posted to windows: the device libraries register their hidden windows
// for the interface classes of their devices (arrival and removal) and for the handles they hold
// (an orderly removal asks them to let go).
//
// Each notice is posted as kDeviceChangeMessage with wParam = the event code below and lParam =
// a notice number; the window's procedure takes the notice itself with TakeNotice(lParam). A
// notice is kept until it is taken or until kKeptNotices later notices have replaced it, so a
// window that never takes its notices costs nothing, and a notice number from another process
// or a stale one yields nothing.
inline constexpr uint32_t kDeviceChangeMessage = 0x0219;

// The event codes (wParam).
inline constexpr uint32_t kDeviceArrival = 0x8000; // interface notices
inline constexpr uint32_t kDeviceQueryRemove = 0x8001; // handle notices
inline constexpr uint32_t kDeviceRemovePending = 0x8003; // handle notices
inline constexpr uint32_t kDeviceRemoveComplete = 0x8004; // interface and handle notices
// How many notices wait to be taken at most, per notifier.
inline constexpr std::size_t kKeptNotices = 256;

enum class DeviceNoticeType {
    DeviceInterface, // about a device of a registered class
    Handle, // about the device behind a registered handle
};

struct DeviceNotice {
    DeviceNoticeType type = DeviceNoticeType::DeviceInterface;
    uint32_t event = 0; // kDeviceArrival ...
    ClassGuid classGuid; // the device's interface class
    std::string path; // the device's path, as the bus names it
    uint32_t registration = 0; // the registration this notice was made for
};

// Posts the bus's events to the windows registered for them. Watches the bus from the first
// registration until destruction; the bus must outlive the notifier. Thread-safe.
class DeviceNotifier {
public:
    explicit DeviceNotifier(const DeviceBus& bus);
    ~DeviceNotifier();
    DeviceNotifier(const DeviceNotifier&) = delete;
    DeviceNotifier& operator=(const DeviceNotifier&) = delete;

    // Notices of arrival and removal of every device of `classGuid` for `window`, a window of
    // this process. Returns the registration number, or 0 when the window is not one of this
    // process's or the bus cannot be watched.
    [[nodiscard]] uint32_t RegisterInterface(WindowHandle window, const ClassGuid& classGuid);
    // Notices of the removal stages of the device that `handle` is open on (matched by its path,
    // in any case). Returns the registration number, or 0 as above.
    [[nodiscard]] uint32_t RegisterHandle(WindowHandle window, const DeviceHandle& handle);
    // Ends a registration; no notice is posted for it afterwards. False when it does not exist.
    bool Unregister(uint32_t registration);

    // The notice a kDeviceChangeMessage's lParam names, once; nothing when it was taken, replaced
    // by later ones, or never made here.
    [[nodiscard]] std::optional<DeviceNotice> TakeNotice(uint32_t notice);

    struct State;
    struct Registration;

private:
    uint32_t Add(Registration&& registration);

    std::shared_ptr<State> state_;
    const DeviceBus& bus_;
    DeviceWatch watch_;
};

} // namespace platform
