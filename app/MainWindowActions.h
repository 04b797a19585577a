#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <wx/string.h>

class CAudioRender;
class CEffect;
class CLiveInputSource;
class CMixRecorder;
class CMixer;
class CSamplerPlayer;
class CSoundSource;
class CVIMMixerChannel;
class SkinWindow;
struct ConfigSettings;

// What the window's handlers act on; anything may be missing (a handler then does nothing).
struct ActionTargets {
    std::array<CSoundSource*, 2> decks{};
    // The decks' mixer channels and the microphone's.
    std::array<CVIMMixerChannel*, 3> channels{};
    CMixer* mixer = nullptr;
    // The decks' inputs of the mixer (for faders, trims and meters).
    std::array<int, 2> deckInputs{0, 1};
    CMixRecorder* recorder = nullptr;
    CAudioRender* render = nullptr; // reports a failed recording
    CEffect* limiter = nullptr;
    std::array<CSamplerPlayer*, 8> samplers{};
    // The decks' live inputs (analog pass-through or timecode).
    std::array<CLiveInputSource*, 2> liveInputs{};
};

// One entry of an effect menu: the window command (1500-2500) a choice of it sends.
struct EffectMenuEntry {
    int command = 0;
    std::string name;
    bool checked = false; // the effect is on
    bool enabled = true; // the target has this effect
};

// What the handlers ask of the user, through the application's dialogs (tests answer them).
struct ActionDialogs {
    // The save dialog for a recording ("" when cancelled).
    std::function<std::string()> recordingPath;
    // The open dialog of a deck's load button ("" when cancelled).
    std::function<std::string(int deck)> trackPath;
    // A message of the text table.
    std::function<void(int textId)> tell;
    // The about box.
    std::function<void()> about;
    // Shows an effect menu at the pointer; a choice comes back as the entry's window command.
    std::function<void(const std::vector<EffectMenuEntry>& entries)> effectMenu;
};

// Settings the handlers read (from the configuration file).
struct ActionSettings {
    bool cueJumpsAndPlays = false; // the cue button jumps to the cue point and plays
    bool slowPitchReset = false; // the pitch reset button glides back to 0
    int fadeSeconds = 20; // the automatic transition's length; held to 10-200
    bool resetOnLoad = true; // a load returns the deck's controls to rest
};

// The handlers of the mixer's and the decks' actions on the main window's controls, their
// slider ranges, parameters and switches, and the periodic deck display update. Runs on the
// user-interface thread.
class MainWindowActions {
public:
    // What the DJ-controller effect slots hold besides an action: the sample pad of that slot.
    static constexpr int kSampleMarker = -100;

    MainWindowActions(SkinWindow& window, ActionTargets targets, ActionSettings settings,
        ActionDialogs dialogs = {});

    // Sets handlers (drops on the window and on the decks included), parameters, switches and
    // slider ranges (with their start values); once, after the window is built.
    void Wire();
    // Clears every handler the wiring set (the drop handlers included), before the engine they
    // act on is taken down.
    void Unwire();
    // The settings read at start-up, applied to the controls and through them to the engine:
    // pitch and cut-off ranges, the limiter, random order, key locks and automatic mixing.
    void ApplySettings(const ConfigSettings& settings);
    // The settings that live in buttons, read back for writing at close.
    void CollectSettings(ConfigSettings& settings) const;
    // The work of one display refresh: both decks' texts, sliders and waveform, meters, and the
    // automatic transition's crossfader step.
    void DisplayUpdate();

    // Loads a file into a deck (0 or 1) and returns the deck's controls to rest; false when the
    // file does not exist or the deck refused it.
    bool LoadDeck(int deck, const std::string& path);
    // Starts an automatic transition from the crossfader's side to the other.
    void StartTransition();
    [[nodiscard]] bool TransitionRunning() const { return transitionRunning_; }
    // Where the transition goes: 0 towards deck A, 127 towards deck B.
    [[nodiscard]] int TransitionTarget() const { return transitionTarget_; }
    // Assigns an action id or kSampleMarker to DJ-controller effect slot 0-7. Refused (false): a
    // slot outside 0-7, an id outside 1-1999, and the effect-slot actions themselves (186-201),
    // which would inject into themselves for ever.
    bool SetEffectSlot(int slot, int content);
    [[nodiscard]] int EffectSlot(int slot) const;
    // The waveform display's zoom of a deck (frames per column / 25).
    [[nodiscard]] int DisplayZoom(int deck) const { return views_[deck == 0 ? 0 : 1].zoom; }
    // The entries of the effect menu of a target (1 deck A, 2 deck B, 3 microphone, 4 master);
    // none for another target.
    [[nodiscard]] std::vector<EffectMenuEntry> EffectMenu(int target) const;
    // An effect menu choice (window command 1500-2500): switches that effect of its target; other
    // commands are ignored.
    void EffectMenuChosen(int command);

private:
    struct DeckIds;
    static const DeckIds& Ids(int deck);

    void WireMixer();
    void WireDeck(int deck);
    void WireRecordingAndPads();
    void WireWindowAndPanels();
    void WireLiveInput(int deck);
    void SelectPanel(int page) const;
    void OpenEffectMenu(int target) const;
    void SetStartValues();
    void EffectSlotPressed(int slot, int on);
    void InjectClick(int id) const;
    void SetSliderRange(int id, int minimum, int maximum, int start, bool setStart);
    void SetText(int id, const wxString& text) const;
    void SetButtonState(int id, int state) const;
    void LightLoopButtons(int deck) const;
    void LightCueButtons(int deck) const;
    void UpdateDeckDisplay(int deck);
    void StepTransition();
    [[nodiscard]] int SliderValue(int id) const;
    void SetSliderValue(int id, int value) const;

    SkinWindow& window_;
    ActionTargets targets_;
    ActionSettings settings_;
    ActionDialogs dialogs_;
    std::array<int, 8> effectSlots_;
    int splitHeld_ = -1; // display refreshes the split button has been held, -1 when up
    bool transitionRunning_ = false;
    double transitionPosition_ = 0;
    int transitionTarget_ = 0;
    // A deck's waveform display: its zoom and whether the pointer drags the track.
    struct DeckView {
        int zoom = 16;
        int savedZoom = 16;
        bool dragging = false;
    };
    void DragStart(int deck);
    void DragMotion(int deck, int x);
    void DragEnd(int deck);
    void Zoom(int deck, int code);

    std::array<DeckView, 2> views_;
    std::array<std::vector<float>, 2> columns_;
};
