#include "engine/CAudioOutputs.h"

#include <algorithm>
#include <cstdio>

#include "engine/CAudioRender.h"
#include "engine/CJackHost.h"
#include "engine/OutputReopen.h"
#include "engine/TDSoutput.h"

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
    return {platform::ListAlsaPlaybackDevices(), platform::ListJackServers()};
}

CAudioOutputs::CAudioOutputs(CAudioRender& render)
    : render_(render)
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
    mainLabel_ = devices.Label(settings.mainDevice);
    monitorLabel_ = devices.Label(settings.monitorDevice);
    render_.SetOutputMode(settings.outputMode);
    if (devices.IsServer(settings.mainDevice))
        return OpenServer(devices, settings.mainDevice);
    return OpenAlsa(devices, settings);
}

bool CAudioOutputs::OpenServer(const AudioDeviceList& devices, int index)
{
    const auto& server = devices.servers[static_cast<size_t>(index - devices.OutputCount())];
    jack_ = std::make_unique<CJackHost>();
    if (jack_->Open(server.name, render_.InputCallbackFor(), render_.RenderCallback()))
        return true;
    jack_.reset();
    return false;
}

bool CAudioOutputs::OpenAlsa(const AudioDeviceList& devices, const OutputSettings& settings)
{
    if (settings.mainDevice < 0 || settings.mainDevice >= devices.OutputCount()) {
        std::fprintf(stderr, "no sound output: device %d is not in the list\n", settings.mainDevice);
        return false;
    }
    const int frames = FramesPerBuffer(settings.bufferFrames);
    main_ = std::make_unique<TDSoutput>();
    const bool fourChannels = settings.outputMode == CAudioRender::kModeMultichannel;
    if (!main_->Open(TDSoutput::kRoleClockOwner,
            devices.outputs[static_cast<size_t>(settings.mainDevice)].pcmName, frames, kBufferCount,
            fourChannels, render_.RenderCallback(), settings.mainDevice)) {
        main_.reset();
        return false;
    }
    const int extra = settings.monitorDevice;
    if (extra >= 0 && extra < devices.OutputCount()) {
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
        if (opened && !fits)
            std::fprintf(stderr,
                "headphones device %d: buffers of %d frames are longer than the mix allows (%d)\n", extra,
                monitor_->FramesPerBuffer(), render_.MaxFrames());
        if (!fits) {
            monitor_->Stop();
            monitor_.reset();
            render_.SetMonitorOutput(false);
        }
    }
    return true;
}

void CAudioOutputs::Stop()
{
    if (jack_)
        jack_->Close();
    jack_.reset();
    // The follower first: it must never run without its clock owner.
    if (monitor_)
        monitor_->Stop();
    monitor_.reset();
    render_.SetMonitorOutput(false);
    if (main_)
        main_->Stop();
    main_.reset();
}

bool CAudioOutputs::ServeReopenRequest()
{
    if (!TakeOutputReopen())
        return false;
    // Closed before the devices are listed again (the sound server's client library must not
    // see a new client while one on a server that went away is still open); the lists may have
    // changed meanwhile, so the devices are found again by their labels.
    Stop();
    const AudioDeviceList devices = EnumerateAudioDevices();
    OutputSettings settings = settings_;
    settings.mainDevice = devices.IndexOf(mainLabel_);
    settings.monitorDevice = monitorLabel_.empty() ? -1 : devices.IndexOf(monitorLabel_);
    Open(devices, settings);
    return true;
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
