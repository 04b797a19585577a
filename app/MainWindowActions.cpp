/*
 * Connects the skin window's controls to the audio engine. Wire installs handlers for the mixer,
 * both decks, recording and pads, panels and live inputs, then sets slider ranges and start values
 * so the new handlers pass them on. Handlers capture the targets given at construction and check
 * each one for null. DisplayUpdate, run on every display refresh, refreshes texts, meters and
 * waveforms, steps the automatic crossfade and times the headphone split hold. Unwire removes
 * every handler and resets the targets. The per-deck action ids come from Ids, which fills DeckIds
 * through the macro.
 */
#include "app/MainWindowActions.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>

#include <wx/utils.h>

#include "control/ActionTable.h"
#include "app/CConfiguration.h"
#include "app/TextTable.h"
#include "control/DisplayTexts.h"
#include "effects/CEffect.h"
#include "engine/CAudioRender.h"
#include "engine/CLiveInputSource.h"
#include "engine/CMixRecorder.h"
#include "engine/CMixer.h"
#include "engine/CSamplerPlayer.h"
#include "engine/CSoundSource.h"
#include "engine/CVIMMixerChannel.h"
#include "skin/CVIMButton.h"
#include "skin/CVIMDropZone.h"
#include "skin/CVIMSlider.h"
#include "skin/CVIMSoundDisplay.h"
#include "skin/CVIMStaticText.h"
#include "skin/CVIMVUMeter.h"
#include "skin/SkinWindow.h"
#include "skin/WaveformColumns.h"
#include "skin/ZUDCustomTab.h"

// The actions of one deck, by id.
struct MainWindowActions::DeckIds {
    // DeckIds is filled positionally by the macro below, so the order of these fields must match
    // the order of its initializers exactly.
    int playPause, cue, cuePlay, setCue, backToTop, bendDown, bendUp, resetPitch, pitch, sync;
    int loopInEnd, loopOut, loopPrev, loopNext, loopLess, loopMore;
    std::array<int, 6> loops; // half, 1, 2, 4, 8, 16 beats
    int reverse, brake, searchLeft, searchRight, scratch, skipBeat, keyLock;
    std::array<int, 3> kills, eqs, eqTexts; // low, mid, high
    int gain, gainText, cutoff, cutoffText, volume, position;
    int bpm, pitchText, elapsed, remaining, songName, display, meter;
    std::array<int, 5> cuePoints;
    int cueIn, cueOut;
    std::array<int, 6> effects; // pan, flanger, delay, reverb, echo, phaser
    int dropZone;
};

// Builds the DeckIds of one deck by pasting its prefix into the action names; Ids uses the
// prefixes decka and deckb. The display, meter and drop zone ids use the sd_, vm_ and dz_ forms
// with the prefix at the end.
#define MIXORA_DECK_IDS(d)                                                                                         \
    {                                                                                                              \
        action::d##_play_pause, action::d##_cue, action::d##_cue_play, action::d##_setcue, action::d##_back_to_top, \
            action::d##_bend_down, action::d##_bend_up, action::d##_reset_pitch, action::d##_pitch, action::d##_sync, \
            action::d##_loop_in_end, action::d##_loop_out, action::d##_loop_prev, action::d##_loop_next,            \
            action::d##_loop_less, action::d##_loop_more,                                                           \
            {action::d##_loop_half, action::d##_loop_1, action::d##_loop_2, action::d##_loop_4, action::d##_loop_8, \
                action::d##_loop_16},                                                                               \
            action::d##_reverse, action::d##_brake, action::d##_search_left, action::d##_search_right,              \
            action::d##_scratch, action::d##_skip_beat, action::d##_key_lock,                                       \
            {action::d##_kill_low, action::d##_kill_mid, action::d##_kill_high},                                    \
            {action::d##_eq_low, action::d##_eq_mid, action::d##_eq_high},                                          \
            {action::d##_eq_low_val, action::d##_eq_mid_val, action::d##_eq_high_val}, action::d##_gain,           \
            action::d##_gain_val, action::d##_cutoff_filter, action::d##_cutoff, action::d##_volume,                \
            action::d##_pos, action::d##_bpm, action::d##_pitch_tempo, action::d##_elapsed, action::d##_remained,  \
            action::d##_songname, action::sd_##d, action::vm_##d,                                                   \
            {action::d##_cuepos_1, action::d##_cuepos_2, action::d##_cuepos_3, action::d##_cuepos_4,                \
                action::d##_cuepos_5},                                                                              \
            action::d##_cue_in, action::d##_cue_out,                                                                \
        {                                                                                                          \
            action::d##_fx_pan, action::d##_fx_flanger, action::d##_fx_delay, action::d##_fx_reverb,               \
                action::d##_fx_echo, action::d##_fx_phaser                                                          \
        }                                                                                                          \
        , action::dz_##d                                                                                           \
    }

namespace {

// Loop lengths in half beats for the six loop buttons, given to each button as its parameter and
// passed on to BeatLoop. A half beat is 1, one beat is 2, and 16 beats is 32.
constexpr int kLoopHalfBeats[6] = {1, 2, 4, 8, 16, 32};
// The cue slot of each of the seven cue buttons: the five stored points, then the in and out
// points as slots 10 and 11, which LightCueButtons also checks.
constexpr int kCuePointSlots[7] = {0, 1, 2, 3, 4, 10, 11};
// The effect buttons' effects by index in the channel's bank: pan, flanger, delay, reverb, echo, phaser.
constexpr int kEffectIndexes[6] = {1, 4, 7, 8, 9, 10};
// Frames of the track per pixel of the waveform display at zoom 1.
constexpr int kFramesPerPixelAtZoomOne = 25;

// Null when the id has no control or its control is of another kind.
template <typename Kind>
Kind* ControlAs(const SkinWindow& window, int id)
{
    return dynamic_cast<Kind*>(window.Control(id));
}


// A handler for the primary press only.
void OnPress(SkinWindow& window, int id, ControlHandler press)
{
    // A missing control is skipped, so a skin may leave out any action.
    if (ZUDCustomControl* control = window.Control(id))
        control->SetHandlers(std::move(press), {}, {}, {});
}

// A switch: both presses call the handler with the new on state.
void OnSwitch(SkinWindow& window, int id, const ControlHandler& handler, int parameter = 0)
{
    auto* button = dynamic_cast<CVIMButton*>(window.Control(id));
    if (button == nullptr)
        return;
    // The parameter comes back as the handler's second argument. The handler fills both press
    // slots and leaves both release slots empty.
    button->SetSwitch(true);
    button->SetParameter(parameter);
    button->SetHandlers(handler, {}, handler, {});
}

// Press and release.
void OnPressRelease(SkinWindow& window, int id, ControlHandler press, ControlHandler release)
{
    if (ZUDCustomControl* control = window.Control(id))
        control->SetHandlers(std::move(press), std::move(release), {}, {});
}

} // namespace

// Both tables are built on the first call. Any deck other than 0 gets deck B's ids.
const MainWindowActions::DeckIds& MainWindowActions::Ids(int deck)
{
    static const DeckIds a = MIXORA_DECK_IDS(decka);
    static const DeckIds b = MIXORA_DECK_IDS(deckb);
    return deck == 0 ? a : b;
}

MainWindowActions::MainWindowActions(
    SkinWindow& window, ActionTargets targets, ActionSettings settings, ActionDialogs dialogs)
    : window_(window)
    , targets_(targets)
    , settings_(settings)
    , dialogs_(std::move(dialogs))
{
    // Every pad slot starts as a sample pad.
    effectSlots_.fill(kSampleMarker);
}

void MainWindowActions::Wire()
{
    // A file dropped anywhere else on the window: the left half loads deck A, the right deck B.
    window_.SetDropHandler([this](const wxArrayString& files, const wxPoint& at) {
        // Only the first of several dropped files is loaded.
        if (!files.empty())
            LoadDeck(at.x < window_.GetClientSize().x / 2 ? 0 : 1, files[0].utf8_string());
    });
    WireMixer();
    WireDeck(0);
    WireDeck(1);
    WireRecordingAndPads();
    WireWindowAndPanels();
    WireLiveInput(0);
    WireLiveInput(1);
    SetStartValues();
}

// Ranges and start values, once the handlers are in place: a start value reaches the engine
// through the slider's handler, as a move of the slider would.
void MainWindowActions::SetStartValues()
{
    // The last argument decides whether the start value is applied. The equalisers, pitch and
    // cutoff get only their ranges here, and their sliders keep their current values.
    SetSliderRange(action::crossfader, 0, 127, 63, true);
    SetSliderRange(action::cue_pfl_mix, 0, 127, 63, true);
    SetSliderRange(action::cf_curve, 0, 100, 50, true);
    // Gains are in tenths of a decibel, so -120 to 120 is -12 to +12 dB, matching the handlers'
    // division by 10.
    for (int id : {action::master_gain, action::monitor_gain, action::mic_gain})
        SetSliderRange(id, -120, 120, 0, true);
    for (int id : {action::mic_eq_low, action::mic_eq_mid, action::mic_eq_high})
        SetSliderRange(id, -120, 120, 0, false);
    for (int d = 0; d < 2; ++d) {
        const DeckIds& ids = Ids(d);
        SetSliderRange(ids.volume, 0, 127, 127, true);
        SetSliderRange(ids.gain, -120, 120, 0, true);
        for (int id : ids.eqs)
            SetSliderRange(id, -120, 120, 0, false);
        // The pitch range of ±1600 applies until ApplySettings replaces it with the range from the
        // settings.
        SetSliderRange(ids.pitch, -1600, 1600, 0, false);
        SetSliderRange(ids.cutoff, -64, 0, 0, false);
    }
}

bool MainWindowActions::SetEffectSlot(int slot, int content)
{
    if (slot < 0 || slot >= static_cast<int>(effectSlots_.size()))
        return false;
    // A slot may hold the sample marker or an action id from 1 to kControlSlots - 1 outside the
    // pad actions korvel_fx_on_a_1 to korvel_fx_controller_b_4. That range is excluded because
    // pressing a pad injects a click on the slot's content, so a pad action there would press a
    // pad again.
    const bool action = content >= 1 && content < skin::kControlSlots
        && (content < action::korvel_fx_on_a_1 || content > action::korvel_fx_controller_b_4);
    if (content != kSampleMarker && !action)
        return false;
    effectSlots_[static_cast<size_t>(slot)] = content;
    return true;
}

int MainWindowActions::EffectSlot(int slot) const
{
    // A slot out of range reads 0, which EffectSlotPressed ignores.
    return slot >= 0 && slot < static_cast<int>(effectSlots_.size()) ? effectSlots_[static_cast<size_t>(slot)] : 0;
}

// A press and a release at once on an action's control, as a controller's button gives them.
void MainWindowActions::InjectClick(int id) const
{
    ZUDCustomControl* control = window_.Control(id);
    if (control == nullptr)
        return;
    ControlEvent event;
    // Status 144 with value 127, then 128 with value 0, is the MIDI note-on and note-off pair a
    // controller button sends. The control handles it as a press followed by a release.
    event.kind = ControlEvent::kMessage;
    event.status = 144;
    event.value = 127;
    control->Inject(event);
    event.status = 128;
    event.value = 0;
    control->Inject(event);
}

// An effect slot's button: the action it holds is pressed and released, or its sample pad starts
// (on) or stops (off).
void MainWindowActions::EffectSlotPressed(int slot, int on)
{
    const int content = EffectSlot(slot);
    if (content == kSampleMarker) {
        // The sample pad of the same index starts or stops with the switch, since samplers is
        // indexed by slot.
        if (CSamplerPlayer* sampler = targets_.samplers[static_cast<size_t>(slot)])
            sampler->SetPlaying(on != 0);
        return;
    }
    if (content <= 0)
        return;
    InjectClick(content);
    // After a set-cue action the pad's own switch is turned back off, so that pad does not stay
    // lit.
    if (content == action::decka_setcue || content == action::deckb_setcue)
        SetButtonState(action::korvel_fx_on_a_1 + slot, 0);
}

void MainWindowActions::WireRecordingAndPads()
{
    // The eight pads (the DJ controller's effect slots) and the buttons that press them.
    for (int slot = 0; slot < 8; ++slot) {
        // Each pad switch carries its slot as its parameter.
        OnSwitch(window_, action::korvel_fx_on_a_1 + slot, [this](int on, int s) { EffectSlotPressed(s, on); }, slot);
        if (ZUDCustomControl* control = window_.Control(action::korvel_fx_controller_a_1 + slot)) {
            control->SetParameter(slot);
            // A controller button's handler injects a click on the pad of the same slot, so both
            // ways of pressing run the pad's switch logic.
            control->SetHandlers([this](int, int s) { InjectClick(action::korvel_fx_on_a_1 + s); }, {}, {}, {});
        }
    }
    // Recording: on asks for a file name, off stops.
    const ControlHandler record = [this](int on, int) {
        CMixRecorder* recorder = targets_.recorder;
        if (recorder == nullptr)
            return;
        if (on == 0) {
            recorder->StopRecording();
            return;
        }
        std::string path = dialogs_.recordingPath ? dialogs_.recordingPath() : std::string();
        // ".wav" is appended only when the path does not already contain ".wav" somewhere.
        if (!path.empty() && path.find(".wav") == std::string::npos)
            path += ".wav";
        // When the dialog is cancelled or the recording fails to start, the switch is turned back
        // off so its light matches the recorder.
        if (path.empty() || !recorder->StartRecording(path))
            SetButtonState(action::recording, 0);
    };
    if (auto* button = ControlAs<CVIMButton>(window_, action::recording)) {
        button->SetSwitch(true);
        button->SetHandlers({}, record, {}, record);
    }
    // The master limiter: on enables and resets it.
    const ControlHandler limiter = [this](int on, int) {
        CEffect* effect = targets_.limiter;
        if (effect == nullptr)
            return;
        // Switching on enables the limiter and then resets it, so it starts from a clean state.
        if (on != 0) {
            effect->Enable();
            effect->Reset();
        } else {
            effect->Disable();
        }
    };
    if (auto* button = ControlAs<CVIMButton>(window_, action::limiter)) {
        button->SetSwitch(true);
        button->SetHandlers({}, limiter, {}, limiter);
    }
    // Random order is a switch the load logic reads; automatic mixing starts a transition when
    // switched on while neither deck plays.
    if (auto* button = ControlAs<CVIMButton>(window_, action::random))
        button->SetSwitch(true);
    OnSwitch(window_, action::autodj, [this](int on, int) {
        const auto playing = [](const CSoundSource* deck) { return deck != nullptr && deck->IsPlaying(); };
        // A transition starts only when switched on with both decks silent. A deck with no source
        // counts as not playing.
        if (on != 0 && !playing(targets_.decks[0]) && !playing(targets_.decks[1]))
            StartTransition();
    });
    // Learn mode for every control but the learn button itself (it must stay clickable); the
    // control picked for a binding is forgotten either way.
    if (auto* learn = ControlAs<CVIMButton>(window_, action::learn)) {
        learn->SetSwitch(true);
        const ControlHandler switchLearn = [this](int on, int) {
            // The learn state is shared by all controls. The target goes back to -1, so a control
            // picked earlier is not bound by mistake.
            ZUDCustomControl::LearnSwitchedOn() = on != 0;
            ZUDCustomControl::LearnTarget() = -1;
            for (int id = 1; id < skin::kControlSlots; ++id) {
                if (ZUDCustomControl* control = window_.Control(id); control != nullptr && id != action::learn)
                    control->SetLearnMode(on != 0);
            }
        };
        learn->SetHandlers({}, switchLearn, {}, switchLearn);
    }
    // The load buttons open a file.
    for (int d = 0; d < 2; ++d) {
        if (ZUDCustomControl* control = window_.Control(d == 0 ? action::decka_load : action::deckb_load)) {
            control->SetHandlers({}, [this, d](int, int) {
                // Without a track dialog, or when it returns an empty path, nothing is loaded.
                const std::string path = dialogs_.trackPath ? dialogs_.trackPath(d) : std::string();
                if (!path.empty())
                    LoadDeck(d, path);
            }, {}, {});
        }
    }
}

namespace {

// The effect panel selectors with their pages, and the add buttons of the four effect targets
// (1 deck A, 2 deck B, 3 microphone, 4 master) with the selector of each.
constexpr int kPanelSelectors[5] = {action::fx_a_sel, action::fx_b_sel, action::fx_mic_sel,
    action::fx_master_sel, action::fx_samples_sel};
constexpr int kEffectAddButtons[4] = {action::fx_a_add, action::fx_b_add, action::fx_mic_add, action::fx_master_add};
// The effect menu's built-in entries: name, index in a channel's effect bank, and each deck's
// button for that effect.
struct BuiltInEffect {
    const char* name;
    int index;
    int deckButtons[2];
};
// index is the effect's place in a channel's bank, and channel calls use index + 1, as the deck
// effect buttons do with kEffectIndexes.
constexpr BuiltInEffect kMenuEffects[4] = {
    {"FX AutoPan", 1, {action::decka_fx_pan, action::deckb_fx_pan}},
    {"FX Echo", 9, {action::decka_fx_echo, action::deckb_fx_echo}},
    {"FX Flanger", 4, {action::decka_fx_flanger, action::deckb_fx_flanger}},
    {"FX Delay", 7, {action::decka_fx_delay, action::deckb_fx_delay}},
};
// Effect menu commands: kFirstEffectCommand + target * 100 + entry.
constexpr int kFirstEffectCommand = 1500;
// The highest command EffectMenuChosen accepts.
constexpr int kLastEffectCommand = 2500;

} // namespace

void MainWindowActions::WireWindowAndPanels()
{
    // The window's own buttons: minimize iconizes, close closes as the close box does (asking
    // first); the window has one size, so maximize does nothing.
    if (ZUDCustomControl* control = window_.Control(action::minimize))
        control->SetHandlers({}, [this](int, int) { window_.Iconize(true); }, {}, {});
    if (ZUDCustomControl* control = window_.Control(action::close))
        control->SetHandlers({}, [this](int, int) { window_.Close(false); }, {}, {});
    // The about box (the controller's about button shows it too: the program has no web page to
    // open).
    for (int id : {int{action::about}, int{action::korvel_about}}) {
        if (ZUDCustomControl* control = window_.Control(id)) {
            control->SetHandlers({}, [this](int, int) {
                if (dialogs_.about)
                    dialogs_.about();
            }, {}, {});
        }
    }
    // Reloading the skin waits until the button's own press is over: loading hides every control.
    OnPress(window_, action::reload_skin, [this](int, int) {
        SkinWindow* window = &window_;
        // The window pointer is captured instead of this, and the reload runs later, after the
        // current event.
        window->CallAfter([window] {
            // A reload happens only when a skin path is known, and the window is refreshed only
            // after a load that succeeded.
            if (!window->SkinPath().empty() && window->LoadSkin(window->SkinPath()))
                window->Refresh();
        });
    });
    // The effect panels: one selector lit at a time shows its page; none lit shows the lists.
    for (int i = 0; i < 5; ++i) {
        auto* selector = ControlAs<CVIMButton>(window_, kPanelSelectors[i]);
        if (selector == nullptr)
            continue;
        selector->SetSwitch(true);
        // Selector i shows page i + 1 and carries it as its parameter.
        selector->SetParameter(i + 1);
        // A press that turns a selector off shows page 0, the lists.
        selector->SetHandlers([this](int on, int page) { SelectPanel(on != 0 ? page : 0); }, {}, {}, {});
    }
    // The library button goes back to the lists.
    OnPress(window_, action::playlist_sel, [this](int, int) { SelectPanel(0); });
    for (int target = 1; target <= 4; ++target) {
        if (ZUDCustomControl* control = window_.Control(kEffectAddButtons[target - 1])) {
            // Targets 1 to 4 use kEffectAddButtons[0] to [3], and each target comes back to
            // OpenEffectMenu as the handler's parameter.
            control->SetParameter(target);
            control->SetHandlers({}, [this](int, int t) { OpenEffectMenu(t); }, {}, {});
        }
    }
    window_.SetEffectMenuHandler([this](int command) { EffectMenuChosen(command); });
}

// Shows a page of the tab container (0 the lists, 1-5 the effect panels) and lights its selector
// alone.
void MainWindowActions::SelectPanel(int page) const
{
    // Every selector but the one for the page is darkened, and page 0 darkens all five.
    for (int i = 0; i < 5; ++i)
        SetButtonState(kPanelSelectors[i], i + 1 == page ? 1 : 0);
    ZUDCustomTab& tabs = window_.Tabs();
    // A page outside the tab container's count is ignored, and the current page is not selected
    // again.
    if (page >= 0 && page < tabs.PageCount() && page != tabs.CurrentPage())
        tabs.SelectPage(page);
}

void MainWindowActions::OpenEffectMenu(int target) const
{
    if (target < 1 || target > 4)
        return;
    const auto* selector = ControlAs<CVIMButton>(window_, kPanelSelectors[target - 1]);
    // The target's panel is opened only when its selector is dark, so a panel already shown stays
    // as it is.
    if (selector != nullptr && selector->GetState() == 0)
        SelectPanel(target);
    if (dialogs_.effectMenu)
        dialogs_.effectMenu(EffectMenu(target));
}

// The decks' and the microphone's channels have the built-in effects; the master's return
// channel has none (it takes plug-ins only), so its entries are shown but disabled.
std::vector<EffectMenuEntry> MainWindowActions::EffectMenu(int target) const
{
    if (target < 1 || target > 4)
        return {};
    // channels 0 to 2 are deck A, deck B and the microphone. Target 4 has none, so its entries are
    // disabled and never checked.
    const CVIMMixerChannel* channel = target <= 3 ? targets_.channels[static_cast<size_t>(target - 1)] : nullptr;
    std::vector<EffectMenuEntry> entries;
    for (int i = 0; i < 4; ++i) {
        EffectMenuEntry entry;
        // For example, target 2 with entry 1 (FX Echo) gives 1500 + 200 + 1 = 1701.
        entry.command = kFirstEffectCommand + target * 100 + i;
        entry.name = kMenuEffects[i].name;
        entry.enabled = channel != nullptr;
        // Checked shows whether the effect is currently on in the channel.
        entry.checked = channel != nullptr && channel->IsEffectOn(kMenuEffects[i].index + 1);
        entries.push_back(entry);
    }
    return entries;
}

// A deck's effect goes through its button, which lights and switches it; the microphone's is
// switched on its channel.
void MainWindowActions::EffectMenuChosen(int command)
{
    // Commands below 1600, which would be target 0, and above 2500 are not effect commands and are
    // ignored.
    if (command < kFirstEffectCommand + 100 || command > kLastEffectCommand)
        return;
    // For example, 1701 gives target 201 / 100 = 2 and entry 201 % 100 = 1, which is FX Echo on
    // deck B.
    const int target = (command - kFirstEffectCommand) / 100;
    const int entry = (command - kFirstEffectCommand) % 100;
    // Target 4, the master, has no built-in effects, and only entries 0 to 3 exist.
    if (target > 3 || entry >= 4)
        return;
    const BuiltInEffect& effect = kMenuEffects[entry];
    // When the skin has the deck's effect button, a click is injected on it so the button's light
    // and switch stay in step with the effect.
    if (target <= 2 && window_.Control(effect.deckButtons[target - 1]) != nullptr) {
        InjectClick(effect.deckButtons[target - 1]);
        return;
    }
    // Target is 1 to 3 here, so this covers the microphone and any deck without the button, and
    // the effect is toggled directly on the channel.
    if (CVIMMixerChannel* channel = targets_.channels[static_cast<size_t>(target - 1)])
        channel->SetEffectOn(effect.index + 1, !channel->IsEffectOn(effect.index + 1));
}

// Analog in routes the deck's live input to its mixer channel in place of the track; timecode
// lets that input drive the deck, and needs analog in.
void MainWindowActions::WireLiveInput(int d)
{
    const int analog = d == 0 ? action::decka_analogin : action::deckb_analogin;
    const int timecode = d == 0 ? action::decka_timecodein : action::deckb_timecodein;
    CLiveInputSource* input = targets_.liveInputs[static_cast<size_t>(d)];
    CVIMMixerChannel* channel = targets_.channels[static_cast<size_t>(d)];
    CSoundSource* deck = targets_.decks[static_cast<size_t>(d)];
    OnSwitch(window_, analog, [this, d, input, channel, deck, timecode](int on, int) {
        if (input == nullptr || channel == nullptr)
            return;
        if (on != 0) {
            // Switching analog in on only swaps the channel's source. Timecode is left as it is.
            channel->SetSource(input);
            return;
        }
        // Switching analog in off also ends timecode mode and darkens its button, then returns the
        // deck to the channel as its source and rewrites the pitch text from the pitch slider.
        input->SetTimecodeMode(false);
        SetButtonState(timecode, 0);
        channel->SetSource(deck);
        SetText(Ids(d).pitchText, display::PitchText(SliderValue(Ids(d).pitch)));
    });
    OnSwitch(window_, timecode, [this, input, channel, analog](int on, int) {
        if (input == nullptr || channel == nullptr)
            return;
        if (on != 0) {
            // If analog in is off, a click is injected on it, so its own handler sets the source
            // and lights the button. Otherwise the source is set directly.
            const auto* analogButton = ControlAs<CVIMButton>(window_, analog);
            if (analogButton != nullptr && analogButton->GetState() == 0)
                InjectClick(analog);
            else
                channel->SetSource(input);
        }
        // Timecode mode follows this switch both on and off.
        input->SetTimecodeMode(on != 0);
    });
}

void MainWindowActions::Unwire()
{
    // Every control slot loses its handlers. Sound displays and drop zones also lose their gesture
    // and drop handlers, which SetHandlers does not clear.
    for (int id = 1; id < skin::kControlSlots; ++id) {
        ZUDCustomControl* control = window_.Control(id);
        if (control == nullptr)
            continue;
        control->SetHandlers({}, {}, {}, {});
        if (auto* display = dynamic_cast<CVIMSoundDisplay*>(control)) {
            display->SetGestureHandlers({}, {}, {});
            display->SetDropHandler({}, 0);
        } else if (auto* zone = dynamic_cast<CVIMDropZone*>(control)) {
            zone->SetDropHandler({}, 0);
        }
    }
    window_.SetDropHandler({});
    window_.SetEffectMenuHandler({});
    // The targets go back to their defaults and any transition stops, so a later StepTransition
    // does not move the crossfader.
    targets_ = ActionTargets{};
    transitionRunning_ = false;
}

void MainWindowActions::ApplySettings(const ConfigSettings& settings)
{
    settings_.cueJumpsAndPlays = settings.cuePlay;
    settings_.slowPitchReset = settings.slowPitchReset;
    settings_.fadeSeconds = settings.autoMixFadeTime;
    settings_.resetOnLoad = settings.resetDeckOnLoad;
    const int pitch = PitchRangeUnits(settings.pitchRange);
    // Both decks get the new ranges. The pitch slider keeps its value, while the cutoff goes back
    // to 0 through its handler.
    const auto [low, high] = CutoffKnobRange(settings.filterMode);
    for (int d = 0; d < 2; ++d) {
        SetSliderRange(Ids(d).pitch, -pitch, pitch, 0, false);
        SetSliderRange(Ids(d).cutoff, low, high, 0, true);
    }
    // Switches: the state, and what the switch does, as a press would.
    const auto setSwitch = [this](int id, bool on) {
        auto* button = ControlAs<CVIMButton>(window_, id);
        // Only a switch whose state differs from the setting gets a click.
        if (button == nullptr || button->GetState() == (on ? 1 : 0))
            return;
        ControlEvent click;
        click.kind = ControlEvent::kClick;
        // The click goes through the button like a user press, so the switch's handler also
        // updates the engine.
        button->Inject(click);
    };
    setSwitch(action::limiter, settings.limiter);
    setSwitch(action::random, settings.randomOrder);
    setSwitch(action::decka_key_lock, settings.keyLock[0]);
    setSwitch(action::deckb_key_lock, settings.keyLock[1]);
    setSwitch(action::autodj, settings.autoMix);
}

void MainWindowActions::CollectSettings(ConfigSettings& settings) const
{
    const auto state = [this](int id) {
        const auto* button = ControlAs<CVIMButton>(window_, id);
        return button != nullptr && button->GetState() != 0;
    };
    settings.limiter = state(action::limiter);
    settings.randomOrder = state(action::random);
    settings.keyLock[0] = state(action::decka_key_lock);
    settings.keyLock[1] = state(action::deckb_key_lock);
    settings.autoMix = state(action::autodj);
}

// Unchanged texts are left alone: the display update writes most of them every 38 ms, and a
// label measures and redraws itself on every new text.
void MainWindowActions::SetText(int id, const wxString& text) const
{
    if (auto* label = ControlAs<CVIMStaticText>(window_, id); label != nullptr && label->Text() != text)
        label->SetText(text);
}

void MainWindowActions::SetButtonState(int id, int state) const
{
    if (auto* button = ControlAs<CVIMButton>(window_, id))
        button->SetState(state);
}

int MainWindowActions::SliderValue(int id) const
{
    const auto* slider = ControlAs<CVIMSlider>(window_, id);
    return slider != nullptr ? slider->GetValue() : 0;
}

void MainWindowActions::SetSliderValue(int id, int value) const
{
    if (auto* slider = ControlAs<CVIMSlider>(window_, id))
        slider->SetValue(value);
}

void MainWindowActions::SetSliderRange(int id, int minimum, int maximum, int start, bool setStart)
{
    auto* slider = ControlAs<CVIMSlider>(window_, id);
    if (slider == nullptr)
        return;
    slider->SetMinimum(minimum);
    slider->SetMaximum(maximum);
    // When setStart is false the slider keeps its current value, even if that value is outside the
    // new range.
    if (setStart)
        slider->SetValue(start);
}


void MainWindowActions::WireMixer()
{
    CMixer* mixer = targets_.mixer;
    // Turns a mixer call into a handler that passes on the control's value and does nothing while
    // the mixer is null.
    const auto withMixer = [mixer](auto apply) {
        return [mixer, apply](int value, int) {
            if (mixer != nullptr)
                apply(*mixer, value);
        };
    };
    OnPressRelease(
        window_, action::crossfader, withMixer([](CMixer& m, int v) { m.SetCrossfader(v); }),
        [this](int, int) { transitionRunning_ = false; });
    OnPress(window_, action::cf_curve, [this, mixer](int value, int) {
        if (mixer != nullptr)
            mixer->SetCurve(value);
        SetText(action::cf_curve_val, CurveText(value));
    });
    OnPress(window_, action::cue_pfl_mix, [this, mixer](int value, int) {
        if (mixer != nullptr)
            mixer->SetCueMix(value);
        SetText(action::pfl_mix_val, CueMixText(value));
    });
    // Each gain slider is tied to its CMixer setter through a member pointer. The slider value is
    // in tenths of a dB, so 35 sets 3.5 dB.
    const struct {
        int slider, text;
        void (CMixer::*set)(float);
    } gains[] = {{action::master_gain, action::master_gain_val, &CMixer::SetMasterGain},
        {action::monitor_gain, action::monitor_gain_val, &CMixer::SetMonitorGain},
        {action::mic_gain, action::mic_gain_val, &CMixer::SetMicGain}};
    for (const auto& gain : gains) {
        OnPress(window_, gain.slider, [this, mixer, gain](int value, int) {
            const float dB = static_cast<float>(value) / 10.0f;
            if (mixer != nullptr)
                (mixer->*gain.set)(dB);
            SetText(gain.text, LevelText(dB));
        });
    }
    OnSwitch(window_, action::talkover, withMixer([](CMixer& m, int on) { m.SetTalkover(on != 0); }));
    OnSwitch(window_, action::onair, withMixer([](CMixer& m, int on) { m.SetMicOn(on != 0); }));
    // The headphone split: a press switches it; held for more than 8 refreshes it instead turns
    // the split off and lets the headphones carry the speakers' signal (the display update counts).
    if (auto* split = ControlAs<CVIMButton>(window_, action::phones_split)) {
        split->SetSwitch(true);
        const ControlHandler press = [this](int on, int) {
            // Each press restarts the hold count at 0. DisplayUpdate counts it up while it is 0 or
            // above.
            splitHeld_ = 0;
            if (targets_.mixer != nullptr)
                targets_.mixer->SetSplitMonitor(on != 0);
            if (targets_.render != nullptr)
                targets_.render->SetHeadphonesCarryMaster(false);
        };
        // -1 stops the count, so a release within 8 refreshes keeps the normal split behaviour.
        const ControlHandler release = [this](int, int) { splitHeld_ = -1; };
        split->SetHandlers(press, release, press, release);
    }
    // The microphone's equaliser and kills.
    CVIMMixerChannel* mic = targets_.channels[2];
    const int micEq[3] = {action::mic_eq_low, action::mic_eq_mid, action::mic_eq_high};
    const int micEqText[3] = {action::mic_eq_low_val, action::mic_eq_mid_val, action::mic_eq_high_val};
    const int micKill[3] = {action::mic_kill_low, action::mic_kill_mid, action::mic_kill_high};
    for (int band = 1; band <= 3; ++band) {
        const int text = micEqText[band - 1];
        OnPress(window_, micEq[band - 1], [this, mic, band, text](int value, int) {
            if (mic == nullptr)
                return;
            // The slider's tenths become dB. The text shows the channel's value read back rather
            // than the slider's.
            mic->SetEq(band, value / 10.0);
            SetText(text, LevelText(static_cast<float>(mic->GetEq(band))));
        });
        OnSwitch(window_, micKill[band - 1], [this, mic, band, text](int on, int) {
            if (mic == nullptr)
                return;
            mic->SetKill(band, on != 0);
            // After a kill the text is rewritten from the channel, so it shows whatever GetEq
            // reports with the kill applied.
            SetText(text, LevelText(static_cast<float>(mic->GetEq(band))));
        });
    }
    OnPress(window_, action::autodj_next, [this](int, int) { StartTransition(); });
}

void MainWindowActions::WireDeck(int d)
{
    const DeckIds& ids = Ids(d);
    CSoundSource* deck = targets_.decks[static_cast<size_t>(d)];
    // The opposite deck, which Sync matches against.
    CSoundSource* other = targets_.decks[static_cast<size_t>(1 - d)];
    CVIMMixerChannel* channel = targets_.channels[static_cast<size_t>(d)];
    CMixer* mixer = targets_.mixer;
    // This deck's input on the mixer, used for volume and trim.
    const int input = targets_.deckInputs[static_cast<size_t>(d)];
    // Turns a deck call into a handler that passes on the state and parameter and does nothing
    // while the deck is null.
    const auto withDeck = [deck](auto apply) {
        return [deck, apply](int state, int parameter) {
            if (deck != nullptr)
                apply(*deck, state, parameter);
        };
    };

    if (auto* name = ControlAs<CVIMStaticText>(window_, ids.songName))
        name->AllowScrolling(true);
    OnPress(window_, ids.volume, [mixer, input](int value, int) {
        if (mixer != nullptr)
            mixer->SetVolume(input, value);
    });
    OnPress(window_, ids.gain, [this, mixer, input, ids](int value, int) {
        const float dB = static_cast<float>(value) / 10.0f;
        if (mixer != nullptr)
            mixer->SetTrim(input, dB);
        SetText(ids.gainText, LevelText(dB));
    });
    for (int band = 1; band <= 3; ++band) {
        const int text = ids.eqTexts[static_cast<size_t>(band - 1)];
        OnPress(window_, ids.eqs[static_cast<size_t>(band - 1)], [this, channel, band, text](int value, int) {
            if (channel == nullptr)
                return;
            channel->SetEq(band, value / 10.0);
            SetText(text, LevelText(static_cast<float>(channel->GetEq(band))));
        });
        OnSwitch(window_, ids.kills[static_cast<size_t>(band - 1)], [this, channel, band, text](int on, int) {
            if (channel == nullptr)
                return;
            channel->SetKill(band, on != 0);
            SetText(text, LevelText(static_cast<float>(channel->GetEq(band))));
        });
    }
    OnPress(window_, ids.cutoff, [this, channel, ids](int value, int) {
        if (channel != nullptr)
            channel->SetCutoffKnob(value);
        SetText(ids.cutoffText, CutoffKnobText(value));
    });

    // Transport.
    OnPress(window_, ids.playPause, withDeck([](CSoundSource& s, int, int) { s.SetPlaying(-1); }));
    OnPressRelease(
        window_, ids.cue,
        withDeck([this](CSoundSource& s, int, int) {
            // With the cue-play setting, a press jumps and plays and the release does nothing.
            // Otherwise the press and release go to the deck's cue press and release pair.
            if (settings_.cueJumpsAndPlays)
                s.CuePlay();
            else
                s.CuePress();
        }),
        withDeck([this](CSoundSource& s, int, int) {
            if (!settings_.cueJumpsAndPlays)
                s.CueRelease();
        }));
    OnPress(window_, ids.cuePlay, withDeck([](CSoundSource& s, int, int) { s.CuePlay(); }));
    OnPress(window_, ids.setCue, withDeck([](CSoundSource& s, int, int) { s.SetCue(); }));
    OnPress(window_, ids.backToTop, withDeck([](CSoundSource& s, int, int) {
        // Scratch mode is ended before the deck goes back to the top.
        s.SetScratchMode(false);
        s.BackToTop();
    }));
    for (const bool up : {false, true}) {
        OnPressRelease(
            window_, up ? ids.bendUp : ids.bendDown, withDeck([up](CSoundSource& s, int, int) {
                // A bend does not start while a slow pitch reset runs, but the release still calls
                // BendEnd.
                if (!s.SlowPitchResetRunning())
                    s.BendStart(up);
            }),
            withDeck([up](CSoundSource& s, int, int) { s.BendEnd(up); }));
    }
    for (const bool forward : {false, true}) {
        OnPressRelease(window_, forward ? ids.searchRight : ids.searchLeft,
            withDeck([forward](CSoundSource& s, int, int) { s.SearchStart(forward); }),
            withDeck([](CSoundSource& s, int, int) { s.SearchStop(); }));
    }
    OnPressRelease(
        window_, ids.pitch,
        [this, deck, ids](int value, int) {
            // The slider's direction is inverted: the deck's pitch is the slider value negated,
            // here and wherever the slider is set from the deck.
            if (deck != nullptr)
                deck->SetPitch(-value);
            SetText(ids.pitchText, display::PitchText(value));
        },
        withDeck([](CSoundSource& s, int, int) { s.StopSlowPitchReset(); }));
    // The position slider: one step is 100 frames; moving it seeks.
    OnPressRelease(window_, ids.position, {}, withDeck([](CSoundSource& s, int value, int) {
        if (s.IsReady())
            s.RequestSeek(static_cast<double>(value) * 100.0);
    }));
    OnPress(window_, ids.resetPitch, [this, deck, ids](int, int) {
        if (deck == nullptr)
            return;
        // With slow reset enabled, the first press starts it. A press while it runs, or any press
        // with it disabled, stops it and zeroes the slider, whose handler then sets the deck's
        // pitch to 0.
        if (settings_.slowPitchReset && !deck->SlowPitchResetRunning()) {
            deck->StartSlowPitchReset();
            return;
        }
        deck->StopSlowPitchReset();
        SetSliderValue(ids.pitch, 0);
    });
    OnPress(window_, ids.sync, [this, deck, other, ids](int, int) {
        if (deck == nullptr || other == nullptr)
            return;
        deck->StopSlowPitchReset();
        other->StopSlowPitchReset();
        deck->Sync(*other);
        // The slider is set from the pitch that Sync gave the deck, negated to match the slider's
        // direction.
        SetSliderValue(ids.pitch, -deck->Pitch());
    });
    OnSwitch(window_, ids.keyLock, withDeck([](CSoundSource& s, int on, int) { s.SetKeyLock(on != 0); }));
    OnSwitch(window_, ids.reverse, withDeck([](CSoundSource& s, int on, int) { s.SetDirection(on != 0 ? -1 : 1); }));
    OnSwitch(window_, ids.brake, withDeck([](CSoundSource& s, int on, int) { s.SetBrake(on != 0); }));
    OnPress(window_, ids.skipBeat, withDeck([](CSoundSource& s, int, int) { s.SkipBeat(); }));
    // Each effect button's parameter is its bank index from kEffectIndexes, and the channel call
    // takes index + 1.
    for (size_t i = 0; i < ids.effects.size(); ++i) {
        OnSwitch(
            window_, ids.effects[i],
            [channel](int on, int index) {
                if (channel != nullptr && index >= 0)
                    channel->SetEffectOn(index + 1, on != 0);
            },
            kEffectIndexes[i]);
    }
    OnPress(window_, ids.scratch, withDeck([](CSoundSource& s, int, int) {
        // Scratch mode toggles only while the deck plays.
        if (s.IsPlaying())
            s.SetScratchMode(!s.ScratchMode());
    }));

    // Loops.
    OnPress(window_, ids.loopInEnd, withDeck([](CSoundSource& s, int, int) { s.LoopInEnd(); }));
    OnPress(window_, ids.loopOut, withDeck([](CSoundSource& s, int, int) { s.LoopExit(true); }));
    // Loop length in frames, counting both ends: a start of 1000 and an end of 1999 give 1000.
    const auto loopLength = [](const CSoundSource& s) { return s.LoopEnd() - s.LoopStart() + 1; };
    // Less shrinks the loop by half its length and more grows it by its whole length. Previous and
    // next shift it by one whole length.
    OnPress(window_, ids.loopLess, withDeck([loopLength](CSoundSource& s, int, int) { s.LoopResize(-(loopLength(s) / 2)); }));
    OnPress(window_, ids.loopMore, withDeck([loopLength](CSoundSource& s, int, int) { s.LoopResize(loopLength(s)); }));
    OnPress(window_, ids.loopPrev, withDeck([loopLength](CSoundSource& s, int, int) { s.LoopShift(-loopLength(s)); }));
    OnPress(window_, ids.loopNext, withDeck([loopLength](CSoundSource& s, int, int) { s.LoopShift(loopLength(s)); }));
    for (size_t i = 0; i < ids.loops.size(); ++i) {
        OnSwitch(
            window_, ids.loops[i],
            [this, deck, d](int, int halfBeats) {
                // halfBeats is the button's parameter from kLoopHalfBeats, and values outside 1 to
                // 64 are ignored.
                if (deck == nullptr || halfBeats < 1 || halfBeats > 64)
                    return;
                deck->BeatLoop(halfBeats);
                // The loop buttons are relit from the deck's resulting loop, not from the button
                // pressed.
                LightLoopButtons(d);
            },
            kLoopHalfBeats[i]);
    }

    // Cue points: five stored points and the in and out points.
    std::array<int, 7> cueButtons{};
    // Seven buttons in the same order as kCuePointSlots: the five stored points, then in and out.
    std::copy(ids.cuePoints.begin(), ids.cuePoints.end(), cueButtons.begin());
    cueButtons[5] = ids.cueIn;
    cueButtons[6] = ids.cueOut;
    for (size_t i = 0; i < cueButtons.size(); ++i) {
        if (ZUDCustomControl* control = window_.Control(cueButtons[i]))
            control->SetParameter(kCuePointSlots[i]);
        OnPress(window_, cueButtons[i], [this, deck, d](int, int slot) {
            if (deck == nullptr)
                return;
            // The button's parameter is its cue slot. The buttons are then relit from the slot the
            // deck reports as current.
            deck->SelectCueSlot(slot);
            LightCueButtons(d);
        });
        if (auto* button = ControlAs<CVIMButton>(window_, cueButtons[i]))
            button->SetSwitch(true);
    }
    // Files dropped on the deck's drop zone or its waveform display load into the deck.
    if (auto* zone = ControlAs<CVIMDropZone>(window_, ids.dropZone))
        zone->SetDropHandler([this](const std::string& path, int side) { LoadDeck(side, path); }, d);
    if (auto* display = ControlAs<CVIMSoundDisplay>(window_, ids.display)) {
        display->SetParameter(d);
        display->SetDropHandler([this](const std::string& path, int side) { LoadDeck(side, path); }, d);
        // Press starts and release ends the mouse scratch. Each handler gets the deck as its
        // parameter.
        display->SetHandlers([this](int, int side) { DragStart(side); }, [this](int, int side) { DragEnd(side); }, {}, {});
        // The gestures are pointer motion, jog movement with its previous value, and zoom codes
        // passed to Zoom.
        display->SetGestureHandlers([this](int, int x, int, int, int side) { DragMotion(side, x); },
            [deck](int value, int, int, int previous, int) {
                if (deck != nullptr)
                    deck->JogMove(value, previous);
            },
            [this](int code, int side) { Zoom(side, code); });
    }
}

// The loop button of the running loop's length is lit, the other five dark.
void MainWindowActions::LightLoopButtons(int d) const
{
    const DeckIds& ids = Ids(d);
    CSoundSource* deck = targets_.decks[static_cast<size_t>(d)];
    // 0 matches no button, so all six stay dark when no loop is active or the beat length is
    // unknown.
    int lit = 0;
    if (deck != nullptr && deck->LoopActive() && deck->BeatLength() > 0) {
        const double length = deck->LoopEnd() - deck->LoopStart() + 1;
        // The loop length in beats, times 2, gives half beats. For example, a loop of 88200 frames
        // at 22050 frames per beat gives 88200 * 64 / 22050 / 32 = 8, which lights the 4-beat
        // button.
        lit = static_cast<int>(std::lround(length * 64 / deck->BeatLength() / 32));
    }
    for (size_t i = 0; i < ids.loops.size(); ++i)
        SetButtonState(ids.loops[i], kLoopHalfBeats[i] == lit ? 1 : 0);
}

void MainWindowActions::LightCueButtons(int d) const
{
    const DeckIds& ids = Ids(d);
    const CSoundSource* deck = targets_.decks[static_cast<size_t>(d)];
    // -1 with no deck, which matches no slot.
    const int current = deck != nullptr ? deck->CurrentCueSlot() : -1;
    for (size_t i = 0; i < ids.cuePoints.size(); ++i)
        SetButtonState(ids.cuePoints[i], kCuePointSlots[i] == current ? 1 : 0);
    // Slots 10 and 11 light the in and out buttons.
    SetButtonState(ids.cueIn, current == 10 ? 1 : 0);
    SetButtonState(ids.cueOut, current == 11 ? 1 : 0);
}

// Dragging the track on the waveform is the deck's mouse scratch, along the pointer's horizontal
// screen position: the deck follows a hand that moves 31 frames per pixel (dragging left brings
// later music under the cursor) and lets go as the deck's own rules say. The 25 ms scratch
// thread keeps the hand following the pointer between motion events.
void MainWindowActions::DragStart(int d)
{
    CSoundSource* deck = targets_.decks[static_cast<size_t>(d)];
    DeckView& view = views_[static_cast<size_t>(d)];
    // A press is ignored while the deck is not ready or already being dragged, so a repeated press
    // does not restart the scratch.
    if (deck == nullptr || !deck->IsReady() || view.dragging)
        return;
    view.dragging = true;
    // The pointer's screen x is used rather than the event's coordinate, which DragMotion ignores
    // as well.
    deck->MouseScratchDown(wxGetMousePosition().x);
}

void MainWindowActions::DragMotion(int d, int)
{
    CSoundSource* deck = targets_.decks[static_cast<size_t>(d)];
    if (deck != nullptr && views_[static_cast<size_t>(d)].dragging)
        deck->MouseScratchMove(wxGetMousePosition().x);
}

void MainWindowActions::DragEnd(int d)
{
    CSoundSource* deck = targets_.decks[static_cast<size_t>(d)];
    DeckView& view = views_[static_cast<size_t>(d)];
    if (deck == nullptr || !view.dragging)
        return;
    view.dragging = false;
    deck->MouseScratchUp();
}

// 1 widens the view (while below 200), 2 narrows it (while above 2), 5 shows the wide overview
// while the right button is held, 6 goes back.
void MainWindowActions::Zoom(int d, int code)
{
    // Any deck other than 0 uses deck B's view.
    DeckView& view = views_[static_cast<size_t>(d == 0 ? 0 : 1)];
    switch (code) {
    case 1:
        // The view doubles only below 200, so 128 goes to 256 and stops there.
        if (view.zoom < 200)
            view.zoom *= 2;
        break;
    case 2:
        // The view halves only above 2, so 4 goes to 2 and stops there.
        if (view.zoom > 2)
            view.zoom /= 2;
        break;
    case 5:
        view.savedZoom = view.zoom;
        // The overview is zoom 256, which is 256 * 25 = 6400 frames per pixel.
        view.zoom = 256;
        break;
    case 6:
        // The saved zoom comes back only when it lies between 3 and 256. Otherwise the view stays
        // as it is.
        if (view.savedZoom >= 3 && view.savedZoom <= 256)
            view.zoom = view.savedZoom;
        break;
    default:
        break;
    }
}

bool MainWindowActions::LoadDeck(int d, const std::string& path)
{
    if (d < 0 || d > 1)
        return false;
    CSoundSource* deck = targets_.decks[static_cast<size_t>(d)];
    std::error_code error;
    // Fails without throwing when the path is not a regular file, since errors go to error. Also
    // fails when there is no deck or the deck's load request returns 0.
    if (deck == nullptr || !std::filesystem::is_regular_file(path, error) || deck->RequestLoad(path, false) == 0)
        return false;
    const DeckIds& ids = Ids(d);
    // The song name shows the file name without its folder or extension.
    SetText(ids.songName, wxString::FromUTF8(std::filesystem::path(path).stem().string()));
    LightCueButtons(d);
    LightLoopButtons(d);
    // A new track never starts backwards or braking.
    SetButtonState(ids.reverse, 0);
    SetButtonState(ids.brake, 0);
    deck->SetDirection(1);
    deck->SetBrake(false);
    if (!settings_.resetOnLoad)
        return true;
    // The rest of the deck's controls back to rest: pitch, effects, equaliser, gain and filter.
    SetSliderValue(ids.pitch, 0);
    deck->SetPitch(0);
    CVIMMixerChannel* channel = targets_.channels[static_cast<size_t>(d)];
    for (size_t i = 0; i < ids.effects.size(); ++i) {
        SetButtonState(ids.effects[i], 0);
        if (channel != nullptr)
            channel->SetEffectOn(kEffectIndexes[i] + 1, false);
    }
    for (int id : ids.eqs)
        SetSliderValue(id, 0);
    SetSliderValue(ids.gain, 0);
    SetSliderValue(ids.cutoff, 0);
    return true;
}

void MainWindowActions::StartTransition()
{
    const int crossfader = SliderValue(action::crossfader);
    transitionPosition_ = crossfader;
    // A fader at 64 or above fades to 0, and one below 64 fades to 127.
    transitionTarget_ = crossfader >= 64 ? 0 : 127;
    transitionRunning_ = true;
}

void MainWindowActions::StepTransition()
{
    if (!transitionRunning_)
        return;
    // The step comes from the fade time, in fader units for each display update.
    const double step = display::TransitionStep(settings_.fadeSeconds);
    transitionPosition_ += transitionTarget_ == 0 ? -step : step;
    // The last step is clamped to the target, which ends the transition.
    if ((transitionTarget_ == 0 && transitionPosition_ <= 0) || (transitionTarget_ == 127 && transitionPosition_ >= 127)) {
        transitionPosition_ = transitionTarget_;
        transitionRunning_ = false;
    }
    auto* crossfader = ControlAs<CVIMSlider>(window_, action::crossfader);
    // Moving the slider lets its handler set the mixer. Without a slider the mixer is set
    // directly.
    if (crossfader != nullptr)
        crossfader->SetValue(static_cast<int>(std::lround(transitionPosition_)));
    else if (targets_.mixer != nullptr)
        targets_.mixer->SetCrossfader(static_cast<int>(std::lround(transitionPosition_)));
}

void MainWindowActions::UpdateDeckDisplay(int d)
{
    const DeckIds& ids = Ids(d);
    CSoundSource* deck = targets_.decks[static_cast<size_t>(d)];
    if (deck == nullptr)
        return;
    deck->RefreshTick();
    const int64_t total = deck->TotalFrames();
    const auto position = static_cast<int64_t>(deck->Position());
    SetText(ids.bpm, display::BpmText(deck->GetBPM()));
    SetText(ids.elapsed, display::TimeText(position));
    SetText(ids.remaining, display::TimeText(total - position));
    auto* pitch = ControlAs<CVIMSlider>(window_, ids.pitch);
    // The pitch slider follows the deck, negated, except while it is being dragged, so the user's
    // hand is not overridden.
    if (pitch != nullptr && pitch->GetValue() != -deck->Pitch() && !pitch->Model().Dragging())
        pitch->SetValue(-deck->Pitch());
    SetText(ids.pitchText, display::PitchText(-deck->Pitch()));
    if (auto* slider = ControlAs<CVIMSlider>(window_, ids.position)) {
        // Slider steps are 100 frames, capped at INT32_MAX. A track of 7938000 frames gives a
        // maximum of 79380.
        const int maximum = static_cast<int>(std::min<int64_t>(total / 100, INT32_MAX));
        if (slider->GetMaximum() != maximum)
            slider->SetMaximum(maximum);
        const auto value = static_cast<int>(std::min<int64_t>(position / 100, maximum));
        if (slider->GetValue() != value)
            slider->SetValue(value);
    }
    if (auto* label = ControlAs<CVIMStaticText>(window_, ids.songName))
        label->ScrollTick();
    // The waveform around the play position, one overview value per pixel column.
    auto* display = ControlAs<CVIMSoundDisplay>(window_, ids.display);
    if (display == nullptr || !display->IsLoaded())
        return;
    const int width = display->ControlWidth();
    std::vector<float>& columns = columns_[static_cast<size_t>(d)];
    // Starts with one zeroed column per pixel, and a negative width gives no columns.
    columns.assign(static_cast<size_t>(std::max(width, 0)), 0.0f);
    const int overview = deck->OverviewLength();
    const double framesPerColumn = kFramesPerPixelAtZoomOne * views_[static_cast<size_t>(d)].zoom;
    const int cursor = skin::PlayCursorX(width);
    // The cue's offset from the play position, in columns, counted from the cursor column. At zoom
    // 2 there are 50 frames per column, so a cue 5000 frames ahead lands 100 columns right of the
    // cursor.
    const int cueColumn = static_cast<int>(std::lround((deck->Cue() - position) / framesPerColumn)) + cursor;
    // The first and last columns stay 0.
    for (int x = 1; x < width - 1; ++x) {
        const double frame = static_cast<double>(position) + (x - cursor) * framesPerColumn;
        // The overview holds one value per 100 frames of the track, and columns outside it read 0.
        const auto index = static_cast<int>(frame / 100);
        columns[static_cast<size_t>(x)] = index >= 0 && index < overview ? deck->OverviewValue(index) : 0.0f;
    }
    if (cueColumn > 0 && cueColumn < width - 1)
        columns[static_cast<size_t>(cueColumn)] = -5.0f;
    display->SetColumns(columns, deck->IsLoaded());
}

void MainWindowActions::DisplayUpdate()
{
    // Counts refreshes while the split button is held, which is whenever splitHeld_ is 0 or above.
    // On the ninth refresh the split is turned off and the headphones get the master signal.
    if (splitHeld_ >= 0 && ++splitHeld_ > 8) {
        splitHeld_ = -1;
        SetButtonState(action::phones_split, 0);
        if (targets_.mixer != nullptr)
            targets_.mixer->SetSplitMonitor(false);
        if (targets_.render != nullptr)
            targets_.render->SetHeadphonesCarryMaster(true);
    }
    // When the renderer reports a failed recording, the switch is darkened, the recorder is
    // stopped and the user is told there is not enough disk space.
    if (targets_.render != nullptr && targets_.render->TakeRecordingFailed()) {
        SetButtonState(action::recording, 0);
        if (targets_.recorder != nullptr)
            targets_.recorder->StopRecording();
        if (dialogs_.tell)
            dialogs_.tell(text::txt_not_enough_disk_space_rec);
    }
    UpdateDeckDisplay(0);
    UpdateDeckDisplay(1);
    // One transition step per refresh.
    StepTransition();
    if (targets_.mixer == nullptr)
        return;
    const struct {
        int id;
        float level;
    } meters[] = {
        {action::vm_decka, targets_.mixer->ReadInputLevel(targets_.deckInputs[0]).left},
        {action::vm_deckb, targets_.mixer->ReadInputLevel(targets_.deckInputs[1]).left},
        {action::vm_microphone, targets_.mixer->ReadMicLevel().left},
    };
    for (const auto& meter : meters) {
        if (auto* control = ControlAs<CVIMVUMeter>(window_, meter.id))
            control->SetLevel(meter.level);
    }
    const CMixer::Level master = targets_.mixer->ReadMasterLevel();
    if (auto* left = ControlAs<CVIMVUMeter>(window_, action::vm_masterl))
        left->SetLevel(master.left);
    if (auto* right = ControlAs<CVIMVUMeter>(window_, action::vm_masterr))
        right->SetLevel(master.right);
}
