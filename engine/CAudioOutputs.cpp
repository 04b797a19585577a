#include "engine/CAudioOutputs.h"

#include <algorithm>
#include <cstdio>

#include "engine/CAudioRender.h"
#include "engine/CJackHost.h"
#include "engine/OutputReopen.h"
#include "engine/TDSoutput.h"
#include "platform/ipc/DebugOutput.h"

namespace {

// A server that did not answer the probe could never play: it is not offered.
std::vector<platform::JackServer> UsableServers(std::vector<platform::JackServer> servers)
{
    std::erase_if(servers, [](const platform::JackServer& server) {
        if (!server.usable)
            platform::DebugPrintf(
                "JACK server \"%s\" did not answer; not offered as a sound output\n", server.name.c_str());
        return !server.usable;
    });
    return servers;
}

} // namespace

std::string AudioDeviceList::Label(int index) const
{
    if (index >= 0 && index < OutputCount())
        return outputs[static_cast<size_t>(index)].description;
    if (IsServer(index))
        return "JACK: " + servers[static_cast<size_t>(index - OutputCount())].name;
    return {};
}

int AudioDeviceList::IndexOf(const std::string& label) const
{
    for (int index = 0; index < Count(); ++index)
        if (Label(index) == label)
            return index;
    return -1;
}

int AudioDeviceList::IndexOfOutput(const std::string& pcmName) const
{
    for (int index = 0; index < OutputCount(); ++index)
        if (outputs[static_cast<size_t>(index)].pcmName == pcmName)
            return index;
    return -1;
}

int AudioDeviceList::IndexOfServer(const std::string& name) const
{
    for (size_t server = 0; server < servers.size(); ++server)
        if (servers[server].name == name)
            return OutputCount() + static_cast<int>(server);
    return -1;
}

std::vector<std::string> AudioDeviceList::OutputNames() const
{
    std::vector<std::string> names;
    for (const auto& output : outputs)
        names.push_back(output.description);
    return names;
}

std::vector<std::string> AudioDeviceList::ServerNames() const
{
    std::vector<std::string> names;
    for (const auto& server : servers)
        names.push_back(server.name);
    return names;
}

AudioDeviceList EnumerateAudioDevices()
{
    return {platform::ListAlsaPlaybackDevices(), UsableServers(platform::ListJackServers())};
}

CAudioOutputs::CAudioOutputs(CAudioRender& render, std::chrono::milliseconds retryInterval)
    : render_(render)
    , retryInterval_(retryInterval)
{ }

CAudioOutputs::~CAudioOutputs()
{
    Stop();
}

int CAudioOutputs::FramesPerBuffer(int bufferFrames)
{
    const int length = bufferFrames > 0 ? bufferFrames : kDefaultBufferFrames;
    return std::clamp(length / kBufferCount, 32, TDSoutput::kMaxFramesPerBuffer);
}

bool CAudioOutputs::Open(const AudioDeviceList& devices, const OutputSettings& settings)
{
    Stop();
    settings_ = settings;
    const int chosen = settings.mainDevice;
    if (chosen >= 0 && chosen < devices.OutputCount())
        chosen_ = {false, devices.outputs[static_cast<size_t>(chosen)].pcmName};
    else if (devices.IsServer(chosen))
        chosen_ = {true, devices.servers[static_cast<size_t>(chosen - devices.OutputCount())].name};
    else
        chosen_ = {};
    const int extra = settings.monitorDevice;
    const bool extraListed = extra >= 0 && extra < devices.OutputCount();
    monitorPcm_ = extraListed && !chosen_.server ? devices.outputs[static_cast<size_t>(extra)].pcmName : "";
    if (chosen_.name.empty()) {
        std::fprintf(stderr, "no sound output: device %d is not in the list\n", chosen);
        return false;
    }
    return OpenChoices(devices);
}

// Opens the chosen devices as `devices` lists them now; a device not listed stays closed.
bool CAudioOutputs::OpenChoices(const AudioDeviceList& devices)
{
    render_.SetOutputMode(settings_.outputMode);
    if (chosen_.server)
        return devices.IndexOfServer(chosen_.name) >= 0 && OpenServer(chosen_.name);
    const int index = devices.IndexOfOutput(chosen_.name);
    if (index < 0 || !OpenAlsa(devices, index))
        return false;
    OpenMonitor(devices);
    return true;
}

bool CAudioOutputs::OpenServer(const std::string& name)
{
    jack_ = std::make_unique<CJackHost>();
    if (jack_->Open(name, render_.InputCallbackFor(), render_.RenderCallback()))
        return true;
    jack_.reset();
    return false;
}

bool CAudioOutputs::OpenAlsa(const AudioDeviceList& devices, int index)
{
    const int frames = FramesPerBuffer(settings_.bufferFrames);
    main_ = std::make_unique<TDSoutput>();
    const bool fourChannels = settings_.outputMode == CAudioRender::kModeMultichannel;
    if (!main_->Open(TDSoutput::kRoleClockOwner, devices.outputs[static_cast<size_t>(index)].pcmName, frames,
            kBufferCount, fourChannels, render_.RenderCallback(), index)) {
        main_.reset();
        return false;
    }
    return true;
}

// The headphones' device, when one is chosen and listed, follows the running clock owner.
void CAudioOutputs::OpenMonitor(const AudioDeviceList& devices)
{
    monitorUnfit_ = false;
    const int extra = monitorPcm_.empty() ? -1 : devices.IndexOfOutput(monitorPcm_);
    if (extra < 0 || !main_)
        return;
    const int frames = FramesPerBuffer(settings_.bufferFrames);
    // The ring is emptied before the second device starts reading it.
    render_.SetMonitorOutput(true);
    monitor_ = std::make_unique<TDSoutput>();
    const bool opened
        = monitor_->Open(TDSoutput::kRoleFollower, devices.outputs[static_cast<size_t>(extra)].pcmName,
            frames, kBufferCount, false, render_.MonitorCallback(), extra);
    // The monitor ring holds a few buffers of the render's largest size; a device that took a
    // longer buffer could never be fed.
    const bool fits = opened && monitor_->FramesPerBuffer() <= render_.MaxFrames()
        && main_->FramesPerBuffer() <= render_.MaxFrames();
    if (opened && !fits) {
        std::fprintf(stderr,
            "headphones device %d: buffers of %d frames are longer than the mix allows (%d)\n", extra,
            monitor_->FramesPerBuffer(), render_.MaxFrames());
        monitorUnfit_ = true;
    }
    if (!fits)
        CloseMonitor();
}

void CAudioOutputs::Stop()
{
    retryAt_.reset();
    Close();
}

void CAudioOutputs::Close()
{
    if (jack_)
        jack_->Close();
    jack_.reset();
    // The follower first: it must never run without its clock owner.
    CloseMonitor();
    if (main_)
        main_->Stop();
    main_.reset();
}

void CAudioOutputs::CloseMonitor()
{
    if (monitor_)
        monitor_->Stop();
    monitor_.reset();
    render_.SetMonitorOutput(false);
}

bool CAudioOutputs::ServeReopenRequest()
{
    const bool requested = TakeOutputReopen().has_value();
    const bool retryDue = retryAt_.has_value() && std::chrono::steady_clock::now() >= *retryAt_;
    if (!requested && !retryDue)
        return false;
    Reopen();
    return true;
}

void CAudioOutputs::Reopen()
{
    retryAt_.reset();
    if (chosen_.name.empty())
        return;
    if (MainPlays() && !chosen_.server && MonitorMissing()) {
        // Only the headphones' device went: the speakers play on while it is looked for.
        CloseMonitor();
        OpenMonitor(FindChosenDevices());
    } else {
        // Closed before the devices are looked for again (the sound server's client library must
        // not see a new client while one on a server that went away is still open).
        Close();
        OpenChoices(FindChosenDevices());
    }
    if (!MainPlays() || MonitorMissing())
        retryAt_ = std::chrono::steady_clock::now() + retryInterval_;
}

// The chosen devices as they are listed now: the ALSA devices, and only the chosen server (asked
// without a word when it is not there, so that looking again every few seconds stays quiet).
AudioDeviceList CAudioOutputs::FindChosenDevices() const
{
    AudioDeviceList devices;
    devices.outputs = platform::ListAlsaPlaybackDevices();
    if (chosen_.server) {
        if (auto server = platform::ProbeJackServer(chosen_.name))
            devices.servers.push_back(std::move(*server));
    }
    return devices;
}

bool CAudioOutputs::MainPlays() const
{
    return (jack_ && jack_->IsOpen()) || (main_ && main_->IsOpen() && !main_->IsLost());
}

bool CAudioOutputs::MonitorMissing() const
{
    const bool plays = monitor_ && monitor_->IsOpen() && !monitor_->IsLost();
    return !monitorPcm_.empty() && !monitorUnfit_ && !plays;
}

bool CAudioOutputs::IsOpen() const
{
    return (jack_ && jack_->IsOpen()) || (main_ && main_->IsOpen());
}

void CAudioOutputs::ReportEvents()
{
    if (main_)
        main_->ReportEvents();
    if (monitor_)
        monitor_->ReportEvents();
    if (jack_)
        jack_->ReportCounters(stderr);
}
