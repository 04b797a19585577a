#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ipc/Registry.h"
#include "rivdongle/RIVDongle.h"
#include "rivdongle/SharedTable.h"

namespace rivdongle {

// The radio link between the library and the wireless devices paired with each dongle: network
// and controller addresses and their persistence, the dongle's packets and the replies to them,
// client packets sent to a device, time-outs. Everything here works on the shared table, which
// the caller holds locked, and reaches the outside world only through LinkEnvironment, so that
// the link can be driven in tests and by the fuzzer without a dongle, a window or a clock.

// Return codes of the exported calls (the exported header's, by shorter names).
inline constexpr int32_t kSuccess = RIV_S_OK;
inline constexpr int32_t kInvalidArgument = RIV_E_INVALIDARG;
inline constexpr int32_t kFail = RIV_E_FAIL;
inline constexpr int32_t kOutOfMemory = RIV_E_OUTOFMEMORY;

// Messages (wParam) posted to client windows with their registered message id.
inline constexpr uint32_t kDeviceArrived = 1; // lParam: the device's index among active devices
inline constexpr uint32_t kDeviceLeft = 2; // lParam: the radio handle
inline constexpr uint32_t kPacketWaiting = 3; // lParam: the radio handle (to the owner)
inline constexpr uint32_t kStatusAgain = 4; // lParam: the radio handle (to the owner)

// Packet classes read from the dongle (the header byte's upper five bits).
inline constexpr uint8_t kClassDeviceStatus = 1; // with the top bit of byte 2 set
inline constexpr uint8_t kClassAddressRequest = 24;
inline constexpr uint8_t kClassControllerIdStatus = 27;
inline constexpr uint8_t kClassGeneralStatus = 29;
// Packet types written to the dongle (the first byte).
inline constexpr uint8_t kTypeAcknowledge = 3;
inline constexpr uint8_t kTypeAcknowledgeLast = 8;
inline constexpr uint8_t kTypeAddressReply = 23;
inline constexpr uint8_t kTypeControllerAddress = 28;
inline constexpr uint8_t kTypeSetNad = 30;
// Set-NAD mode bytes.
inline constexpr uint8_t kModeNormal = 0;
inline constexpr uint8_t kModeFirstDongle = 0x81;
inline constexpr uint8_t kModeSecondDongleAlone = 0x82;

// The registry key of the link's values (current user) and the base address's value.
inline constexpr std::string_view kLinkKey = "Software\\Brevik Technologies\\RadioDongle\\iTunesRemote";
inline constexpr std::string_view kBaseNadValue = "BaseNAD";

// A moment in UTC, as the addresses and the controller-address table use it.
struct UtcTime {
    uint16_t year = 0;
    uint16_t month = 0; // 1 to 12
    uint16_t day = 0; // 1 to 31
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};

// ---- Addresses ----------------------------------------------------------------------------------

// The 22-bit base network address made from a moment.
[[nodiscard]] uint32_t BaseNadFromTime(const UtcTime& now);
// The stored base address, or a new one made from `now` and stored when there is none (or the
// stored value is not a DWORD).
[[nodiscard]] uint32_t LoadOrCreateBaseNad(const platform::Registry& registry, const UtcTime& now);
// Deletes the stored base address so that the next start makes a new one.
[[nodiscard]] platform::RegistryResult DeleteBaseNad(const platform::Registry& registry);
// The network address of the dongle in slot `slot` (0 to 3).
[[nodiscard]] uint32_t DongleNad(uint32_t baseNad, std::size_t slot);

// One entry of a dongle network's controller-address table: 12 bytes in the registry (status,
// a reserved byte, then year, month, day, hour and minute as little-endian 16-bit numbers).
struct CadEntry {
    uint8_t status = 0; // 0 never assigned, 1 assigned before, 2 in use by an active device
    uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0; // of its last assignment
};
using CadTable = std::array<CadEntry, 256>;
inline constexpr std::size_t kCadEntryBytes = 12;

// The registry key of the table of network `nad`: kLinkKey\NAD_XXXXXX.
[[nodiscard]] std::string CadTableKey(uint32_t nad);
// The value name of entry `index`: "CADTable_" and two upper-case hexadecimal digits.
[[nodiscard]] std::string CadValueName(std::size_t index);
// The stored table (missing or malformed entries read as never assigned). Entries stored as in
// use read as assigned before: no device is active when a dongle starts.
[[nodiscard]] CadTable LoadCadTable(const platform::Registry& registry, uint32_t nad);
// Writes the whole table in one change.
[[nodiscard]] platform::RegistryResult SaveCadTable(
    const platform::Registry& registry, uint32_t nad, const CadTable& table);
// The address to give a device that asks for one (1 to 255): among the entries whose status is
// below 2, the one with the oldest time stamp; when none is, the oldest of all. Ties go to the
// lowest address.
[[nodiscard]] uint8_t ChooseCad(const CadTable& table);

// ---- The outside world --------------------------------------------------------------------------

class LinkEnvironment {
public:
    virtual ~LinkEnvironment() = default;
    // Monotonic milliseconds (32-bit, wrapping).
    [[nodiscard]] virtual uint32_t NowMs() = 0;
    [[nodiscard]] virtual UtcTime NowUtc() = 0;
    // Waits until the monotonic clock reaches `ms` (the spacing of writes to a dongle).
    virtual void SleepUntilMs(uint32_t ms) = 0;
    // Sends one frame to the dongle of `slot` (as the dongle's output report); false when the
    // write failed (not retried).
    virtual bool WriteToDongle(std::size_t slot, const uint8_t* frame, std::size_t length) = 0;
    // Posts a message to a client window (never blocks; a gone window drops it).
    virtual void Post(uint32_t window, uint32_t message, uint32_t wParam, uint32_t lParam) = 0;
    // One debug line, exactly as given (with its newline).
    virtual void Debug(std::string_view line) = 0;
    // The controller-address table of network `nad`, loaded once and kept by the environment.
    [[nodiscard]] virtual CadTable& Cads(uint32_t nad) = 0;
    // Stores that table after an entry was stamped.
    virtual void SaveCads(uint32_t nad) = 0;
};

// ---- The dongle's reports ------------------------------------------------------------------------

// A dongle's input report carries one radio packet: byte 0 is the packet's length n (1 to
// kMaxRadioPacket), bytes 1 to n the packet; the rest of the report is padding. The packet of a
// report, or nothing when the report is malformed (empty, length 0, too long for the report or
// for kMaxRadioPacket). An output report to the dongle is the report id 0 and one frame.
struct RadioPacket {
    const uint8_t* data = nullptr;
    std::size_t length = 0;
};
[[nodiscard]] std::optional<RadioPacket> PacketOfReport(const uint8_t* report, std::size_t length);

// ---- The worker's steps, the table locked by the caller -----------------------------------------

// Worker step 1 and the dongle mode (step 4): sends the Set-NAD packet to the dongle of `slot`
// when it has not gone out since the dongle came or the machine resumed, or when the dongle's
// mode must change.
void KeepNetworkAddress(SharedTable& table, std::size_t slot, LinkEnvironment& environment);
// Worker step 2: one packet read from the dongle of `slot`. A packet too short for its class, or
// longer than kMaxRadioPacket, is dropped.
void HandlePacket(SharedTable& table, std::size_t slot, const uint8_t* packet, std::size_t length,
    LinkEnvironment& environment);
// Worker step 3: declares the device of `slot` gone when it stayed silent past its time-out.
void CheckTimeOut(SharedTable& table, std::size_t slot, LinkEnvironment& environment);
// The machine resumed from standby: every dongle's network address is sent again.
void ForgetNetworkAddressSent(SharedTable& table);

// Sends a client's packet to the device of `slot` (`force`: without the credit check). Returns
// kSuccess, or kFail when refused (no credit, no device, the write failed), writing the debug
// lines of a refusal.
[[nodiscard]] int32_t SendClientPacket(SharedTable& table, std::size_t slot, const uint8_t* packet,
    std::size_t length, bool force, LinkEnvironment& environment);

// The receive ring of a device: a packet goes in (the oldest of kReceiveRingSize is dropped when
// the ring is full); the owner takes the oldest waiting one, which is stamped with `nowMs`.
// TakeRingPacket copies at most `capacity` bytes and sets `length` to the packet's length; it
// answers false, taking nothing, when the ring is empty or the packet is longer than `capacity`.
void PutRingPacket(DeviceRecord& device, const uint8_t* packet, std::size_t length);
[[nodiscard]] bool TakeRingPacket(
    DeviceRecord& device, uint8_t* buffer, std::size_t capacity, std::size_t& length, uint32_t nowMs);

// Posts `wParam`/`lParam` to every registered client of the table.
void PostToClients(const SharedTable& table, uint32_t wParam, uint32_t lParam, LinkEnvironment& environment);
// The index of the device of `slot` among the active devices (slots in order whose device has a
// kind), or -1 when it has none.
[[nodiscard]] int32_t ActiveDeviceIndex(const SharedTable& table, std::size_t slot);

} // namespace rivdongle
