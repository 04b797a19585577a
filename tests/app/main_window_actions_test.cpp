// The main window's handlers against a real engine without a sound card: the default skin's
// controls, driven as a user or a controller drives them, change decks and mixer, and the texts
// the window writes back. Runs on a virtual display.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include "TempFolder.h"
#include "app/CConfiguration.h"
#include "app/MainWindowActions.h"
#include "control/ActionTable.h"
#include "engine/CLiveInputSource.h"
#include "engine/CMixRecorder.h"
#include "engine/CMixer.h"
#include "engine/CSamplerPlayer.h"
#include "engine/CSoundSource.h"
#include "engine/CVIMMixerChannel.h"
#include "engine/DeckFixtures.h"
#include "skin/CVIMButton.h"
#include "skin/CVIMSlider.h"
#include "skin/CVIMStaticText.h"
#include "skin/SkinFile.h"
#include "skin/SkinWindow.h"
#include "skin/ZUDCustomControl.h"
#include "skin/ZUDCustomTab.h"
#include "skin/WxTestMain.h"

namespace {

// The default skin in the source tree; the fixture and the hand-built test load it so that action
// ids resolve to its controls.
const std::string kSkin = MIXORA_SOURCE_DIR "/skins/Mixora - White.xml";

// The fixture holds a small engine: two decks, three mixer channels (the third without a source),
// a mixer with the first two channels as inputs, a recorder, eight sampler players and two live
// inputs, all handed to MainWindowActions on a SkinWindow.
class MainWindowActionsTest : public testing::Test {
protected:
    void SetUp() override { Build(ActionSettings{}); }
    // Unwire runs while the window and its controls still exist; after Destroy wxWidgets deletes
    // the window itself, so the fixture never deletes window_.
    void TearDown() override
    {
        actions_->Unwire();
        window_->Destroy();
    }

    // Decks come first because each channel and live input takes a deck pointer; Wire runs before
    // LoadSkin so the handlers are in place as the skin's controls are made and their start values
    // reach the engine, as the first test's gain check shows.
    void Build(const ActionSettings& settings)
    {
        for (int d = 0; d < 2; ++d)
            decks_[static_cast<size_t>(d)] = std::make_unique<CSoundSource>(d, TestDeckEnvironment());
        // Channels are numbered 1 to 3 in their constructor while the array index runs 0 to 2.
        for (int c = 0; c < 3; ++c)
            channels_[static_cast<size_t>(c)] = std::make_unique<CVIMMixerChannel>(c + 1, false);
        for (int d = 0; d < 2; ++d) {
            channels_[static_cast<size_t>(d)]->SetSource(decks_[static_cast<size_t>(d)].get());
            inputs_[static_cast<size_t>(d)] = std::make_unique<CLiveInputSource>(decks_[static_cast<size_t>(d)].get());
        }
        mixer_ = std::make_unique<CMixer>(4096);
        mixer_->AddInput(channels_[0].get());
        mixer_->AddInput(channels_[1].get());
        window_ = new SkinWindow("Mixora test", wxPoint(0, 0), wxSize(400, 400), {});
        ActionTargets targets;
        targets.decks = {decks_[0].get(), decks_[1].get()};
        targets.channels = {channels_[0].get(), channels_[1].get(), channels_[2].get()};
        targets.mixer = mixer_.get();
        targets.recorder = &recorder_;
        for (size_t i = 0; i < samplers_.size(); ++i)
            targets.samplers[i] = &samplers_[i];
        targets.liveInputs = {inputs_[0].get(), inputs_[1].get()};
        ActionDialogs dialogs;
        // The dialogs are callbacks, so tests answer them without a real dialog: the save dialog
        // returns recordingPath_, and the effect menu is stored in menu_ instead of being shown.
        dialogs.recordingPath = [this] { return recordingPath_; };
        dialogs.effectMenu = [this](const std::vector<EffectMenuEntry>& entries) { menu_ = entries; };
        actions_ = std::make_unique<MainWindowActions>(*window_, targets, settings, dialogs);
        actions_->Wire();
        ASSERT_TRUE(window_->LoadSkin(kSkin));
    }

    // dynamic_cast gives null when the id has no control or one of another kind, and the tests use
    // the result without a check.
    CVIMSlider* Slider(int id) const { return dynamic_cast<CVIMSlider*>(window_->Control(id)); }
    CVIMButton* Button(int id) const { return dynamic_cast<CVIMButton*>(window_->Control(id)); }
    std::string Text(int id) const
    {
        const auto* label = dynamic_cast<CVIMStaticText*>(window_->Control(id));
        // A missing label gives the marker (no label), so a failing comparison shows that the
        // control was absent rather than an empty text.
        return label != nullptr ? label->Text().utf8_string() : "(no label)";
    }
    // A controller's button: note on, then note off.
    void Press(int id) const
    {
        // Status 144 with value 127 is a MIDI note on at full velocity and 128 with value 0 the
        // note off, so the control sees one full press and release.
        ControlEvent event;
        event.kind = ControlEvent::kMessage;
        event.status = 144;
        event.value = 127;
        window_->Control(id)->Inject(event);
        event.status = 128;
        event.value = 0;
        window_->Control(id)->Inject(event);
    }

    TempFolder folder_;
    std::array<std::unique_ptr<CSoundSource>, 2> decks_;
    std::array<std::unique_ptr<CVIMMixerChannel>, 3> channels_;
    std::unique_ptr<CMixer> mixer_;
    CMixRecorder recorder_;
    std::array<CSamplerPlayer, 8> samplers_;
    std::array<std::unique_ptr<CLiveInputSource>, 2> inputs_;
    std::string recordingPath_; // what the save dialog answers
    std::vector<EffectMenuEntry> menu_; // the effect menu last shown
    // A raw pointer because the window is released through Destroy in TearDown, not by the
    // fixture.
    SkinWindow* window_ = nullptr;
    std::unique_ptr<MainWindowActions> actions_;
};

TEST_F(MainWindowActionsTest, SlidersStartAtRestAndDriveTheMixer)
{
    // At rest the crossfader sits at 63 and deck volume at 127, which gives a gain of exactly 1.0;
    // the fader at 0 gives gain 0.
    EXPECT_EQ(Slider(action::crossfader)->GetValue(), 63);
    EXPECT_EQ(Slider(action::decka_volume)->GetValue(), 127);
    EXPECT_EQ(mixer_->VolumeGain(0), 1.0f) << "the start value reached the mixer";
    EXPECT_EQ(Slider(action::decka_pitch)->GetMinimum(), -1600);
    EXPECT_EQ(Slider(action::decka_cutoff_filter)->GetMaximum(), 0);
    Slider(action::decka_volume)->SetValue(0);
    EXPECT_EQ(mixer_->VolumeGain(0), 0.0f) << "deck A's fader closed";
    // EQ slider units are tenths of a decibel: -60 gives -6.0 dB on EQ band 1 of channel 0, the
    // band the low slider drives.
    Slider(action::decka_eq_low)->SetValue(-60);
    EXPECT_DOUBLE_EQ(channels_[0]->GetEq(1), -6.0);
    EXPECT_EQ(Text(action::decka_eq_low_val), "-6.0 dB");
    // One press lights the kill button (state 1) and kills band 1 of channel 0.
    Press(action::decka_kill_low);
    EXPECT_TRUE(channels_[0]->IsKilled(1));
    EXPECT_EQ(Button(action::decka_kill_low)->GetState(), 1);
    // The cutoff slider's value -64 reads as 34 Hz.
    Slider(action::decka_cutoff_filter)->SetValue(-64);
    EXPECT_EQ(Text(action::decka_cutoff), "34 Hz");
}

TEST_F(MainWindowActionsTest, CurveAndCueMixTextsAtTheirThresholds)
{
    // Each pair sits either side of a threshold: the curve text changes between 29 and 30 and
    // between 70 and 71, the cue mix text between 29 and 30 and between 97 and 98.
    const std::pair<int, const char*> curves[] = {{29, "Soft"}, {30, "Normal"}, {70, "Normal"}, {71, "Hard"}};
    for (const auto& [value, text] : curves) {
        Slider(action::cf_curve)->SetValue(value);
        EXPECT_EQ(Text(action::cf_curve_val), text) << value;
    }
    const std::pair<int, const char*> mixes[] = {{29, "Deck A"}, {30, "Both"}, {97, "Both"}, {98, "Deck B"}};
    for (const auto& [value, text] : mixes) {
        Slider(action::cue_pfl_mix)->SetValue(value);
        EXPECT_EQ(Text(action::pfl_mix_val), text) << value;
    }
}

TEST_F(MainWindowActionsTest, PitchSliderSetsTheDeckAndItsText)
{
    // The pitch slider is inverted: -250 sets the deck's pitch to 250 and shows the negated value
    // over 100 with two decimals, PITCH  2.50.
    const std::pair<int, const char*> cases[] = {{0, "PITCH  0.00"}, {-250, "PITCH  2.50"}, {250, "PITCH -2.50"}};
    for (const auto& [value, text] : cases) {
        Slider(action::decka_pitch)->SetValue(value);
        EXPECT_EQ(Text(action::decka_pitch_tempo), text);
        EXPECT_EQ(decks_[0]->Pitch(), -value);
    }
}

TEST_F(MainWindowActionsTest, AutomaticTransitionGoesAwayFromTheCrossfadersSide)
{
    // The transition heads away from the crossfader's side: at 64 it targets 0, at 63 it targets
    // 127.
    Slider(action::crossfader)->SetValue(64);
    Press(action::autodj_next);
    EXPECT_TRUE(actions_->TransitionRunning());
    EXPECT_EQ(actions_->TransitionTarget(), 0) << "at 64 it runs towards deck A";
    Slider(action::crossfader)->SetValue(63);
    Press(action::autodj_next);
    EXPECT_EQ(actions_->TransitionTarget(), 127);
}

// Built by hand instead of with the fixture, so fadeSeconds can be 0; only the mixer is a target
// and no dialogs are passed.
TEST(MainWindowActionsFade, AFadeTimeOfZeroRunsAsTheShortestFade)
{
    auto* window = new SkinWindow("Mixora test", wxPoint(0, 0), wxSize(400, 400), {});
    CMixer mixer(4096);
    ActionTargets targets;
    targets.mixer = &mixer;
    ActionSettings settings;
    settings.fadeSeconds = 0;
    MainWindowActions actions(*window, targets, settings);
    actions.Wire();
    ASSERT_TRUE(window->LoadSkin(kSkin));
    auto* crossfader = dynamic_cast<CVIMSlider*>(window->Control(action::crossfader));
    crossfader->SetValue(0);
    ControlEvent press;
    press.kind = ControlEvent::kClick;
    // A kClick event, as a mouse click, starts the transition.
    window->Control(action::autodj_next)->Inject(press);
    int updates = 0;
    // Each DisplayUpdate moves the running transition one step; the cap of 100 makes a transition
    // that never ends fail the count instead of hanging.
    while (actions.TransitionRunning() && updates < 100) {
        actions.DisplayUpdate();
        ++updates;
    }
    // 127 over steps of 10.16 is 12.5 steps, so the 13th update reaches the end at 127.
    EXPECT_EQ(updates, 13) << "127 in steps of 10.16, as for 10 s";
    EXPECT_EQ(crossfader->GetValue(), 127);
    actions.Unwire();
    window->Destroy();
}

TEST_F(MainWindowActionsTest, BeatLoopLightsOnlyItsButtonTheWaveformTakesTheTrackAndALoadResets)
{
    const std::string track = WriteLongTrack(folder_, "track.wav", 30);
    ASSERT_TRUE(actions_->LoadDeck(0, track));
    // PagingRun and JoinAnalysis finish loading and analysis here, and one 256-frame stereo render
    // follows; only after these is the deck expected to be ready.
    decks_[0]->PagingRun();
    decks_[0]->JoinAnalysis();
    std::vector<float> out(2 * 256);
    decks_[0]->Render(out.data(), 256);
    ASSERT_TRUE(decks_[0]->IsReady());
    // The song name shown is the file name without its extension.
    EXPECT_EQ(Text(action::decka_songname), "track");
    Press(action::decka_loop_4);
    EXPECT_TRUE(decks_[0]->LoopActive());
    // Only the 4-beat loop button lights; every other beat length stays at 0.
    for (int id : {action::decka_loop_half, action::decka_loop_1, action::decka_loop_2, action::decka_loop_4,
             action::decka_loop_8, action::decka_loop_16})
        EXPECT_EQ(Button(id)->GetState(), id == action::decka_loop_4 ? 1 : 0) << id;

    // The position slider seeks (100 frames a step).
    ControlEvent seek;
    seek.kind = ControlEvent::kMessage;
    // Status 176 is a MIDI control change; its value 64 of 127 is scaled onto a slider whose
    // maximum is total frames over 100, and the position must then be within 44100 frames of
    // 64/127 of the track.
    seek.status = 176;
    seek.value = 64; // half way
    Slider(action::decka_pos)->SetMaximum(static_cast<int>(decks_[0]->TotalFrames() / 100));
    Slider(action::decka_pos)->Inject(seek);
    // PagingRun and a render let the seek take effect before Position is read.
    decks_[0]->PagingRun();
    decks_[0]->Render(out.data(), 256);
    EXPECT_NEAR(decks_[0]->Position(), decks_[0]->TotalFrames() * 64.0 / 127, 44100) << "about half way";

    // A press on the waveform takes the track in hand; the release lets it go.
    ZUDCustomControl* display = window_->Control(action::sd_decka);
    // A left button press at half the display's width near its top edge.
    ControlEvent grab;
    grab.kind = ControlEvent::kPress;
    grab.button = 1;
    grab.x = display->ControlWidth() / 2;
    grab.y = 5;
    display->Inject(grab);
    EXPECT_TRUE(decks_[0]->Scratching());
    grab.kind = ControlEvent::kRelease;
    display->Inject(grab);
    EXPECT_FALSE(decks_[0]->Scratching());

    Press(action::decka_reverse);
    EXPECT_EQ(Button(action::decka_reverse)->GetState(), 1);
    // With reverse on and pitch moved, a fresh load must put both back to rest; a missing file
    // makes LoadDeck return false.
    Slider(action::decka_pitch)->SetValue(300);
    ASSERT_TRUE(actions_->LoadDeck(0, track));
    EXPECT_EQ(Button(action::decka_reverse)->GetState(), 0) << "reverse is off after a load";
    EXPECT_EQ(Slider(action::decka_pitch)->GetValue(), 0);
    EXPECT_EQ(decks_[0]->Pitch(), 0);
    EXPECT_FALSE(actions_->LoadDeck(0, folder_ / "missing.wav"));
}

TEST_F(MainWindowActionsTest, RecordingAsksForAFileAndStaysOffWhenItCannotStart)
{
    recordingPath_.clear(); // cancelled
    Press(action::recording);
    EXPECT_EQ(Button(action::recording)->GetState(), 0);
    EXPECT_FALSE(recorder_.IsRecording());
    // A path in a folder that does not exist makes the start fail, and the button goes back to 0.
    recordingPath_ = folder_ / "no such folder/mix";
    Press(action::recording);
    EXPECT_EQ(Button(action::recording)->GetState(), 0) << "the file cannot be made";
    // A good path starts recording and lights the button; the next press stops it, and the file
    // gets .wav after the given name.
    recordingPath_ = folder_ / "my mix";
    Press(action::recording);
    EXPECT_TRUE(recorder_.IsRecording());
    EXPECT_EQ(Button(action::recording)->GetState(), 1);
    Press(action::recording);
    EXPECT_FALSE(recorder_.IsRecording());
    EXPECT_TRUE(std::filesystem::exists(folder_ / "my mix.wav")) << "\".wav\" is added";
}

TEST_F(MainWindowActionsTest, PadsPlayTheirSamplesAndEffectSlotsRefuseThemselves)
{
    ASSERT_TRUE(samplers_[2].Load(MIXORA_SOURCE_DIR "/samples/Explosion_V.wav"));
    // Deck A's third pad plays sampler index 2; a second press stops it.
    Press(action::korvel_fx_on_a_3);
    EXPECT_TRUE(samplers_[2].IsPlaying());
    Press(action::korvel_fx_on_a_3);
    EXPECT_FALSE(samplers_[2].IsPlaying());
    // SetEffectSlot refuses pad actions, 0, 2000 and -1; slot 8 is refused as well.
    for (const int refused : {int{action::korvel_fx_on_a_1}, int{action::korvel_fx_controller_b_4}, 0, 2000, -1})
        EXPECT_FALSE(actions_->SetEffectSlot(0, refused)) << refused;
    EXPECT_FALSE(actions_->SetEffectSlot(8, action::decka_play_pause));
    // Once slot 4 holds an action, its pad runs that action and sampler 4 stays silent.
    ASSERT_TRUE(actions_->SetEffectSlot(4, action::decka_kill_low));
    Press(action::korvel_fx_on_b_1); // pad 5 holds slot 4
    EXPECT_TRUE(channels_[0]->IsKilled(1)) << "the slot's action was pressed";
    EXPECT_FALSE(samplers_[4].IsPlaying());
}

TEST_F(MainWindowActionsTest, WaveformZoomButtonsAndTheHeldOverview)
{
    ZUDCustomControl* display = window_->Control(action::sd_decka);
    ASSERT_TRUE(display->IsLoaded());
    const int width = display->ControlWidth(), height = display->ControlHeight();
    ControlEvent event;
    event.kind = ControlEvent::kPress;
    event.button = 1;
    // The zoom buttons sit along the bottom edge on the right: 10 pixels in is plus, 24 in is
    // minus; from 16 plus gives 8 and two minus presses give 16, then 32.
    event.x = width - 10; // the plus button narrows the view
    event.y = height - 8;
    display->Inject(event);
    event.kind = ControlEvent::kRelease;
    display->Inject(event);
    EXPECT_EQ(actions_->DisplayZoom(0), 8);
    event.x = width - 24; // the minus button widens it, twice
    for (int i = 0; i < 2; ++i) {
        event.kind = ControlEvent::kPress;
        display->Inject(event);
        event.kind = ControlEvent::kRelease;
        display->Inject(event);
    }
    EXPECT_EQ(actions_->DisplayZoom(0), 32);
    event.kind = ControlEvent::kPress;
    // Button 3 is the right mouse button; its press switches to the overview, and a leave event
    // restores the earlier zoom.
    event.button = 3;
    display->Inject(event);
    EXPECT_EQ(actions_->DisplayZoom(0), 256) << "the wide overview while the right button is held";
    event.kind = ControlEvent::kLeave;
    display->Inject(event);
    EXPECT_EQ(actions_->DisplayZoom(0), 32) << "leaving goes back";
    EXPECT_EQ(actions_->DisplayZoom(1), 16) << "deck B's display is its own";
}

TEST_F(MainWindowActionsTest, SettingsReachTheControlsAndComeBackFromThem)
{
    ConfigSettings settings;
    settings.pitchRange = 1; // ±4 %
    settings.filterMode = 1; // low-pass only
    settings.limiter = true;
    settings.keyLock[1] = true;
    actions_->ApplySettings(settings);
    // Pitch range 1 makes both decks' pitch sliders run -400 to 400; filter mode 1 makes the
    // cutoff slider run -64 to 0.
    EXPECT_EQ(Slider(action::decka_pitch)->GetMaximum(), 400);
    EXPECT_EQ(Slider(action::deckb_pitch)->GetMinimum(), -400);
    EXPECT_EQ(Slider(action::decka_cutoff_filter)->GetMinimum(), -64);
    EXPECT_EQ(Slider(action::decka_cutoff_filter)->GetMaximum(), 0);
    // Key lock is per deck: index 1 is deck B, and deck A stays unlocked.
    EXPECT_TRUE(decks_[1]->KeyLock());
    EXPECT_FALSE(decks_[0]->KeyLock());
    // Deck A's key lock pressed after ApplySettings must show in CollectSettings, so collected
    // settings read the current controls and decks back; randomOrder, never set, stays false.
    Press(action::decka_key_lock);
    ConfigSettings written;
    actions_->CollectSettings(written);
    EXPECT_TRUE(written.limiter);
    EXPECT_TRUE(written.keyLock[0]);
    EXPECT_TRUE(written.keyLock[1]);
    EXPECT_FALSE(written.randomOrder);
}

TEST_F(MainWindowActionsTest, TheCloseButtonAsksAsTheCloseBoxDoes)
{
    int asked = 0;
    // The close question becomes a callback that counts its calls and answers Cancel, so no dialog
    // appears.
    window_->SetCloseQuestion(
        "Exit?",
        [&](const wxString&) {
            ++asked;
            return wxID_CANCEL;
        },
        {});
    Press(action::close);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window_->IsShown()) << "Cancel keeps the window";
}

TEST_F(MainWindowActionsTest, LearnModeReachesEveryControlButTheLearnButton)
{
    // Learn mode is one switch held by ZUDCustomControl and shown by every control except the
    // learn button.
    Press(action::learn);
    EXPECT_TRUE(ZUDCustomControl::LearnSwitchedOn());
    EXPECT_TRUE(window_->Control(action::decka_play_pause)->LearnMode());
    EXPECT_TRUE(window_->Control(action::crossfader)->LearnMode());
    EXPECT_FALSE(window_->Control(action::learn)->LearnMode()) << "it must stay clickable";
    Press(action::learn);
    EXPECT_FALSE(ZUDCustomControl::LearnSwitchedOn());
    EXPECT_FALSE(window_->Control(action::decka_play_pause)->LearnMode());
}

TEST_F(MainWindowActionsTest, HoldingTheSplitButtonTurnsTheSplitOff)
{
    // A note on without note off holds the button; each DisplayUpdate counts one refresh of the
    // hold.
    ZUDCustomControl* split = window_->Control(action::phones_split);
    ControlEvent event;
    event.kind = ControlEvent::kMessage;
    event.status = 144;
    event.value = 127;
    split->Inject(event);
    EXPECT_EQ(Button(action::phones_split)->GetState(), 1);
    // Through eight refreshes the split stays on; the ninth turns it off, and the note off
    // afterwards leaves it off.
    for (int refresh = 0; refresh < 8; ++refresh)
        actions_->DisplayUpdate();
    EXPECT_EQ(Button(action::phones_split)->GetState(), 1) << "8 refreshes are a press";
    actions_->DisplayUpdate();
    EXPECT_EQ(Button(action::phones_split)->GetState(), 0) << "the 9th makes it a hold";
    event.status = 128;
    event.value = 0;
    split->Inject(event);
    EXPECT_EQ(Button(action::phones_split)->GetState(), 0);
}

} // namespace

// The tests below main still run, since gtest registers each TEST_F during static initialization,
// before main.
int main(int argc, char** argv)
{
    return RunWxTestsOnOwnDisplay(argc, argv);
}

TEST_F(MainWindowActionsTest, EffectPanelsShowOneAtATimeAndTheMenuSwitchesEffects)
{
    ZUDCustomTab& tabs = window_->Tabs();
    // Tab pages: 0 shows the lists, 1 deck A's effects, 2 deck B's, 3 the microphone's.
    Press(action::fx_b_sel);
    EXPECT_EQ(tabs.CurrentPage(), 2);
    Press(action::fx_mic_sel);
    EXPECT_EQ(tabs.CurrentPage(), 3);
    EXPECT_EQ(Button(action::fx_b_sel)->GetState(), 0) << "one selector lit at a time";
    Press(action::fx_mic_sel);
    EXPECT_EQ(tabs.CurrentPage(), 0) << "switching the lit one off shows the lists";
    Press(action::fx_b_sel);
    Press(action::playlist_sel);
    EXPECT_EQ(tabs.CurrentPage(), 0) << "so does the library button";
    EXPECT_EQ(Button(action::fx_b_sel)->GetState(), 0);

    // The add button selects its panel and shows the menu; a choice comes back as a command.
    Press(action::fx_a_add);
    EXPECT_EQ(tabs.CurrentPage(), 1);
    EXPECT_EQ(Button(action::fx_a_sel)->GetState(), 1);
    // The menu has four entries; entry 1 is FX Echo, unchecked until chosen, and choosing it turns
    // effect 10 on channel 0 on.
    ASSERT_EQ(menu_.size(), 4u);
    EXPECT_EQ(menu_[1].name, "FX Echo");
    EXPECT_FALSE(menu_[1].checked);
    // A menu choice arrives as a wxEVT_MENU command event carrying the entry's command id;
    // EffectMenuChosen below takes the same id directly.
    wxCommandEvent choice(wxEVT_MENU, menu_[1].command);
    window_->ProcessWindowEvent(choice);
    EXPECT_TRUE(channels_[0]->IsEffectOn(10)) << "deck A's echo";
    EXPECT_EQ(Button(action::decka_fx_echo)->GetState(), 1) << "its button shows it";
    Press(action::fx_a_add);
    EXPECT_TRUE(menu_[1].checked);

    Press(action::fx_mic_add);
    EXPECT_EQ(tabs.CurrentPage(), 3);
    actions_->EffectMenuChosen(menu_[2].command);
    EXPECT_TRUE(channels_[2]->IsEffectOn(5)) << "the microphone's flanger";
    Press(action::fx_master_add);
    ASSERT_EQ(menu_.size(), 4u);
    EXPECT_FALSE(menu_[0].enabled) << "the master has no built-in effects";
    // These command ids and the master menu's disabled first entry must be ignored, leaving effect
    // 2 off on both deck channels.
    for (const int command : {1499, 1500, 1599, 2000, 2501, menu_[0].command})
        actions_->EffectMenuChosen(command);
    EXPECT_FALSE(channels_[0]->IsEffectOn(2)) << "commands of no built-in effect change nothing";
    EXPECT_FALSE(channels_[1]->IsEffectOn(2));
}

// The default skin with buttons it lacks added: deck A's analog in and timecode, and the skin
// reload (drawn as deck A's key lock).
std::string SkinWithMoreButtons(const std::filesystem::path& folder)
{
    std::ifstream in(kSkin);
    std::stringstream text;
    text << in.rdbuf();
    std::string skin = text.str();
    // Deck A's key lock line is the template: it is copied three times with the action name and x
    // position swapped, and the copies are inserted before the original line.
    const std::string keyLock = "action=\"decka_key_lock\" posx=\"139\"";
    const size_t line = skin.find("<control " + keyLock);
    const size_t end = skin.find('\n', line);
    std::string added;
    for (const char* name : {"decka_analogin\" posx=\"20", "decka_timecodein\" posx=\"60", "reload_skin\" posx=\"100"}) {
        std::string copy = skin.substr(line, end - line + 1);
        // The offset 8 skips action=", so the text from decka_key_lock up to the quote after 139
        // becomes, for example, decka_analogin" posx="20", and the rest of the line's attributes
        // are kept.
        copy.replace(copy.find(keyLock) + 8, keyLock.size() - 8, name + std::string("\""));
        added += copy;
    }
    skin.insert(line, added);
    const std::filesystem::path path = folder / "More.xml";
    std::ofstream(path) << skin;
    // The skin's bitmap is copied under the matching name More.bmp.
    std::filesystem::copy_file(skin::BitmapPathFor(kSkin), folder / "More.bmp");
    return path.string();
}

// What deck A's mixer channel plays: the live input or the (empty, silent) track.
TEST_F(MainWindowActionsTest, AnalogInRoutesTheLiveInputAndTimecodeNeedsIt)
{
    // The edited skin replaces the default in the fixture's window, with the same wiring.
    ASSERT_TRUE(window_->LoadSkin(SkinWithMoreButtons(folder_.Path())));
    ASSERT_TRUE(window_->Control(action::decka_timecodein)->IsShown());
    // channelPeak feeds 256 stereo frames at 0.5 into deck A's live input and returns the largest
    // absolute sample channel 0 renders: about 0.5 for the input, near 0 for the empty track.
    const auto channelPeak = [this] {
        std::vector<float> input(512, 0.5f);
        inputs_[0]->WriteInput(input.data(), 256, 2, 0);
        std::vector<float> out(512, 0.0f);
        channels_[0]->Render(out.data(), 256);
        float peak = 0;
        for (float v : out)
            peak = std::max(peak, std::abs(v));
        return peak;
    };
    EXPECT_LT(channelPeak(), 0.01f);
    // Timecode on also lights analog in; timecode off leaves analog in on, so the input is heard;
    // after timecode on again, analog in off ends both.
    Press(action::decka_timecodein);
    EXPECT_EQ(Button(action::decka_analogin)->GetState(), 1) << "timecode switches analog in on";
    EXPECT_TRUE(inputs_[0]->TimecodeMode());
    Press(action::decka_timecodein);
    EXPECT_FALSE(inputs_[0]->TimecodeMode());
    EXPECT_GT(channelPeak(), 0.4f) << "the input is heard while analog in is on";
    Press(action::decka_timecodein);
    Press(action::decka_analogin);
    EXPECT_FALSE(inputs_[0]->TimecodeMode()) << "analog in off ends timecode";
    EXPECT_EQ(Button(action::decka_timecodein)->GetState(), 0);
    EXPECT_LT(channelPeak(), 0.01f) << "the track again";
}

TEST_F(MainWindowActionsTest, ReloadSkinConfiguresTheControlsAgain)
{
    const std::string skin = SkinWithMoreButtons(folder_.Path());
    ASSERT_TRUE(window_->LoadSkin(skin));
    ZUDCustomControl* play = window_->Control(action::decka_play_pause);
    // Hidden before the reload, the play control must be shown again once pending events have run,
    // and the skin path stays the edited one.
    play->Hide();
    Press(action::reload_skin);
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(play->IsShown());
    EXPECT_EQ(window_->SkinPath(), skin);
}
