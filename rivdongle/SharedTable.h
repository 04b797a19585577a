#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace rivdongle {

// The table every process of the dongle library shares (a named shared block of 6132 bytes):
// four dongle slots, the attach counter and eight client records. Fixed-width fields in this
// machine's byte order; every access is made under the library's named mutex.
//
// Times are milliseconds of the monotonic clock (the same clock in every process), kept in 32
// bits and compared by wrapping subtraction.

inline constexpr const char* kSharedTableName = "{DB54882A-B15C-4ABA-9BE1-B58655E7E077}";
inline constexpr const char* kSharedMutexName = "{DB54882A-B15C-4ABA-9BE1-B58655E7E077}-lock";

inline constexpr std::size_t kSharedTableSize = 6132;
inline constexpr std::size_t kDongleSlotCount = 4;
inline constexpr std::size_t kDongleSlotSize = 1492;
inline constexpr std::size_t kDeviceRecordOffset = 532; // within a slot
inline constexpr std::size_t kDeviceRecordSize = 960;
inline constexpr std::size_t kAttachCounterOffset = 5968;
inline constexpr std::size_t kClientRecordCount = 8;
inline constexpr std::size_t kClientRecordSize = 20;

// The receive ring of a paired device.
inline constexpr std::size_t kReceiveRingSize = 16;
// The longest radio packet: a packet read from the dongle, or a client's packet to send.
inline constexpr std::size_t kMaxRadioPacket = 24;
// The longest name text kept in the table (with its terminating zero).
inline constexpr std::size_t kNameTextSize = 64;
// The longest device path kept in a slot (with its terminating zero).
inline constexpr std::size_t kDevicePathSize = 500;

// Device kinds.
inline constexpr uint8_t kKindNone = 0;
inline constexpr uint8_t kKindWirelessRemote = 1;
inline constexpr uint8_t kKindMobilePad = 2;

// Dongle product ids.
inline constexpr uint16_t kDongleProduct = 0xD100;
inline constexpr uint16_t kDongleProductTwo = 0xD101;

// Defaults of a newly registered device.
inline constexpr uint32_t kDefaultTimeoutMs = 3000;
inline constexpr uint32_t kDefaultReportInterval = 10;

struct RingEntry {
    uint8_t length; // 0 when empty
    uint8_t data[kMaxRadioPacket];
    uint8_t reserved[3];
    uint32_t stamp; // when the owner took it (GetPacket)
};
static_assert(sizeof(RingEntry) == 32);

// The device paired with a dongle and its link state.
struct DeviceRecord {
    char productName[kNameTextSize]; // "Brevik Mobile Pad RF" ...
    char displayName[kNameTextSize]; // "Brevik Mobile Pad RF (12)" ...
    uint8_t kind; // kKindNone: no device is active on this dongle
    uint8_t cad; // its controller address
    uint8_t statusReported; // it has sent a device status report since it registered
    uint8_t open; // a client holds it open
    uint32_t timeoutMs;
    uint32_t reportInterval;
    uint32_t lastPacketMs; // when its last packet came
    uint32_t lastSendMs; // when a client's packet was last sent to it
    int32_t sendCredit; // client packets of types 0 to 11 it may still be sent
    uint16_t deviceVersion;
    uint16_t acknowledged; // packets acknowledged while nobody owned it
    uint32_t ownerWindow; // the client window that opened it (0: none)
    uint32_t ownerMessage; // and that window's message id
    uint32_t openCount;
    uint32_t ringWrite; // the entry the next packet goes into
    uint32_t ringRead; // the entry GetPacket takes next
    uint32_t ringCount; // packets waiting
    uint8_t reserved[268];
    RingEntry ring[kReceiveRingSize];
};
static_assert(sizeof(DeviceRecord) == kDeviceRecordSize);
static_assert(offsetof(DeviceRecord, ring) == kDeviceRecordSize - kReceiveRingSize * sizeof(RingEntry));

struct DongleSlot {
    uint32_t dongleClass; // 0: no dongle in this slot; 1: a dongle is present
    uint16_t radioHandle; // slot k has handle k + 1, fixed when the table is built
    uint16_t vendorId;
    uint16_t productId; // kDongleProduct or kDongleProductTwo
    uint16_t dongleVersion;
    uint32_t nad; // the dongle's network address (24 bits)
    uint32_t cadInUse; // the controller address the dongle's network uses now (0: none)
    uint32_t lastWriteMs; // when the last output report went to the dongle
    uint8_t nadSent; // the Set-NAD packet went out since the dongle came or the machine resumed
    uint8_t modeSent; // the mode byte of the last Set-NAD packet
    uint8_t modeAnnounced; // 1 once a mode other than 0 was sent (0xD100: once; 0xD101: while it lasts)
    uint8_t reserved0;
    uint32_t reserved1;
    char devicePath[kDevicePathSize]; // the dongle's device path, as the device bus names it
    DeviceRecord device;
};
static_assert(sizeof(DongleSlot) == kDongleSlotSize);
static_assert(offsetof(DongleSlot, device) == kDeviceRecordOffset);

struct ClientRecord {
    uint32_t window; // 0: a free record
    uint32_t message;
    uint32_t version;
    uint32_t attachCounter; // the attach counter's value when the client registered
    uint32_t flag; // 1 while the record is in use
};
static_assert(sizeof(ClientRecord) == kClientRecordSize);

struct SharedTable {
    DongleSlot slots[kDongleSlotCount];
    uint32_t attachCounter;
    ClientRecord clients[kClientRecordCount];
};
static_assert(sizeof(SharedTable) == kSharedTableSize);
static_assert(offsetof(SharedTable, attachCounter) == kAttachCounterOffset);
static_assert(std::is_trivially_copyable_v<SharedTable>);

// A dongle is in the slot and a device is active on it.
[[nodiscard]] inline bool HasActiveDevice(const DongleSlot& slot)
{
    return slot.dongleClass != 0 && slot.device.kind != kKindNone;
}

// Empties slot `index`, keeping its fixed radio handle (index + 1).
inline void ClearSlot(SharedTable& table, std::size_t index)
{
    table.slots[index] = DongleSlot{};
    table.slots[index].radioHandle = static_cast<uint16_t>(index + 1);
}

// Milliseconds from `earlier` to `later` on the 32-bit clock (wrapping).
[[nodiscard]] inline uint32_t ElapsedMs(uint32_t earlier, uint32_t later)
{
    return later - earlier;
}

} // namespace rivdongle
