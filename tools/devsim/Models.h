#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace devsim {

// A device the simulator can plug: the class it publishes under, its USB ids and the size of its
// input report (report id included). A new model is one more row here; a model whose reports
// need a layout of their own gets a file of its own next to this one.
struct DeviceModel {
    std::string_view name; // what `plug` takes
    std::string_view classGuid;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::size_t inputReportSize = 0; // the report starts zeroed at this size
    std::string_view description;
};

constexpr uint16_t kMakerVendorId = 0xB7E4;

// The consoles' sizes hold their last 8-bit control plus the report id (devsim/Consoles.cpp has
// their layouts); the dongle's is the largest report the bus carries until its layout is settled.
inline constexpr DeviceModel kDeviceModels[] = {
    {"console-one", "EAE02A9A-57C2-4A9F-A2AB-06C012014605", kMakerVendorId, 0xC101, 20, "Console One"},
    {"console-two", "0270DBE7-9695-4ACE-A1D1-C11761817492", kMakerVendorId, 0xC102, 21, "Console Two"},
    {"control-pad", "07EA431C-3FDC-4E5B-9045-E9152CCCB15A", kMakerVendorId, 0xC103, 20, "Control Pad"},
    {"radio-dongle", "32EABD09-0F8A-4649-84BC-59D7EA0C1157", kMakerVendorId, 0xD100, 64, "radio dongle"},
    {"radio-dongle-2", "32EABD09-0F8A-4649-84BC-59D7EA0C1157", kMakerVendorId, 0xD101, 64,
        "radio dongle, second kind"},
};

} // namespace devsim
