#pragma once

#include <istream>
#include <string>
#include <utility>
#include <vector>

// The sound and MIDI devices found at start-up, which the device settings are stored by name against.
struct DeviceLists {
    std::vector<std::string> directSound;  // output device descriptions, in enumeration order
    std::vector<std::string> asio;         // low-latency driver names; their indices follow the outputs
    std::vector<std::string> midiInputs;
};

// Every setting of "config.vyc", with the default it has when the file does not give it.
// Settings that default to a skin button's state ("button state") start off and are to be
// preset from the buttons by the application before the file is read.
struct ConfigSettings {
    std::string skinName;           // @skinfn; empty: the default skin
    int mainDevice = 0;             // @auddev; index into outputs then drivers
    int monitorDevice = 1;          // @audev2; output index, -1 for none
    int outputMode = 0;             // @audmod; 0 normal, 1 split, 2 multichannel
    int bufferFrames = 3600;        // @latncy; output buffer length in frames
    int pitchRange = 3;             // @ptchrg; range code, see PitchRangeUnits
    int filterMode = 2;             // @fltmod; cut-off knob range code, see CutoffKnobRange
    bool beatMatch = true;          // @bmatch
    bool resetDeckOnLoad = true;    // @resetd
    int autoMixFadeTime = 100;      // @mixtim
    bool limiter = false;           // @alimit; button state
    bool randomOrder = false;       // @random; button state
    bool keyLock[2] = {false, false};  // @keylk0, @keylk1; button state
    bool reverseOutputs = false;    // @revmmo
    bool slowPitchReset = true;     // @slowrt
    bool jogPitchBend = false;      // @ptchjw
    bool cuePlay = true;            // @usecup
    bool controllerDim = true;      // @usedim
    bool disableAutoCue = false;    // @disacu
    bool sampleVolume = false;      // @sampv1
    bool samplePitch = false;       // @sampp1
    int sampleIdleSeconds = 8;      // @sampit
    bool autoMix = false;           // @mixaut; button state
    int playlistShown = -1;         // @lstmcr
    int playlistSecond = -1;        // @lstncr
    bool showHints = true;          // @dhints
    int midiInput = 0;              // @midiin; index into the MIDI inputs
};

inline constexpr const char* kConfigFileName = "config.vyc";
inline constexpr const char* kConfigHeader = "@vy_cfg:V01";

// Reads settings text on top of `settings`. A wrong header leaves them untouched; unknown keys
// are ignored; a key given twice takes its last value. Device and MIDI names are matched
// exactly against `devices`; a name no longer present falls back to the default. Every number is
// brought into the range of its setting.
void ParseConfiguration(std::istream& in, const DeviceLists& devices, ConfigSettings& settings);
// The file's text: the header, then one "key:value" line per setting in the fixed order.
[[nodiscard]] std::string FormatConfiguration(const ConfigSettings& settings, const DeviceLists& devices);

// Reads "config.vyc" of the data folder (which ends in a slash); a missing file changes nothing,
// and so does anything that is not a regular file of a sensible size (the reason goes to the log).
void ReadConfiguration(const std::string& dataFolder, const DeviceLists& devices, ConfigSettings& settings);
// Replaces "config.vyc" safely (temporary file, then rename); empty string on success, else the error.
[[nodiscard]] std::string WriteConfiguration(const std::string& dataFolder, const ConfigSettings& settings,
                                             const DeviceLists& devices);

// The pitch sliders' range for a range code, in hundredths of a percent: 400, 800, 2400, 3200, else 1600.
[[nodiscard]] int PitchRangeUnits(int pitchRangeCode);
// The cut-off knobs' minimum and maximum for a range code: low-pass only, high-pass only, or both.
[[nodiscard]] std::pair<int, int> CutoffKnobRange(int filterModeCode);
