#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tavapi/SharedTable.h"

namespace tavapi {

// The property tables of the device models: every property a client can read or write, with its
// class, access, range and deck, in enumeration order; the input report maps that say where each
// control sits in a console's report; and the order of the LEDs in the LED reports.

enum PropertyClass : uint32_t {
    kAbsoluteControl = 1,
    kRelativeControl = 2,
    kButton = 3,
    kLed = 4,
    kDeviceSetting = 5,
    kRangeQuery = 6,
    kNumericSetting = 7,
    kText = 8,
    kNotification = 9,
    kCommand = 10,
};

inline constexpr uint32_t kReadable = 1;
inline constexpr uint32_t kWritable = 2;
inline constexpr uint32_t kConsoleSetting = 4;

// Property ids the library itself acts on.
namespace prop {
inline constexpr uint16_t kAttachCounter = 0; // the software device
inline constexpr uint16_t kLibraryVersion = 1; // the software device
inline constexpr uint16_t kTrace = 7; // the software device
inline constexpr uint16_t kCrossfaderLock = 4;
inline constexpr uint16_t kHiddenDeckSetting = 5;
inline constexpr uint16_t kSwitchField = 6; // Console Two: the 4-bit field 560 reads too
inline constexpr uint16_t kHiddenValueA = 2;
inline constexpr uint16_t kHiddenValueB = 3;
inline constexpr uint16_t kEqHigh = 512;
inline constexpr uint16_t kPitch = 515;
inline constexpr uint16_t kNumberedButtons = 519;
inline constexpr uint16_t kJog = 526;
inline constexpr uint16_t kAnalogueInA = 529;
inline constexpr uint16_t kAnalogueInB = 530;
inline constexpr uint16_t kCrossfader = 533;
inline constexpr uint16_t kFirstLed = 534;
inline constexpr uint16_t kKeyLockLed = 537;
inline constexpr uint16_t kBlinkingLed = 539;
inline constexpr uint16_t kLastLed = 541;
inline constexpr uint16_t kDriverSwitch = 542;
inline constexpr uint16_t kText = 543;
inline constexpr uint16_t kLevel = 547;
inline constexpr uint16_t kEnableAsio = 548;
inline constexpr uint16_t kSampleRate = 549;
inline constexpr uint16_t kFirstDriverNumber = 550;
inline constexpr uint16_t kSecondDriverNumber = 551;
inline constexpr uint16_t kStreamRunning = 552;
inline constexpr uint16_t kMonitorSelectLed = 554;
inline constexpr uint16_t kDriverAnnounced = 555;
inline constexpr uint16_t kDriverMode = 556;
inline constexpr uint16_t kAsioBufferSize = 561;
inline constexpr uint16_t kBufferSizeRange = 562;
inline constexpr uint16_t kAsioSampleSize = 563;
inline constexpr uint16_t kCrossfaderSetting = 564;
inline constexpr uint16_t kReannounce = 565;
inline constexpr uint16_t kDeckAudioSwitch = 566;
inline constexpr uint16_t kDeckAudioWait = 567;
inline constexpr uint16_t kDeckAudioPulse = 568;
inline constexpr uint16_t kSixteenBitMode = 569;
inline constexpr uint16_t kOutputSwitch = 570;
inline constexpr uint16_t kArrived = 571;
inline constexpr uint16_t kLeft = 572;
inline constexpr uint16_t kControlPanel = 573;
} // namespace prop

// The two sample rates of the consoles, as the sample-rate property's extra field holds them:
// 44100 in the low half, 48000 in the high half (a value, not a reference, so that it means the
// same in every process and on every word size).
inline constexpr uint32_t kSampleRatePair = 44100u | (48000u << 16);

struct PropertyDef {
    uint16_t id;
    uint16_t subIndex;
    uint32_t propertyClass;
    uint32_t access;
    int32_t minimum;
    int32_t maximum;
    int32_t step;
    uint32_t deck; // 0 none, 1 deck A, 2 deck B, 3 both
    uint32_t extra;
    // Left out of the enumeration and refused on read for clients not in hidden mode.
    [[nodiscard]] bool Hidden() const { return id == 2 || id == 3 || id == 5; }
    // The four driver numbers from 550 on, enumerated only when the console has its audio driver.
    [[nodiscard]] bool NeedsAudioDriver() const { return id == 550 || id == 551 || id == 557 || id == 558; }
};

// The definitions of a device class, in enumeration order (empty for an unknown class).
[[nodiscard]] std::span<const PropertyDef> PropertyTable(int32_t deviceClass);
// The index of (id, sub) in a class's table, or -1.
[[nodiscard]] int FindProperty(int32_t deviceClass, uint16_t id, uint16_t subIndex);

// Where a control sits in a console's input report: its bits count from the first byte after
// the report id.
enum class Decoding : int32_t { Absolute = 1, Relative = 2, Button = 3, Setting = 5 };
struct ReportMapEntry {
    uint16_t id;
    uint16_t subIndex;
    int32_t bitOffset;
    int32_t bitCount;
    Decoding decoding;
};
// The input report map of a USB model (empty for the others).
[[nodiscard]] std::span<const ReportMapEntry> ReportMap(int32_t deviceClass);
// The input report's size, the report id included.
[[nodiscard]] std::size_t InputReportSize(int32_t deviceClass);

// The LEDs of Console One and the Control Pad in the order their LED report carries them, one
// byte each after the report id (0 off, 1 on, 2 blinking).
struct LedPlace {
    uint16_t id;
    uint16_t subIndex;
};
[[nodiscard]] std::span<const LedPlace> LedReportOrder();

} // namespace tavapi
