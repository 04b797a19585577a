/*
 * Builds, once per process, each device class's property definitions and input report map from the
 * fixed tables here, and serves them to callers as spans. BuildTable expands each row of kRows
 * that carries the class's model bit into one definition per sub-index, in table order, so row
 * order is enumeration order. BuildMap assembles the shared button bits, each model's own setting
 * bits and its run of 8-bit controls. TableOf and MapOf cache both behind function-local statics,
 * so every span returned stays valid for the life of the process. FindProperty, InputReportSize
 * and the LED order all read from those caches.
 */
#include "tavapi/PropertyTables.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tavapi {

namespace {

// Which models carry a row.
enum ModelMask : uint32_t {
    kC1 = 1, // Console One
    kC2 = 2, // Console Two
    kCP = 4, // Control Pad
    kMP = 8, // Mobile Pad
    kAll = kC1 | kC2 | kCP | kMP,
};

// How a row expands into definitions.
enum class Subs {
    Deck, // sub 0 deck A, sub 1 deck B
    Global, // sub 0, no deck
    Both, // sub 0, both decks
    Numbered6, // subs 0-5, even deck A, odd deck B
    Numbered8, // subs 0-7, the same
};

// One line of a model table: a property id with its class, access bits, range and step, how it
// spreads over sub-indices and decks, and the mask of models that carry it. An id may appear in
// several rows whose model masks differ.
struct Row {
    uint16_t id;
    uint32_t propertyClass;
    uint32_t access;
    int32_t minimum;
    int32_t maximum;
    int32_t step;
    Subs subs;
    uint32_t models;
};

// Short access names that keep the rows one per line; RWS adds the console-setting bit to read and
// write.
constexpr uint32_t R = kReadable;
constexpr uint32_t RW = kReadable | kWritable;
constexpr uint32_t RWS = kReadable | kWritable | kConsoleSetting;

// The rows in enumeration order. Where the model tables and the report maps disagree, the class
// follows the table (515 absolute but relative on Console Two, 518 relative but absolute on
// Console Two); the report maps only say where the bytes are. Console Two also carries 546 and 6,
// which its report map reads (the 4-bit field at bit 32 is 560's and 6's).
constexpr Row kRows[] = {
    {512, kAbsoluteControl, R, 0, 255, 1, Subs::Deck, kC1 | kC2 | kCP},
    {513, kAbsoluteControl, R, 0, 255, 1, Subs::Deck, kC1 | kC2 | kCP},
    {514, kAbsoluteControl, R, 0, 255, 1, Subs::Deck, kC1 | kC2 | kCP},
    {515, kAbsoluteControl, R, 0, 255, 1, Subs::Deck, kC1 | kCP | kMP},
    {515, kRelativeControl, R, 0, 255, 1, Subs::Deck, kC2},
    {516, kButton, R, 0, 1, 1, Subs::Deck, kC1 | kC2 | kCP},
    {517, kButton, R, 0, 1, 1, Subs::Deck, kC1 | kC2 | kCP},
    {518, kRelativeControl, R, 0, 255, 1, Subs::Deck, kC1 | kCP},
    {518, kAbsoluteControl, R, 0, 255, 1, Subs::Deck, kC2},
    {519, kButton, R, 0, 1, 1, Subs::Numbered6, kC1 | kC2 | kCP},
    {519, kButton, R, 0, 1, 1, Subs::Numbered8, kMP},
    {520, kButton, R, 0, 1, 1, Subs::Deck, kC1 | kC2 | kCP},
    {521, kButton, R, 0, 1, 1, Subs::Deck, kC1 | kC2 | kCP},
    {522, kButton, R, 0, 1, 1, Subs::Deck, kC1 | kC2 | kCP},
    {523, kButton, R, 0, 1, 1, Subs::Deck, kC1 | kC2 | kCP},
    {524, kButton, R, 0, 1, 1, Subs::Deck, kAll},
    {525, kButton, R, 0, 1, 1, Subs::Deck, kAll},
    {526, kRelativeControl, R, 0, 255, 1, Subs::Deck, kAll},
    {527, kButton, R, 0, 1, 1, Subs::Both, kC1 | kC2 | kCP},
    {528, kButton, R, 0, 1, 1, Subs::Both, kC1 | kC2 | kCP},
    {529, kAbsoluteControl, R, -128, 127, 1, Subs::Global, kC1},
    {529, kAbsoluteControl, R, 0, 255, 1, Subs::Global, kC2 | kCP},
    {530, kAbsoluteControl, R, -128, 127, 1, Subs::Global, kC1},
    {530, kAbsoluteControl, R, 0, 255, 1, Subs::Global, kC2 | kCP},
    {531, kButton, R, 0, 255, 1, Subs::Global, kC1 | kC2 | kCP},
    {532, kButton, R, 0, 255, 1, Subs::Global, kC1 | kC2 | kCP},
    {533, kAbsoluteControl, R, 0, 255, 1, Subs::Both, kAll},
    {534, kLed, RW, 0, 1, 1, Subs::Deck, kC1 | kC2 | kCP},
    {535, kLed, RW, 0, 1, 1, Subs::Deck, kC1 | kC2 | kCP},
    {536, kLed, RW, 0, 1, 1, Subs::Deck, kC1 | kC2 | kCP},
    {537, kLed, RW, 0, 1, 1, Subs::Deck, kC1 | kC2 | kCP},
    {538, kLed, RW, 0, 1, 1, Subs::Deck, kC1 | kC2 | kCP},
    {539, kLed, RW, 0, 2, 1, Subs::Deck, kAll},
    {540, kLed, RW, 0, 1, 1, Subs::Both, kC1 | kC2 | kCP},
    {541, kLed, RW, 0, 1, 1, Subs::Both, kC1 | kC2 | kCP},
    {553, kButton, R, 0, 1, 1, Subs::Deck, kC1 | kCP},
    {554, kLed, RW, 0, 1, 1, Subs::Deck, kC1 | kCP},
    {542, kDeviceSetting, RWS, 0, 1, 1, Subs::Global, kC1},
    {542, kDeviceSetting, RW, 0, 1, 1, Subs::Global, kC2 | kCP},
    {546, kDeviceSetting, R, 0, 1, 1, Subs::Global, kC1 | kC2},
    {552, kDeviceSetting, R, 0, 1, 1, Subs::Global, kC1 | kC2},
    {547, kAbsoluteControl, RW, 0, 9, 3, Subs::Global, kC1 | kC2},
    {548, kDeviceSetting, RWS, 0, 1, 1, Subs::Global, kC1 | kC2},
    {549, kDeviceSetting, RWS, 0, 1, 1, Subs::Global, kC1 | kC2},
    {555, kDeviceSetting, RWS, 0, 1, 1, Subs::Global, kC1},
    {556, kDeviceSetting, RW, 0, 3, 1, Subs::Global, kC1},
    {556, kDeviceSetting, RW, 0, 1, 1, Subs::Global, kC2},
    {559, kDeviceSetting, RW, 0, 1, 1, Subs::Global, kC1},
    {560, kDeviceSetting, RW, 0, 1, 1, Subs::Global, kC1},
    {560, kDeviceSetting, R, 0, 3, 1, Subs::Global, kC2},
    {6, kDeviceSetting, R, 0, 3, 1, Subs::Global, kC2},
    {561, kNumericSetting, RWS, 96, 3840, 1, Subs::Global, kC2},
    {562, kRangeQuery, R, 441, 3528, 441, Subs::Global, kC2},
    {563, kNumericSetting, RWS, 16, 24, 8, Subs::Global, kC2},
    {564, kDeviceSetting, RWS, 0, 2, 1, Subs::Global, kC2},
    {565, kDeviceSetting, RW, 0, 1, 1, Subs::Global, kC2},
    {566, kDeviceSetting, RW, 0, 1, 1, Subs::Deck, kC2},
    {567, kDeviceSetting, RW, 0, 1, 1, Subs::Deck, kC2},
    {568, kDeviceSetting, RW, 0, 1, 1, Subs::Deck, kC2},
    {569, kDeviceSetting, R, 0, 1, 1, Subs::Global, kC2},
    {570, kDeviceSetting, RW, 0, 1, 1, Subs::Global, kC1 | kC2},
    {4, kDeviceSetting, RWS, 0, 3, 1, Subs::Global, kC2},
    {5, kDeviceSetting, RW, 0, 1, 1, Subs::Deck, kC1 | kC2 | kCP},
    {2, kNumericSetting, R, 0, 65535, 1, Subs::Global, kAll},
    {3, kNumericSetting, R, 0, 65535, 1, Subs::Global, kAll},
    {543, kText, R, 0, 0, 0, Subs::Global, kAll},
    {544, kNumericSetting, R, 0, 2147483647, 1, Subs::Global, kAll},
    {545, kNumericSetting, R, 0, 2147483647, 1, Subs::Global, kAll},
    {550, kNumericSetting, RW, 0, 65535, 1, Subs::Global, kC1 | kC2},
    {551, kNumericSetting, RW, 0, 65535, 1, Subs::Global, kC1 | kC2},
    {557, kNumericSetting, RW, 0, 65535, 1, Subs::Global, kC1},
    {558, kNumericSetting, RW, 0, 65535, 1, Subs::Global, kC1},
    {571, kNotification, 0, 0, 0, 0, Subs::Global, kAll},
    {572, kNotification, 0, 0, 0, 0, Subs::Global, kAll},
    {573, kCommand, 0, 0, 0, 0, Subs::Global, kC1 | kC2},
    // The Mobile Pad's own controls and its display and settings: the pad's buttons per deck (581,
    // automatic mixing, is one for both), its display lines and settings.
    {574, kButton, R, 0, 1, 1, Subs::Deck, kMP},
    {575, kButton, R, 0, 1, 1, Subs::Deck, kMP},
    {576, kButton, R, 0, 1, 1, Subs::Deck, kMP},
    {577, kButton, R, 0, 1, 1, Subs::Deck, kMP},
    {578, kButton, R, 0, 1, 1, Subs::Deck, kMP},
    {579, kButton, R, 0, 1, 1, Subs::Deck, kMP},
    {580, kButton, R, 0, 1, 1, Subs::Deck, kMP},
    {581, kButton, R, 0, 1, 1, Subs::Both, kMP},
    {582, kButton, R, 0, 1, 1, Subs::Deck, kMP},
    {583, kButton, R, 0, 1, 1, Subs::Deck, kMP},
    {584, kButton, R, 0, 1, 1, Subs::Deck, kMP},
    {594, kButton, R, 0, 1, 1, Subs::Deck, kMP},
    {595, kButton, R, 0, 1, 1, Subs::Deck, kMP},
    {585, kDeviceSetting, RW, 0, 1, 1, Subs::Global, kMP},
    {587, kText, RW, 0, 0, 0, Subs::Global, kMP},
    {588, kText, RW, 0, 0, 0, Subs::Global, kMP},
    {589, kText, RW, 0, 0, 0, Subs::Global, kMP},
    {590, kText, RW, 0, 0, 0, Subs::Global, kMP},
    {591, kText, RW, 0, 0, 0, Subs::Global, kMP},
    {592, kText, RW, 0, 0, 0, Subs::Global, kMP},
    {593, kText, RW, 0, 0, 0, Subs::Global, kMP},
    {8, kDeviceSetting, RW, 0, 1, 1, Subs::Global, kMP},
    {9, kDeviceSetting, RW, 0, 1, 1, Subs::Global, kMP},
    {10, kDeviceSetting, RW, 0, 255, 1, Subs::Global, kMP},
};

// Maps a device class to its bit in a row's model mask. Any other class, the software device
// included, gets 0, so no row matches it.
uint32_t MaskOf(int32_t deviceClass)
{
    switch (deviceClass) {
    case kClassConsoleOne:
        return kC1;
    case kClassConsoleTwo:
        return kC2;
    case kClassControlPad:
        return kCP;
    case kClassWirelessPad:
        return kMP;
    default:
        return 0;
    }
}

// Appends the definitions one row stands for. Each gets the row's fields plus its sub-index and
// deck (0 none, 1 deck A, 2 deck B, 3 both).
void Expand(const Row& row, std::vector<PropertyDef>& out)
{
    const auto add = [&](uint16_t sub, uint32_t deck) {
        // Only the sample-rate property carries the two rates in its extra field; every other
        // definition's extra is 0.
        const uint32_t extra = row.id == prop::kSampleRate ? kSampleRatePair : 0;
        out.push_back({row.id, sub, row.propertyClass, row.access, row.minimum, row.maximum, row.step, deck, extra});
    };
    switch (row.subs) {
    case Subs::Deck:
        add(0, 1);
        add(1, 2);
        break;
    case Subs::Global:
        add(0, 0);
        break;
    case Subs::Both:
        add(0, 3);
        break;
    // Numbered rows alternate decks by sub-index: with Numbered6, sub 3 is odd and goes to deck B,
    // sub 4 to deck A, giving three buttons a deck; Numbered8 gives four.
    case Subs::Numbered6:
    case Subs::Numbered8:
        for (uint16_t sub = 0; sub < (row.subs == Subs::Numbered6 ? 6 : 8); ++sub)
            add(sub, sub % 2 == 0 ? 1 : 2);
        break;
    }
}

// The software device has no rows in kRows; its three definitions are fixed here: the attach
// counter (0 to 20), the library version and the read-write trace switch.
std::vector<PropertyDef> BuildTable(int32_t deviceClass)
{
    std::vector<PropertyDef> table;
    if (deviceClass == kClassSoftware) {
        table.push_back({prop::kAttachCounter, 0, kNumericSetting, R, 0, 20, 1, 0, 0});
        table.push_back({prop::kLibraryVersion, 0, kNumericSetting, R, 0, 2147483647, 1, 0, 0});
        table.push_back({prop::kTrace, 0, kNumericSetting, RW, 0, 1, 1, 0, 0});
        return table;
    }
    // A class whose mask is 0 matches no row and gets an empty table.
    const uint32_t mask = MaskOf(deviceClass);
    for (const Row& row : kRows)
        if (row.models & mask)
            Expand(row, table);
    return table;
}

// Builds every class's table on the first call and hands out references to the cached vectors from
// then on. Slot 0 of the array stays empty, so class numbers index it directly.
const std::vector<PropertyDef>& TableOf(int32_t deviceClass)
{
    static const std::array<std::vector<PropertyDef>, kClassCount + 1> tables = [] {
        std::array<std::vector<PropertyDef>, kClassCount + 1> built;
        for (int32_t model = 1; model <= kClassCount; ++model)
            built[static_cast<std::size_t>(model)] = BuildTable(model);
        return built;
    }();
    static const std::vector<PropertyDef> none;
    // Anything outside 1 to kClassCount gets the shared empty vector rather than an index past the
    // array.
    return deviceClass >= 1 && deviceClass <= kClassCount ? tables[static_cast<std::size_t>(deviceClass)] : none;
}

// The button bits every USB model shares (Console Two without 553), then each model's own.
constexpr ReportMapEntry kButtonBits[] = {
    {520, 1, 0, 1, Decoding::Button}, {525, 1, 1, 1, Decoding::Button}, {524, 1, 2, 1, Decoding::Button},
    {527, 0, 3, 1, Decoding::Button}, {522, 1, 4, 1, Decoding::Button}, {523, 1, 5, 1, Decoding::Button},
    {520, 0, 6, 1, Decoding::Button}, {525, 0, 7, 1, Decoding::Button}, {524, 0, 8, 1, Decoding::Button},
    {528, 0, 9, 1, Decoding::Button}, {522, 0, 10, 1, Decoding::Button}, {523, 0, 11, 1, Decoding::Button},
    {519, 4, 12, 1, Decoding::Button}, {519, 2, 13, 1, Decoding::Button}, {519, 0, 14, 1, Decoding::Button},
    {519, 1, 15, 1, Decoding::Button}, {519, 3, 16, 1, Decoding::Button}, {519, 5, 17, 1, Decoding::Button},
    {517, 0, 18, 1, Decoding::Button}, {516, 0, 19, 1, Decoding::Button}, {553, 0, 20, 1, Decoding::Button},
    {521, 0, 21, 1, Decoding::Button}, {517, 1, 22, 1, Decoding::Button}, {516, 1, 23, 1, Decoding::Button},
    {553, 1, 24, 1, Decoding::Button}, {521, 1, 25, 1, Decoding::Button}, {531, 0, 26, 1, Decoding::Button},
    {532, 0, 27, 1, Decoding::Button},
};

// The shared button bits, leaving out 553's two entries (bits 20 and 24) when the model has no
// monitor select. Console Two asks for that, so those bits are simply never read on it.
std::vector<ReportMapEntry> Buttons(bool withMonitorSelect)
{
    std::vector<ReportMapEntry> map;
    for (const ReportMapEntry& entry : kButtonBits)
        if (withMonitorSelect || entry.id != 553)
            map.push_back(entry);
    return map;
}

// 8-bit controls from `firstBit` on, one byte each.
void Bytes(std::vector<ReportMapEntry>& map, int32_t firstBit,
    std::initializer_list<std::pair<std::pair<uint16_t, uint16_t>, Decoding>> controls)
{
    // Lays the controls out back to back, one byte each in list order: with firstBit 32, the third
    // control takes bits 48 to 55.
    int32_t bit = firstBit;
    for (const auto& [control, decoding] : controls) {
        map.push_back({control.first, control.second, bit, 8, decoding});
        bit += 8;
    }
}

// Short names so that each control list fits the layout of the report byte by byte.
constexpr Decoding A = Decoding::Absolute;
constexpr Decoding Rel = Decoding::Relative;

// Only the three USB consoles get a map; the wireless pad and the software device fall to the
// default and get an empty one, which gives them an input report size of 0.
std::vector<ReportMapEntry> BuildMap(int32_t deviceClass)
{
    std::vector<ReportMapEntry> map;
    switch (deviceClass) {
    case kClassConsoleOne:
        map = Buttons(true);
        // Console One reads 546 from bit 29. The Control Pad reads 542 from bit 31 instead, and
        // both start their control bytes at bit 32.
        map.push_back({546, 0, 29, 1, Decoding::Setting});
        Bytes(map, 32,
            {{{514, 1}, A}, {{513, 1}, A}, {{512, 1}, A}, {{514, 0}, A}, {{513, 0}, A}, {{512, 0}, A}, {{533, 0}, A},
                {{515, 0}, Rel}, {{515, 1}, Rel}, {{518, 0}, A}, {{518, 1}, A}, {{526, 0}, Rel}, {{526, 1}, Rel},
                {{529, 0}, A}, {{530, 0}, A}});
        break;
    case kClassControlPad:
        map = Buttons(true);
        map.push_back({542, 0, 31, 1, Decoding::Setting});
        Bytes(map, 32,
            {{{514, 1}, A}, {{513, 1}, A}, {{512, 1}, A}, {{514, 0}, A}, {{513, 0}, A}, {{512, 0}, A}, {{533, 0}, A},
                {{518, 0}, Rel}, {{518, 1}, Rel}, {{515, 0}, A}, {{515, 1}, A}, {{526, 0}, Rel}, {{526, 1}, Rel},
                {{529, 0}, A}, {{530, 0}, A}});
        break;
    case kClassConsoleTwo:
        map = Buttons(false);
        map.push_back({566, 0, 28, 1, Decoding::Setting});
        map.push_back({566, 1, 29, 1, Decoding::Setting});
        map.push_back({567, 0, 30, 1, Decoding::Setting});
        map.push_back({567, 1, 31, 1, Decoding::Setting});
        // Console Two decodes the same four bits, 32 to 35, into both 560 and the switch field, so
        // the two stored values always move together. Its control bytes start at bit 40, past bits
        // 36 to 38.
        map.push_back({560, 0, 32, 4, Decoding::Setting});
        map.push_back({prop::kSwitchField, 0, 32, 4, Decoding::Setting});
        map.push_back({546, 0, 36, 1, Decoding::Setting});
        map.push_back({568, 0, 37, 1, Decoding::Setting});
        map.push_back({568, 1, 38, 1, Decoding::Setting});
        // Console Two differs from Console One in this list: 518 is read as a relative byte,
        // though its table row makes it absolute, and 515 sits after 518. The Control Pad's list
        // keeps 515 absolute.
        Bytes(map, 40,
            {{{514, 1}, A}, {{513, 1}, A}, {{512, 1}, A}, {{514, 0}, A}, {{513, 0}, A}, {{512, 0}, A}, {{533, 0}, A},
                {{518, 0}, Rel}, {{518, 1}, Rel}, {{515, 0}, Rel}, {{515, 1}, Rel}, {{526, 0}, Rel}, {{526, 1}, Rel},
                {{529, 0}, A}, {{530, 0}, A}});
        break;
    default:
        break;
    }
    return map;
}

// Cached exactly as TableOf caches the tables: built for every class on the first call, with an
// empty vector for classes out of range.
const std::vector<ReportMapEntry>& MapOf(int32_t deviceClass)
{
    static const std::array<std::vector<ReportMapEntry>, kClassCount + 1> maps = [] {
        std::array<std::vector<ReportMapEntry>, kClassCount + 1> built;
        for (int32_t model = 1; model <= kClassCount; ++model)
            built[static_cast<std::size_t>(model)] = BuildMap(model);
        return built;
    }();
    static const std::vector<ReportMapEntry> none;
    return deviceClass >= 1 && deviceClass <= kClassCount ? maps[static_cast<std::size_t>(deviceClass)] : none;
}

// Sixteen LED places, so the LED report is 17 bytes with the report id. 540 and 541 span both
// decks and so have only sub 0.
constexpr LedPlace kLedOrder[] = {
    {534, 0}, {534, 1}, {535, 0}, {535, 1}, {536, 0}, {536, 1}, {537, 0}, {537, 1},
    {538, 0}, {538, 1}, {539, 0}, {539, 1}, {540, 0}, {541, 0}, {554, 0}, {554, 1},
};

} // namespace

// The span refers to the cached vector, so it stays valid after the call returns.
std::span<const PropertyDef> PropertyTable(int32_t deviceClass)
{
    return TableOf(deviceClass);
}

// A linear search that returns the first definition matching both id and sub-index, so an index
// here is only meaningful for the same class's table. Returns -1 for an unknown class or a pair
// the model lacks.
int FindProperty(int32_t deviceClass, uint16_t id, uint16_t subIndex)
{
    const std::vector<PropertyDef>& table = TableOf(deviceClass);
    for (std::size_t index = 0; index < table.size(); ++index)
        if (table[index].id == id && table[index].subIndex == subIndex)
            return static_cast<int>(index);
    return -1;
}

std::span<const ReportMapEntry> ReportMap(int32_t deviceClass)
{
    return MapOf(deviceClass);
}

// One byte for the report id plus enough bytes to cover the furthest bit any entry reaches. For
// Console One the last control byte ends at bit 32 + 15 × 8 = 152, giving 1 + 19 = 20 bytes.
// Console Two's bytes start at 40 and end at 160, giving 21 bytes.
std::size_t InputReportSize(int32_t deviceClass)
{
    int32_t endBit = 0;
    for (const ReportMapEntry& entry : MapOf(deviceClass))
        endBit = std::max(endBit, entry.bitOffset + entry.bitCount);
    // An empty map gives 0 rather than 1, so a model with no report map has no input report size
    // at all.
    return endBit == 0 ? 0 : 1 + static_cast<std::size_t>((endBit + 7) / 8);
}

// The same order serves Console One and the Control Pad, whatever the class, since it takes no
// device class.
std::span<const LedPlace> LedReportOrder()
{
    return kLedOrder;
}

} // namespace tavapi
