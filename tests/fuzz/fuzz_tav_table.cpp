// The controller library's shared table as another process may leave it (it died while writing):
// the input becomes the table, which is repaired as after an abandoned lock, then read and changed
// by the steps that follow it in the input (enumeration, device records, openings, placing and
// clearing devices, purging clients). Whatever the bytes, every read stays in the table, texts
// stay terminated and the counts stay in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tavapi/DeviceTable.h"

namespace {

using namespace tavapi;

void CheckInRange(const SharedTable& table)
{
    int32_t present = 0;
    for (const DeviceSlot& slot : table.slots) {
        if (slot.deviceClass < kClassNone || slot.deviceClass > kClassCount || slot.openingCount < 0
            || slot.openingCount > static_cast<int32_t>(kOpeningsPerDevice))
            std::abort();
        present += IsPresent(slot) ? 1 : 0;
    }
    if (table.presentCount != present)
        std::abort();
}

ClientIdentity Client(uint8_t byte)
{
    ClientIdentity client;
    client.window = byte % 8 + 1;
    client.message = byte >> 3;
    client.secondWindow = byte & 0x80 ? byte : 0;
    client.hidden = (byte & 1) != 0;
    return client;
}

void Step(SharedTable& table, uint8_t action, uint8_t argument)
{
    const bool hidden = (argument & 0x80) != 0;
    const std::size_t slot = argument % (kSlotCount + 2); // past the end too
    switch (action % 8) {
    case 0: {
        DJDEVINFO info{};
        const int found = SlotOfIndex(table, argument % 12, hidden);
        if (found >= 0 && FillDeviceInfo(table, static_cast<std::size_t>(found), info)
            && (info.szDisplayName[255] != 0 || info.szModelName[255] != 0))
            std::abort();
        break;
    }
    case 1:
        if (IndexOfSlot(table, slot, hidden) >= VisibleCount(table, hidden) && IndexOfSlot(table, slot, hidden) >= 0)
            std::abort();
        break;
    case 2:
        if (slot < kSlotCount)
            (void)AddOpening(table.slots[slot], Client(argument));
        break;
    case 3:
        if (slot < kSlotCount)
            RemoveOpening(table.slots[slot], Client(argument));
        break;
    case 4:
        PurgeClients(table, [argument](uint32_t window) { return window % 3 == argument % 3; });
        break;
    case 5: {
        const int free = FreeSlot(table);
        if (free >= 0)
            PlaceDevice(table, static_cast<std::size_t>(free), argument % 6, std::string(argument % 7, 'P'));
        break;
    }
    case 6:
        ClearSlot(table, slot);
        break;
    default:
        (void)RegisterClient(table, Client(argument));
        (void)SlotOfPath(table, argument % 6, SlotPath(table.slots[argument % kSlotCount]));
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    auto table = std::make_unique<SharedTable>();
    const std::size_t tableBytes = size < sizeof(SharedTable) ? size : sizeof(SharedTable);
    std::memcpy(table.get(), data, tableBytes);
    RepairTable(*table);
    CheckInRange(*table);
    for (std::size_t at = tableBytes; at + 1 < size; at += 2) {
        Step(*table, data[at], data[at + 1]);
        CheckInRange(*table);
    }
    return 0;
}
