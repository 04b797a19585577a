#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tavapi/SharedTable.h"
#include "tavapi/TAVAPI.h"

namespace tavapi {

// The shared table's rules as plain functions on the table: enumeration, device records, the
// openings and client records, placing and clearing devices, and the repair after a holder died.
// They touch nothing but the table they are given (the caller holds its lock), so tests and the
// fuzzer drive them without processes.

// What each device class is: its model's name, the device-interface class it is published under
// (none for the software device and the wireless pad) and the figures its record gives.
struct ModelFacts {
    int32_t deviceClass;
    const char* modelName;
    const char* interfaceClass; // GUID text, or nullptr
    uint32_t decks;
    uint32_t audioFigure1;
    uint32_t audioFigure2;
    uint32_t kind; // TAV_KIND_...
};
// The facts of a class, or null for a number that names none.
[[nodiscard]] const ModelFacts* ModelOf(int32_t deviceClass);

// A client as it registered: its window(s) and message ids, versions and hidden mode.
struct ClientIdentity {
    uint32_t window = 0;
    uint32_t message = 0;
    uint32_t secondWindow = 0;
    uint32_t secondMessage = 0;
    uint32_t version = 0;
    uint32_t secondVersion = 0;
    bool hidden = false;
};

[[nodiscard]] inline bool IsPresent(const DeviceSlot& slot)
{
    return slot.deviceClass != kClassNone;
}

// The slot of the device at enumeration index `index` (the software device counted only for a
// hidden-mode client), or -1 when no present device has that index.
[[nodiscard]] int SlotOfIndex(const SharedTable& table, int32_t index, bool hidden);
// The enumeration index of slot `slot`, or -1 when it is free (or the software device, for an
// ordinary client).
[[nodiscard]] int32_t IndexOfSlot(const SharedTable& table, std::size_t slot, bool hidden);
// Present devices a client sees.
[[nodiscard]] int32_t VisibleCount(const SharedTable& table, bool hidden);
// The record of the device in `slot`: its model's facts and its display name ("Brevik Console
// One (2)" for the second of its class in table order). False for a slot of no known class.
[[nodiscard]] bool FillDeviceInfo(const SharedTable& table, std::size_t slot, DJDEVINFO& info);

// Counts one more opening of the device for `client`: its own record's count, or a new record.
// TAV_E_OUTOFMEMORY when 20 other openings are held.
[[nodiscard]] int32_t AddOpening(DeviceSlot& slot, const ClientIdentity& client);
// Takes one count from each of `client`'s openings of the device (a record that reaches 0 goes,
// the later ones move down). False when the client held none.
bool RemoveOpening(DeviceSlot& slot, const ClientIdentity& client);
// The openings held of the device, all clients together.
[[nodiscard]] uint32_t OpeningsHeld(const DeviceSlot& slot);

// Puts `client` in the first free client record (the index), or -1 when all twenty are taken.
int RegisterClient(SharedTable& table, const ClientIdentity& client);
// Clears every client record and every opening whose client window `isGone`, and the radio link
// of a pad whose holder is gone.
void PurgeClients(SharedTable& table, const std::function<bool(uint32_t window)>& isGone);

// The free slot a new device takes, or -1 when all nine are present.
[[nodiscard]] int FreeSlot(const SharedTable& table);
// The present slot of class `deviceClass` whose path is `upperPath`, or -1.
[[nodiscard]] int SlotOfPath(const SharedTable& table, int32_t deviceClass, std::string_view upperPath);
// Marks `slot` present for a device of `deviceClass` at `upperPath` (shorter than
// kDevicePathSize) and counts it. False for a path too long to keep.
bool PlaceDevice(SharedTable& table, std::size_t slot, int32_t deviceClass, std::string_view upperPath);
// Frees `slot` (its index stays) and counts it gone.
void ClearSlot(SharedTable& table, std::size_t slot);
// The slot's path as a string (it may lack its terminating zero in a torn table).
[[nodiscard]] std::string SlotPath(const DeviceSlot& slot);
// The present-device count, from the slots.
void RecountPresent(SharedTable& table);
// A process died holding the table: whatever it was writing may be half done. Puts every value
// back in range (slot indexes, classes, counts, texts), then recounts the present devices.
void RepairTable(SharedTable& table);
// A new table: every slot's index written, nothing present.
void BuildEmptyTable(SharedTable& table);

} // namespace tavapi
