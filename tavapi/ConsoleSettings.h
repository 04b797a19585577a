#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ipc/Registry.h"
#include "tavapi/PropertyModel.h"

namespace tavapi {

// The consoles' settings: what a write of a setting asks of the console's driver (its requests,
// with their control codes), the rules of the audio settings, and what the write changes besides
// the setting itself. A write is planned with the table locked, carried out without it (a driver
// may take seconds to answer, and every other client would wait meanwhile), and finished with the
// table locked again: only a plan the console carried out whole is stored and told.

// The registry keys of the consoles (in the user's root) and of the audio driver (machine root).
inline constexpr const char* kConsoleSeriesKey = "Software\\Brevik Technologies\\ConsoleSeries";
inline constexpr const char* kAsioDriverKey = "SOFTWARE\\ASIO\\Brevik Console Two ASIO";
inline constexpr const char* kAsioDriverClassId = "{0102B05A-97E6-40AA-B08F-86EC2AA6A1DB}";
inline constexpr const char* kAsioDriverDescription = "Brevik Console Two ASIO";

// The control codes of the console driver's requests. Data are little-endian.
namespace ioctl {
inline constexpr uint32_t kDriverNumber = 0x222020; // u16 selector, u16 (value / 2) | 0x8000, u16 1
inline constexpr uint32_t kSampleRate = 0x222044; // u32 rate
inline constexpr uint32_t kLevel = 0x222050; // u32 (v & 31) * 512 + 63, or 319 for 0
inline constexpr uint32_t kSwitch = 0x222058; // u16 word of the setting (see SwitchWord)
inline constexpr uint32_t kDriverSwitchOff = 0x222060; // no data
inline constexpr uint32_t kDriverSwitchOn = 0x222064; // no data
inline constexpr uint32_t kCrossfaderCurve = 0x2220A4; // two bytes
inline constexpr uint32_t kCrossfaderLock = 0x2220D8; // u32 value * 16
inline constexpr uint32_t kBufferSize = 0x222460; // u32 frames
inline constexpr uint32_t kRemoveDriverKey = 0x222488; // no data
inline constexpr uint32_t kWriteDriverKey = 0x22248C; // value name, 0, value text, 0
} // namespace ioctl

// How long a write waits for the driver's answer to one request.
inline constexpr uint32_t kDriverWaitMs = 5000;

// One step of a planned write, carried out in order; the first that fails ends the write.
struct DeviceStep {
    enum class Kind { Request, Report, Pause };
    Kind kind = Kind::Request;
    uint32_t code = 0; // a request's control code
    std::vector<uint8_t> data; // a request's data, or an output report
    uint32_t pauseMs = 0;
};

struct SettingPlan {
    int32_t deviceClass = kClassNone;
    int32_t result = TAV_S_OK; // a refusal: nothing is done
    std::vector<DeviceStep> steps;
    // Stored and told in order once every step succeeded (definition index, value).
    std::vector<std::pair<int, int32_t>> stores;
    // Told after the stores (messages with no value of their own to store).
    std::vector<ChangeMessage> extraChanges;
    // Registry changes once the steps succeeded.
    bool writeDriverKey = false;
    bool removeDriverKey = false;
    std::optional<std::pair<std::string, uint32_t>> bufferSize; // value name, frames
};

// Plans the write of `value` (already checked against the definition) to setting `index` of the
// console in `slot`. Refusals: TAV_E_ACCESSDENIED while the console's audio stream runs (the four
// audio settings) or while its external mixer is in use (the crossfader settings), each with its
// debug line.
[[nodiscard]] SettingPlan PlanSetting(
    const DeviceSlot& device, std::size_t slot, int index, int32_t value, const platform::Registry& registry);

// The stored buffer size for a rate, when the registry holds one the rate allows; else the rate's
// smallest size.
[[nodiscard]] int32_t StoredBufferSize(const platform::Registry& registry, int32_t rate);

// Carries out the registry part of a plan whose steps succeeded.
void ApplyRegistry(const SettingPlan& plan, const platform::Registry& registry);

// The stream of the console's low-latency audio started or stopped: stored, and on Console One
// told (552 with 555, 548 and 549 as they are).
void StreamChanged(DeviceSlot& device, std::size_t slot, bool running, const ChangeSink& post);

// The console's low-latency audio driver is registered (its key in the machine root).
[[nodiscard]] bool HasAudioDriver(const platform::Registry& registry, int32_t deviceClass);

// Where a console's input report says its audio stream runs (a bit the console's driver sets):
// Console One at bit 28, Console Two at bit 20 (both unused by controls); -1 for other models.
[[nodiscard]] int StreamBit(int32_t deviceClass);

} // namespace tavapi
