#include "platform/media/AlsaDevices.h"

#include <algorithm>
#include <memory>

#include <alsa/asoundlib.h>

namespace platform {
namespace {

constexpr const char* kDefaultDescription = "Default output (sound server)";
// The console brings its own audio driver path; its PCM is never offered as an output.
constexpr const char* kExcludedDevice = "BCD-2000";

// A hint value as an owned string; ALSA hands out malloc'ed copies (or null when absent).
std::string HintValue(const void* hint, const char* id)
{
    std::unique_ptr<char, decltype(&std::free)> value(snd_device_name_get_hint(hint, id), &std::free);
    return value ? std::string(value.get()) : std::string();
}

// ALSA descriptions may span lines ("card\nsubdevice"); the list shows them on one.
std::string OneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

void AddHintedDevices(std::vector<AlsaDevice>& devices)
{
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr)
        return;
    for (void** hint = hints; *hint != nullptr; ++hint) {
        if (static_cast<int>(devices.size()) >= kMaxAlsaDevices)
            break;
        AlsaDevice device{HintValue(*hint, "NAME"), OneLine(HintValue(*hint, "DESC"))};
        if (!IsListedPlaybackPcm(device.pcmName, device.description, HintValue(*hint, "IOID")))
            continue;
        if (device.pcmName == kDefaultPcmName) {
            if (!device.description.empty())
                devices.front().description = device.description;
            continue;
        }
        devices.push_back(std::move(device));
    }
    snd_device_name_free_hint(hints);
}

} // namespace

bool IsListedPlaybackPcm(
    const std::string& name, const std::string& description, const std::string& direction)
{
    if (name.empty())
        return false;
    if (!direction.empty() && direction != "Output")
        return false;
    return description.find(kExcludedDevice) == std::string::npos;
}

std::vector<AlsaDevice> ListAlsaPlaybackDevices()
{
    std::vector<AlsaDevice> devices;
    devices.push_back({kDefaultPcmName, kDefaultDescription});
    AddHintedDevices(devices);
    return devices;
}

} // namespace platform
