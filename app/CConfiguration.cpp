#include "app/CConfiguration.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string_view>
#include <variant>

#include "platform/base/AtomicFile.h"
#include "platform/base/DataFile.h"

namespace {

// Lines are read up to this many characters; the rest of a longer line is skipped.
constexpr size_t kMaxLineChars = 1024 - 1;
constexpr size_t kKeyChars = 7;
// A larger file is not read: the settings written take about a kilobyte.
constexpr size_t kMaxConfigFileBytes = 1u << 20;

enum class DeviceKey { Main, Monitor, Midi };

using SettingField = std::variant<std::string ConfigSettings::*, int ConfigSettings::*, bool ConfigSettings::*,
                                  bool (ConfigSettings::*)[2], DeviceKey>;

// The values a number may take. A length or a time read out of range becomes the nearer end; a
// code is different, since all its unknown values mean what its default means: it becomes that.
struct NumberRange {
    int low = INT_MIN;
    int high = INT_MAX;
    bool code = false;
};

// The buffer length is set in steps of 120 frames, from 1 to 100 steps.
constexpr NumberRange kBufferFrames{120, 100 * 120};
constexpr NumberRange kOutputModes{0, 2, true};      // normal, split, multichannel
constexpr NumberRange kPitchRangeCodes{1, 5, true};  // see PitchRangeUnits
constexpr NumberRange kFilterModeCodes{1, 3, true};  // see CutoffKnobRange
constexpr NumberRange kFadeTenths{10, 200};          // automatic mixing fade, tenths of a second
constexpr NumberRange kIdleSeconds{2, 15};           // sample idle lead time
constexpr NumberRange kPlaylistSlots{-1, 99, true};  // a list slot, or -1 for none

struct KeyEntry {
    std::string_view key;
    SettingField field;
    NumberRange range{};  // for numbers
    int element = 0;      // for the key-lock pair
};

// Every key in the order it is written.
const std::array<KeyEntry, 28> kKeys = {{
    {"@skinfn", &ConfigSettings::skinName},
    {"@auddev", DeviceKey::Main},
    {"@audev2", DeviceKey::Monitor},
    {"@audmod", &ConfigSettings::outputMode, kOutputModes},
    {"@latncy", &ConfigSettings::bufferFrames, kBufferFrames},
    {"@ptchrg", &ConfigSettings::pitchRange, kPitchRangeCodes},
    {"@fltmod", &ConfigSettings::filterMode, kFilterModeCodes},
    {"@bmatch", &ConfigSettings::beatMatch},
    {"@resetd", &ConfigSettings::resetDeckOnLoad},
    {"@mixtim", &ConfigSettings::autoMixFadeTime, kFadeTenths},
    {"@alimit", &ConfigSettings::limiter},
    {"@random", &ConfigSettings::randomOrder},
    {"@keylk0", &ConfigSettings::keyLock, {}, 0},
    {"@keylk1", &ConfigSettings::keyLock, {}, 1},
    {"@revmmo", &ConfigSettings::reverseOutputs},
    {"@slowrt", &ConfigSettings::slowPitchReset},
    {"@ptchjw", &ConfigSettings::jogPitchBend},
    {"@usecup", &ConfigSettings::cuePlay},
    {"@usedim", &ConfigSettings::controllerDim},
    {"@disacu", &ConfigSettings::disableAutoCue},
    {"@sampv1", &ConfigSettings::sampleVolume},
    {"@sampp1", &ConfigSettings::samplePitch},
    {"@sampit", &ConfigSettings::sampleIdleSeconds, kIdleSeconds},
    {"@mixaut", &ConfigSettings::autoMix},
    {"@lstmcr", &ConfigSettings::playlistShown, kPlaylistSlots},
    {"@lstncr", &ConfigSettings::playlistSecond, kPlaylistSlots},
    {"@dhints", &ConfigSettings::showHints},
    {"@midiin", DeviceKey::Midi},
}};

// Reads one line of at most kMaxLineChars characters, without its line feed (and carriage
// return); the rest of a longer line is skipped. False at the end of the input.
bool ReadLine(std::istream& in, std::string& line)
{
    line.clear();
    std::istream::int_type c = in.get();
    if (c == std::istream::traits_type::eof())
        return false;
    for (; c != std::istream::traits_type::eof() && c != '\n'; c = in.get()) {
        if (line.size() < kMaxLineChars)
            line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// A decimal integer with optional sign and leading blanks, clamped to the int range;
// empty when the text does not start with a number.
std::optional<int> ParseInteger(std::string_view text)
{
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return std::nullopt;
    text.remove_prefix(start);
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::invalid_argument)
        return std::nullopt;
    if (ec == std::errc::result_out_of_range || value > INT_MAX)
        return negative ? INT_MIN : INT_MAX;
    return static_cast<int>(negative ? -value : value);
}

int InRange(const NumberRange& range, int value, int fallback)
{
    if (range.code)
        return value >= range.low && value <= range.high ? value : fallback;
    return std::clamp(value, range.low, range.high);
}

// Position of an exact match in a list, or -1.
int IndexOf(const std::vector<std::string>& names, std::string_view name)
{
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name)
            return static_cast<int>(i);
    }
    return -1;
}

int MainDeviceFromName(std::string_view name, const DeviceLists& devices)
{
    const int output = IndexOf(devices.directSound, name);
    if (output > 0)
        return output;
    const int driver = IndexOf(devices.asio, name);
    return driver >= 0 ? static_cast<int>(devices.directSound.size()) + driver : 0;
}

// An empty name is "none", as written for no monitor device.
int MonitorDeviceFromName(std::string_view name, const DeviceLists& devices)
{
    if (name.empty())
        return -1;
    const int output = IndexOf(devices.directSound, name);
    if (output >= 0)
        return output;
    return devices.directSound.size() >= 2 ? 1 : -1;
}

void ApplyDevice(DeviceKey key, std::string_view value, const DeviceLists& devices, ConfigSettings& settings)
{
    switch (key) {
    case DeviceKey::Main: settings.mainDevice = MainDeviceFromName(value, devices); break;
    case DeviceKey::Monitor: settings.monitorDevice = MonitorDeviceFromName(value, devices); break;
    case DeviceKey::Midi: settings.midiInput = std::max(0, IndexOf(devices.midiInputs, value)); break;
    }
}

void ApplyValue(const KeyEntry& entry, std::string_view value, const DeviceLists& devices, ConfigSettings& settings)
{
    const auto& field = entry.field;
    if (const auto* text = std::get_if<std::string ConfigSettings::*>(&field)) {
        settings.*(*text) = std::string(value);
    } else if (const auto* number = std::get_if<int ConfigSettings::*>(&field)) {
        if (const auto parsed = ParseInteger(value))
            settings.*(*number) = InRange(entry.range, *parsed, ConfigSettings{}.*(*number));
    } else if (const auto* flag = std::get_if<bool ConfigSettings::*>(&field)) {
        settings.*(*flag) = !value.empty() && value.front() == '1';
    } else if (const auto* pair = std::get_if<bool (ConfigSettings::*)[2]>(&field)) {
        (settings.*(*pair))[entry.element] = !value.empty() && value.front() == '1';
    } else {
        ApplyDevice(std::get<DeviceKey>(field), value, devices, settings);
    }
}

std::string NameAt(const std::vector<std::string>& names, int index)
{
    return index >= 0 && static_cast<size_t>(index) < names.size() ? names[static_cast<size_t>(index)] : "";
}

std::string DeviceValue(DeviceKey key, const ConfigSettings& settings, const DeviceLists& devices)
{
    switch (key) {
    case DeviceKey::Main: {
        const int outputs = static_cast<int>(devices.directSound.size());
        if (settings.mainDevice < outputs)
            return NameAt(devices.directSound, settings.mainDevice);
        return NameAt(devices.asio, settings.mainDevice - outputs);
    }
    case DeviceKey::Monitor: return NameAt(devices.directSound, settings.monitorDevice);
    case DeviceKey::Midi: return NameAt(devices.midiInputs, settings.midiInput);
    }
    return {};
}

std::string ValueText(const KeyEntry& entry, const ConfigSettings& settings, const DeviceLists& devices)
{
    const auto& field = entry.field;
    if (const auto* text = std::get_if<std::string ConfigSettings::*>(&field))
        return settings.*(*text);
    if (const auto* number = std::get_if<int ConfigSettings::*>(&field))
        return std::to_string(settings.*(*number));
    if (const auto* flag = std::get_if<bool ConfigSettings::*>(&field))
        return settings.*(*flag) ? "1" : "0";
    if (const auto* pair = std::get_if<bool (ConfigSettings::*)[2]>(&field))
        return (settings.*(*pair))[entry.element] ? "1" : "0";
    return DeviceValue(std::get<DeviceKey>(field), settings, devices);
}

// Names cannot carry a line break into the file: it would end the line and start a bogus key.
std::string OneLine(std::string value)
{
    for (char& c : value) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return value;
}

}  // namespace

void ParseConfiguration(std::istream& in, const DeviceLists& devices, ConfigSettings& settings)
{
    std::string line;
    if (!ReadLine(in, line) || line.compare(0, 11, kConfigHeader) != 0)
        return;
    while (ReadLine(in, line)) {
        if (line.size() <= kKeyChars || line[kKeyChars] != ':')
            continue;
        const std::string_view key(line.data(), kKeyChars);
        const std::string_view value = std::string_view(line).substr(kKeyChars + 1);
        for (const KeyEntry& entry : kKeys) {
            if (entry.key == key)
                ApplyValue(entry, value, devices, settings);
        }
    }
}

std::string FormatConfiguration(const ConfigSettings& settings, const DeviceLists& devices)
{
    std::string out = std::string(kConfigHeader) + "\n";
    for (const KeyEntry& entry : kKeys)
        out += std::string(entry.key) + ":" + OneLine(ValueText(entry, settings, devices)) + "\n";
    return out;
}

void ReadConfiguration(const std::string& dataFolder, const DeviceLists& devices, ConfigSettings& settings)
{
    const platform::DataFile file = platform::ReadDataFile(dataFolder + kConfigFileName, kMaxConfigFileBytes);
    if (file.status == platform::DataFileStatus::Read) {
        std::istringstream in(file.bytes);
        ParseConfiguration(in, devices, settings);
    } else if (file.status != platform::DataFileStatus::Missing) {
        std::fprintf(stderr, "settings: %s; not read\n", file.error.c_str());
    }
    // The default monitor device, like a stored one, must name an output that exists.
    if (settings.monitorDevice >= static_cast<int>(devices.directSound.size()))
        settings.monitorDevice = -1;
}

std::string WriteConfiguration(const std::string& dataFolder, const ConfigSettings& settings,
                               const DeviceLists& devices)
{
    return platform::WriteFileAtomically(dataFolder + kConfigFileName, FormatConfiguration(settings, devices));
}

int PitchRangeUnits(int pitchRangeCode)
{
    switch (pitchRangeCode) {
    case 1: return 400;
    case 2: return 800;
    case 4: return 2400;
    case 5: return 3200;
    default: return 1600;
    }
}

std::pair<int, int> CutoffKnobRange(int filterModeCode)
{
    switch (filterModeCode) {
    case 1: return {-64, 0};
    case 3: return {0, 63};
    default: return {-64, 63};
    }
}
