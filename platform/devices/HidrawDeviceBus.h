#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/DeviceBus.h"

namespace platform {

// One USB model the hidraw backend recognises, and the device-interface class it publishes under.
struct HidrawModel {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    ClassGuid classGuid;
};

// The controllers of the maker by USB vendor and product id.
[[nodiscard]] const std::vector<HidrawModel>& KnownHidrawModels();

// The machine's HID devices (hidraw nodes found through udev) that match a model of the table.
// Device paths are the hidraw nodes ("/dev/hidraw3"). Input reports are read from the node without
// blocking, keeping the latest one as the device's current report; output reports are written
// to it; hidraw devices take no driver requests (Unsupported). Arrival and removal come from
// udev's device events; where udev sends none (a container without udev), Watch answers null.
class HidrawDeviceBackend final : public DeviceBackend {
public:
    explicit HidrawDeviceBackend(std::vector<HidrawModel> models = KnownHidrawModels());

    [[nodiscard]] std::vector<std::string> Enumerate(const ClassGuid& classGuid) override;
    [[nodiscard]] bool Claims(std::string_view path) const override;
    [[nodiscard]] DeviceOpenResult Open(std::string_view path) override;
    [[nodiscard]] std::unique_ptr<BackendWatch> Watch(DeviceEventCallback deliver) override;

private:
    std::vector<HidrawModel> models_;
};

} // namespace platform
