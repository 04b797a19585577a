/*
 * Finds the JACK servers this user can reach without starting one. JackServerCandidates puts the
 * default name first and adds names taken from this user's sockets in the socket folder.
 * ListJackServers probes only the candidates that have a socket, plus the default name, through
 * ProbeJackServer. ProbeJackServer opens a short-lived client with libjack's error reports
 * silenced and reads the physical ports, sample rate and period. A server whose socket exists but
 * that refuses the client is still listed, marked unusable.
 */
#include "platform/media/JackServers.h"

#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

namespace platform {
namespace {

constexpr const char* kProbeClientName = "mixora-probe";

// Deleter so that the probe client is closed on every return path of ProbeJackServer.
struct ClientCloser {
    void operator()(jack_client_t* client) const { jack_client_close(client); }
};
using ClientHandle = std::unique_ptr<jack_client_t, ClientCloser>;

struct PortListFree {
    void operator()(const char** ports) const { jack_free(static_cast<void*>(ports)); }
};
using PortList = std::unique_ptr<const char*, PortListFree>;

// libjack reports every failed connection on stderr; asking servers that may not be there is
// no error, so those reports are dropped while the list is made (then they go to stderr again).
void DropJackMessage(const char*)
{ }
void PrintJackMessage(const char* message)
{
    std::fprintf(stderr, "%s\n", message);
}

// The destructor installs the printing handler rather than whatever handler was set before. In
// ProbeJackServer it is declared before the client, so the client is closed while reports are
// still dropped.
class QuietJackErrors {
public:
    QuietJackErrors() { jack_set_error_function(&DropJackMessage); }
    ~QuietJackErrors() { jack_set_error_function(&PrintJackMessage); }
    QuietJackErrors(const QuietJackErrors&) = delete;
    QuietJackErrors& operator=(const QuietJackErrors&) = delete;
};

// An empty variable counts as unset.
std::string DefaultServerName()
{
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name != nullptr && *name != '\0' ? std::string(name) : std::string("default");
}

// "jack_<server>_<uid>_0" → "<server>" when uid is ours; server names may hold underscores.
std::optional<std::string> ServerFromSocketName(std::string_view file)
{
    // Example for uid 1000: "jack_my_srv_1000_0" is 18 bytes, the prefix is 5 and the suffix
    // "_1000_0" is 7, giving "my_srv". The `<=` test rejects an empty server name such as
    // "jack__1000_0".
    const std::string prefix = "jack_";
    const std::string suffix = "_" + std::to_string(::getuid()) + "_0";
    if (file.size() <= prefix.size() + suffix.size() || !file.starts_with(prefix) || !file.ends_with(suffix))
        return std::nullopt;
    return std::string(file.substr(prefix.size(), file.size() - prefix.size() - suffix.size()));
}

// The direction is seen from the port: physical capture ports are outputs. The list stops at
// kMaxJackChannels, and longer names are cut to kMaxJackChannelName bytes.
std::vector<JackChannel> PhysicalChannels(jack_client_t* client, unsigned long direction)
{
    std::vector<JackChannel> channels;
    for (std::string& name : JackPortNames(client, JackPortIsPhysical | direction)) {
        if (channels.size() == kMaxJackChannels)
            break;
        if (name.size() > kMaxJackChannelName)
            name.resize(kMaxJackChannelName);
        channels.push_back({std::move(name), JackSampleType::Float32});
    }
    return channels;
}

// The error_code overload makes a missing folder or file read as false instead of throwing.
bool SocketExists(const std::string& folder, const std::string& server)
{
    std::error_code error;
    const auto path
        = std::filesystem::path(folder) / ("jack_" + server + "_" + std::to_string(::getuid()) + "_0");
    return std::filesystem::is_socket(path, error);
}

} // namespace

std::string JackSocketFolder()
{
    return "/dev/shm";
}

std::vector<std::string> JackServerCandidates(const std::string& folder)
{
    std::vector<std::string> names{DefaultServerName()};
    std::error_code error;
    std::vector<std::string> found;
    // The scan stops at the first error, keeping the names found so far.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (!entry->is_socket(error))
            continue;
        if (auto server = ServerFromSocketName(entry->path().filename().string()))
            found.push_back(std::move(*server));
    }
    std::sort(found.begin(), found.end()); // a stable order for the device list
    for (auto& server : found) {
        // The cap counts the default name. Names that are too long or repeat the default are
        // skipped and not counted.
        if (names.size() == static_cast<size_t>(kMaxJackServers))
            break;
        if (server.size() <= kMaxJackServerName
            && std::find(names.begin(), names.end(), server) == names.end())
            names.push_back(std::move(server));
    }
    return names;
}

std::optional<JackServer> ProbeJackServer(const std::string& name)
{
    const QuietJackErrors quiet;
    jack_status_t status{};
    // JackNoStartServer keeps libjack from launching a server, and JackServerName makes it connect
    // to `name` instead of the default.
    const auto options = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
    const ClientHandle client(jack_client_open(kProbeClientName, options, &status, name.c_str()));
    if (!client)
        return std::nullopt;
    JackServer server;
    server.name = name;
    server.usable = true;
    server.inputs = PhysicalChannels(client.get(), JackPortIsOutput); // capture ports send
    server.outputs = PhysicalChannels(client.get(), JackPortIsInput); // playback ports receive
    server.sampleRate = static_cast<int>(jack_get_sample_rate(client.get()));
    server.bufferSize = static_cast<int>(jack_get_buffer_size(client.get()));
    return server;
}

std::vector<JackServer> ListJackServers()
{
    const std::string folder = JackSocketFolder();
    const std::string defaultName = DefaultServerName();
    std::vector<JackServer> servers;
    for (const auto& name : JackServerCandidates(folder)) {
        const bool hasSocket = SocketExists(folder, name);
        // Without a socket only the default name may still answer (PipeWire's JACK); asking a
        // missing server by any other name would only print JACK's connection errors.
        if (!hasSocket && name != defaultName)
            continue;
        if (auto server = ProbeJackServer(name))
            servers.push_back(std::move(*server));
        else if (hasSocket)
            servers.push_back(JackServer{name, false, {}, {}, 0, 0});
    }
    return servers;
}

std::vector<std::string> JackPortNames(jack_client_t* client, unsigned long flags)
{
    std::vector<std::string> names;
    const PortList ports(jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags));
    // jack_get_ports returns null when no port matches, which gives an empty list.
    for (const char** port = ports.get(); port != nullptr && *port != nullptr; ++port)
        names.emplace_back(*port);
    return names;
}

} // namespace platform
