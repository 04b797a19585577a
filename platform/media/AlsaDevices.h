#pragma once

#include <string>
#include <vector>

namespace platform {

// One playback PCM the user can choose: the name ALSA opens it by and the text the
// preferences list shows.
struct AlsaDevice {
    std::string pcmName;
    std::string description;
};

// The device list never grows beyond this many entries.
constexpr int kMaxAlsaDevices = 100;

// The PCM that routes through the desktop's sound server; the first entry when it is listed.
inline constexpr const char* kDefaultPcmName = "default";

// The playback PCMs ALSA's configuration advertises: `default` first when ALSA knows a sound card
// or `default` opens, then every hinted PCM that plays (no direction or "Output"), without the
// BCD-2000 console's own device, at most kMaxAlsaDevices. Empty when nothing can play: the
// application then says there is no audio output. Reads the configuration named by
// ALSA_CONFIG_PATH like every ALSA call; control thread (it may open `default` for a moment).
[[nodiscard]] std::vector<AlsaDevice> ListAlsaPlaybackDevices();

// Whether a hinted PCM belongs in the list, from its name, description and direction hint
// (an empty direction means "both").
[[nodiscard]] bool IsListedPlaybackPcm(
    const std::string& name, const std::string& description, const std::string& direction);

} // namespace platform
