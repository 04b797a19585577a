/*
 * Turns a write of one console setting into a SettingPlan without touching the device: an ordered
 * list of driver requests, output reports and pauses, plus the values to store, the extra change
 * messages to post and the registry work to do afterwards. PlanSetting checks the index and the
 * refusal rules, then PlanOne picks the steps by property id. PlanEnable calls back into PlanOne
 * so that the sample size and rate are lowered before the driver is switched off. ApplyRegistry is
 * meant to run only after every step has succeeded. StreamChanged, HasAudioDriver and StreamBit
 * let the device code follow the audio stream and the driver's registration.
 */
#include "tavapi/ConsoleSettings.h"

#include <array>

#include "platform/ipc/DebugOutput.h"

namespace tavapi {

namespace {

// Any rate other than this one is treated as the 48000 family, both for buffer size value names
// and for allowed sizes.
constexpr int32_t kRateLow = 44100;

// Each word becomes two bytes, low byte first; for example, {0x1234, 1} gives 34 12 01 00.
std::vector<uint8_t> Le16(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> bytes;
    for (const uint32_t word : words) {
        bytes.push_back(static_cast<uint8_t>(word));
        bytes.push_back(static_cast<uint8_t>(word >> 8));
    }
    return bytes;
}

// Four bytes, low byte first; for example, 48000 (0x0000BB80) gives 80 BB 00 00.
std::vector<uint8_t> Le32(uint32_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
        static_cast<uint8_t>(value >> 24)};
}

DeviceStep Request(uint32_t code, std::vector<uint8_t> data = {})
{
    return {DeviceStep::Kind::Request, code, std::move(data), 0};
}

DeviceStep Switch(uint32_t word)
{
    return Request(ioctl::kSwitch, Le16({word}));
}

DeviceStep Report(std::vector<uint8_t> report)
{
    return {DeviceStep::Kind::Report, 0, std::move(report), 0};
}

DeviceStep Pause(uint32_t ms)
{
    return {DeviceStep::Kind::Pause, 0, {}, ms};
}

int IndexOf(const DeviceSlot& device, uint16_t id, uint16_t sub = 0)
{
    return FindProperty(device.deviceClass, id, sub);
}

// A property the model lacks reads as 0, so callers that compare against 0 or 16 must check
// IndexOf when the difference matters.
int32_t ValueOf(const DeviceSlot& device, uint16_t id, uint16_t sub = 0)
{
    const int index = IndexOf(device, id, sub);
    return index >= 0 ? StateOf(device).values[index] : 0;
}

// The audio driver's key and class id of a console model (Console One's as the driver names it).
struct DriverKey {
    const char* key;
    const char* classId;
    const char* description;
};
// Console One gets its own key, class id and description; every other class gets the header's
// constants.
DriverKey DriverKeyOf(int32_t deviceClass)
{
    if (deviceClass == kClassConsoleOne)
        return {"SOFTWARE\\ASIO\\Brevik Console One ASIO", "{188135E1-D565-11D2-854F-00A0C99F5D19}",
            "Brevik Console One ASIO"};
    return {kAsioDriverKey, kAsioDriverClassId, kAsioDriverDescription};
}

// Only a successful OpenKey counts; any other registry result is taken as no key.
bool DriverKeyExists(const platform::Registry& registry, int32_t deviceClass)
{
    return registry.OpenKey(platform::RegistryRoot::LocalMachine, DriverKeyOf(deviceClass).key)
        == platform::RegistryResult::Success;
}

// Both strings keep their terminating zero; for example, "CLSID" gives six bytes, followed by the
// text and its own zero.
std::vector<uint8_t> KeyValue(const char* name, const char* text)
{
    std::vector<uint8_t> data(name, name + std::char_traits<char>::length(name) + 1);
    data.insert(data.end(), text, text + std::char_traits<char>::length(text) + 1);
    return data;
}

// The 16-bit word of a switch setting, on and off. The words of Console One's own settings (555,
// 559 and 560) are this library's choice; the others are the console driver's.
std::optional<uint32_t> SwitchWord(uint16_t id, uint16_t sub, int32_t value)
{
    const bool on = value != 0;
    switch (id) {
    case prop::kEnableAsio:
        return on ? 32896 : 128;
    case prop::kDriverMode:
        return 32 + static_cast<uint32_t>(value) * 8192; // Console Two takes 0 and 1: 32 and 8224
    case prop::kAsioSampleSize:
        return value == 24 ? 16448 : 64;
    case prop::kReannounce:
        return on ? 514 : 2;
    case prop::kDeckAudioSwitch:
        return sub == 1 ? (on ? 1028 : 4) : (on ? 2056 : 8);
    case prop::kOutputSwitch:
        return on ? 4112 : 16;
    case prop::kDriverAnnounced:
        return on ? 0x0404 : 0x0004;
    case 559:
        return on ? 0x0101 : 0x0001;
    case 560:
        return on ? 0x0202 : 0x0002;
    default:
        return std::nullopt;
    }
}

// The selector of a driver number setting.
uint32_t NumberSelector(uint16_t id)
{
    switch (id) {
    case prop::kFirstDriverNumber:
        return 3;
    case prop::kSecondDriverNumber:
        return 4;
    case 557:
        return 5;
    default:
        return 6;
    }
}

// It always returns true, so Refuses can return its result directly. A null line sets the refusal
// without writing a debug line.
bool Refused(SettingPlan& plan, const char* line)
{
    if (line)
        platform::DebugOutput(line);
    plan.result = TAV_E_ACCESSDENIED;
    return true;
}

// The refusals of the audio and crossfader rules.
bool Refuses(const DeviceSlot& device, uint16_t id, SettingPlan& plan)
{
    // While the stream runs, only the four audio settings are refused; every other setting goes on
    // to the crossfader rule.
    if (StateOf(device).streamRunning != 0) {
        switch (id) {
        case prop::kEnableAsio:
            return Refused(plan, "E_ACCESSDENIED --- Asio is streaming (DJ_PPID_ENABLE_ASIO)!\n");
        case prop::kSampleRate:
            return Refused(plan, "E_ACCESSDENIED --- Asio is streaming (DJ_PPID_SAMPLE_RATE)!\n");
        case prop::kAsioBufferSize:
            return Refused(plan, "E_ACCESSDENIED --- Asio is streaming (DJ_PPID_ASIO_BUF_SIZE)!\n");
        case prop::kAsioSampleSize:
            return Refused(plan, "E_ACCESSDENIED --- Asio is streaming (DJ_PPID_ASIO_SAMPLE_SIZE)!\n");
        default:
            break;
        }
    }
    if (device.deviceClass == kClassConsoleTwo && (id == prop::kCrossfaderLock || id == prop::kCrossfaderSetting)) {
        if (ValueOf(device, 546) != 0) // the console reports its external mixer in use
            return Refused(plan, "E_ACCESSDENIED --- if use external mixer, cannot change cross fader settings!\n");
        // A locked crossfader refuses a change of its curve silently, while the lock itself can
        // still be changed.
        if (id == prop::kCrossfaderSetting && ValueOf(device, prop::kCrossfaderLock) != 0)
            return Refused(plan, nullptr);
    }
    return false;
}

// Declared ahead because PlanEnable plans the sample size and rate through PlanOne.
void PlanOne(const DeviceSlot& device, std::size_t slot, uint16_t id, uint16_t sub, int32_t value,
    const platform::Registry& registry, SettingPlan& plan);

// Turning the audio driver off first brings the sample size to 16 bits and the rate to 44100.
void PlanEnable(const DeviceSlot& device, std::size_t slot, int32_t value, const platform::Registry& registry,
    SettingPlan& plan)
{
    const DriverKey key = DriverKeyOf(device.deviceClass);
    const bool keyExists = DriverKeyExists(registry, device.deviceClass);
    // Turning on: when the driver's key is missing, the console driver is asked to write its CLSID
    // and Description first, and writeDriverKey has ApplyRegistry write the same values
    // afterwards.
    if (value != 0) {
        if (!keyExists) {
            plan.steps.push_back(Request(ioctl::kWriteDriverKey, KeyValue("CLSID", key.classId)));
            plan.steps.push_back(Request(ioctl::kWriteDriverKey, KeyValue("Description", key.description)));
            plan.writeDriverKey = true;
        }
        plan.steps.push_back(Switch(*SwitchWord(prop::kEnableAsio, 0, 1)));
        plan.stores.emplace_back(IndexOf(device, prop::kEnableAsio), 1);
        return;
    }
    // The index check keeps a model without a sample size setting from being planned one, since
    // its ValueOf reads 0, which is not 16.
    if (ValueOf(device, prop::kAsioSampleSize) != 16 && IndexOf(device, prop::kAsioSampleSize) >= 0)
        PlanOne(device, slot, prop::kAsioSampleSize, 0, 16, registry, plan);
    if (ValueOf(device, prop::kSampleRate) != kRateLow)
        PlanOne(device, slot, prop::kSampleRate, 0, kRateLow, registry, plan);
    // The nested plans put their steps first, so the console is at 16 bits and 44100 before the
    // switch-off request.
    plan.steps.push_back(Switch(*SwitchWord(prop::kEnableAsio, 0, 0)));
    if (keyExists) {
        plan.steps.push_back(Request(ioctl::kRemoveDriverKey));
        plan.removeDriverKey = true;
    }
    plan.stores.emplace_back(IndexOf(device, prop::kEnableAsio), 0);
    const int rate = IndexOf(device, prop::kSampleRate);
    // The rate is told as 44100 even when it already was 44100 and no rate step was planned.
    plan.extraChanges.push_back(MakeChange(PropertyTable(device.deviceClass)[static_cast<std::size_t>(rate)], kRateLow, slot));
}

// A new rate, and the buffer size stored for it.
void PlanRate(const DeviceSlot& device, int32_t value, const platform::Registry& registry, SettingPlan& plan)
{
    // No buffer size request is sent: the stored buffer size switches to the value the registry
    // remembers for the new rate, or that rate's smallest size.
    plan.steps.push_back(Request(ioctl::kSampleRate, Le32(static_cast<uint32_t>(value))));
    plan.stores.emplace_back(IndexOf(device, prop::kSampleRate), value);
    if (const int range = IndexOf(device, prop::kBufferSizeRange); range >= 0)
        plan.stores.emplace_back(range, 0);
    if (const int size = IndexOf(device, prop::kAsioBufferSize); size >= 0)
        plan.stores.emplace_back(size, StoredBufferSize(registry, value));
}

// A switch of Console Two's LED word: 567 waits after its write, 568 pulses.
void PlanWordSwitch(const DeviceSlot& device, uint16_t id, uint16_t sub, int32_t value, SettingPlan& plan)
{
    // The change is applied to a copy so that the LED word can be computed with the new value
    // while the shared state stays untouched until the plan succeeds.
    DeviceSlot changed = device;
    StateOf(changed).values[IndexOf(device, id, sub)] = value;
    const uint32_t word = ConsoleTwoLedWord(changed);
    if (id == prop::kDeckAudioPulse) {
        // A pulse sends the word with one bit flipped (0x80 for sub 1, 0x40 otherwise), waits 30
        // ms, then sends the real word and waits 30 ms again.
        plan.steps.push_back(Report(LedWordReport(word ^ (sub == 1 ? 0x80u : 0x40u))));
        plan.steps.push_back(Pause(30));
        plan.steps.push_back(Report(LedWordReport(word)));
        plan.steps.push_back(Pause(30));
    } else {
        plan.steps.push_back(Report(LedWordReport(word)));
        plan.steps.push_back(Pause(60));
    }
}

void PlanOne(const DeviceSlot& device, std::size_t slot, uint16_t id, uint16_t sub, int32_t value,
    const platform::Registry& registry, SettingPlan& plan)
{
    const int index = IndexOf(device, id, sub);
    // Cases that return push their own stores; cases that break end with the single store of the
    // value at the bottom.
    switch (id) {
    case prop::kEnableAsio:
        PlanEnable(device, slot, value, registry, plan);
        return;
    case prop::kSampleRate:
        PlanRate(device, value, registry, plan);
        return;
    case prop::kAsioBufferSize: {
        plan.steps.push_back(Request(ioctl::kBufferSize, Le32(static_cast<uint32_t>(value))));
        const int32_t rate = ValueOf(device, prop::kSampleRate);
        // The registry value name follows the rate the device has now; ApplyRegistry stores the
        // frames under it once the steps succeed.
        plan.bufferSize = std::pair{rate == kRateLow ? "ASIOBufSize_44100" : "ASIOBufSize_48000", static_cast<uint32_t>(value)};
        break;
    }
    case prop::kAsioSampleSize:
        plan.steps.push_back(Switch(*SwitchWord(id, sub, value)));
        plan.stores.emplace_back(index, value);
        if (const int mode = IndexOf(device, prop::kSixteenBitMode); mode >= 0)
            plan.stores.emplace_back(mode, value == 24 ? 0 : 1);
        return;
    case prop::kReannounce: {
        plan.steps.push_back(Switch(*SwitchWord(id, sub, value)));
        plan.stores.emplace_back(index, value);
        const auto& table = PropertyTable(device.deviceClass);
        // After a re-announce, the crossfader curve and lock are told again with their current
        // values; the lock's message goes out as hidden only.
        if (const int curve = IndexOf(device, prop::kCrossfaderSetting); curve >= 0)
            plan.extraChanges.push_back(MakeChange(table[static_cast<std::size_t>(curve)], ValueOf(device, prop::kCrossfaderSetting), slot));
        if (const int lock = IndexOf(device, prop::kCrossfaderLock); lock >= 0) {
            ChangeMessage change = MakeChange(table[static_cast<std::size_t>(lock)], ValueOf(device, prop::kCrossfaderLock), slot);
            change.hiddenOnly = true;
            plan.extraChanges.push_back(change);
        }
        return;
    }
    case prop::kDeckAudioWait:
    case prop::kDeckAudioPulse:
        PlanWordSwitch(device, id, sub, value, plan);
        break;
    case prop::kDriverSwitch:
        plan.steps.push_back(Request(value != 0 ? ioctl::kDriverSwitchOn : ioctl::kDriverSwitchOff));
        break;
    case prop::kLevel: {
        const uint32_t level = static_cast<uint32_t>(value) & 31;
        // Only the low five bits count; for example, 3 gives 3 × 512 + 63 = 1599, while 0 or 32
        // gives 319.
        plan.steps.push_back(Request(ioctl::kLevel, Le32(level == 0 ? 319 : level * 512 + 63)));
        break;
    }
    case prop::kCrossfaderSetting: {
        static constexpr std::array<std::array<uint8_t, 2>, 3> kCurves = {{{16, 128}, {10, 64}, {56, 208}}};
        // The value picks one of the three byte pairs and relies on the earlier check against the
        // definition to be within 0–2.
        const auto& curve = kCurves[static_cast<std::size_t>(value)];
        plan.steps.push_back(Request(ioctl::kCrossfaderCurve, {curve[0], curve[1]}));
        break;
    }
    case prop::kCrossfaderLock:
        plan.steps.push_back(Request(ioctl::kCrossfaderLock, Le32(static_cast<uint32_t>(value) * 16)));
        break;
    case prop::kFirstDriverNumber:
    case prop::kSecondDriverNumber:
    case 557:
    case 558:
        plan.steps.push_back(Request(ioctl::kDriverNumber,
            Le16({NumberSelector(id), (static_cast<uint32_t>(value) / 2) | 0x8000, 1})));
        break;
    default:
        // Ids without a switch word send nothing and are only stored.
        if (const auto word = SwitchWord(id, sub, value))
            plan.steps.push_back(Switch(*word));
        break; // the hidden deck setting and the like are only stored
    }
    plan.stores.emplace_back(index, value);
}

bool AllowedFor(int32_t rate, int32_t size)
{
    // At 44100 the sizes are the multiples of 441 from 441 to 3528; for any other rate they are
    // the multiples of 96 from 96 to 3840.
    return rate == kRateLow ? size >= 441 && size <= 3528 && size % 441 == 0
                            : size >= 96 && size <= 3840 && size % 96 == 0;
}

} // namespace

SettingPlan PlanSetting(
    const DeviceSlot& device, std::size_t slot, int index, int32_t value, const platform::Registry& registry)
{
    SettingPlan plan;
    // The class is kept so that ApplyRegistry can pick the driver key without the device.
    plan.deviceClass = device.deviceClass;
    const std::span<const PropertyDef> table = PropertyTable(device.deviceClass);
    // An index outside the model's table gives TAV_E_INVALIDARG and an empty plan.
    if (index < 0 || static_cast<std::size_t>(index) >= table.size()) {
        plan.result = TAV_E_INVALIDARG;
        return plan;
    }
    const PropertyDef& definition = table[static_cast<std::size_t>(index)];
    if (Refuses(device, definition.id, plan))
        return plan;
    PlanOne(device, slot, definition.id, definition.subIndex, value, registry, plan);
    return plan;
}

int32_t StoredBufferSize(const platform::Registry& registry, int32_t rate)
{
    const char* name = rate == kRateLow ? "ASIOBufSize_44100" : "ASIOBufSize_48000";
    const std::optional<uint32_t> stored = registry.ReadDword(platform::RegistryRoot::CurrentUser, kConsoleSeriesKey, name);
    // Values above 3840 are rejected before the cast, and any size the rate does not allow falls
    // back to the rate's smallest: 441 at 44100, else 480.
    if (stored && *stored <= 3840 && AllowedFor(rate, static_cast<int32_t>(*stored)))
        return static_cast<int32_t>(*stored);
    return rate == kRateLow ? 441 : 480;
}

// Each registry change depends only on its own flag or value in the plan. The driver key goes to
// the machine root and the buffer size to the user root, each after its key has been created or
// opened.
void ApplyRegistry(const SettingPlan& plan, const platform::Registry& registry)
{
    using platform::RegistryRoot;
    const DriverKey key = DriverKeyOf(plan.deviceClass);
    // The driver has taken its key: the key this library reads is written as the driver wrote it.
    if (plan.writeDriverKey && registry.CreateKey(RegistryRoot::LocalMachine, key.key) == platform::RegistryResult::Success) {
        const platform::RegistryNamedValue values[] = {{"CLSID", platform::RegistryValue::String(key.classId)},
            {"Description", platform::RegistryValue::String(key.description)}};
        [[maybe_unused]] const auto written = registry.SetValues(RegistryRoot::LocalMachine, key.key, values);
    }
    if (plan.removeDriverKey)
        [[maybe_unused]] const auto removed = registry.DeleteKey(RegistryRoot::LocalMachine, key.key);
    if (plan.bufferSize
        && registry.CreateKey(RegistryRoot::CurrentUser, kConsoleSeriesKey) == platform::RegistryResult::Success) {
        [[maybe_unused]] const auto stored = registry.SetValue(RegistryRoot::CurrentUser, kConsoleSeriesKey,
            plan.bufferSize->first, platform::RegistryValue::Dword(plan.bufferSize->second));
    }
}

void StreamChanged(DeviceSlot& device, std::size_t slot, bool running, const ChangeSink& post)
{
    // The flag is kept for every model because Refuses reads it, but only Console One posts
    // anything.
    StateOf(device).streamRunning = running ? 1 : 0;
    if (device.deviceClass != kClassConsoleOne)
        return;
    StoreAndPost(device, slot, IndexOf(device, prop::kStreamRunning), running ? 1 : 0, post);
    const auto& table = PropertyTable(device.deviceClass);
    // These three settings are told with their stored values unchanged, so clients hear of them
    // again when the stream starts or stops.
    for (const uint16_t id : {prop::kDriverAnnounced, prop::kEnableAsio, prop::kSampleRate}) {
        const int index = IndexOf(device, id);
        if (index >= 0 && post)
            post(MakeChange(table[static_cast<std::size_t>(index)], StateOf(device).values[index], slot));
    }
}

bool HasAudioDriver(const platform::Registry& registry, int32_t deviceClass)
{
    // Other models are answered false without touching the registry.
    return (deviceClass == kClassConsoleOne || deviceClass == kClassConsoleTwo) && DriverKeyExists(registry, deviceClass);
}

int StreamBit(int32_t deviceClass)
{
    // A result of -1 means the model has no stream bit to watch.
    return deviceClass == kClassConsoleOne ? 28 : deviceClass == kClassConsoleTwo ? 20 : -1;
}

} // namespace tavapi
