#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

#include "tavapi/PropertyTables.h"
#include "tavapi/SharedTable.h"
#include "tavapi/TAVAPI.h"

namespace tavapi {

// The property values of a device and the rules every model shares: reading, writing (range
// checks, the device's own send first, then the stored value and the change message), decoding
// an input report into control values, and the LED reports. Plain functions on the device's slot
// in the shared table, so that every process compares against the same stored values (the first
// to see a change posts it; the others find it stored) and tests and the fuzzer need no device.

// What a device class keeps in its slot, shared by every process.
inline constexpr std::size_t kMaxProperties = 96;
struct PropertyState {
    int32_t values[kMaxProperties]; // by definition index
    uint32_t ledWord; // Console Two: the LED word last sent
    uint32_t streamRunning; // the console's low-latency audio stream runs
    uint32_t audioDriver; // the console has its low-latency audio driver
    uint32_t externalMixer; // Console Two reports its external mixer in use
    // A process has read the device's input since it was placed: the first read only takes the
    // controls' values in (whichever process makes it); every later one tells what moved.
    uint32_t baselined;
};
static_assert(sizeof(PropertyState) <= kClassStateSize);
static_assert(std::is_trivially_copyable_v<PropertyState>);

// The slot's property state (inside its class-state bytes).
[[nodiscard]] PropertyState& StateOf(DeviceSlot& slot);
[[nodiscard]] const PropertyState& StateOf(const DeviceSlot& slot);
// Fresh values for a device just placed: all 0, the sample rate 44100, the sample size 16.
void ResetProperties(DeviceSlot& slot);

// A change to tell: wParam = sub-index << 16 | id, lParam = value << 16 | device handle (the
// value as a 16-bit quantity: wider values, such as the sample rate, are read back with
// GetPropertyValue). `hiddenOnly`: only hidden-mode openings hear it.
struct ChangeMessage {
    uint32_t wParam;
    uint32_t lParam;
    bool hiddenOnly;
};
[[nodiscard]] ChangeMessage MakeChange(const PropertyDef& definition, int32_t value, std::size_t slot);
using ChangeSink = std::function<void(const ChangeMessage&)>;

// Definition `index` as a client sees it: hidden ones skipped for ordinary clients, the driver
// numbers skipped when the console has no audio driver. False past the end.
[[nodiscard]] bool VisibleDefinition(
    const DeviceSlot& slot, int index, bool hiddenClient, DJPROPDEF& out);

// Reads a value into `buffer` (*length must be the class's read length; it is set to it).
[[nodiscard]] int32_t ReadProperty(const DeviceSlot& slot, uint16_t id, uint16_t subIndex, bool hiddenClient,
    void* buffer, uint32_t* length);

// The checks a write passes before anything is sent: the length, a writable definition of a
// class the common part writes (controls, LEDs, settings), the value's range and step (and the
// rules of the sample rate and the buffer size).
struct WriteCheck {
    int32_t result = TAV_E_INVALIDARG; // TAV_S_OK when the write may go on
    int index = -1; // the definition
    int32_t value = 0;
    bool unchanged = false; // the value is already stored: nothing to send or post
};
// A hidden property is refused to a client not in hidden mode, as on read.
[[nodiscard]] WriteCheck CheckWrite(const DeviceSlot& slot, uint16_t id, uint16_t subIndex, const void* data,
    uint32_t length, bool hiddenClient);
// After the device took the value: stores it and tells the change.
void StoreAndPost(DeviceSlot& slot, std::size_t slotIndex, int index, int32_t value, const ChangeSink& post);

// Decodes an input report (`bytes` read, the report id first) into the stored control values,
// telling each change unless `firstPoll`. A report shorter than the model's is ignored.
void DecodeReport(DeviceSlot& slot, std::size_t slotIndex, const uint8_t* report, std::size_t bytes, bool firstPoll,
    const ChangeSink& post);

// The LED report of Console One and the Control Pad: report id 0, then one byte per LED in
// LedReportOrder (0 off, 1 on, 2 blinking).
[[nodiscard]] std::vector<uint8_t> LedStateReport(const DeviceSlot& slot);
// Console Two's LED word for the slot's stored LED and switch values.
[[nodiscard]] uint32_t ConsoleTwoLedWord(const DeviceSlot& slot);
// Console Two's LED report: report id 0, then the word, least significant byte first.
[[nodiscard]] std::vector<uint8_t> LedWordReport(uint32_t word);

} // namespace tavapi
