#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/AlsaDevices.h"
#include "platform/media/JackServers.h"

class CAudioRender;
class CJackHost;
class TDSoutput;

// The sound devices the preferences offer, in one list: the ALSA playback devices first
// (indices 0 to OutputCount() − 1), then the JACK servers that answered.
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
    // The ALSA device of that PCM name, or the server of that name; −1 when not listed.
    [[nodiscard]] int IndexOfOutput(const std::string& pcmName) const;
    [[nodiscard]] int IndexOfServer(const std::string& name) const;
    // The names the configuration stores the choices by.
    [[nodiscard]] std::vector<std::string> OutputNames() const;
    [[nodiscard]] std::vector<std::string> ServerNames() const;
};

// Enumerates the ALSA devices, then the JACK servers; a server that does not answer is left out
// (with a debug line), since it could never play.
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
//
// The chosen devices are remembered by their PCM or server names, never by their descriptions
// (two cards of one model share a description), so that a reopen finds the same device again
// after the lists changed.
class CAudioOutputs {
public:
    static constexpr int kBufferCount = 3;
    // The buffer length the configuration gives when none is set.
    static constexpr int kDefaultBufferFrames = 3600;
    // How long a reopen waits before it looks again for a chosen device that is missing.
    static constexpr std::chrono::milliseconds kReopenRetryInterval{2000};

    explicit CAudioOutputs(
        CAudioRender& render, std::chrono::milliseconds retryInterval = kReopenRetryInterval);
    ~CAudioOutputs();
    CAudioOutputs(const CAudioOutputs&) = delete;
    CAudioOutputs& operator=(const CAudioOutputs&) = delete;

    // Stops what runs and opens the chosen device; false when the main output did not open (the
    // application keeps running without sound; the lines on the console say why). A new choice:
    // a reopen still waiting for an earlier choice's device is given up.
    bool Open(const AudioDeviceList& devices, const OutputSettings& settings);
    // Stops every output and gives up any reopen still waiting. Safe when nothing is open.
    void Stop();
    // The one entry point that reopens the output; the main window calls it from its refresh
    // timer (every 38 ms), on the thread that opens and stops the outputs.
    //
    // Serves a back-end's reopen request (a device lost or reset, a server gone or changed; see
    // OutputReopen.h): closes the output and opens the chosen devices again, found by name. While
    // a chosen device is missing (a USB card unplugged, a server stopped) it looks for it again
    // every retry interval, until it is back or Open makes another choice; when only the
    // headphones' device is missing the speakers play on undisturbed meanwhile.
    //
    // True when it reopened or tried to. With nothing pending or due it reads one atomic word (and
    // the clock while a retry waits) and allocates, locks, waits for and writes nothing.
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
    // A chosen device as it is found again: a PCM name or a server name; empty for none.
    struct Choice {
        bool server = false;
        std::string name;
    };

    void Close();
    void CloseMonitor();
    bool OpenChoices(const AudioDeviceList& devices);
    bool OpenServer(const std::string& name);
    bool OpenAlsa(const AudioDeviceList& devices, int index);
    void OpenMonitor(const AudioDeviceList& devices);
    void Reopen();
    [[nodiscard]] AudioDeviceList FindChosenDevices() const;
    [[nodiscard]] bool MainPlays() const;
    [[nodiscard]] bool MonitorMissing() const;

    CAudioRender& render_;
    std::chrono::milliseconds retryInterval_;
    OutputSettings settings_;
    Choice chosen_;
    std::string monitorPcm_; // the headphones' device; empty for none (and with a server)
    bool monitorUnfit_ = false; // it opened, but with buffers the monitor ring cannot feed
    std::optional<std::chrono::steady_clock::time_point> retryAt_; // when to look again
    std::unique_ptr<TDSoutput> main_;
    std::unique_ptr<TDSoutput> monitor_;
    std::unique_ptr<CJackHost> jack_;
};
