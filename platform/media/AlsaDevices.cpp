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

// ALSA writes its own lines for every failed lookup in its configuration; trying `default` on a
// machine where it leads nowhere is no error, so those lines are dropped while it is tried.
void DropAlsaMessage(const char*, int, const char*, int, const char*, ...)
{ }

class QuietAlsaErrors {
public:
    QuietAlsaErrors() { snd_lib_error_set_handler(&DropAlsaMessage); }
    ~QuietAlsaErrors() { snd_lib_error_set_handler(nullptr); }
    QuietAlsaErrors(const QuietAlsaErrors&) = delete;
    QuietAlsaErrors& operator=(const QuietAlsaErrors&) = delete;
};

// `default` plays when ALSA knows a sound card (it is that card, or a sound server on it) or
// when it opens (a sound server, or whatever the configuration makes it). Without either it
// leads nowhere and is not offered, so that an empty list can tell the user there is no audio.
bool DefaultPcmPlays()
{
    int card = -1;
    if (snd_card_next(&card) == 0 && card >= 0)
        return true;
    const QuietAlsaErrors quiet;
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, kDefaultPcmName, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return false;
    snd_pcm_close(pcm);
    return true;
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
            const bool listed = !devices.empty() && devices.front().pcmName == kDefaultPcmName;
            if (listed && !device.description.empty())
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
    if (DefaultPcmPlays())
        devices.push_back({kDefaultPcmName, kDefaultDescription});
    AddHintedDevices(devices);
    return devices;
}

} // namespace platform
