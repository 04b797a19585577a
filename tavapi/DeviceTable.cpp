/*
 * Implements the shared device table's rules over a fixed array of kSlotCount device slots and
 * kClientCount client records. SlotOfIndex, IndexOfSlot and VisibleCount all filter through
 * Enumerated, so for the same hidden flag an index and its slot always agree. Each slot keeps up
 * to kOpeningsPerDevice opening records, each with its own count. AddOpening, RemoveOpening and
 * PurgeClients keep those records packed at the front, and they clamp openingCount first so a torn
 * count never indexes past the array. PlaceDevice, ClearSlot and RepairTable end by recounting
 * presentCount from the slots instead of adjusting it.
 */
#include "tavapi/DeviceTable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tavapi {

namespace {

// One row per class that ModelOf resolves. The interface-class text is null for the two classes
// published under none, and the last four columns fill DJDEVINFO's decks, audio figures and kind.
constexpr ModelFacts kModels[] = {
    {kClassSoftware, "Brevik DJ Software API", nullptr, 0, 0, 0, TAV_KIND_SOFTWARE},
    {kClassConsoleOne, "Brevik Console One", "EAE02A9A-57C2-4A9F-A2AB-06C012014605", 2, 6, 2, TAV_KIND_CONSOLE},
    {kClassConsoleTwo, "Brevik Console Two", "0270DBE7-9695-4ACE-A1D1-C11761817492", 2, 4, 4, TAV_KIND_CONSOLE},
    {kClassControlPad, "Brevik Control Pad", "07EA431C-3FDC-4E5B-9045-E9152CCCB15A", 2, 0, 0, TAV_KIND_CONTROL_PAD},
    {kClassWirelessPad, "Brevik Mobile Pad", nullptr, 2, 0, 0, TAV_KIND_WIRELESS_PAD},
};

// Counted by the enumeration: present, and not the software device unless the client is hidden.
bool Enumerated(const DeviceSlot& slot, bool hidden)
{
    return IsPresent(slot) && (hidden || slot.deviceClass != kClassSoftware);
}

// Zero-fills the whole field before copying at most N - 1 bytes, so the result is always
// terminated; a 70-character text in a 64-byte field keeps its first 63.
template <std::size_t N> void CopyText(char (&target)[N], const std::string& text)
{
    std::memset(target, 0, N);
    std::memcpy(target, text.data(), std::min(text.size(), N - 1));
}

// The same client: the same first window and message, or the same second ones.
bool SameClient(const ClientRecord& record, const ClientIdentity& client)
{
    // A window of 0 means no identity and never matches, so two clients that both lack a second
    // window are not confused through their zero second fields.
    const bool first = client.window != 0 && record.window == client.window && record.message == client.message;
    const bool second = client.secondWindow != 0 && record.secondWindow == client.secondWindow
        && record.secondMessage == client.secondMessage;
    return first || second;
}

// The hidden flag is stored as 1 or 0, and the last field starts at 0; AddOpening sets it to 1
// right after, while RegisterClient stores the table's attach counter in the field before it.
ClientRecord RecordOf(const ClientIdentity& client, uint32_t attachCounter)
{
    return {client.window, client.message, client.secondWindow, client.secondMessage, client.version,
        client.secondVersion, client.hidden ? 1u : 0u, attachCounter, 0};
}

// Removes opening `index`, moving the later ones down.
// The openings a slot holds, as far as its records go (another process may have left any count).
int HeldCount(const DeviceSlot& slot)
{
    // A torn count of -3 gives 0 and one of 99 gives kOpeningsPerDevice, so every loop over
    // openings stays inside the array.
    return std::clamp<int32_t>(slot.openingCount, 0, static_cast<int32_t>(kOpeningsPerDevice));
}

// Example: with 3 held and index 0, record 1 moves to 0 and record 2 to 1, the count becomes 2 and
// place 2 is blanked so stale data cannot reappear if the count grows; an index outside the held
// count changes nothing.
void DropOpening(DeviceSlot& slot, int index)
{
    const int held = HeldCount(slot);
    if (index < 0 || index >= held)
        return;
    for (int later = index; later + 1 < held; ++later)
        slot.openings[later] = slot.openings[later + 1];
    slot.openingCount = held - 1;
    slot.openings[held - 1] = ClientRecord{};
}

} // namespace

const ModelFacts* ModelOf(int32_t deviceClass)
{
    for (const ModelFacts& model : kModels)
        if (model.deviceClass == deviceClass)
            return &model;
    return nullptr;
}

// The post-increment compares before counting, so index 0 is the first enumerated slot. Example:
// software device in slot 0, consoles in slots 2 and 5: an ordinary client's index 1 is slot 5, a
// hidden client's is slot 2.
int SlotOfIndex(const SharedTable& table, int32_t index, bool hidden)
{
    if (index < 0)
        return -1;
    int32_t seen = 0;
    for (std::size_t slot = 0; slot < kSlotCount; ++slot)
        if (Enumerated(table.slots[slot], hidden) && seen++ == index)
            return static_cast<int>(slot);
    return -1;
}

// The inverse of SlotOfIndex, using the same filter, so the two round-trip for any enumerated
// slot.
int32_t IndexOfSlot(const SharedTable& table, std::size_t slot, bool hidden)
{
    if (slot >= kSlotCount || !Enumerated(table.slots[slot], hidden))
        return -1;
    int32_t index = 0;
    for (std::size_t before = 0; before < slot; ++before)
        if (Enumerated(table.slots[before], hidden))
            ++index;
    return index;
}

int32_t VisibleCount(const SharedTable& table, bool hidden)
{
    int32_t count = 0;
    for (const DeviceSlot& slot : table.slots)
        if (Enumerated(slot, hidden))
            ++count;
    return count;
}

// The suffix counts every earlier slot of the same class, whether or not this client enumerates
// it: the first has no suffix, the third of its class gets " (3)".
bool FillDeviceInfo(const SharedTable& table, std::size_t slot, DJDEVINFO& info)
{
    const ModelFacts* model = slot < kSlotCount ? ModelOf(table.slots[slot].deviceClass) : nullptr;
    if (!model)
        return false;
    int sameBefore = 0;
    for (std::size_t before = 0; before < slot; ++before)
        if (table.slots[before].deviceClass == model->deviceClass)
            ++sameBefore;
    std::string display = model->modelName;
    if (sameBefore > 0)
        display += " (" + std::to_string(sameBefore + 1) + ")";
    CopyText(info.szDisplayName, display);
    CopyText(info.szModelName, model->modelName);
    info.wReserved = 0;
    info.dwDecks = model->decks;
    info.dwAudioFigure1 = model->audioFigure1;
    info.dwAudioFigure2 = model->audioFigure2;
    info.dwDeviceKind = model->kind;
    return true;
}

// A matching record only gains a count, so opening the same device twice uses one record with
// count 2; only a new client needs a free place, and once all places are taken it gets
// TAV_E_OUTOFMEMORY however small the counts are.
int32_t AddOpening(DeviceSlot& slot, const ClientIdentity& client)
{
    const int held = std::clamp<int32_t>(slot.openingCount, 0, static_cast<int32_t>(kOpeningsPerDevice));
    for (int i = 0; i < held; ++i) {
        if (SameClient(slot.openings[i], client)) {
            ++slot.openings[i].openings;
            return TAV_S_OK;
        }
    }
    if (held >= static_cast<int>(kOpeningsPerDevice))
        return TAV_E_OUTOFMEMORY;
    slot.openings[held] = RecordOf(client, 0);
    slot.openings[held].openings = 1;
    slot.openingCount = held + 1;
    return TAV_S_OK;
}

// The clamped count is written back first so the loop and DropOpening agree on it. After a drop
// `i` stays put because the next record has moved into place `i`; a record with count 3 just
// becomes 2.
bool RemoveOpening(DeviceSlot& slot, const ClientIdentity& client)
{
    bool held = false;
    slot.openingCount = HeldCount(slot);
    for (int i = 0; i < slot.openingCount;) {
        ClientRecord& opening = slot.openings[i];
        if (!SameClient(opening, client)) {
            ++i;
            continue;
        }
        held = true;
        if (opening.openings > 1) {
            --opening.openings;
            ++i;
        } else {
            DropOpening(slot, i);
        }
    }
    return held;
}

// Two clients holding 2 and 1 give 3; the array bound keeps a torn count inside the array, and a
// negative count gives 0.
uint32_t OpeningsHeld(const DeviceSlot& slot)
{
    uint32_t total = 0;
    for (int i = 0; i < slot.openingCount && i < static_cast<int>(kOpeningsPerDevice); ++i)
        total += slot.openings[i].openings;
    return total;
}

// A record is free when both its windows are 0, the same zero SameClient treats as no identity.
int RegisterClient(SharedTable& table, const ClientIdentity& client)
{
    for (std::size_t index = 0; index < kClientCount; ++index) {
        ClientRecord& record = table.clients[index];
        if (record.window != 0 || record.secondWindow != 0)
            continue;
        record = RecordOf(client, static_cast<uint32_t>(table.attachCounter));
        return static_cast<int>(index);
    }
    return -1;
}

// A record is judged by its first window, or by its second when the first is 0; a record with
// neither is empty and is left alone. Openings are compacted as in RemoveOpening, not advancing
// past a dropped place.
void PurgeClients(SharedTable& table, const std::function<bool(uint32_t window)>& isGone)
{
    const auto gone = [&](const ClientRecord& record) {
        const uint32_t window = record.window != 0 ? record.window : record.secondWindow;
        return window != 0 && isGone(window);
    };
    for (ClientRecord& record : table.clients)
        if (gone(record))
            record = ClientRecord{};
    for (DeviceSlot& slot : table.slots) {
        // A pad's radio link held by a process that ended is held by nobody.
        if (slot.deviceClass == kClassWirelessPad && slot.radio.linkOwner != 0 && isGone(slot.radio.linkOwner)) {
            slot.radio.openHandle = 0;
            slot.radio.linkOwner = 0;
        }
        slot.openingCount = HeldCount(slot);
        for (int i = 0; i < slot.openingCount;)
            if (gone(slot.openings[i]))
                DropOpening(slot, i);
            else
                ++i;
    }
}

// The lowest free slot in table order, so a new device fills the first gap.
int FreeSlot(const SharedTable& table)
{
    for (std::size_t slot = 0; slot < kSlotCount; ++slot)
        if (!IsPresent(table.slots[slot]))
            return static_cast<int>(slot);
    return -1;
}

// Both the class and the path must match; the first such slot in table order wins.
int SlotOfPath(const SharedTable& table, int32_t deviceClass, std::string_view upperPath)
{
    for (std::size_t slot = 0; slot < kSlotCount; ++slot)
        if (table.slots[slot].deviceClass == deviceClass && SlotPath(table.slots[slot]) == upperPath)
            return static_cast<int>(slot);
    return -1;
}

// The path must leave room for a terminating zero: the slot is zeroed before the copy, so a path
// of at most kDevicePathSize - 1 bytes keeps at least one zero after it. The reset wipes openings
// and class state, keeping only slotIndex.
bool PlaceDevice(SharedTable& table, std::size_t slot, int32_t deviceClass, std::string_view upperPath)
{
    if (slot >= kSlotCount || upperPath.size() >= kDevicePathSize)
        return false;
    DeviceSlot& target = table.slots[slot];
    const int32_t index = target.slotIndex;
    target = DeviceSlot{};
    target.slotIndex = index;
    target.deviceClass = deviceClass;
    // slotNumber is the 1-based position: slot 0 gets 1.
    target.slotNumber = static_cast<int32_t>(slot) + 1;
    std::memcpy(target.path, upperPath.data(), upperPath.size());
    RecountPresent(table);
    return true;
}

// Keeps the slot's own index, like PlaceDevice; a slot number out of range is ignored.
void ClearSlot(SharedTable& table, std::size_t slot)
{
    if (slot >= kSlotCount)
        return;
    table.slots[slot] = DeviceSlot{};
    table.slots[slot].slotIndex = static_cast<int32_t>(slot);
    RecountPresent(table);
}

std::string SlotPath(const DeviceSlot& slot)
{
    return std::string(slot.path, strnlen(slot.path, sizeof slot.path));
}

void RecountPresent(SharedTable& table)
{
    table.presentCount = 0;
    for (const DeviceSlot& slot : table.slots)
        if (IsPresent(slot))
            ++table.presentCount;
}

// Every field fixed here is one a reader indexes or trusts: the slot index is rewritten from the
// position, and the path's last byte is forced to zero.
void RepairTable(SharedTable& table)
{
    for (std::size_t index = 0; index < kSlotCount; ++index) {
        DeviceSlot& slot = table.slots[index];
        slot.slotIndex = static_cast<int32_t>(index);
        // A class number outside kClassNone..kClassCount makes the slot free, and the next line
        // then gives it slotNumber 0.
        if (slot.deviceClass < kClassNone || slot.deviceClass > kClassCount)
            slot.deviceClass = kClassNone;
        slot.slotNumber = IsPresent(slot) ? static_cast<int32_t>(index) + 1 : 0;
        slot.path[kDevicePathSize - 1] = 0;
        slot.openingCount = std::clamp<int32_t>(slot.openingCount, 0, static_cast<int32_t>(kOpeningsPerDevice));
    }
    if (table.attachCounter < 0)
        table.attachCounter = 0;
    RecountPresent(table);
}

// Value-initialises everything, then writes each slot's own index, the one field that PlaceDevice
// and ClearSlot preserve.
void BuildEmptyTable(SharedTable& table)
{
    table = SharedTable{};
    for (std::size_t index = 0; index < kSlotCount; ++index)
        table.slots[index].slotIndex = static_cast<int32_t>(index);
}

} // namespace tavapi
