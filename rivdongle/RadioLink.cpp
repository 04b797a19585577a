/*
 * Runs the radio side of each dongle slot in the shared table. Input reports become packets, and
 * each packet is dispatched by the class in its header: address requests, general status,
 * controller-ID status, device status and device data. Replies, acknowledgements and Set-NAD
 * packets go back through LinkEnvironment. Each slot's DeviceRecord is shared with client code:
 * the device's packets earn send credits and fill the receive ring, client packets spend those
 * credits, and CheckTimeOut retires a device that stayed silent. Controller addresses are chosen
 * from a time-stamped per-network table kept in the registry, and one stored base address is
 * offset for each slot.
 */
#include "rivdongle/RadioLink.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <tuple>
#include <vector>

namespace rivdongle {

namespace {

// Every registry value of the link lives under the current user's root, so the base address and
// the address tables are kept per user.
constexpr platform::RegistryRoot kLinkRoot = platform::RegistryRoot::CurrentUser;

// Minimum packet lengths by class: the header alone, or the bytes each handler reads.
constexpr std::size_t kAddressRequestBytes = 1;
// The header, three network-address bytes, then the proposed controller address at byte 4.
constexpr std::size_t kGeneralStatusBytes = 5;
// The header, the controller address at byte 1 and the device kind at byte 2.
constexpr std::size_t kControllerIdStatusBytes = 3;
// Byte 2 holds the status flag, so a status report needs three bytes before it can be recognised.
constexpr std::size_t kDeviceStatusBytes = 3;
constexpr std::size_t kOtherClassBytes = 2; // byte 1 is echoed by the acknowledgements
// A device status report carries the version of a wireless remote in bytes 3 and 4, of a
// mobile pad in byte 14.
constexpr std::size_t kRemoteStatusBytes = 5;
// Byte 14 is the last byte read, so fifteen bytes are needed.
constexpr std::size_t kPadStatusBytes = 15;

// Classes below this one are the device's own data; they earn a send credit and are acknowledged.
constexpr uint8_t kFirstNetworkClass = 23;
// This bit of byte 2 separates a class-1 device status report from class-1 device data.
constexpr uint8_t kStatusFlag = 0x80;
// Packets acknowledged with [3, b1] before one [8, b1, 3] closes the round.
constexpr uint16_t kPlainAcknowledgements = 9;

// Client packet types.
constexpr uint8_t kTypeTimeout = 2;
constexpr uint8_t kTypeSettings = 8;
constexpr uint8_t kSettingReportInterval = 5;
constexpr uint8_t kFirstFreeType = 12; // types from here on need no send credit
// For this type the client's first two bytes stay ahead of the device address, so [26, a, b] is
// framed as [26, a, cad, b].
constexpr uint8_t kTypeCadAfterFirstByte = 26;
// Each report-interval step adds this many milliseconds to the device's time-out once the interval
// is above the default.
constexpr uint32_t kMsPerIntervalStep = 250;
// A client packet is never written sooner than this after the slot's previous write.
constexpr uint32_t kWriteSpacingMs = 10;

// The type, the three address bytes high first, a zero byte, then the mode.
constexpr std::size_t kSetNadBytes = 6;
constexpr uint32_t kNadMask = 0xFFFFFF;
// The base stays below 2^22, so adding slot * 2^22 for slots 0 to 3 gives each dongle different
// top two bits within 24 bits.
constexpr uint32_t kBaseNadMask = 0x3FFFFF;
constexpr uint32_t kNadSlotStep = 1u << 22;

// Written to the debug stream when a client packet is refused for lack of credit.
constexpr const char* kNoCreditLine = "ERROR: A packet had been send while no packet has been received.\n";
constexpr const char* kNoDeviceLine
    = "SendPacket Error ----> (pWirelessDevice->ucDeviceType==DEVICE_TYPE_NONE)!!!\n";

// The class is the header's upper five bits; header 0xE8 (232) gives 232 >> 3 = 29, a general
// status report.
uint8_t ClassOf(uint8_t header)
{
    return static_cast<uint8_t>(header >> 3);
}

// Only an owned device has its packets queued for a client; otherwise this file acknowledges them
// and drops them.
bool IsOwned(const DeviceRecord& device)
{
    return device.ownerWindow != 0;
}

// The credit saturates at INT32_MAX, so a long run of device packets cannot wrap it negative.
void RaiseSendCredit(DeviceRecord& device)
{
    if (device.sendCredit < std::numeric_limits<int32_t>::max())
        ++device.sendCredit;
}

// Every write to a dongle goes through here, so that the spacing of client packets can be kept.
bool WriteReport(SharedTable& table, std::size_t slot, const uint8_t* report, std::size_t length,
    LinkEnvironment& environment)
{
    const bool written = environment.WriteToDongle(slot, report, length);
    // The write time is stamped even when the write failed, so the next client packet still waits
    // out the spacing.
    table.slots[slot].lastWriteMs = environment.NowMs();
    return written;
}

void SendSetNad(SharedTable& table, std::size_t slot, uint8_t mode, LinkEnvironment& environment)
{
    // Only the low three bytes of the slot's address are sent, high byte first.
    const uint32_t nad = table.slots[slot].nad;
    const uint8_t packet[kSetNadBytes] = {kTypeSetNad, static_cast<uint8_t>(nad >> 16),
        static_cast<uint8_t>(nad >> 8), static_cast<uint8_t>(nad), 0, mode};
    (void)WriteReport(table, slot, packet, sizeof packet, environment);
}

// The mode a Set-NAD packet carries outside the mode changes: the first dongle announces itself
// once and is normal afterwards; the second keeps the mode it last sent.
uint8_t CurrentMode(const DongleSlot& dongle)
{
    return dongle.productId == kDongleProduct ? kModeNormal : dongle.modeSent;
}

template <typename Visit> void ForEachClient(const SharedTable& table, Visit&& visit)
{
    for (const ClientRecord& client : table.clients) {
        // A client counts only with flag 1 and a non-zero window; every other entry is skipped.
        if (client.flag == 1 && client.window != 0)
            visit(client);
    }
}

// The device stopped being active: its address stays assigned, no longer in use.
void DeactivateDevice(DongleSlot& dongle, LinkEnvironment& environment)
{
    DeviceRecord& device = dongle.device;
    // Clearing the kind makes CheckTimeOut, SendClientPacket and RegisterDevice treat the slot as
    // having no device.
    device.kind = kKindNone;
    // This is cleared so that the next status report is recorded and acknowledged, not forwarded
    // to the owner.
    device.statusReported = 0;
    CadEntry& entry = environment.Cads(dongle.nad)[device.cad];
    // Only an in-use entry drops back to "assigned before". Its stamp is kept, so ChooseCad still
    // ranks the address by age.
    if (entry.status == 2)
        entry.status = 1;
}

void PostToOwner(const DongleSlot& dongle, uint32_t wParam, LinkEnvironment& environment)
{
    // The owner gets its registered message, with the given wParam and the slot's radio handle as
    // lParam.
    environment.Post(dongle.device.ownerWindow, dongle.device.ownerMessage, wParam, dongle.radioHandle);
}

template <typename... Args> void DebugLine(LinkEnvironment& environment, const char* format, Args... args)
{
    char line[160];
    // snprintf cuts off anything past 159 characters and always ends the line with a terminator.
    std::snprintf(line, sizeof line, format, args...);
    environment.Debug(line);
}

// ---- Packet classes ---------------------------------------------------------------------------

void HandleAddressRequest(SharedTable& table, std::size_t slot, LinkEnvironment& environment)
{
    // The chosen address is not stamped here. Its entry becomes in use only when the device later
    // reports it in a controller-ID status.
    const uint8_t reply[] = {kTypeAddressReply, ChooseCad(environment.Cads(table.slots[slot].nad))};
    (void)WriteReport(table, slot, reply, sizeof reply, environment);
}

// The network now uses `proposed`: a device on the old address has lost it.
void MoveCadInUse(SharedTable& table, std::size_t slot, uint8_t proposed, LinkEnvironment& environment)
{
    DongleSlot& dongle = table.slots[slot];
    // A device sitting on the address being given up loses it: it is deactivated and every client
    // is told it left.
    if (dongle.device.kind != kKindNone && dongle.device.cad == dongle.cadInUse) {
        DeactivateDevice(dongle, environment);
        PostToClients(table, kDeviceLeft, dongle.radioHandle, environment);
    }
    // A proposal of 0 writes nothing but still clears the address in use.
    if (proposed != 0) {
        const uint8_t reply[] = {kTypeControllerAddress, proposed, 0};
        (void)WriteReport(table, slot, reply, sizeof reply, environment);
    }
    dongle.cadInUse = proposed;
}

void HandleGeneralStatus(
    SharedTable& table, std::size_t slot, const uint8_t* packet, LinkEnvironment& environment)
{
    DongleSlot& dongle = table.slots[slot];
    // The controller address the network proposes to use.
    const uint8_t proposed = packet[4];
    DebugLine(environment,
        "RIVDongle (0x%.8X, CAD-Used %.2X) -> General Status Report [NAD: %.2X%.2X%.2X, CAD-Proposed %.2X]\n",
        dongle.nad, dongle.cadInUse, packet[1], packet[2], packet[3], proposed);
    // Address bytes 12 34 56 read as 0x123456.
    const uint32_t reported = uint32_t{packet[1]} << 16 | uint32_t{packet[2]} << 8 | packet[3];
    // A dongle reporting another network address gets Set-NAD again in its current mode, and the
    // rest of the report is ignored until the addresses match.
    if (reported != (dongle.nad & kNadMask)) {
        SendSetNad(table, slot, CurrentMode(dongle), environment);
        return;
    }
    // The same proposal repeated changes nothing.
    if (proposed != dongle.cadInUse)
        MoveCadInUse(table, slot, proposed, environment);
}

void StampCad(uint32_t nad, uint8_t cad, LinkEnvironment& environment)
{
    const UtcTime now = environment.NowUtc();
    CadEntry& entry = environment.Cads(nad)[cad];
    // The entry becomes in use with the current UTC minute. Saving the table keeps the stamp
    // across restarts, so ChooseCad ranks this address as the newest.
    entry = CadEntry{2, now.year, now.month, now.day, now.hour, now.minute};
    environment.SaveCads(nad);
}

void SetDeviceNames(DeviceRecord& device, uint8_t kind, uint8_t cad)
{
    const char* product = "Unknown Device";
    const char* display = "Unknown Product";
    if (kind == kKindWirelessRemote)
        product = display = "Brevik Wireless Remote";
    else if (kind == kKindMobilePad)
        product = display = "Brevik Mobile Pad RF";
    // Zero-filling first leaves the unused tail of both buffers clear.
    std::memset(device.productName, 0, sizeof device.productName);
    std::memset(device.displayName, 0, sizeof device.displayName);
    std::snprintf(device.productName, sizeof device.productName, "%s", product);
    // The display name ends with the address in decimal, for example " (7)" for address 7.
    std::snprintf(device.displayName, sizeof device.displayName, "%s (%u)", display, unsigned{cad});
}

void EmptyRing(DeviceRecord& device)
{
    // Resetting the indices drops any packets still queued for an earlier device.
    device.ringRead = device.ringWrite = device.ringCount = 0;
    std::memset(device.ring, 0, sizeof device.ring);
}

void RegisterDevice(
    SharedTable& table, std::size_t slot, uint8_t cad, uint8_t kind, LinkEnvironment& environment)
{
    DongleSlot& dongle = table.slots[slot];
    DeviceRecord& device = dongle.device;
    // A different address replacing an active device frees the old entry first; the same address
    // registering again keeps its entry in use.
    if (device.kind != kKindNone && device.cad != cad)
        DeactivateDevice(dongle, environment);
    device.cad = cad;
    // The registered address becomes the one in use, so a later general status that proposes
    // another address goes through MoveCadInUse.
    dongle.cadInUse = cad;
    StampCad(dongle.nad, cad, environment);
    device.kind = kind;
    SetDeviceNames(device, kind, cad);
    EmptyRing(device);
    device.statusReported = 0;
    device.acknowledged = 0;
    // A new device starts with no credit; it earns credit only from the packets it sends while
    // owned.
    device.sendCredit = 0;
    // The silence clock for CheckTimeOut starts at registration.
    device.lastPacketMs = environment.NowMs();
    device.timeoutMs = kDefaultTimeoutMs;
    device.reportInterval = kDefaultReportInterval;
    // This is posted after the kind is set, so the index counts this slot.
    PostToClients(table, kDeviceArrived, static_cast<uint32_t>(ActiveDeviceIndex(table, slot)), environment);
}

void HandleControllerIdStatus(
    SharedTable& table, std::size_t slot, const uint8_t* packet, LinkEnvironment& environment)
{
    const DongleSlot& dongle = table.slots[slot];
    DebugLine(environment, "RIVDongle (0x%.8X, CAD-Used %.2X) -> Controller ID Status of CAD: %.2X\n",
        dongle.nad, dongle.cadInUse, packet[1]);
    // A kind of none reports an empty address, and nothing is registered.
    if (packet[2] != kKindNone)
        RegisterDevice(table, slot, packet[1], packet[2], environment);
}

// The length a status report of this device needs for its version to be read.
std::size_t StatusBytesFor(uint8_t kind)
{
    if (kind == kKindWirelessRemote)
        return kRemoteStatusBytes;
    if (kind == kKindMobilePad)
        return kPadStatusBytes;
    return kDeviceStatusBytes;
}

void RecordDeviceStatus(SharedTable& table, std::size_t slot, const uint8_t* packet, std::size_t length,
    LinkEnvironment& environment)
{
    DeviceRecord& device = table.slots[slot].device;
    // A report too short to carry this kind's version is neither recorded nor acknowledged; a
    // 3-byte report from a mobile pad, for example, is dropped.
    if (length < StatusBytesFor(device.kind))
        return;
    device.statusReported = 1;
    if (device.kind == kKindWirelessRemote)
        device.deviceVersion = static_cast<uint16_t>(packet[3] << 8 | packet[4]);
    else if (device.kind == kKindMobilePad)
        device.deviceVersion = packet[14];
    // The acknowledgement echoes byte 1 of the report.
    const uint8_t reply[] = {kTypeAcknowledge, packet[1]};
    (void)WriteReport(table, slot, reply, sizeof reply, environment);
}

// A device that talks is alive: every packet it sends, whether or not a client holds it open,
// puts its time-out off.
void HeardFromDevice(DeviceRecord& device, LinkEnvironment& environment)
{
    device.lastPacketMs = environment.NowMs();
}

void HandleDeviceStatus(SharedTable& table, std::size_t slot, const uint8_t* packet, std::size_t length,
    LinkEnvironment& environment)
{
    DongleSlot& dongle = table.slots[slot];
    HeardFromDevice(dongle.device, environment);
    // Once the first status is recorded and a client owns the device, later reports are handed to
    // the owner. Each earns a credit, and no reply is written here.
    if (IsOwned(dongle.device) && dongle.device.statusReported) {
        RaiseSendCredit(dongle.device);
        PostToOwner(dongle, kStatusAgain, environment);
        return;
    }
    // An unowned device has every status report recorded and acknowledged again.
    RecordDeviceStatus(table, slot, packet, length, environment);
}

void Acknowledge(SharedTable& table, std::size_t slot, uint8_t sequence, LinkEnvironment& environment)
{
    DeviceRecord& device = table.slots[slot].device;
    // Counts 0 to 8 each get a plain acknowledgement, so every tenth packet closes the round and
    // the count restarts at 0.
    if (device.acknowledged < kPlainAcknowledgements) {
        ++device.acknowledged;
        const uint8_t reply[] = {kTypeAcknowledge, sequence};
        (void)WriteReport(table, slot, reply, sizeof reply, environment);
        return;
    }
    device.acknowledged = 0;
    const uint8_t reply[] = {kTypeAcknowledgeLast, sequence, kTypeAcknowledge};
    (void)WriteReport(table, slot, reply, sizeof reply, environment);
}

void HandleDeviceData(SharedTable& table, std::size_t slot, const uint8_t* packet, std::size_t length,
    LinkEnvironment& environment)
{
    DongleSlot& dongle = table.slots[slot];
    // Classes 23 and above are network classes: they earn no credit and are never acknowledged
    // here.
    const bool deviceClass = ClassOf(packet[0]) < kFirstNetworkClass;
    HeardFromDevice(dongle.device, environment);
    // Without an owner, the device's own data is acknowledged and dropped; a network-class packet
    // gets no reply.
    if (!IsOwned(dongle.device)) {
        if (deviceClass)
            Acknowledge(table, slot, packet[1], environment);
        return;
    }
    // The whole packet, header included, is queued for the owner, and no acknowledgement is
    // written here.
    PutRingPacket(dongle.device, packet, length);
    if (deviceClass)
        RaiseSendCredit(dongle.device);
    PostToOwner(dongle, kPacketWaiting, environment);
}

bool IsDeviceStatus(const uint8_t* packet, std::size_t length)
{
    // The length is checked before byte 2 is read. A class-1 packet without the flag, or shorter
    // than three bytes, counts as device data.
    return ClassOf(packet[0]) == kClassDeviceStatus && length >= kDeviceStatusBytes
        && (packet[2] & kStatusFlag) != 0;
}

// The bytes a packet must have before its handler reads any of them.
std::size_t MinimumLength(const uint8_t* packet, std::size_t length)
{
    switch (ClassOf(packet[0])) {
    case kClassAddressRequest:
        return kAddressRequestBytes;
    case kClassGeneralStatus:
        return kGeneralStatusBytes;
    case kClassControllerIdStatus:
        return kControllerIdStatusBytes;
    default:
        // Any other class is at least two bytes, because byte 1 is read as the sequence echoed in
        // acknowledgements.
        return IsDeviceStatus(packet, length) ? kDeviceStatusBytes : kOtherClassBytes;
    }
}

// The mode of the Set-NAD packet the dongle needs now, or nothing when it needs none: the first
// dongle announces itself once; the second runs in its own mode while it is alone without a
// device; any other sends its address once.
std::optional<uint8_t> ModeToSend(const SharedTable& table, const DongleSlot& dongle)
{
    if (dongle.productId == kDongleProduct) {
        // First product: the announcement goes out once, and afterwards the normal mode goes out
        // only when nadSent has been cleared, as on resume.
        if (!dongle.modeAnnounced)
            return kModeFirstDongle;
        return dongle.nadSent ? std::nullopt : std::optional<uint8_t>(kModeNormal);
    }
    if (dongle.productId == kDongleProductTwo) {
        // Second product: it runs alone only while no occupied slot holds a first-product dongle
        // and it has no device. When a device arrives, the desired mode turns normal, differs from
        // modeSent, and is sent again.
        const bool firstDonglePresent
            = std::any_of(std::begin(table.slots), std::end(table.slots), [](const DongleSlot& other) {
                  return other.dongleClass != 0 && other.productId == kDongleProduct;
              });
        const uint8_t desired
            = (!firstDonglePresent && dongle.device.kind == kKindNone) ? kModeSecondDongleAlone : kModeNormal;
        return (!dongle.nadSent || desired != dongle.modeSent) ? std::optional<uint8_t>(desired)
                                                               : std::nullopt;
    }
    // Any other product sends the normal mode once per nadSent reset.
    return dongle.nadSent ? std::nullopt : std::optional<uint8_t>(kModeNormal);
}

// ---- Client packets ---------------------------------------------------------------------------

uint32_t SaturatedMs(uint64_t ms)
{
    // Values past 2^32 - 1 ms are clamped instead of wrapping.
    return static_cast<uint32_t>(std::min<uint64_t>(ms, std::numeric_limits<uint32_t>::max()));
}

// A packet that asks the device for a longer silence, or for slower reports, lengthens the time
// the link waits before declaring it gone.
void UpdateTimeOut(DeviceRecord& device, const uint8_t* packet, std::size_t length)
{
    // The time-out is rebuilt from the default on every client packet. A type-2 extension, such as
    // [2, 1, 0] adding 256 ms, lasts only until the next packet.
    uint64_t timeout = kDefaultTimeoutMs;
    if (packet[0] == kTypeTimeout && length >= 3)
        timeout += uint32_t{packet[1]} * 256 + packet[2];
    // The interval persists: [8, 5, 0, 20] sets 20, which, if above the default, adds 20 * 250 =
    // 5000 ms on every rebuild.
    if (packet[0] == kTypeSettings && length >= 4 && packet[1] == kSettingReportInterval)
        device.reportInterval = uint32_t{packet[2]} * 256 + packet[3];
    if (device.reportInterval > kDefaultReportInterval)
        timeout += uint64_t{device.reportInterval} * kMsPerIntervalStep;
    device.timeoutMs = SaturatedMs(timeout);
}

// Device data types need a credit, earned by the packets the device sends; a time-out request
// is let through without using it.
bool TakeSendCredit(DeviceRecord& device, uint8_t type, LinkEnvironment& environment)
{
    // Types from 12 up always pass. Lower types are refused at zero or negative credit, and type 2
    // needs credit but does not spend it.
    if (type >= kFirstFreeType)
        return true;
    if (device.sendCredit <= 0) {
        environment.Debug(kNoCreditLine);
        return false;
    }
    if (type != kTypeTimeout)
        --device.sendCredit;
    return true;
}

void WaitForWriteSpacing(const DongleSlot& dongle, LinkEnvironment& environment)
{
    // Sleeps only when under 10 ms has passed: a write at 1000 with now at 1004 sleeps until 1010.
    if (ElapsedMs(dongle.lastWriteMs, environment.NowMs()) < kWriteSpacingMs)
        environment.SleepUntilMs(dongle.lastWriteMs + kWriteSpacingMs);
}

// The frame is the client's packet with the device's address put in after the type byte (after
// the second byte for type 26).
std::size_t FrameClientPacket(
    const uint8_t* packet, std::size_t length, uint8_t cad, uint8_t (&frame)[kMaxRadioPacket + 1])
{
    // A type-26 packet shorter than two bytes gets the address after its first byte, like any
    // other type.
    const std::size_t cadAt = (packet[0] == kTypeCadAfterFirstByte && length >= 2) ? 2 : 1;
    std::memcpy(frame, packet, cadAt);
    frame[cadAt] = cad;
    std::memcpy(frame + cadAt + 1, packet + cadAt, length - cadAt);
    // The frame is one byte longer than the packet and fits in the buffer because the caller
    // bounds length by kMaxRadioPacket.
    return length + 1;
}

} // namespace

// ---- Addresses --------------------------------------------------------------------------------

uint32_t BaseNadFromTime(const UtcTime& now)
{
    // The fields are weighted and summed, then combined with minutes, seconds and milliseconds, so
    // the base changes with the moment down to the millisecond.
    const uint32_t days = now.year % 10 + now.month * 10u + now.day * 120u + now.hour * 3720u;
    const uint32_t moment = days * 16 + now.minute * 60000u + now.second * 1000u + now.milliseconds;
    // Only the low 22 bits are kept.
    return moment & kBaseNadMask;
}

uint32_t LoadOrCreateBaseNad(const platform::Registry& registry, const UtcTime& now)
{
    if (const std::optional<uint32_t> stored = registry.ReadDword(kLinkRoot, kLinkKey, kBaseNadValue))
        return *stored;
    const uint32_t base = BaseNadFromTime(now);
    // A registry that cannot be written still leaves this run a working address.
    if (registry.CreateKey(kLinkRoot, kLinkKey) == platform::RegistryResult::Success)
        (void)registry.SetValue(kLinkRoot, kLinkKey, kBaseNadValue, platform::RegistryValue::Dword(base));
    return base;
}

platform::RegistryResult DeleteBaseNad(const platform::Registry& registry)
{
    return registry.DeleteValue(kLinkRoot, kLinkKey, kBaseNadValue);
}

uint32_t DongleNad(uint32_t baseNad, std::size_t slot)
{
    // Base 0x123456 in slot 2 gives 0x123456 + 0x800000 = 0x923456, masked to 24 bits.
    return (baseNad + static_cast<uint32_t>(slot) * kNadSlotStep) & kNadMask;
}

std::string CadTableKey(uint32_t nad)
{
    char name[16];
    // Address 0x923456 gives a key ending in \NAD_923456.
    std::snprintf(name, sizeof name, "\\NAD_%.6X", nad & kNadMask);
    return std::string(kLinkKey) + name;
}

std::string CadValueName(std::size_t index)
{
    char name[16];
    // Index 10 gives CADTable_0A.
    std::snprintf(name, sizeof name, "CADTable_%.2X", static_cast<unsigned>(index & 0xFF));
    return name;
}

namespace {

uint16_t LittleEndian16(const uint8_t* bytes)
{
    // Bytes 0x34 0x12 read as 0x1234.
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

void PutLittleEndian16(uint8_t* bytes, uint16_t value)
{
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

// An entry as stored, or a never-assigned one when the value is not a 12-byte binary value with a
// known status. No device is active when a dongle starts, so "in use" reads as "assigned before".
CadEntry ParseCadEntry(const platform::RegistryValue* value)
{
    // Any other kind or size, or a missing value, reads as never assigned with a zero stamp.
    if (!value || value->kind != platform::RegistryKind::Binary || value->bytes.size() != kCadEntryBytes)
        return {};
    const uint8_t* bytes = value->bytes.data();
    // A status above 2 voids the whole entry. Byte 1 is never read.
    if (bytes[0] > 2)
        return {};
    return CadEntry{static_cast<uint8_t>(std::min<uint8_t>(bytes[0], 1)), LittleEndian16(bytes + 2),
        LittleEndian16(bytes + 4), LittleEndian16(bytes + 6), LittleEndian16(bytes + 8),
        LittleEndian16(bytes + 10)};
}

platform::RegistryValue FormatCadEntry(const CadEntry& entry)
{
    // The reserved byte 1 stays zero through the initializer.
    uint8_t bytes[kCadEntryBytes] = {entry.status};
    PutLittleEndian16(bytes + 2, entry.year);
    PutLittleEndian16(bytes + 4, entry.month);
    PutLittleEndian16(bytes + 6, entry.day);
    PutLittleEndian16(bytes + 8, entry.hour);
    PutLittleEndian16(bytes + 10, entry.minute);
    return platform::RegistryValue::Binary(bytes);
}

auto StampOf(const CadEntry& entry)
{
    // The tie compares lexicographically, year first, so an older stamp compares lower.
    return std::tie(entry.year, entry.month, entry.day, entry.hour, entry.minute);
}

// The address among 1 to 255 with the oldest stamp that `eligible` accepts (ties to the lowest),
// or 0 when it accepts none.
template <typename Eligible> uint8_t OldestCad(const CadTable& table, Eligible&& eligible)
{
    uint8_t oldest = 0;
    // The search starts at 1, so address 0 is never chosen.
    for (std::size_t cad = 1; cad < table.size(); ++cad) {
        // The strict comparison keeps the lower address on ties. Never-assigned entries, stamped
        // zero, come before any stamped one.
        if (eligible(table[cad]) && (oldest == 0 || StampOf(table[cad]) < StampOf(table[oldest])))
            oldest = static_cast<uint8_t>(cad);
    }
    return oldest;
}

} // namespace

CadTable LoadCadTable(const platform::Registry& registry, uint32_t nad)
{
    CadTable table{};
    platform::RegistryDocument document;
    if (registry.Load(kLinkRoot, document) != platform::RegistryResult::Success)
        return table;
    const std::string key = CadTableKey(nad);
    for (std::size_t index = 0; index < table.size(); ++index)
        table[index] = ParseCadEntry(document.FindValue(key, CadValueName(index)));
    return table;
}

platform::RegistryResult SaveCadTable(const platform::Registry& registry, uint32_t nad, const CadTable& table)
{
    const std::string key = CadTableKey(nad);
    // The key is created first, and a failure is returned without writing any value.
    if (const platform::RegistryResult created = registry.CreateKey(kLinkRoot, key);
        created != platform::RegistryResult::Success)
        return created;
    std::vector<platform::RegistryNamedValue> values;
    values.reserve(table.size());
    // All 256 entries are written, never-assigned ones included.
    for (std::size_t index = 0; index < table.size(); ++index)
        values.push_back({CadValueName(index), FormatCadEntry(table[index])});
    return registry.SetValues(kLinkRoot, key, values);
}

uint8_t ChooseCad(const CadTable& table)
{
    // Free means never assigned or assigned before.
    const uint8_t free = OldestCad(table, [](const CadEntry& entry) { return entry.status < 2; });
    if (free != 0)
        return free;
    // When all 255 addresses are in use, the oldest one is reused, so the result is always 1 to
    // 255.
    return OldestCad(table, [](const CadEntry&) { return true; });
}

// ---- Reports and the worker's steps -------------------------------------------------------------

std::optional<RadioPacket> PacketOfReport(const uint8_t* report, std::size_t length)
{
    if (!report || length < 1)
        return std::nullopt;
    const std::size_t packetLength = report[0];
    // Report [3, a, b, c, padding] gives packet a b c of length 3. The report must hold at least n
    // + 1 bytes.
    if (packetLength < 1 || packetLength > kMaxRadioPacket || packetLength + 1 > length)
        return std::nullopt;
    return RadioPacket{report + 1, packetLength};
}

void KeepNetworkAddress(SharedTable& table, std::size_t slot, LinkEnvironment& environment)
{
    // Out-of-range slots and empty slots (dongle class 0) are skipped.
    if (slot >= kDongleSlotCount || table.slots[slot].dongleClass == 0)
        return;
    DongleSlot& dongle = table.slots[slot];
    const std::optional<uint8_t> mode = ModeToSend(table, dongle);
    if (!mode)
        return;
    SendSetNad(table, slot, *mode, environment);
    // The record below is what stops ModeToSend from repeating the packet on the next worker step.
    dongle.nadSent = 1;
    dongle.modeSent = *mode;
    if (dongle.productId == kDongleProduct)
        dongle.modeAnnounced = 1;
    else
        dongle.modeAnnounced = *mode != kModeNormal;
}

void HandlePacket(SharedTable& table, std::size_t slot, const uint8_t* packet, std::size_t length,
    LinkEnvironment& environment)
{
    // Length is checked before MinimumLength reads byte 0, and MinimumLength checks length again
    // before reading byte 2.
    if (slot >= kDongleSlotCount || !packet || length == 0 || length > kMaxRadioPacket
        || length < MinimumLength(packet, length))
        return;
    switch (ClassOf(packet[0])) {
    case kClassAddressRequest:
        HandleAddressRequest(table, slot, environment);
        return;
    case kClassGeneralStatus:
        HandleGeneralStatus(table, slot, packet, environment);
        return;
    case kClassControllerIdStatus:
        HandleControllerIdStatus(table, slot, packet, environment);
        return;
    default:
        if (IsDeviceStatus(packet, length))
            HandleDeviceStatus(table, slot, packet, length, environment);
        else
            HandleDeviceData(table, slot, packet, length, environment);
    }
}

void CheckTimeOut(SharedTable& table, std::size_t slot, LinkEnvironment& environment)
{
    if (slot >= kDongleSlotCount)
        return;
    DongleSlot& dongle = table.slots[slot];
    DeviceRecord& device = dongle.device;
    // Only silence strictly longer than the time-out ends the device.
    if (device.kind == kKindNone || ElapsedMs(device.lastPacketMs, environment.NowMs()) <= device.timeoutMs)
        return;
    DeactivateDevice(dongle, environment);
    // The address in use is cleared only when it was this device's.
    if (dongle.cadInUse == device.cad)
        dongle.cadInUse = 0;
    // Tells the dongle to release the address: [28, cad, 1].
    const uint8_t release[] = {kTypeControllerAddress, device.cad, 1};
    (void)WriteReport(table, slot, release, sizeof release, environment);
    // Each client is sent a departure message and a debug line of its own.
    ForEachClient(table, [&](const ClientRecord& client) {
        environment.Post(client.window, client.message, kDeviceLeft, dongle.radioHandle);
        DebugLine(environment,
            "RIVDongle (0x%.8X, CAD-Used %.2X) -> Time-out Device, Post device_depart on HWND: %.8X\n",
            dongle.nad, dongle.cadInUse, client.window);
    });
}

void ForgetNetworkAddressSent(SharedTable& table)
{
    // Every slot, empty or not, will send Set-NAD again on its next worker step.
    for (DongleSlot& dongle : table.slots)
        dongle.nadSent = 0;
}

int32_t SendClientPacket(SharedTable& table, std::size_t slot, const uint8_t* packet, std::size_t length,
    bool force, LinkEnvironment& environment)
{
    if (slot >= kDongleSlotCount || !packet || length == 0 || length > kMaxRadioPacket)
        return kInvalidArgument;
    DongleSlot& dongle = table.slots[slot];
    DeviceRecord& device = dongle.device;
    // The time-out and interval update runs before any refusal, so even a refused packet changes
    // them.
    UpdateTimeOut(device, packet, length);
    // The credit is taken before the device check below.
    if (!force && !TakeSendCredit(device, packet[0], environment))
        return kFail;
    if (device.kind == kKindNone) {
        if (force)
            environment.Debug(kNoDeviceLine);
        return kFail;
    }
    WaitForWriteSpacing(dongle, environment);
    // The send time is stamped after the spacing wait.
    device.lastSendMs = environment.NowMs();
    uint8_t frame[kMaxRadioPacket + 1];
    const std::size_t frameLength = FrameClientPacket(packet, length, device.cad, frame);
    return WriteReport(table, slot, frame, frameLength, environment) ? kSuccess : kFail;
}

// ---- Receive ring and clients -------------------------------------------------------------------

void PutRingPacket(DeviceRecord& device, const uint8_t* packet, std::size_t length)
{
    // The indices live in memory every process can write: keep them in range before use.
    device.ringWrite %= kReceiveRingSize;
    device.ringRead %= kReceiveRingSize;
    // When the ring is full the oldest packet is skipped: the count drops to size - 1 and is
    // raised back to size below.
    if (device.ringCount >= kReceiveRingSize) {
        device.ringRead = (device.ringRead + 1) % kReceiveRingSize;
        device.ringCount = kReceiveRingSize - 1;
    }
    RingEntry& entry = device.ring[device.ringWrite];
    entry = RingEntry{};
    // Lengths above kMaxRadioPacket are cut to it.
    entry.length = static_cast<uint8_t>(std::min(length, kMaxRadioPacket));
    if (packet && entry.length > 0)
        std::memcpy(entry.data, packet, entry.length);
    device.ringWrite = (device.ringWrite + 1) % kReceiveRingSize;
    ++device.ringCount;
}

bool TakeRingPacket(
    DeviceRecord& device, uint8_t* buffer, std::size_t capacity, std::size_t& length, uint32_t nowMs)
{
    // On a refusal for capacity, length still tells the caller the size needed.
    length = 0;
    if (device.ringCount == 0)
        return false;
    device.ringRead %= kReceiveRingSize;
    RingEntry& entry = device.ring[device.ringRead];
    length = std::min<std::size_t>(entry.length, kMaxRadioPacket);
    if (length > capacity || (!buffer && length > 0))
        return false;
    if (length > 0)
        std::memcpy(buffer, entry.data, length);
    entry.stamp = nowMs;
    device.ringRead = (device.ringRead + 1) % kReceiveRingSize;
    // The count is clamped before it is decremented, so a count above the ring size still lands in
    // range.
    device.ringCount = std::min<uint32_t>(device.ringCount, kReceiveRingSize) - 1;
    return true;
}

void PostToClients(const SharedTable& table, uint32_t wParam, uint32_t lParam, LinkEnvironment& environment)
{
    ForEachClient(table,
        [&](const ClientRecord& client) { environment.Post(client.window, client.message, wParam, lParam); });
}

int32_t ActiveDeviceIndex(const SharedTable& table, std::size_t slot)
{
    if (slot >= kDongleSlotCount || !HasActiveDevice(table.slots[slot]))
        return -1;
    // The count of lower slots with an active device: with slots 0 and 2 active, slot 3 gets 2.
    return static_cast<int32_t>(std::count_if(table.slots, table.slots + slot, HasActiveDevice));
}

} // namespace rivdongle
