/*
 * Tests the radio link's logic without a real dongle, registry or clock. `FakeLink` stands in for
 * the link's environment: it records every dongle write, window post, sleep, debug line and CAD
 * table save, and it serves a clock that only the tests move. The `RadioLinkTest` fixture builds a
 * `SharedTable` whose slot 0 is a first dongle that has already sent its address and mode, plus a
 * few client records. Tests drive `HandlePacket`, `SendClientPacket`, `CheckTimeOut` and
 * `KeepNetworkAddress` against that table, then compare what was written, posted and changed. The
 * pure helpers for base addresses, CAD tables and report parsing are tested on their own, with a
 * real registry in a temporary folder.
 */
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "platform/ipc/Registry.h"
#include "rivdongle/RadioLink.h"

using namespace rivdongle;
using platform::Registry;
using platform::RegistryResult;
using platform::RegistryRoot;
using platform::RegistryValue;
using Bytes = std::vector<uint8_t>;

namespace {

// Every registry value these tests read or write lives under the current user's root.
constexpr RegistryRoot kUser = RegistryRoot::CurrentUser;

// Slot 0's network address: debug lines print it as 0x0012ABCD, and set-NAD frames carry it as the
// bytes 0x12, 0xAB, 0xCD.
constexpr uint32_t kNad = 0x12ABCD;
// Clients A and B are the only registered records, so every broadcast goes to them in that order.
constexpr uint32_t kWindowA = 0x1001, kMessageA = 0xC001;
constexpr uint32_t kWindowB = 0x2002, kMessageB = 0xC002;
// The owner pair is set by `Own()` and is no client record, so a post to the owner is never
// mistaken for a broadcast.
constexpr uint32_t kOwner = 0x3003, kOwnerMessage = 0xC003;

// Header bytes of the classes the dongle sends (class << 3).
constexpr uint8_t kAddressRequest = 24 << 3;
// The first byte of a general status packet is followed by a three-byte NAD and a proposed CAD,
// five bytes in all.
constexpr uint8_t kGeneralStatus = 29 << 3;
constexpr uint8_t kControllerIdStatus = 27 << 3;
// A class-1 packet of only two bytes is handled as device data, not as a status.
constexpr uint8_t kDeviceStatus = 1 << 3;
constexpr uint8_t kDeviceData = 5 << 3;
constexpr uint8_t kNetworkData = 23 << 3; // the first class the link does not acknowledge

// Registrations stamp CAD entries from this moment down to the minute, as 2026-12-12 19:18.
constexpr UtcTime kMoment{2026, 12, 12, 19, 18, 45, 678};
// This moment's sum needs more than 22 bits, so its base shows the mask; a stored base can also be
// told apart from this one when it is reused.
constexpr UtcTime kLaterMoment{2029, 12, 31, 23, 59, 59, 999};
// ((6 + 120 + 1440 + 70680) * 16 + 1080000 + 45000 + 678) = 2281614, below 2^22.
constexpr uint32_t kMomentBase = 2281614;
// ((9 + 120 + 3720 + 85560) * 16 + 3540000 + 59000 + 999) = 5030543; AND 0x3FFFFF = 836239.
constexpr uint32_t kLaterMomentBase = 836239;

// The debug line `SendClientPacket` writes when it refuses a packet for lack of send credit.
constexpr const char* kNoCreditLine = "ERROR: A packet had been send while no packet has been received.\n";
// Written only for a forced send that finds no device; an unforced send fails without a line.
constexpr const char* kNoDeviceLine
    = "SendPacket Error ----> (pWirelessDevice->ucDeviceType==DEVICE_TYPE_NONE)!!!\n";

// One recorded `Post` call; defaulted equality lets whole vectors of posts be compared at once.
struct Posted {
    uint32_t window, message, wParam, lParam;
    friend bool operator==(const Posted&, const Posted&) = default;
};

// Lets gtest print mismatched posts field by field.
std::ostream& operator<<(std::ostream& out, const Posted& p)
{
    return out << "{window " << p.window << ", message " << p.message << ", " << p.wParam << ", " << p.lParam
               << "}";
}

// The six stored fields of a `CadEntry` as a tuple, so entries can be compared without an equality
// operator on the type.
auto Fields(const CadEntry& e)
{
    return std::tuple(e.status, e.year, e.month, e.day, e.hour, e.minute);
}

// The outside world of the link: a settable clock, and every write, post and debug line kept.
class FakeLink : public LinkEnvironment {
public:
    // Moves only when a test changes it or when `SleepUntilMs` is called.
    uint32_t now = 100000;
    // What `NowUtc` returns; registrations stamp CAD entries with it.
    UtcTime utc = kMoment;
    // When false, each write is still recorded but reported as failed.
    bool writesSucceed = true;
    // Each write's slot and report bytes, in call order.
    std::vector<std::pair<std::size_t, Bytes>> writes;
    std::vector<Posted> posts;
    std::vector<std::string> lines;
    // The deadline passed to each `SleepUntilMs` call, in order.
    std::vector<uint32_t> sleeps;
    // CAD tables by NAD; `operator[]` creates a zeroed (never-assigned) table the first time a NAD
    // is asked for.
    std::map<uint32_t, CadTable> cads;
    // The NAD of each save request; nothing reaches a registry.
    std::vector<uint32_t> saves;

    uint32_t NowMs() override { return now; }
    UtcTime NowUtc() override { return utc; }
    // Jumps the clock straight to the deadline, so pacing tests see the wait without spending real
    // time.
    void SleepUntilMs(uint32_t ms) override
    {
        sleeps.push_back(ms);
        now = ms;
    }
    bool WriteToDongle(std::size_t slot, const uint8_t* report, std::size_t length) override
    {
        writes.emplace_back(slot, Bytes(report, report + length));
        return writesSucceed;
    }
    void Post(uint32_t window, uint32_t message, uint32_t wParam, uint32_t lParam) override
    {
        posts.push_back({window, message, wParam, lParam});
    }
    void Debug(std::string_view line) override { lines.emplace_back(line); }
    // References into a `std::map` stay valid as other NADs are added, so the link may hold the
    // returned table across calls.
    CadTable& Cads(uint32_t nad) override { return cads[nad]; }
    void SaveCads(uint32_t nad) override { saves.push_back(nad); }

    // The reports written to one slot, in order; slot 0 by default.
    [[nodiscard]] std::vector<Bytes> Written(std::size_t slot = 0) const
    {
        std::vector<Bytes> reports;
        for (const auto& [to, bytes] : writes) {
            if (to == slot)
                reports.push_back(bytes);
        }
        return reports;
    }
    // Clears only the records; the clock, `utc`, `writesSucceed` and the CAD tables persist, so
    // state built by earlier steps carries on.
    void Forget()
    {
        writes.clear();
        posts.clear();
        lines.clear();
        sleeps.clear();
        saves.clear();
    }
};

// Slot 0 holds a first dongle (0xD100) that has announced itself; two clients are registered,
// two more records are not (one unused, one without a window).
class RadioLinkTest : public ::testing::Test {
protected:
    // Every slot is cleared first; slot 0 is then marked present with the first dongle's product
    // and address.
    RadioLinkTest()
    {
        for (std::size_t k = 0; k < kDongleSlotCount; ++k)
            ClearSlot(*table, k);
        Dongle().dongleClass = 1;
        Dongle().productId = kDongleProduct;
        Dongle().nad = kNad;
        // With the address sent and the mode announced, `KeepNetworkAddress` writes nothing for
        // slot 0 unless a test resets these.
        Dongle().nadSent = 1;
        Dongle().modeAnnounced = 1;
        Dongle().modeSent = kModeFirstDongle;
        // Only records 0 and 5 receive broadcasts (see `ToClients`); record 1 has window 0 and
        // record 2 has its last field 0, and each is left out.
        table->clients[0] = {kWindowA, kMessageA, 0x01000206, 0, 1};
        table->clients[1] = {0, 0xC00A, 0x01000206, 0, 1};
        table->clients[2] = {0x9009, 0xC009, 0x01000206, 0, 0};
        table->clients[5] = {kWindowB, kMessageB, 0x01000206, 0, 1};
    }

    DongleSlot& Dongle(std::size_t slot = 0) { return table->slots[slot]; }
    DeviceRecord& Device(std::size_t slot = 0) { return table->slots[slot].device; }

    // Feeds a packet as if it came from that slot's dongle.
    void Handle(const Bytes& packet, std::size_t slot = 0)
    {
        HandlePacket(*table, slot, packet.data(), packet.size(), link);
    }
    // Always targets slot 0's device; an unforced send is the default.
    [[nodiscard]] int32_t Send(const Bytes& packet, bool force = false)
    {
        return SendClientPacket(*table, 0, packet.data(), packet.size(), force, link);
    }
    // A device registers with its controller-id status; what that wrote and posted is forgotten.
    void Activate(uint8_t cad, uint8_t kind = kKindWirelessRemote, std::size_t slot = 0)
    {
        Handle({kControllerIdStatus, cad, kind}, slot);
        link.Forget();
    }
    // Gives slot 0's device an owner distinct from every client record.
    void Own()
    {
        Device().ownerWindow = kOwner;
        Device().ownerMessage = kOwnerMessage;
    }
    // Broadcasts go to A then B, following their record order.
    [[nodiscard]] static std::vector<Posted> ToClients(uint32_t wParam, uint32_t lParam)
    {
        return {{kWindowA, kMessageA, wParam, lParam}, {kWindowB, kMessageB, wParam, lParam}};
    }
    // A byte comparison, so any change to the table shows, including fields no test names.
    [[nodiscard]] bool TableIs(const SharedTable& expected) const
    {
        return std::memcmp(table.get(), &expected, sizeof expected) == 0;
    }

    std::unique_ptr<SharedTable> table = std::make_unique<SharedTable>();
    FakeLink link;
};

// ---- Addresses ----------------------------------------------------------------------------------

TEST(BaseNadTest, FollowsTheTimeFormulaAndStepsPerSlot)
{
    EXPECT_EQ(BaseNadFromTime(kMoment), kMomentBase);
    EXPECT_EQ(BaseNadFromTime(kLaterMoment), kLaterMomentBase);
    // In slot 0 the dongle's NAD is the base itself: 836239 is 0x0CC28F.
    EXPECT_EQ(DongleNad(kLaterMomentBase, 0), 0x0CC28Fu);
    EXPECT_EQ(DongleNad(kLaterMomentBase, 3), 0xCCC28Fu); // 836239 + 3 * 2^22
    // The largest 22-bit base in the last slot fills all 24 bits: 0x3FFFFF + 3 * 2^22 = 0xFFFFFF.
    EXPECT_EQ(DongleNad(0x3FFFFF, 3), 0xFFFFFFu);
}

TEST(BaseNadTest, IsCreatedOnceReusedAndRemadeAfterDeletion)
{
    TempFolder temp;
    const Registry registry(temp / "config/mixora");
    // With no stored value, the base is made from the given moment and written as a DWORD.
    EXPECT_EQ(LoadOrCreateBaseNad(registry, kMoment), kMomentBase);
    EXPECT_EQ(registry.ReadDword(kUser, kLinkKey, "BaseNAD"), kMomentBase);
    // Once stored, a different moment no longer matters.
    EXPECT_EQ(LoadOrCreateBaseNad(registry, kLaterMoment), kMomentBase);

    EXPECT_EQ(DeleteBaseNad(registry), RegistryResult::Success);
    EXPECT_EQ(LoadOrCreateBaseNad(registry, kLaterMoment), kLaterMomentBase);

    // A string-typed BaseNAD is not accepted: a new base is made from the moment and written over
    // it as a DWORD.
    ASSERT_EQ(
        registry.SetValue(kUser, kLinkKey, "BaseNAD", RegistryValue::String("12")), RegistryResult::Success);
    EXPECT_EQ(LoadOrCreateBaseNad(registry, kMoment), kMomentBase);
    EXPECT_EQ(registry.ReadDword(kUser, kLinkKey, "BaseNAD"), kMomentBase);
}

TEST(CadTableTest, ChoosesTheOldestFreeEntryElseTheOldestOfAll)
{
    struct Case {
        const char* name;
        uint8_t everyStatus; // of entries 1 to 255, all stamped 2027-01-01 00:00
        std::vector<std::pair<uint8_t, CadEntry>> changes;
        uint8_t expected;
    };
    const std::vector<Case> cases = {
        {"all equal: the lowest address", 1, {}, 1},
        {"never assigned: the lowest address", 0, {}, 1},
        {"entry 0 is no address", 1, {{0, {0, 2000, 1, 1, 0, 0}}}, 1},
        {"the oldest free", 1, {{40, {1, 2026, 3, 1, 0, 0}}, {30, {0, 2026, 4, 1, 0, 0}}}, 40},
        {"month before day", 1, {{10, {1, 2026, 6, 1, 0, 0}}, {11, {1, 2026, 5, 28, 23, 59}}}, 11},
        {"minute decides", 1, {{20, {1, 2026, 1, 1, 1, 30}}, {21, {1, 2026, 1, 1, 1, 29}}}, 21},
        {"in use is skipped though older", 1, {{3, {2, 2000, 1, 1, 0, 0}}, {9, {1, 2026, 1, 1, 0, 0}}}, 9},
        {"all in use: the oldest of all", 2, {{200, {2, 2020, 1, 1, 0, 0}}}, 200},
        {"all in use, equal: the lowest", 2, {}, 1},
        {"one free among in use", 2, {{255, {1, 2030, 1, 1, 0, 0}}}, 255},
    };
    // Each case starts with entries 1 to 255 alike in status and stamp, then changes a few. Status
    // 0 (never assigned) and 1 (assigned) both count as free, and 2 is in use. The oldest free
    // entry wins by year, month, day, hour and minute; ties go to the lowest address, and the
    // oldest of all wins only when none is free.
    for (const Case& c : cases) {
        CadTable table{};
        // Entry 0 stays zeroed; the case list shows it is never chosen, even when it is the
        // oldest.
        for (std::size_t cad = 1; cad < table.size(); ++cad)
            table[cad] = {c.everyStatus, 2027, 1, 1, 0, 0};
        for (const auto& [cad, entry] : c.changes)
            table[cad] = entry;
        EXPECT_EQ(ChooseCad(table), c.expected) << c.name;
    }
}

TEST(CadTableTest, RoundTripsThroughTheRegistryWithInUseReadAsAssigned)
{
    TempFolder temp;
    const Registry registry(temp / "config/mixora");
    const std::string key = "Software\\Brevik Technologies\\RadioDongle\\iTunesRemote\\NAD_12ABCD";
    EXPECT_EQ(CadTableKey(kNad), key);
    EXPECT_EQ(CadValueName(0xAB), "CADTable_AB");

    CadTable saved{};
    saved[0x0C] = {2, 2026, 12, 12, 19, 18};
    saved[0xAB] = {1, 2025, 1, 2, 3, 4};
    saved[0xFF] = {1, 0x1234, 0xFFFF, 0, 0, 1};
    ASSERT_EQ(SaveCadTable(registry, kNad, saved), RegistryResult::Success);

    RegistryValue raw;
    ASSERT_EQ(registry.GetValue(kUser, key, "CADTable_0C", raw), RegistryResult::Success);
    // Twelve bytes: status, year, month, day, hour and minute as 16-bit values stored low byte
    // first, so 2026 (0x07EA) appears as 0xEA, 0x07.
    EXPECT_EQ(raw, RegistryValue::Binary(Bytes{2, 0, 0xEA, 0x07, 12, 0, 12, 0, 19, 0, 18, 0}));
    std::string name;
    // All 256 entries are written, entry 0 included: index 255 is the last value and index 256 is
    // past the end.
    EXPECT_EQ(registry.EnumValue(kUser, key, 255, name, raw), RegistryResult::Success);
    EXPECT_EQ(name, "CADTable_FF");
    EXPECT_EQ(registry.EnumValue(kUser, key, 256, name, raw), RegistryResult::NoMoreItems);

    // An entry saved as in use (status 2) loads back as 1, assigned but free.
    CadTable expected = saved;
    expected[0x0C].status = 1;
    const CadTable loaded = LoadCadTable(registry, kNad);
    for (std::size_t cad = 0; cad < loaded.size(); ++cad)
        EXPECT_EQ(Fields(loaded[cad]), Fields(expected[cad])) << cad;
}

TEST(CadTableTest, MalformedOrMissingValuesReadAsNeverAssigned)
{
    TempFolder temp;
    const Registry registry(temp / "config/mixora");
    EXPECT_EQ(Fields(LoadCadTable(registry, kNad)[1]), Fields(CadEntry{}));

    CadTable saved{};
    for (CadEntry& entry : saved)
        entry = {1, 2026, 1, 1, 0, 0};
    ASSERT_EQ(SaveCadTable(registry, kNad, saved), RegistryResult::Success);
    const std::string key = CadTableKey(kNad);
    // Values are damaged four ways: too short, too long, the wrong type, and a status byte of 3.
    // Each one loads as a zeroed entry, while entry 5 keeps what was saved.
    const std::vector<std::pair<const char*, RegistryValue>> damaged = {
        {"CADTable_01", RegistryValue::Binary(Bytes(11, 1))},
        {"CADTable_02", RegistryValue::Binary(Bytes(13, 1))},
        {"CADTable_03", RegistryValue::Dword(1)},
        {"CADTable_04", RegistryValue::Binary(Bytes{3, 0, 0xEA, 0x07, 1, 0, 1, 0, 0, 0, 0, 0})},
    };
    for (const auto& [value, contents] : damaged)
        ASSERT_EQ(registry.SetValue(kUser, key, value, contents), RegistryResult::Success);

    const CadTable loaded = LoadCadTable(registry, kNad);
    for (std::size_t cad = 1; cad <= 4; ++cad)
        EXPECT_EQ(Fields(loaded[cad]), Fields(CadEntry{})) << cad;
    EXPECT_EQ(Fields(loaded[5]), Fields(saved[5]));
}

// ---- Reports ------------------------------------------------------------------------------------

TEST(PacketOfReportTest, TakesTheLengthPrefixedPacketOrNothing)
{
    const Bytes longest = [] {
        Bytes report(26, 0xAA);
        report[0] = 24;
        return report;
    }();
    const Bytes tooLong = [] {
        Bytes report(40, 0xAA);
        report[0] = 25;
        return report;
    }();
    // The first byte is the packet length and must be 1 to 24, with that many bytes after it. Any
    // extra bytes are ignored, as in {2, 0x28, 7, 0, 0, 0}, which yields two bytes.
    const std::vector<std::pair<Bytes, std::size_t>> cases = {
        {{}, 0},
        {{0, 0xC0}, 0},
        {{1}, 0},
        {{3, 0x28, 1}, 0},
        {{1, 0xC0}, 1},
        {{2, 0x28, 7, 0, 0, 0}, 2},
        {longest, 24},
        {tooLong, 0},
    };
    for (const auto& [report, expected] : cases) {
        const std::optional<RadioPacket> packet = PacketOfReport(report.data(), report.size());
        ASSERT_EQ(packet.has_value(), expected != 0) << report.size();
        if (packet) {
            // The packet points into the report, just past its length byte.
            EXPECT_EQ(packet->data, report.data() + 1);
            EXPECT_EQ(packet->length, expected);
        }
    }
    EXPECT_FALSE(PacketOfReport(nullptr, 4));
}

// ---- Network packets ----------------------------------------------------------------------------

TEST_F(RadioLinkTest, AddressRequestIsAnsweredWithTheChosenAddress)
{
    // With entries 1 and 2 in use and the rest never assigned, address 3 is chosen and sent in a
    // class-23 frame; no client hears of it.
    link.cads[kNad][1].status = 2;
    link.cads[kNad][2].status = 2;
    Handle({kAddressRequest});
    EXPECT_EQ(link.Written(), std::vector<Bytes>({{23, 3}}));
    EXPECT_TRUE(link.posts.empty());
}

TEST_F(RadioLinkTest, ControllerIdStatusRegistersTheDevice)
{
    struct Case {
        uint8_t cad, kind;
        const char* product;
        const char* display;
    };
    const std::vector<Case> cases = {
        {12, kKindWirelessRemote, "Brevik Wireless Remote", "Brevik Wireless Remote (12)"},
        {200, kKindMobilePad, "Brevik Mobile Pad RF", "Brevik Mobile Pad RF (200)"},
        {5, 7, "Unknown Device", "Unknown Product (5)"},
    };
    // Each case first dirties the device record and sets the address in use to 7, then checks that
    // registration resets all of it. The ring empties, credit, status and acknowledgements go to
    // zero, the time-out becomes 3000 ms, the interval 10, and `lastPacketMs` is the current time.
    for (const Case& c : cases) {
        Dongle().cadInUse = 7;
        DeviceRecord& device = Device();
        PutRingPacket(device, Bytes{kDeviceData, 1}.data(), 2);
        device.sendCredit = 5;
        device.statusReported = 1;
        device.acknowledged = 4;
        device.timeoutMs = 9999;
        device.reportInterval = 40;
        link.now += 1000;
        link.Forget();

        Handle({kControllerIdStatus, c.cad, c.kind});
        char line[100];
        std::snprintf(line, sizeof line,
            "RIVDongle (0x0012ABCD, CAD-Used 07) -> Controller ID Status of CAD: %.2X\n", c.cad);
        // The line shows the address that was in use before the packet (07), so it is written
        // before the device record changes.
        EXPECT_EQ(link.lines, std::vector<std::string>({line}));
        EXPECT_EQ(link.posts, ToClients(kDeviceArrived, 0));
        EXPECT_EQ(Fields(link.cads[kNad][c.cad]), Fields(CadEntry{2, 2026, 12, 12, 19, 18}));
        EXPECT_EQ(link.saves, std::vector<uint32_t>({kNad}));
        EXPECT_TRUE(link.writes.empty());
        EXPECT_EQ(std::string(device.productName), c.product);
        EXPECT_EQ(std::string(device.displayName), c.display);
        EXPECT_EQ(std::tuple(device.kind, device.cad, Dongle().cadInUse),
            std::tuple(c.kind, c.cad, uint32_t{c.cad}));
        EXPECT_EQ(std::tuple(device.ringCount, device.ringRead, device.ringWrite, device.ring[0].length),
            std::tuple(0u, 0u, 0u, uint8_t{0}));
        EXPECT_EQ(std::tuple(device.sendCredit, device.statusReported, device.acknowledged),
            std::tuple(0, uint8_t{0}, uint16_t{0}));
        EXPECT_EQ(std::tuple(device.timeoutMs, device.reportInterval, device.lastPacketMs),
            std::tuple(3000u, 10u, link.now));
    }
    // Each registration replaced a device on another address, which is no longer in use.
    EXPECT_EQ(link.cads[kNad][12].status, 1);
    EXPECT_EQ(link.cads[kNad][200].status, 1);
}

TEST_F(RadioLinkTest, ControllerIdStatusWithoutKindOnlyWritesItsLine)
{
    const SharedTable before = *table;
    // Kind 0 registers nothing: the debug line is the only effect.
    Handle({kControllerIdStatus, 9, 0});
    EXPECT_EQ(link.lines,
        std::vector<std::string>(
            {"RIVDongle (0x0012ABCD, CAD-Used 00) -> Controller ID Status of CAD: 09\n"}));
    EXPECT_TRUE(TableIs(before));
    EXPECT_TRUE(link.posts.empty() && link.writes.empty() && link.saves.empty());
}

TEST_F(RadioLinkTest, ForeignNadIsAnsweredWithSetNadAndChangesNothingElse)
{
    struct Case {
        uint16_t productId;
        uint8_t modeSent;
        uint8_t expectedMode;
    };
    // A first dongle that had announced mode 0x81 now answers with mode 0; a second-kind dongle
    // that last sent 0x82 repeats it.
    for (const Case& c : {Case{kDongleProduct, kModeFirstDongle, 0}, Case{kDongleProductTwo, 0x82, 0x82}}) {
        Dongle().productId = c.productId;
        Dongle().modeSent = c.modeSent;
        Activate(5);
        Own();
        const SharedTable before = *table;

        link.now += 50;
        // The NAD 12ABCE is not this dongle's 12ABCD. The answer is a set-NAD frame with the
        // dongle's own address, and everything but `lastWriteMs` stays as it was.
        Handle({kGeneralStatus, 0x12, 0xAB, 0xCE, 9});
        EXPECT_EQ(link.Written(), std::vector<Bytes>({{30, 0x12, 0xAB, 0xCD, 0, c.expectedMode}}));
        EXPECT_EQ(link.lines,
            std::vector<std::string>({"RIVDongle (0x0012ABCD, CAD-Used 05) -> General Status Report [NAD: "
                                      "12ABCE, CAD-Proposed 09]\n"}));
        EXPECT_TRUE(link.posts.empty());
        EXPECT_EQ(Dongle().lastWriteMs, link.now);
        // The write time is put back so the byte comparison can cover the rest of the table.
        Dongle().lastWriteMs = before.slots[0].lastWriteMs;
        EXPECT_TRUE(TableIs(before));
    }
}

TEST_F(RadioLinkTest, OwnNadWithAnotherProposedAddressMovesTheNetwork)
{
    struct Case {
        uint8_t proposed;
        std::vector<Bytes> writes;
        bool deviceLeft;
    };
    // A proposal equal to the address in use (5) changes nothing. Address 9 sends {28, 9, 0} and
    // drops the device; 0 drops it with no write. The proposal always becomes the address in use.
    const std::vector<Case> cases = {
        {5, {}, false},
        {9, {{28, 9, 0}}, true},
        {0, {}, true},
    };
    for (const Case& c : cases) {
        Activate(5);
        Handle({kGeneralStatus, 0x12, 0xAB, 0xCD, c.proposed});
        char line[120];
        std::snprintf(line, sizeof line,
            "RIVDongle (0x0012ABCD, CAD-Used 05) -> General Status Report [NAD: 12ABCD, CAD-Proposed %.2X]\n",
            c.proposed);
        EXPECT_EQ(link.lines, std::vector<std::string>({line}));
        EXPECT_EQ(link.Written(), c.writes);
        EXPECT_EQ(Dongle().cadInUse, c.proposed);
        // lParam 1 is the value that every post about slot 0's device carries in these tests.
        EXPECT_EQ(link.posts, c.deviceLeft ? ToClients(kDeviceLeft, 1) : std::vector<Posted>{});
        EXPECT_EQ(Device().kind, c.deviceLeft ? kKindNone : kKindWirelessRemote);
        EXPECT_EQ(link.cads[kNad][5].status, c.deviceLeft ? 1 : 2);
    }
}

// ---- Device packets -----------------------------------------------------------------------------

TEST_F(RadioLinkTest, UnownedDevicePacketsAreAcknowledgedInRoundsOfTen)
{
    Activate(5);
    // Without an owner, each data packet is acknowledged with {3, sequence}. Each tenth one, where
    // the sequence modulo 10 is 9, gets {8, sequence, 3} instead.
    for (uint8_t sequence = 0; sequence < 20; ++sequence) {
        Handle({kDeviceData, sequence, 0x55});
        const Bytes expected = sequence % 10 == 9 ? Bytes{8, sequence, 3} : Bytes{3, sequence};
        ASSERT_EQ(link.Written(), std::vector<Bytes>({expected})) << int{sequence};
        link.Forget();
    }
    // Class 23 and above are not acknowledged, and with no owner nothing enters the ring.
    Handle({kNetworkData, 1});
    Handle({0xFF, 1});
    EXPECT_TRUE(link.writes.empty());
    EXPECT_TRUE(link.posts.empty());
    EXPECT_EQ(Device().ringCount, 0u);
}

TEST_F(RadioLinkTest, OwnedDeviceKeepsTheLatestSixteenPackets)
{
    Activate(5);
    Own();
    // Each packet is posted to the owner only. The ring holds sixteen packets, so after seventeen
    // it holds sequences 1 to 16.
    for (uint8_t i = 0; i < 17; ++i) {
        link.now += 20;
        Handle({kDeviceData, i, static_cast<uint8_t>(i + 100)});
        ASSERT_EQ(link.posts, std::vector<Posted>({{kOwner, kOwnerMessage, kPacketWaiting, 1}}));
        link.Forget();
    }
    EXPECT_EQ(Device().lastPacketMs, link.now);
    EXPECT_EQ(Device().sendCredit, 17);
    // Stored like data, this packet pushes sequence 1 out, so the ring ends as sequences 2 to 16
    // followed by this one.
    Handle({kNetworkData, 0x42});
    EXPECT_EQ(Device().sendCredit, 17); // network classes earn no credit
    EXPECT_TRUE(link.writes.empty());

    uint8_t buffer[kMaxRadioPacket];
    std::size_t length = 0;
    for (uint8_t i = 2; i < 17; ++i) {
        ASSERT_TRUE(TakeRingPacket(Device(), buffer, sizeof buffer, length, 777));
        EXPECT_EQ(Bytes(buffer, buffer + length), Bytes({kDeviceData, i, static_cast<uint8_t>(i + 100)}));
    }
    ASSERT_TRUE(TakeRingPacket(Device(), buffer, sizeof buffer, length, 777));
    EXPECT_EQ(Bytes(buffer, buffer + length), Bytes({kNetworkData, 0x42}));
    // The entry just taken, one before the read index, is stamped with the time passed to
    // `TakeRingPacket`.
    EXPECT_EQ(Device().ring[(Device().ringRead + 15) % 16].stamp, 777u);
    EXPECT_FALSE(TakeRingPacket(Device(), buffer, sizeof buffer, length, 777));
}

TEST_F(RadioLinkTest, TakingIntoASmallBufferTakesNothing)
{
    const Bytes packet = {kDeviceData, 1, 2, 3, 4};
    PutRingPacket(Device(), packet.data(), packet.size());
    uint8_t buffer[5] = {};
    std::size_t length = 0;
    // Too small a buffer takes nothing: the packet stays for a larger one.
    EXPECT_FALSE(TakeRingPacket(Device(), buffer, 4, length, 10));
    EXPECT_EQ(Device().ringCount, 1u);
    ASSERT_TRUE(TakeRingPacket(Device(), buffer, 5, length, 10));
    EXPECT_EQ(Bytes(buffer, buffer + length), packet);
    EXPECT_EQ(Device().ringCount, 0u);
}

TEST_F(RadioLinkTest, DeviceStatusTakesTheVersionByKind)
{
    Bytes padStatus(15, 0);
    padStatus[0] = kDeviceStatus;
    padStatus[1] = 7;
    padStatus[2] = 0x80;
    padStatus[14] = 0x42;
    struct Case {
        uint8_t kind;
        Bytes packet;
        bool taken;
        uint16_t version;
    };
    // Wireless remotes need five bytes and take their version from bytes 3 and 4, high byte first
    // (0x01, 0x23 gives 0x0123). Mobile pads need fifteen bytes and take byte 14. Other kinds are
    // accepted with version 0. Only accepted statuses get {3, 7}.
    const std::vector<Case> cases = {
        {kKindWirelessRemote, {kDeviceStatus, 7, 0x81, 0x01, 0x23}, true, 0x0123},
        {kKindWirelessRemote, {kDeviceStatus, 7, 0x81, 0x01}, false, 0},
        {kKindMobilePad, padStatus, true, 0x42},
        {kKindMobilePad, Bytes(padStatus.begin(), padStatus.end() - 1), false, 0},
        {9, {kDeviceStatus, 7, 0x80}, true, 0},
    };
    for (const Case& c : cases) {
        Activate(5, c.kind);
        Device().deviceVersion = 0;
        Handle(c.packet);
        EXPECT_EQ(Device().statusReported, c.taken) << int{c.kind};
        EXPECT_EQ(Device().deviceVersion, c.version) << int{c.kind};
        EXPECT_EQ(link.Written(), c.taken ? std::vector<Bytes>({{3, 7}}) : std::vector<Bytes>{});
        EXPECT_TRUE(link.posts.empty());
    }
}

TEST_F(RadioLinkTest, RepeatedDeviceStatusOfAnOwnedDeviceEarnsCreditAndTellsTheOwner)
{
    Activate(5);
    const Bytes status = {kDeviceStatus, 7, 0x80, 0x01, 0x23};
    Handle(status);
    Handle(status); // not owned yet: recorded and answered again
    EXPECT_EQ(link.Written(), std::vector<Bytes>({{3, 7}, {3, 7}}));
    link.Forget();

    Own();
    // A repeated status from an owned device is not acknowledged; it earns one credit and tells
    // the owner.
    Handle(status);
    EXPECT_TRUE(link.writes.empty());
    EXPECT_EQ(Device().sendCredit, 1);
    EXPECT_EQ(link.posts, std::vector<Posted>({{kOwner, kOwnerMessage, kStatusAgain, 1}}));
}

TEST_F(RadioLinkTest, PacketsTooShortOrTooLongForTheirClassAreDropped)
{
    const auto longPacket = [](uint8_t header) {
        Bytes packet(kMaxRadioPacket + 1, 0x80);
        packet[0] = header;
        return packet;
    };
    // Dropped for their class: a general status under five bytes, a controller-id status under
    // three, and any one-byte packet. Anything past `kMaxRadioPacket` is dropped too.
    const std::vector<Bytes> dropped = {
        {},
        {kGeneralStatus, 0x12, 0xAB, 0xCE},
        {kControllerIdStatus, 5},
        {kDeviceStatus},
        {kDeviceData},
        {kNetworkData},
        longPacket(kAddressRequest),
        longPacket(kGeneralStatus),
        longPacket(kControllerIdStatus),
        longPacket(kDeviceStatus),
        longPacket(kDeviceData),
    };
    Activate(5);
    Own();
    const SharedTable before = *table;
    for (const Bytes& packet : dropped) {
        Handle(packet);
        EXPECT_TRUE(TableIs(before)) << packet.size();
        EXPECT_TRUE(link.writes.empty() && link.posts.empty() && link.lines.empty()) << packet.size();
    }
    // A null packet and a slot index past the last are ignored as well.
    HandlePacket(*table, 0, nullptr, 3, link);
    HandlePacket(*table, kDongleSlotCount, Bytes{kAddressRequest}.data(), 1, link);
    EXPECT_TRUE(TableIs(before));
    EXPECT_TRUE(link.writes.empty());
}

TEST_F(RadioLinkTest, ShortClassOnePacketIsDeviceData)
{
    Activate(5);
    // Two bytes of class 1 are acknowledged as data and record no status.
    Handle({kDeviceStatus, 7});
    EXPECT_EQ(link.Written(), std::vector<Bytes>({{3, 7}}));
    EXPECT_EQ(Device().statusReported, 0);
}

// ---- Time-outs ----------------------------------------------------------------------------------

TEST_F(RadioLinkTest, SilentDeviceTimesOut)
{
    Activate(5);
    Own();
    // Exactly the time-out (3000 ms) after the last packet is not yet silent.
    link.now += 3000;
    CheckTimeOut(*table, 0, link);
    EXPECT_TRUE(link.writes.empty());
    EXPECT_EQ(Device().kind, kKindWirelessRemote);

    // This set flag is cleared by the time-out, as the check below shows.
    Device().statusReported = 1;
    link.now += 1;
    CheckTimeOut(*table, 0, link);
    // One past the time-out, the device is dropped: the dongle gets {28, 5, 1}, both clients are
    // told, and each is named in its own debug line with its window in eight hex digits.
    EXPECT_EQ(link.Written(), std::vector<Bytes>({{28, 5, 1}}));
    EXPECT_EQ(link.posts, ToClients(kDeviceLeft, 1));
    EXPECT_EQ(link.lines,
        std::vector<std::string>(
            {"RIVDongle (0x0012ABCD, CAD-Used 00) -> Time-out Device, Post device_depart on HWND: 00001001\n",
                "RIVDongle (0x0012ABCD, CAD-Used 00) -> Time-out Device, Post device_depart on HWND: "
                "00002002\n"}));
    EXPECT_EQ(std::tuple(Device().kind, Device().statusReported, Dongle().cadInUse),
        std::tuple(kKindNone, uint8_t{0}, 0u));
    EXPECT_EQ(link.cads[kNad][5].status, 1);
    // The owner fields survive the time-out.
    EXPECT_EQ(Device().ownerWindow, kOwner);

    link.Forget();
    link.now += 10000;
    // With no device left, later checks do nothing.
    CheckTimeOut(*table, 0, link);
    EXPECT_TRUE(link.writes.empty() && link.posts.empty());
}

// A device that talks is alive, whether or not a client holds it open.
TEST_F(RadioLinkTest, AnyPacketFromTheDeviceKeepsItAlive)
{
    struct Case {
        const char* name;
        bool owned;
        Bytes packet;
    };
    const std::vector<Case> cases = {
        {"data, not owned", false, {kDeviceData, 1, 0x55}},
        {"network-class data, not owned", false, {kNetworkData, 1}},
        {"status, not owned", false, {kDeviceStatus, 7, 0x80, 0x01, 0x23}},
        {"status again, owned", true, {kDeviceStatus, 7, 0x80, 0x01, 0x23}},
        {"data, owned", true, {kDeviceData, 1, 0x55}},
    };
    // Each packet restarts the 3000 ms count. At 2000 ms after it the device stays, and at 3001 ms
    // after it the device is gone, whether or not it is owned.
    for (const Case& c : cases) {
        Activate(5);
        Device().ownerWindow = c.owned ? kOwner : 0;
        Device().statusReported = c.owned;
        link.now += 2000;
        Handle(c.packet);
        link.Forget();
        link.now += 2000;
        CheckTimeOut(*table, 0, link);
        EXPECT_EQ(Device().kind, kKindWirelessRemote) << c.name;
        EXPECT_TRUE(link.writes.empty() && link.posts.empty()) << c.name;
        link.now += 1001;
        CheckTimeOut(*table, 0, link);
        EXPECT_EQ(Device().kind, kKindNone) << c.name << ": silent past its time-out since that packet";
    }
}

TEST_F(RadioLinkTest, TimeOutKeepsAnotherAddressInUse)
{
    Activate(5);
    // The address in use is cleared only when it is the timed-out device's own.
    Dongle().cadInUse = 9;
    link.now += 3001;
    CheckTimeOut(*table, 0, link);
    EXPECT_EQ(Dongle().cadInUse, 9u);
    EXPECT_EQ(link.Written(), std::vector<Bytes>({{28, 5, 1}}));
}

// ---- Client packets -----------------------------------------------------------------------------

TEST_F(RadioLinkTest, ClientPacketsSetTheTimeOut)
{
    struct Case {
        Bytes packet;
        uint32_t intervalBefore;
        uint32_t timeout, interval;
    };
    // A type-8 packet whose second byte is 5 sets the interval from bytes 2 and 3, high byte first
    // (0, 40 gives 40). Three-byte type-2 packets add bytes 1 and 2, high first, to the time-out:
    // 256 over 3000 at interval 10, and 100 over 13000 at interval 40.
    const std::vector<Case> cases = {
        {{8, 5, 0, 40}, 10, 13000, 40},
        {{8, 5, 0, 10}, 40, 3000, 10},
        {{8, 4, 0, 40}, 10, 3000, 10},
        {{8, 5, 0}, 10, 3000, 10},
        {{2, 1, 0}, 10, 3256, 10},
        {{2, 1}, 10, 3000, 10},
        {{2, 0, 100}, 40, 13100, 40},
        {{20, 1, 2}, 40, 13000, 40},
        {{8, 5, 0xFF, 0xFF}, 10, 3000 + 65535 * 250, 65535},
    };
    Activate(5);
    for (const Case& c : cases) {
        // Ten credits each time, so no case is refused.
        Device().sendCredit = 10;
        Device().reportInterval = c.intervalBefore;
        EXPECT_EQ(Send(c.packet), kSuccess);
        EXPECT_EQ(Device().timeoutMs, c.timeout) << int{c.packet[0]} << " " << c.packet.size();
        EXPECT_EQ(Device().reportInterval, c.interval) << int{c.packet[0]} << " " << c.packet.size();
    }
}

TEST_F(RadioLinkTest, TwoTypeFourPacketsWithOneCreditLetTheFirstThrough)
{
    Activate(5);
    Device().sendCredit = 1;
    // Type 4 uses up the one credit; the second is refused and logged, and only the first is
    // written, with the device's address after the type byte.
    EXPECT_EQ(Send({4, 0x11}), kSuccess);
    EXPECT_EQ(Send({4, 0x22}), kFail);
    EXPECT_EQ(link.Written(), std::vector<Bytes>({{4, 5, 0x11}}));
    EXPECT_EQ(link.lines, std::vector<std::string>({kNoCreditLine}));
    EXPECT_EQ(Device().sendCredit, 0);
}

TEST_F(RadioLinkTest, SendCreditRules)
{
    struct Case {
        uint8_t type;
        int32_t credit;
        bool force;
        int32_t result;
        int32_t creditAfter;
    };
    // Type 0 spends a credit, and type 11 needs one unless forced. A forced type 4 keeps its
    // credit, and type 2 needs credit without spending it. Types 12 and 255 go with none, even
    // below zero.
    const std::vector<Case> cases = {
        {0, 1, false, kSuccess, 0},
        {11, 0, false, kFail, 0},
        {11, 0, true, kSuccess, 0},
        {4, 3, true, kSuccess, 3},
        {2, 1, false, kSuccess, 1},
        {2, 0, false, kFail, 0},
        {12, 0, false, kSuccess, 0},
        {255, -4, false, kSuccess, -4},
    };
    Activate(5);
    for (const Case& c : cases) {
        Device().sendCredit = c.credit;
        EXPECT_EQ(Send({c.type, 0}, c.force), c.result) << int{c.type};
        EXPECT_EQ(Device().sendCredit, c.creditAfter) << int{c.type};
    }
}

TEST_F(RadioLinkTest, ClientPacketFramesCarryTheDeviceAddress)
{
    // The address goes after the type byte. For type 26 it goes after the second byte, or after
    // the type when the packet has only one byte.
    const std::vector<std::pair<Bytes, Bytes>> cases = {
        {{4, 0xA, 0xB}, {4, 5, 0xA, 0xB}},
        {{13}, {13, 5}},
        {{26, 0xA, 0xB}, {26, 0xA, 5, 0xB}},
        {{26, 0xA}, {26, 0xA, 5}},
        {{26}, {26, 5}},
    };
    Activate(5);
    for (const auto& [packet, frame] : cases) {
        link.Forget();
        EXPECT_EQ(Send(packet, true), kSuccess);
        EXPECT_EQ(link.Written(), std::vector<Bytes>({frame}));
    }
    Bytes longest(kMaxRadioPacket, 0x77);
    longest[0] = 26;
    link.Forget();
    EXPECT_EQ(Send(longest, true), kSuccess);
    ASSERT_EQ(link.Written().size(), 1u);
    // The address makes the frame one byte longer than the longest packet.
    EXPECT_EQ(link.Written()[0].size(), kMaxRadioPacket + 1);
}

TEST_F(RadioLinkTest, ClientPacketsKeepTenMillisecondsAfterTheLastWrite)
{
    Activate(5);
    Handle({kAddressRequest}); // a reply, written at once
    EXPECT_TRUE(link.sleeps.empty());
    const uint32_t replied = link.now;
    link.now += 4;
    // Only 4 ms after the reply, so the send sleeps until 10 ms after it, and both write times are
    // set to that moment.
    EXPECT_EQ(Send({20}), kSuccess);
    EXPECT_EQ(link.sleeps, std::vector<uint32_t>({replied + 10}));
    EXPECT_EQ(Dongle().lastWriteMs, replied + 10);
    EXPECT_EQ(Device().lastSendMs, replied + 10);

    link.sleeps.clear();
    // Ten milliseconds later the send goes out at once.
    link.now += 10;
    EXPECT_EQ(Send({20}), kSuccess);
    EXPECT_TRUE(link.sleeps.empty());
    EXPECT_EQ(Dongle().lastWriteMs, link.now);
}

TEST_F(RadioLinkTest, ClientPacketsRefusedWithoutADeviceOrAWrite)
{
    Device().sendCredit = 5;
    // Without a device, even credit does not help; an unforced failure writes no line.
    EXPECT_EQ(Send({20}, false), kFail);
    EXPECT_TRUE(link.lines.empty());
    EXPECT_EQ(Send({20}, true), kFail);
    EXPECT_EQ(link.lines, std::vector<std::string>({kNoDeviceLine}));
    EXPECT_TRUE(link.writes.empty());

    Activate(5);
    link.writesSucceed = false;
    // A failed write is tried once and reported as failure.
    EXPECT_EQ(Send({20}), kFail);
    EXPECT_EQ(link.writes.size(), 1u);
}

TEST_F(RadioLinkTest, MalformedClientPacketsAreInvalid)
{
    Activate(5);
    const SharedTable before = *table;
    const Bytes tooLong(kMaxRadioPacket + 1, 20);
    // Null data, zero length, too long a packet and a slot index past the last each return
    // `kInvalidArgument` and leave the table and the dongle untouched.
    EXPECT_EQ(SendClientPacket(*table, 0, nullptr, 3, true, link), kInvalidArgument);
    EXPECT_EQ(SendClientPacket(*table, 0, tooLong.data(), 0, true, link), kInvalidArgument);
    EXPECT_EQ(SendClientPacket(*table, 0, tooLong.data(), tooLong.size(), true, link), kInvalidArgument);
    EXPECT_EQ(SendClientPacket(*table, kDongleSlotCount, tooLong.data(), 2, true, link), kInvalidArgument);
    EXPECT_TRUE(TableIs(before));
    EXPECT_TRUE(link.writes.empty());
}

// ---- Dongle modes and devices among dongles -----------------------------------------------------

TEST_F(RadioLinkTest, FirstDongleAnnouncesItselfOnceThenSendsItsAddressAfterResume)
{
    Dongle().modeAnnounced = 0;
    Dongle().nadSent = 0;
    Dongle().modeSent = 0;
    // A first dongle announces mode 0x81 once; a second call sends nothing.
    KeepNetworkAddress(*table, 0, link);
    KeepNetworkAddress(*table, 0, link);
    EXPECT_EQ(link.Written(), std::vector<Bytes>({{30, 0x12, 0xAB, 0xCD, 0, 0x81}}));
    link.Forget();

    // After the address-sent state is forgotten, as on resume, the address goes out once more with
    // mode 0.
    ForgetNetworkAddressSent(*table);
    KeepNetworkAddress(*table, 0, link);
    KeepNetworkAddress(*table, 0, link);
    EXPECT_EQ(link.Written(), std::vector<Bytes>({{30, 0x12, 0xAB, 0xCD, 0, 0}}));
}

TEST_F(RadioLinkTest, SecondDongleAloneUsesItsOwnModeUntilADeviceOrTheFirstDongleComes)
{
    Dongle().dongleClass = 0;
    DongleSlot& second = Dongle(1);
    second.dongleClass = 1;
    second.productId = kDongleProductTwo;
    second.nad = 0x52ABCD;
    // Runs one keep-address pass on slot 1 and returns the mode byte of each report written to it.
    const auto sentModes = [&] {
        KeepNetworkAddress(*table, 1, link);
        std::vector<uint8_t> modes;
        for (const Bytes& report : link.Written(1))
            modes.push_back(report[5]);
        link.Forget();
        return modes;
    };
    // Alone and without a device, the second dongle sends 0x82. A device switches it to mode 0,
    // losing the device brings back 0x82, and a present first dongle means mode 0. Each mode is
    // sent once until something changes.
    EXPECT_EQ(sentModes(), Bytes({0x82}));
    EXPECT_EQ(sentModes(), Bytes{});
    Activate(7, kKindMobilePad, 1);
    EXPECT_EQ(sentModes(), Bytes({0}));
    EXPECT_EQ(sentModes(), Bytes{});
    second.device.kind = kKindNone;
    EXPECT_EQ(sentModes(), Bytes({0x82}));
    Dongle().dongleClass = 1; // a first dongle is plugged in
    EXPECT_EQ(sentModes(), Bytes({0}));
    ForgetNetworkAddressSent(*table);
    EXPECT_EQ(sentModes(), Bytes({0}));
}

TEST_F(RadioLinkTest, OtherDonglesSendTheirAddressOnceAndAbsentOnesNothing)
{
    Dongle().productId = 0x1234;
    Dongle().nadSent = 0;
    // An unknown product sends its address once with mode 0; an absent slot and an index past the
    // last send nothing.
    KeepNetworkAddress(*table, 0, link);
    KeepNetworkAddress(*table, 0, link);
    EXPECT_EQ(link.Written(), std::vector<Bytes>({{30, 0x12, 0xAB, 0xCD, 0, 0}}));

    link.Forget();
    KeepNetworkAddress(*table, 2, link);
    KeepNetworkAddress(*table, kDongleSlotCount, link);
    EXPECT_TRUE(link.writes.empty());
}

TEST_F(RadioLinkTest, ActiveDevicesAreNumberedInSlotOrder)
{
    Device(0).kind = kKindMobilePad; // slot 0: present and active
    Dongle(1).dongleClass = 1; // slot 1: present, no device
    Device(2).kind = kKindWirelessRemote; // slot 2: a device left on an absent dongle
    Dongle(3).dongleClass = 1;
    Device(3).kind = kKindWirelessRemote;
    // Only slots with a present dongle and a device that is not none are numbered, counting up in
    // slot order; every other slot gets -1.
    EXPECT_EQ(ActiveDeviceIndex(*table, 0), 0);
    EXPECT_EQ(ActiveDeviceIndex(*table, 1), -1);
    EXPECT_EQ(ActiveDeviceIndex(*table, 2), -1);
    EXPECT_EQ(ActiveDeviceIndex(*table, 3), 1);
    EXPECT_EQ(ActiveDeviceIndex(*table, 4), -1);
}

} // namespace
