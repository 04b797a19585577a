#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tavapi {

// The table every process of the controller library shares (a named shared block of 16928
// bytes): nine device slots, the present-device count, the attach counter and twenty client
// records. Fixed-width fields in this machine's byte order; every access is made under the
// library's named mutex. Another process may have died while writing it: whatever reads it checks
// ranges (see RepairTable).

inline constexpr const char* kSharedTableName = "{ECAD6473-FF80-445E-A30D-68E4DDB69887}";
inline constexpr const char* kSharedMutexName = "{B41FB758-605B-46A9-AB7A-18DA0C311FFA}";

inline constexpr std::size_t kSharedTableSize = 16928;
inline constexpr std::size_t kSlotCount = 9;
inline constexpr std::size_t kSlotSize = 1800;
inline constexpr std::size_t kClientCount = 20;
inline constexpr std::size_t kOpeningsPerDevice = 20;
inline constexpr std::size_t kRecordSize = 36;
// The longest device path a slot keeps, its terminating zero included. A longer path is refused
// (never cut: two cut paths could compare equal).
inline constexpr std::size_t kDevicePathSize = 260;
// Room for a device class's own state within its slot.
inline constexpr std::size_t kClassStateSize = 764;

// Device classes, as slots store them.
enum DeviceClassId : int32_t {
    kClassNone = 0,
    kClassSoftware = 1,
    kClassConsoleOne = 2,
    kClassConsoleTwo = 3,
    kClassControlPad = 4,
    kClassWirelessPad = 5,
};
inline constexpr int32_t kClassCount = 5;

// A client's registration, and (with `openings`) one client's openings of a device.
struct ClientRecord {
    uint32_t window; // the client window (0: not registered)
    uint32_t message;
    uint32_t secondWindow; // the second registration (an audio driver component), 0 when none
    uint32_t secondMessage;
    uint32_t version;
    uint32_t secondVersion;
    uint32_t hidden; // 1: the client sees the software device and the hidden properties
    uint32_t attachCounter; // the attach counter when the client registered
    uint32_t openings; // opening records: how many times this client opened the device
};
static_assert(sizeof(ClientRecord) == kRecordSize);

// A wireless pad's radio data. The pad is known by the radio handle of its dongle's slot in the
// radio library (stable while the dongle stays; the radio library's device index is not: it
// shifts as other pads come and go, and is gone by the time a departure is told).
struct RadioData {
    uint32_t radioId; // the dongle's radio handle (0: none)
    uint16_t openHandle; // the handle the radio library opened it with (0: not open on the link)
    uint8_t cad; // its controller address
    uint8_t kind; // the radio library's device kind (2: mobile pad)
    uint16_t dongleVersion;
    uint16_t deviceVersion;
    uint32_t linkOwner; // the hidden window of the process holding the radio link (0: none)
};
static_assert(sizeof(RadioData) == 16);

struct DeviceSlot {
    int32_t deviceClass; // kClassNone: the slot is free
    int32_t slotNumber; // the slot's index + 1 while a device is present, else 0
    int32_t slotIndex; // the slot's index, fixed when the table is built
    int32_t reserved0;
    char path[kDevicePathSize]; // upper case, zero-terminated; empty for the software device
    uint8_t classState[kClassStateSize]; // the device class's own
    int32_t openingCount; // 0 to kOpeningsPerDevice
    ClientRecord openings[kOpeningsPerDevice];
    uint8_t reserved1[16];
    RadioData radio; // wireless pads only
    uint32_t reserved2;
};
static_assert(sizeof(DeviceSlot) == kSlotSize);
static_assert(offsetof(DeviceSlot, path) == 16);
static_assert(offsetof(DeviceSlot, openingCount) == 1040);
static_assert(offsetof(DeviceSlot, openings) == 1044);
static_assert(offsetof(DeviceSlot, radio) == 1780);

struct SharedTable {
    DeviceSlot slots[kSlotCount];
    int32_t presentCount; // present devices, the software device included
    int32_t attachCounter; // raised each time a process builds its state, lowered at tear-down
    ClientRecord clients[kClientCount];
};
static_assert(sizeof(SharedTable) == kSharedTableSize);
static_assert(offsetof(SharedTable, presentCount) == 16200);
static_assert(offsetof(SharedTable, attachCounter) == 16204);
static_assert(offsetof(SharedTable, clients) == 16208);
static_assert(std::is_trivially_copyable_v<SharedTable>);

} // namespace tavapi
