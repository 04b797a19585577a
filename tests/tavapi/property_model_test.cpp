// The controllers' property model on slots in this process's memory: the models' tables, reads
// and writes with their codes and ranges, input reports decoded into control values, the LED
// reports, and writes the device refuses.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tavapi/DeviceClasses.h"
#include "tavapi/DeviceTable.h"
#include "tavapi/MobilePad.h"
#include "tavapi/PropertyModel.h"

using namespace tavapi;

namespace {

// A table with one device of `deviceClass` in slot 1, its properties at their start values.
std::unique_ptr<SharedTable> TableWith(int32_t deviceClass)
{
    // The table starts empty, one device is placed in slot 1, and ResetProperties gives it its
    // start values, which the tests read back.
    auto table = std::make_unique<SharedTable>();
    BuildEmptyTable(*table);
    EXPECT_TRUE(PlaceDevice(*table, 1, deviceClass, "DEVICE"));
    ResetProperties(table->slots[1]);
    return table;
}

// Counts by asking for index 0, 1, 2 and so on until VisibleDefinition fails, so the count is the
// first index that has no visible definition.
int VisibleCount(const DeviceSlot& slot, bool hidden)
{
    DJPROPDEF definition{};
    int count = 0;
    while (VisibleDefinition(slot, count, hidden, definition))
        ++count;
    return count;
}

// The words are filled with -1 first. On success it returns the first word read; on failure it
// returns the result code in place of a value. length is 8 bytes unless a test passes another.
int32_t Read(const DeviceSlot& slot, uint16_t id, uint16_t sub, uint32_t length = 8, bool hidden = false)
{
    int32_t words[4] = {-1, -1, -1, -1};
    const int32_t result = ReadProperty(slot, id, sub, hidden, words, &length);
    return result == TAV_S_OK ? words[0] : result;
}

WriteCheck Write(const DeviceSlot& slot, uint16_t id, uint16_t sub, int32_t value, bool hidden = false)
{
    // Passes exactly 4 bytes, the size a write must have; a test that wants another size calls
    // CheckWrite directly.
    return CheckWrite(slot, id, sub, &value, sizeof value, hidden);
}

void SetValue(DeviceSlot& slot, uint16_t id, uint16_t sub, int32_t value)
{
    // Stores straight into the slot's values, without CheckWrite's rules, to set up a state.
    StateOf(slot).values[FindProperty(slot.deviceClass, id, sub)] = value;
}

} // namespace

TEST(PropertyModel, EachModelHasItsTableAndHidesWhatOrdinaryClientsMayNotSee)
{
    // Property count of each model's table, software device included.
    const std::pair<int32_t, std::size_t> sizes[] = {
        {kClassSoftware, 3}, {kClassConsoleOne, 84}, {kClassConsoleTwo, 90}, {kClassControlPad, 69},
        {kClassWirelessPad, 62}};
    for (const auto& [deviceClass, size] : sizes)
        EXPECT_EQ(PropertyTable(deviceClass).size(), size) << deviceClass;
    EXPECT_EQ(InputReportSize(kClassConsoleOne), 20u);
    EXPECT_EQ(InputReportSize(kClassConsoleTwo), 21u);
    EXPECT_EQ(InputReportSize(kClassControlPad), 20u);
    EXPECT_EQ(ReportMap(kClassControlPad).size(), 44u);

    auto table = TableWith(kClassConsoleOne);
    DeviceSlot& console = table->slots[1];
    // With hidden properties shown, Console One lists 80 until an audio driver is marked, and 84
    // after. An ordinary client sees 80 even with the driver.
    EXPECT_EQ(VisibleCount(console, true), 80) << "no audio driver: the four driver numbers are left out";
    StateOf(console).audioDriver = 1;
    EXPECT_EQ(VisibleCount(console, true), 84);
    EXPECT_EQ(VisibleCount(console, false), 80) << "ids 2, 3 and 5 (both decks) hidden";
    DJPROPDEF definition{};
    for (int index = 0; VisibleDefinition(console, index, false, definition); ++index) {
        EXPECT_NE(definition.wId, 2);
        EXPECT_NE(definition.wId, 5);
        if (definition.wId == prop::kSampleRate) {
            // Both rates allowed by the sample rate definition are packed into one word: 44100 in
            // the low 16 bits, 48000 in the high.
            EXPECT_EQ(definition.dwExtra, 44100u | 48000u << 16);
        }
        if (definition.wId == prop::kNumberedButtons) {
            // Numbered buttons alternate decks by sub-index: even ones are deck 1, odd ones deck
            // 2.
            EXPECT_EQ(definition.dwDeck, definition.wSubIndex % 2 == 0 ? 1u : 2u);
        }
    }
}

TEST(PropertyModel, ReadsCheckLengthClassAndHiddenness)
{
    auto table = TableWith(kClassConsoleTwo);
    const DeviceSlot& console = table->slots[1];
    // A button's value is read with 8 bytes; 4 bytes is refused as an invalid argument, not as a
    // failure.
    EXPECT_EQ(Read(console, 516, 0), 0);
    EXPECT_EQ(Read(console, 516, 0, 4), TAV_E_INVALIDARG) << "a button is read with 8 bytes";
    EXPECT_EQ(Read(console, 516, 7), TAV_E_FAIL) << "no such sub-index";
    EXPECT_EQ(Read(console, prop::kArrived, 0), TAV_E_FAIL) << "notifications are not read";
    EXPECT_EQ(Read(console, prop::kControlPanel, 0), TAV_E_FAIL);
    // Hidden id 2 is refused to an ordinary client and reads 0 when hidden properties are allowed.
    EXPECT_EQ(Read(console, 2, 0), TAV_E_INVALIDARG) << "hidden";
    EXPECT_EQ(Read(console, 2, 0, 8, true), 0);
    EXPECT_EQ(Read(console, prop::kSampleRate, 0), 44100);
    EXPECT_EQ(Read(console, prop::kAsioSampleSize, 0), 16);

    int32_t range[4] = {};
    uint32_t length = 16;
    // 16 bytes are passed so that more than one word can come back. At the start rate of 44100 the
    // first three words are 441, 3528 and 441.
    ASSERT_EQ(ReadProperty(console, prop::kBufferSizeRange, 0, false, range, &length), TAV_S_OK);
    EXPECT_EQ(range[0], 441);
    EXPECT_EQ(range[1], 3528);
    EXPECT_EQ(range[2], 441);
}

TEST(PropertyModel, WritesKeepToRangesStepsAndTheAudioRules)
{
    auto table = TableWith(kClassConsoleTwo);
    DeviceSlot& console = table->slots[1];
    struct Case {
        uint16_t id, sub;
        int32_t value;
        bool accepted;
    };
    // The cases run at the start rate of 44100 Hz. Buffer sizes 882 and 3969 are both multiples of
    // 441, but only 882 is accepted. Writes to a button, text, a read-only property or an unknown
    // id are all refused.
    const Case at44100[] = {
        {prop::kAsioBufferSize, 0, 882, true}, {prop::kAsioBufferSize, 0, 900, false},
        {prop::kAsioBufferSize, 0, 3969, false}, {prop::kSampleRate, 0, 48000, true},
        {prop::kSampleRate, 0, 1, false}, {prop::kAsioSampleSize, 0, 24, true}, {prop::kAsioSampleSize, 0, 20, false},
        {prop::kLevel, 0, 6, true}, {prop::kLevel, 0, 4, false}, {534, 1, 1, true}, {534, 1, 2, false},
        {prop::kBlinkingLed, 0, 2, true}, {516, 0, 1, false} /* a button */, {prop::kText, 0, 1, false},
        {prop::kSixteenBitMode, 0, 1, false} /* read only */, {999, 0, 1, false}};
    for (const Case& c : at44100)
        EXPECT_EQ(Write(console, c.id, c.sub, c.value).result == TAV_S_OK, c.accepted) << c.id << " = " << c.value;
    // At 48000 Hz the allowed buffer sizes change: 960 is accepted and 441 refused.
    SetValue(console, prop::kSampleRate, 0, 48000);
    EXPECT_EQ(Write(console, prop::kAsioBufferSize, 0, 960).result, TAV_S_OK);
    EXPECT_EQ(Write(console, prop::kAsioBufferSize, 0, 441).result, TAV_E_INVALIDARG);
    int32_t value = 1;
    // A write must be exactly 4 bytes long and must have a value; 8 bytes or a null pointer is an
    // invalid argument.
    EXPECT_EQ(CheckWrite(console, 534, 0, &value, 8, false).result, TAV_E_INVALIDARG) << "a write is 4 bytes";
    EXPECT_EQ(CheckWrite(console, 534, 0, nullptr, 4, false).result, TAV_E_INVALIDARG);
    EXPECT_EQ(Write(console, 5, 1, 1).result, TAV_E_INVALIDARG) << "a hidden setting, for an ordinary client";
    EXPECT_EQ(Write(console, 5, 1, 1, true).result, TAV_S_OK);
    // 0 is 534/0's start value, so the check passes and marks the write unchanged.
    EXPECT_TRUE(Write(console, 534, 0, 0).unchanged);
}

TEST(PropertyModel, ReportsDecodeIntoControlValuesAndOnlyChangesAreTold)
{
    auto table = TableWith(kClassConsoleOne);
    DeviceSlot& console = table->slots[1];
    std::vector<ChangeMessage> told;
    const ChangeSink post = [&](const ChangeMessage& change) { told.push_back(change); };
    std::vector<uint8_t> report(20, 0);
    // Offsets are given as 1 + n, n counting from the byte after the report's first.
    report[1 + 2] = 0x40; // bit 22: 517/1
    report[1 + 7] = 17; // 514/0
    report[1 + 8] = 33; // 513/0
    report[1 + 9] = 200; // 512/0
    report[1 + 17] = 0xFF; // 529: a signed byte
    // true marks the first poll: the values are stored but nothing is told. The 0xFF byte of 529
    // is taken as signed and reads -1.
    DecodeReport(console, 1, report.data(), report.size(), true, post);
    EXPECT_TRUE(told.empty()) << "the first poll only takes the values in";
    EXPECT_EQ(Read(console, 512, 0), 200);
    EXPECT_EQ(Read(console, 529, 0), -1);

    report[1 + 9] = 201;
    report[1 + 2] = 0;
    DecodeReport(console, 1, report.data(), report.size(), false, post);
    ASSERT_EQ(told.size(), 2u);
    // Changes are told 517/1 first, then 512. wParam carries the id in its low 16 bits and the
    // sub-index above. lParam carries the new value above the device handle, which is 2 for slot
    // 1.
    EXPECT_EQ(told[0].wParam, 517u | 1u << 16);
    EXPECT_EQ(told[0].lParam, 0u << 16 | 2u) << "released, device handle 2";
    EXPECT_EQ(told[1].wParam, 512u);
    EXPECT_EQ(told[1].lParam, 201u << 16 | 2u);
    told.clear();
    report[1 + 9] = 5;
    // A 19-byte report is one short of Console One's 20, so it is dropped whole and 512 keeps 201.
    DecodeReport(console, 1, report.data(), 19, false, post);
    EXPECT_TRUE(told.empty()) << "a short report is ignored";
    EXPECT_EQ(Read(console, 512, 0), 201);

    // Console Two: the 4-bit field at bit 32 is 560's and 6's.
    auto two = TableWith(kClassConsoleTwo);
    std::vector<uint8_t> twoReport(21, 0);
    // Both 560 and 6 read the 4-bit field, so 0x0B gives 11 to both.
    twoReport[1 + 4] = 0x0B;
    DecodeReport(two->slots[1], 1, twoReport.data(), twoReport.size(), true, post);
    EXPECT_EQ(Read(two->slots[1], 560, 0), 11);
    EXPECT_EQ(Read(two->slots[1], 6, 0), 11);
}

TEST(PropertyModel, LedReportsCarryEveryLed)
{
    auto two = TableWith(kClassConsoleTwo);
    DeviceSlot& console = two->slots[1];
    const uint32_t rest = ConsoleTwoLedWord(console);
    // Console Two's LED word at rest, with no LED set, is 0x1000000.
    EXPECT_EQ(rest, 0x1000000u);
    SetValue(console, prop::kKeyLockLed, 1, 1);
    EXPECT_EQ(ConsoleTwoLedWord(console) ^ rest, 0x20000u) << "537 deck B changes only its own bit";
    SetValue(console, prop::kBlinkingLed, 0, 2);
    // A blinking LED value of 2 sets bit 0x2 and leaves 0x100 clear.
    EXPECT_EQ(ConsoleTwoLedWord(console) & 0x102u, 0x2u);
    // The LED word report is a zero byte followed by the word's four bytes, least significant
    // first.
    EXPECT_EQ(LedWordReport(0x01020304), (std::vector<uint8_t>{0, 4, 3, 2, 1}));

    auto one = TableWith(kClassConsoleOne);
    SetValue(one->slots[1], prop::kMonitorSelectLed, 1, 1);
    const std::vector<uint8_t> report = LedStateReport(one->slots[1]);
    ASSERT_EQ(report.size(), 17u);
    EXPECT_EQ(report.back(), 1) << "554 deck B is the last";
}

namespace {

// A console whose device refuses writes while `refuse` is set.
class RefusingConsole : public DeviceClass {
public:
    // A Console One class whose Send counts its calls and fails while refuse is set. Reattach and
    // Detach do nothing.
    RefusingConsole()
        : DeviceClass(kClassConsoleOne)
    { }
    bool Reattach(SharedTable&, std::size_t) override { return true; }
    void Detach(std::size_t) override { }
    bool refuse = true;
    int sent = 0;

protected:
    bool Send(DeviceSlot&, std::size_t, const PropertyDef&, int32_t) override
    {
        ++sent;
        return !refuse;
    }
};

} // namespace

TEST(PropertyModel, AWriteTheDeviceRefusedIsSentAgainAndAnUnchangedOneNotAtAll)
{
    auto table = TableWith(kClassConsoleOne);
    RefusingConsole console;
    int told = 0;
    const ChangeSink post = [&](const ChangeMessage&) { ++told; };
    const int32_t on = 1;
    // The refused send fails the whole write with TAV_E_FAIL: nothing is stored and nothing is
    // told.
    EXPECT_EQ(console.SetProperty(*table, 1, prop::kKeyLockLed, 1, false, &on, 4, post), TAV_E_FAIL);
    EXPECT_EQ(told, 0);
    EXPECT_EQ(Read(table->slots[1], prop::kKeyLockLed, 1), 0) << "nothing stored";
    console.refuse = false;
    // The stored value is still 0, so the same write is sent again, succeeds and is told once.
    EXPECT_EQ(console.SetProperty(*table, 1, prop::kKeyLockLed, 1, false, &on, 4, post), TAV_S_OK);
    EXPECT_EQ(console.sent, 2) << "the retry is sent";
    EXPECT_EQ(told, 1);
    // The stored value already equals 1, so this write sends nothing and tells nothing, yet still
    // succeeds.
    EXPECT_EQ(console.SetProperty(*table, 1, prop::kKeyLockLed, 1, false, &on, 4, post), TAV_S_OK);
    EXPECT_EQ(console.sent, 2) << "the value it has is not sent";
    EXPECT_EQ(told, 1);
}

TEST(PropertyModel, MobilePadPacketsBecomeItsControlValues)
{
    auto table = TableWith(kClassWirelessPad);
    DeviceSlot& pad = table->slots[1];
    std::vector<ChangeMessage> told;
    const ChangeSink post = [&](const ChangeMessage& change) { told.push_back(change); };
    const uint8_t packet[] = {0x10, 5, 0x0E, 0x02, 1, 200, 0x1B, 0x02, 0, 1, 0x63, 0x00, 0, 9, 0x0C, 0x02, 0, 7};
    // One packet carries several entries, but only one change is told: 526/1 at 200, with device
    // handle 2 for slot 1.
    ApplyPadPacket(pad, 1, packet, sizeof packet, post);
    ASSERT_EQ(told.size(), 1u) << "an LED is no input, id 99 is none of the pad's, 7 is no button value";
    EXPECT_EQ(told[0].wParam, 526u | 1u << 16);
    EXPECT_EQ(told[0].lParam, 200u << 16 | 2u);
    // The same packet again changes no stored value, so nothing new is told.
    ApplyPadPacket(pad, 1, packet, sizeof packet, post);
    EXPECT_EQ(told.size(), 1u) << "unchanged";
    const uint8_t otherClass[] = {0x18, 5, 0x0E, 0x02, 1, 100};
    // A packet whose first byte differs from the pad's decodes to no controls, and so does a
    // packet of only 5 bytes.
    EXPECT_TRUE(DecodePadPacket(otherClass, sizeof otherClass).empty());
    EXPECT_TRUE(DecodePadPacket(packet, 5).empty()) << "too short for one control";
    EXPECT_EQ(PadLedPacket(539, 1, 2), (std::vector<uint8_t>{12, 0x1B, 0x02, 1, 2}));
}
