/*
 * Implements the property model shared by the device classes. Each slot's classState holds a
 * PropertyState whose values array runs parallel to the class's property table, so one
 * FindProperty index addresses both. Reads go through ReadProperty and writes through CheckWrite
 * and then StoreAndPost. Device input goes through DecodeReport, which stores silently on the
 * first poll and posts changes after that. The stored sample rate decides the valid ASIO buffer
 * sizes, both when a write is checked and when the range query is read.
 */
#include "tavapi/PropertyModel.h"

#include <cstring>

namespace tavapi {

namespace {

constexpr int32_t kRateLow = 44100;
constexpr int32_t kRateHigh = 48000;
constexpr uint32_t kTextLength = 260;

// The read length of a class; 0 for the classes that are not read.
uint32_t ReadLength(uint32_t propertyClass)
{
    // A read must pass exactly this length: 16 bytes are the range query's four words, 8 are a
    // value and a zero word.
    switch (propertyClass) {
    case kRangeQuery:
        return 16;
    case kText:
        return kTextLength;
    case kNotification:
    case kCommand:
        return 0;
    default:
        return 8;
    }
}

// The buffer sizes a rate allows: multiples of 441 from 441 to 3528 at 44100 Hz, of 96 from 96 to
// 3840 at any other rate.
struct BufferRange {
    int32_t minimum, maximum, step;
};
BufferRange BufferSizes(int32_t rate)
{
    return rate == kRateLow ? BufferRange{441, 3528, 441} : BufferRange{96, 3840, 96};
}

bool InRange(const PropertyDef& definition, int32_t value, const DeviceSlot& slot)
{
    // The sample rate accepts only its two rates, whatever the table's minimum, maximum and step
    // say.
    if (definition.id == prop::kSampleRate)
        return value == kRateLow || value == kRateHigh;
    // At 48000 Hz a buffer of 480 passes (5 × 96) and 441 fails; with no sample-rate property the
    // 44100 Hz sizes apply.
    if (definition.id == prop::kAsioBufferSize) {
        const int rate = FindProperty(slot.deviceClass, prop::kSampleRate, 0);
        const BufferRange sizes = BufferSizes(rate >= 0 ? StateOf(slot).values[rate] : kRateLow);
        return value >= sizes.minimum && value <= sizes.maximum && value % sizes.step == 0;
    }
    if (value < definition.minimum || value > definition.maximum)
        return false;
    // The step counts from the minimum: with minimum 10 and step 5, 15 passes and 12 fails.
    return definition.step <= 1 || (value - definition.minimum) % definition.step == 0;
}

// Any class not listed here fails CheckWrite.
bool WrittenByCommonPart(uint32_t propertyClass)
{
    return propertyClass == kAbsoluteControl || propertyClass == kRelativeControl || propertyClass == kLed
        || propertyClass == kDeviceSetting || propertyClass == kNumericSetting;
}

// A bit field of the report's data (which starts after the report id): low bits from the byte at
// bitOffset / 8, shifted by bitOffset mod 8, a second byte for fields that cross into it.
uint32_t BitField(const uint8_t* data, std::size_t size, int32_t bitOffset, int32_t bitCount)
{
    const auto first = static_cast<std::size_t>(bitOffset / 8);
    uint32_t bits = first < size ? data[first] : 0;
    if (first + 1 < size)
        bits |= static_cast<uint32_t>(data[first + 1]) << 8;
    // Example: bitOffset 11 and bitCount 3 read bytes 1 and 2 as one little-endian 16-bit value,
    // shift it by 3 and keep 3 bits; a byte past `size` reads as 0.
    bits >>= bitOffset % 8;
    return bits & ((1u << bitCount) - 1);
}

int32_t Convert(const PropertyDef& definition, uint32_t raw)
{
    // Only the low byte counts for a signed absolute control, so raw 0xFF gives -1.
    if (definition.propertyClass == kAbsoluteControl && definition.minimum < 0)
        return static_cast<int8_t>(static_cast<uint8_t>(raw)); // a signed byte
    return static_cast<int32_t>(raw);
}

int32_t StoredValue(const DeviceSlot& slot, const PropertyDef& definition, int index)
{
    // The range query has no stored value.
    if (definition.propertyClass == kRangeQuery)
        return 0;
    return StateOf(slot).values[index];
}

} // namespace

// classState is raw bytes inside the shared slot, viewed in place as the property state.
PropertyState& StateOf(DeviceSlot& slot)
{
    return *reinterpret_cast<PropertyState*>(slot.classState);
}

const PropertyState& StateOf(const DeviceSlot& slot)
{
    return *reinterpret_cast<const PropertyState*>(slot.classState);
}

// The start values agree with one another: 44100 Hz with buffer 441, the smallest size that rate
// allows, and sample size 16.
void ResetProperties(DeviceSlot& slot)
{
    PropertyState& state = StateOf(slot);
    state = PropertyState{};
    if (const int rate = FindProperty(slot.deviceClass, prop::kSampleRate, 0); rate >= 0)
        state.values[rate] = kRateLow;
    if (const int size = FindProperty(slot.deviceClass, prop::kAsioSampleSize, 0); size >= 0)
        state.values[size] = 16;
    if (const int buffer = FindProperty(slot.deviceClass, prop::kAsioBufferSize, 0); buffer >= 0)
        state.values[buffer] = 441;
}

// Example: id 534, sub-index 1, value 1 in slot 2 gives 0x10216 and 0x10003. Only the value's low
// 16 bits survive the shift, and the handle is the 1-based slot.
ChangeMessage MakeChange(const PropertyDef& definition, int32_t value, std::size_t slot)
{
    const uint32_t handle = static_cast<uint32_t>(slot + 1);
    return {static_cast<uint32_t>(definition.subIndex) << 16 | definition.id,
        (static_cast<uint32_t>(value) << 16) | handle, definition.Hidden()};
}

// Counts only the definitions this client sees: hidden ones for a hidden client, and audio-driver
// ones only while the slot's audioDriver is set. The same index can therefore name different
// properties for different clients, or once the driver flag changes.
bool VisibleDefinition(const DeviceSlot& slot, int index, bool hiddenClient, DJPROPDEF& out)
{
    const std::span<const PropertyDef> table = PropertyTable(slot.deviceClass);
    const bool driver = StateOf(slot).audioDriver != 0;
    int seen = 0;
    for (const PropertyDef& definition : table) {
        if ((definition.Hidden() && !hiddenClient) || (definition.NeedsAudioDriver() && !driver))
            continue;
        if (seen++ != index)
            continue;
        out = DJPROPDEF{};
        out.cbSize = sizeof(DJPROPDEF);
        out.wId = definition.id;
        out.wSubIndex = definition.subIndex;
        out.dwClass = definition.propertyClass;
        out.dwAccess = definition.access;
        out.lMinimum = definition.minimum;
        out.lMaximum = definition.maximum;
        out.lStep = definition.step;
        out.dwExtra = definition.extra;
        out.dwDeck = definition.deck;
        return true;
    }
    return false;
}

// An unknown id or a class that is not read fails with TAV_E_FAIL before the hidden and buffer
// checks give TAV_E_INVALIDARG. The buffer is zeroed first, so any word not written reads as 0.
int32_t ReadProperty(const DeviceSlot& slot, uint16_t id, uint16_t subIndex, bool hiddenClient, void* buffer,
    uint32_t* length)
{
    const int index = FindProperty(slot.deviceClass, id, subIndex);
    if (index < 0)
        return TAV_E_FAIL;
    const PropertyDef& definition = PropertyTable(slot.deviceClass)[static_cast<std::size_t>(index)];
    const uint32_t needed = ReadLength(definition.propertyClass);
    if (needed == 0)
        return TAV_E_FAIL;
    if (definition.Hidden() && !hiddenClient)
        return TAV_E_INVALIDARG;
    if (!buffer || !length || *length != needed)
        return TAV_E_INVALIDARG;
    std::memset(buffer, 0, needed);
    if (definition.propertyClass == kRangeQuery) {
        const int rate = FindProperty(slot.deviceClass, prop::kSampleRate, 0);
        const BufferRange sizes = BufferSizes(rate >= 0 ? StateOf(slot).values[rate] : kRateLow);
        const int32_t words[4] = {sizes.minimum, sizes.maximum, sizes.step, 0};
        std::memcpy(buffer, words, sizeof words);
    } else if (definition.propertyClass != kText) {
        const int32_t words[2] = {StoredValue(slot, definition, index), 0};
        std::memcpy(buffer, words, sizeof words);
    }
    *length = needed;
    return TAV_S_OK;
}

// Each early return hands back the check as constructed; the result becomes TAV_S_OK only for 4
// bytes naming a property this code writes, that this client may see and whose value is in range.
// `unchanged` tells that the value is already stored.
WriteCheck CheckWrite(
    const DeviceSlot& slot, uint16_t id, uint16_t subIndex, const void* data, uint32_t length, bool hiddenClient)
{
    WriteCheck check;
    if (length != 4 || !data)
        return check;
    check.index = FindProperty(slot.deviceClass, id, subIndex);
    if (check.index < 0)
        return check;
    const PropertyDef& definition = PropertyTable(slot.deviceClass)[static_cast<std::size_t>(check.index)];
    if ((definition.access & kWritable) == 0 || !WrittenByCommonPart(definition.propertyClass)
        || (definition.Hidden() && !hiddenClient))
        return check;
    std::memcpy(&check.value, data, sizeof check.value);
    if (!InRange(definition, check.value, slot))
        return check;
    check.result = TAV_S_OK;
    check.unchanged = StateOf(slot).values[check.index] == check.value;
    return check;
}

void StoreAndPost(DeviceSlot& slot, std::size_t slotIndex, int index, int32_t value, const ChangeSink& post)
{
    // The bound keeps a bad index off the shared values array; an empty `post` stores without
    // telling anyone.
    if (index < 0 || index >= static_cast<int>(kMaxProperties))
        return;
    StateOf(slot).values[index] = value;
    if (post)
        post(MakeChange(PropertyTable(slot.deviceClass)[static_cast<std::size_t>(index)], value, slotIndex));
}

// Byte 0 is the report id, so fields are read from report + 1 over size - 1 bytes. On the first
// poll a differing value is stored without being posted, so no changes are told for the starting
// state; after that every difference is posted.
void DecodeReport(DeviceSlot& slot, std::size_t slotIndex, const uint8_t* report, std::size_t bytes, bool firstPoll,
    const ChangeSink& post)
{
    const std::size_t size = InputReportSize(slot.deviceClass);
    if (!report || size == 0 || bytes < size)
        return; // a short report says nothing reliable
    const std::span<const PropertyDef> table = PropertyTable(slot.deviceClass);
    for (const ReportMapEntry& entry : ReportMap(slot.deviceClass)) {
        // The Control Pad's driver setting is read from the report at the first poll only.
        if (slot.deviceClass == kClassControlPad && entry.decoding == Decoding::Setting && !firstPoll)
            continue;
        const int index = FindProperty(slot.deviceClass, entry.id, entry.subIndex);
        if (index < 0)
            continue;
        const PropertyDef& definition = table[static_cast<std::size_t>(index)];
        const int32_t value = Convert(definition, BitField(report + 1, size - 1, entry.bitOffset, entry.bitCount));
        if (StateOf(slot).values[index] == value)
            continue;
        if (firstPoll)
            StateOf(slot).values[index] = value;
        else
            StoreAndPost(slot, slotIndex, index, value, post);
    }
}

std::vector<uint8_t> LedStateReport(const DeviceSlot& slot)
{
    // Report id 0, then one byte per LED in LedReportOrder; an LED the class lacks goes out as 0,
    // and stored values are cut to a byte.
    std::vector<uint8_t> report{0};
    for (const LedPlace& led : LedReportOrder()) {
        const int index = FindProperty(slot.deviceClass, led.id, led.subIndex);
        report.push_back(index >= 0 ? static_cast<uint8_t>(StateOf(slot).values[index]) : 0);
    }
    return report;
}

uint32_t ConsoleTwoLedWord(const DeviceSlot& slot)
{
    // Bits of each LED for deck A and deck B (the global LEDs 540 and 541 have one), and of the
    // four deck audio switches 567 and 568 (A, B).
    struct Bit {
        uint16_t id, sub;
        uint32_t on;
    };
    static constexpr Bit kBits[] = {
        {534, 0, 0x40000}, {534, 1, 0x80000}, {535, 0, 0x800000}, {535, 1, 0x100000}, {536, 0, 0x4000},
        {536, 1, 0x8000}, {537, 0, 0x10000}, {537, 1, 0x20000}, {538, 0, 0x800}, {538, 1, 0x200000},
        {540, 0, 0x1000}, {541, 0, 0x2000}, {567, 0, 0x10}, {567, 1, 0x20}, {568, 0, 0x40}, {568, 1, 0x80},
    };
    const auto value = [&slot](uint16_t id, uint16_t sub) {
        const int index = FindProperty(slot.deviceClass, id, sub);
        return index >= 0 ? StateOf(slot).values[index] : 0;
    };
    // Bit 24 is always set. Blink mode 1 or 2 picks one of two bits per deck and any other mode
    // sets neither: with only 540 lit and deck A blinking in mode 2 the word is 0x1001002.
    uint32_t word = 0x1000000;
    for (const Bit& bit : kBits)
        if (value(bit.id, bit.sub) != 0)
            word |= bit.on;
    const int32_t blinkA = value(prop::kBlinkingLed, 0);
    const int32_t blinkB = value(prop::kBlinkingLed, 1);
    word |= blinkA == 1 ? 0x100 : blinkA == 2 ? 0x2 : 0;
    word |= blinkB == 1 ? 0x400000 : blinkB == 2 ? 0x1 : 0;
    return word;
}

std::vector<uint8_t> LedWordReport(uint32_t word)
{
    // Report id 0, then the word low byte first: 0x1001002 goes out as 0, 0x02, 0x10, 0x00, 0x01.
    return {0, static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16),
        static_cast<uint8_t>(word >> 24)};
}

} // namespace tavapi
