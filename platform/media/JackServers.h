#pragma once

#include <jack/jack.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The JACK servers this process can reach, as the sound-output list offers them next to the
// ALSA devices. JACK has no call that lists servers, so the candidates are the default server
// ($JACK_DEFAULT_SERVER, else "default") and every server whose socket is in the JACK socket
// folder (jackd puts one socket per server there, named "jack_<server>_<uid>_0"). Each candidate
// is asked once, without ever starting a server.

constexpr int kMaxJackServers = 16;
constexpr int kMaxJackChannels = 64; // per direction
constexpr size_t kMaxJackServerName = 100; // bytes, longer names are not offered
constexpr size_t kMaxJackChannelName = 128; // bytes, longer names are cut

// How a channel's samples are laid out. JACK audio ports always carry 32-bit floats.
enum class JackSampleType {
    Float32,
};

struct JackChannel {
    std::string name; // the physical port's full name, e.g. "system:playback_1"
    JackSampleType type = JackSampleType::Float32;
};

struct JackServer {
    std::string name;
    bool usable = false; // a client could connect; the fields below are filled
    std::vector<JackChannel> inputs; // physical capture ports
    std::vector<JackChannel> outputs; // physical playback ports
    int sampleRate = 0;
    int bufferSize = 0; // frames per period
};

// The folder where jackd keeps its server sockets: /dev/shm (jackd2 fixes it when it is built,
// no environment variable moves it). PipeWire's JACK keeps no sockets there: its server is found
// under the default name.
[[nodiscard]] std::string JackSocketFolder();

// The server names to try: the default name first, then those of the sockets found in `folder`
// that belong to this user, without duplicates, at most kMaxJackServers.
[[nodiscard]] std::vector<std::string> JackServerCandidates(const std::string& folder);

// Connects to the named server (never starting one) and reads its channels, rate and period.
// Nothing when it cannot be reached.
[[nodiscard]] std::optional<JackServer> ProbeJackServer(const std::string& name);

// The list for the sound-output choice: every candidate whose socket exists (marked usable when
// it answered) and the default server when it answered; at most kMaxJackServers.
[[nodiscard]] std::vector<JackServer> ListJackServers();

// The full names of the audio ports of a connected client's server that match `flags`
// (JackPortIsPhysical | JackPortIsOutput ...), in the server's order.
[[nodiscard]] std::vector<std::string> JackPortNames(jack_client_t* client, unsigned long flags);

} // namespace platform
