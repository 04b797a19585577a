#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/media/AlsaDevices.h"
#include "platform/media/JackServers.h"

class CAudioRender;
class CJackHost;
class TDSoutput;

// The sound devices the preferences offer, in one list: the ALSA playback devices first
// (indices 0 to OutputCount() − 1), then the reachable JACK servers.
struct AudioDeviceList {
    std::vector<platform::AlsaDevice> outputs;
    std::vector<platform::JackServer> servers;

    [[nodiscard]] int OutputCount() const { return static_cast<int>(outputs.size()); }
    [[nodiscard]] int Count() const { return OutputCount() + static_cast<int>(servers.size()); }
    [[nodiscard]] bool IsServer(int index) const { return index >= OutputCount() && index < Count(); }
    // What the list shows for an entry ("JACK: " and the server's name for a server); empty when
    // out of range.
    [[nodiscard]] std::string Label(int index) const;
    // The first entry with that label, −1 when none.
    [[nodiscard]] int IndexOf(const std::string& label) const;
    // The names the configuration stores the choices by.
    [[nodiscard]] std::vector<std::string> OutputNames() const;
    [[nodiscard]] std::vector<std::string> ServerNames() const;
};

// Enumerates the ALSA devices, then the JACK servers.
[[nodiscard]] AudioDeviceList EnumerateAudioDevices();

// The device choices of the configuration that opening the output needs.
struct OutputSettings {
    int mainDevice = 0; // index into the device list
    int monitorDevice = -1; // an ALSA device for the headphones, −1 for none
    int outputMode = 0; // 0 normal, 1 split, 2 multichannel (four channels)
    int bufferFrames = 3600; // the configured buffer length L: three buffers of L/3 frames
};

// Puts the render callback on the chosen device: the JACK server when the choice is one, else
// an ALSA device as the clock owner and, when configured, a second ALSA device for the headphones
// fed from the monitor ring. Runs on the user-interface thread (open at start-up, reopen after a
// change of device or a back-end's reopen request, stop at shutdown).
class CAudioOutputs {
public:
    static constexpr int kBufferCount = 3;
    // The buffer length the configuration gives when none is set.
    static constexpr int kDefaultBufferFrames = 3600;

    explicit CAudioOutputs(CAudioRender& render);
    ~CAudioOutputs();
    CAudioOutputs(const CAudioOutputs&) = delete;
    CAudioOutputs& operator=(const CAudioOutputs&) = delete;

    // Stops what runs and opens the chosen device; false when the main output did not open (the
    // application keeps running without sound; the lines on the console say why).
    bool Open(const AudioDeviceList& devices, const OutputSettings& settings);
    // Stops every output. Safe when nothing is open.
    void Stop();
    // Serves a back-end's reopen request (see OutputReopen.h) with the devices enumerated anew;
    // true when a request was served. For the application's periodic thread or the interface.
    bool ServeReopenRequest();

    [[nodiscard]] bool IsOpen() const;
    [[nodiscard]] bool UsesServer() const { return jack_ != nullptr; }
    [[nodiscard]] TDSoutput* MainOutput() const { return main_.get(); }
    [[nodiscard]] TDSoutput* MonitorOutput() const { return monitor_.get(); }
    [[nodiscard]] CJackHost* Server() const { return jack_.get(); }
    // Writes the back-ends' event counts (underruns, xruns) to the console. Not the audio thread.
    void ReportEvents();

    // The frames of one ALSA buffer for a configured length: a third of it, within what an
    // output can take.
    [[nodiscard]] static int FramesPerBuffer(int bufferFrames);

private:
    bool OpenServer(const AudioDeviceList& devices, int index);
    bool OpenAlsa(const AudioDeviceList& devices, const OutputSettings& settings);

    CAudioRender& render_;
    OutputSettings settings_;
    std::string mainLabel_;
    std::string monitorLabel_;
    std::unique_ptr<TDSoutput> main_;
    std::unique_ptr<TDSoutput> monitor_;
    std::unique_ptr<CJackHost> jack_;
};
