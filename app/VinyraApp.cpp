/*
 * Runs the program's life on the interface thread. OnInit checks the language file and the
 * single-instance lock, then builds the window, and MainInitialisation creates the engine, reads
 * the configuration, opens outputs, wires the controls, loads the skin and starts three periodic
 * threads. Everything lives in one AppSession, with each piece left null until its step runs, so
 * CloseRoutine and TearDown free only what was made. The static MainWindow slot is the shared
 * switch: threads read it before touching the interface, and CloseRoutine clears it before
 * stopping them. Termination signals pass through a pipe and a watcher thread into a close queued
 * with CallAfter.
 */
#include "app/VinyraApp.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/mstream.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "app/AppFolders.h"
#include "app/CConfiguration.h"
#include "app/CLanguageTable.h"
#include "app/CPeriodicThread.h"
#include "app/MainWindowActions.h"
#include "app/MemoryAllowance.h"
#include "app/WindowIcon.h"
#include "control/ActionTable.h"
#include "effects/BuiltInEffects.h"
#include "effects/CEffectDynamics.h"
#include "engine/CAudioOutputs.h"
#include "engine/CAudioRender.h"
#include "engine/CLiveInputSource.h"
#include "engine/CMixRecorder.h"
#include "engine/CMixer.h"
#include "engine/CSamplerPlayer.h"
#include "engine/CSoundSource.h"
#include "engine/CVIMMixerChannel.h"
#include "engine/CVIMPreviewPlayer.h"
#include "engine/MixerSetup.h"
#include "engine/OutputReopen.h"
#include "engine/TDSoutput.h"
#include "library/CSongDatabase.h"
#include "platform/base/Utf8.h"
#include "skin/SkinFile.h"
#include "skin/SkinWindow.h"
#include "skin/ZUDCustomControl.h"

namespace {

// The program's icon on its window, for task bars and window switchers.
void SetWindowIcon(wxFrame& window)
{
    // The PNG handler is added only when none is registered yet, so repeated calls do not add
    // another.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
        wxImage::AddHandler(new wxPNGHandler());
    wxMemoryInputStream stream(WindowIconPng(), WindowIconPngSize());
    const wxImage image(stream, wxBITMAP_TYPE_PNG);
    // An icon that fails to decode leaves the window's default icon and does not stop start-up.
    if (!image.IsOk())
        return;
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(image));
    window.SetIcon(icon);
}

// A display of 1024 x 600 fails on height, since 600 < 675, and start-up stops.
constexpr int kMinScreenWidth = 900, kMinScreenHeight = 675;
constexpr int kLiveInputFrames = 4410;
constexpr int kMixerFrames = 22050;
constexpr int kSamplers = VinyraApp::kSamplerCount;
// A 38 ms refresh period gives about 26 refresh requests a second, with at most one of them
// waiting.
constexpr unsigned kRefreshPeriodMs = 38, kScratchPeriodMs = 25, kAnalysisPeriodMs = 950;
constexpr int kRefreshPriority = 3, kScratchPriority = 4, kAnalysisPriority = 0;
// Only pads 0 to 3 have a default sample; MainInitialisation loads these four, and pads 4 to 7
// stay unlabelled.
const char* const kDefaultSamples[]
    = {"Applause_V.wav", "Applause_V.wav", "Explosion_V.wav", "Explosion_V.wav"};

// Written by the signal handler, read by the watcher thread.
int g_signalWrite = -1;

// Calls only write on the pipe, which is async-signal-safe. A negative descriptor means no pipe is
// installed, or it is being removed.
void OnTerminationSignal(int)
{
    const char byte = 's';
    if (g_signalWrite >= 0) [[maybe_unused]]
        auto written = ::write(g_signalWrite, &byte, 1);
}

} // namespace

// Everything the start-up creates, each piece absent until its step has run, so that the close
// routine takes down exactly what an aborted start made.
struct AppSession {
    AppFolders folders;
    CLanguageTable language;
    MemoryAllowance allowance;
    std::time_t startTime = 0;
    std::unique_ptr<CSongDatabase> database;
    std::unique_ptr<CEffectDynamics> limiter;
    std::unique_ptr<CMixRecorder> recorder;
    // Later start-up steps and ScratchTick use both decks without a null check, so both must exist
    // once CreateEngine has run.
    std::array<std::unique_ptr<CSoundSource>, 2> decks;
    // Inputs 0 and 1 are given decks A and B; input 2 has no deck and becomes the source of mixer
    // channel 3, the mic channel.
    std::array<std::unique_ptr<CLiveInputSource>, 3> liveInputs;
    // Channel 4 gets no source here and serves as the mixer's return channel.
    std::array<std::unique_ptr<CVIMMixerChannel>, 4> channels;
    std::unique_ptr<CVIMPreviewPlayer> preview;
    std::unique_ptr<CMixer> mixer;
    std::array<std::unique_ptr<CSamplerPlayer>, kSamplers> samplers;
    std::unique_ptr<CAudioRender> render;
    std::unique_ptr<CAudioOutputs> outputs;
    std::unique_ptr<MainWindowActions> actions;
    AudioDeviceList audioDevices;
    DeviceLists deviceLists;
    ConfigSettings settings;
    bool configurationRead = false; // only what this run read is written back
    skin::SkinList skins;
    // All three are stopped in CloseRoutine before TearDown frees the engine. The analysis
    // thread's object is kept alive if that thread did not stop.
    std::unique_ptr<CPeriodicThread> refreshThread, scratchThread, analysisThread;
    // Files waiting for background analysis; the analysis thread takes one at a time and looks
    // at the stop flag between files.
    std::mutex analysisMutex;
    std::deque<std::string> analysisQueue;
    // Set by CloseRoutine before the analysis thread is stopped, so its loop leaves between files.
    std::atomic<bool> analysisStopping{false};
    bool analyserAbandoned = false; // it outlived its stop: nothing it uses may be freed or saved
};

VinyraApp::VinyraApp() = default;
VinyraApp::~VinyraApp() = default;

// A function-local static gives one slot for the whole process, which the static thread callbacks
// can also reach.
std::atomic<SkinWindow*>& VinyraApp::MainWindow()
{
    static std::atomic<SkinWindow*> window{nullptr};
    return window;
}

// Unknown arguments are ignored, and each flag can only switch on.
void VinyraApp::ReadArguments()
{
    for (int i = 1; i < argc; ++i) {
        const wxString argument = argv[i];
        if (argument == "--messages-to-stderr")
            messagesToStderr_ = true;
        else if (argument == "--quit-after-start")
            quitAfterStart_ = true;
    }
}

void VinyraApp::ShowMessage(const wxString& text)
{
    // Written and flushed before the box, so the line reaches standard error even while a modal
    // box blocks.
    std::fprintf(stderr, "%s\n", text.utf8_str().data());
    std::fflush(stderr);
    if (!messagesToStderr_)
        wxMessageBox(text, wxMessageBoxCaptionStr, wxOK | wxCENTRE);
}

// Single instance per user, language file, then the window and the main initialisation.
bool VinyraApp::OnInit()
{
    ReadArguments();
    // Created first, so every later step and the close routine have a session to work in.
    session_ = std::make_unique<AppSession>();
    instanceChecker_ = std::make_unique<wxSingleInstanceChecker>();
    // The lock name includes the user id, so each user can run one instance.
    instanceChecker_->Create("XVY-" + wxGetUserId());
    session_->folders = AppFoldersFromEnvironment();
    const std::string languagePath = LanguageFilePath(session_->folders.application);
    // The language file is loaded before the instance check, because the "already started" message
    // needs its text. A missing file ends start-up with a fixed English message.
    if (!session_->language.Load(languagePath)) {
        ShowMessage("Can not load language file '" + wxString::FromUTF8(languagePath) + "'");
        return false;
    }
    if (instanceChecker_->IsAnotherRunning()) {
        ShowMessage(session_->language.Text(text::txt_app_already_started));
        return false;
    }
    // Installed before the window is published. A signal that arrives now finds MainWindow null,
    // and the watcher exits the main loop instead of closing a window.
    InstallSignalHandlers();
    // The window's close callback runs CloseRoutine; its two int arguments are ignored.
    window_
        = new SkinWindow("Mixora", wxPoint(100, 100), wxSize(400, 400), [this](int, int) { CloseRoutine(); });
    SetWindowIcon(*window_);
    window_->SetCloseQuestion(
        session_->language.Text(text::txt_confirm_exit),
        [this](const wxString& question) -> int {
            std::fprintf(stderr, "%s\n", question.utf8_str().data());
            // With --messages-to-stderr, the exit question is answered OK without a dialog, so
            // scripted runs can close.
            if (messagesToStderr_)
                return wxID_OK;
            return wxMessageDialog(window_, question, "Mixora", wxOK | wxCANCEL | wxCENTRE).ShowModal();
        },
        [this](const wxString& message) { ShowMessage(message); });
    // Serves the refresh commands that RefreshTick queues from its own thread.
    window_->SetCommandHandler(SkinWindow::kRefreshCommand, [this] { ServeRefresh(); });
    // The device libraries and the sound back-ends reach the window through its message window;
    // an output restart request is served by the next refresh command.
    window_->OpenMessageWindow(&PostOutputReopen);
    SetTopWindow(window_);
    // The close is only queued for a full start. CallAfter runs it inside the event loop after
    // OnInit returns, and it reads the slot again in case the window is already gone.
    if (MainInitialisation() && quitAfterStart_)
        CallAfter([] {
            if (SkinWindow* window = MainWindow().load())
                window->CloseNow();
        });
    return true;
}

// The start-up steps in order; false when it stopped early (the window is then closed).
bool VinyraApp::MainInitialisation()
{
    AppSession& s = *session_;
    SystemMemoryServices memory;
    // Computed before CreateEngine, which gives allowanceKB to each deck.
    s.allowance = DetermineMemoryAllowance(memory);
    // Publishing the window here is what enables the threads and the signal watcher. CloseRoutine
    // returns at once while this slot is still null.
    MainWindow().store(window_);
    s.startTime = std::time(nullptr);
    std::srand(static_cast<unsigned>(s.startTime));
    // A folder that cannot be created is only reported; start-up goes on.
    if (!CreateDataFolders(s.folders))
        ShowMessage(s.language.Text(text::txt_appdatafolderpermission));
    const wxSize screen = wxGetDisplaySize();
    // Either dimension below its minimum closes the window and aborts, before any engine object
    // exists.
    if (screen.x < kMinScreenWidth || screen.y < kMinScreenHeight) {
        ShowMessage(s.language.Text(text::txt_screenres_low));
        window_->CloseNow();
        return false;
    }
    s.database = std::make_unique<CSongDatabase>();
    // Loaded before the engine, because each deck is given this database's pointer.
    s.database->Load(s.folders.database + "/" + kSongDatabaseFileName);
    if (!CreateEngine())
        return false;
    s.audioDevices = EnumerateAudioDevices();
    // No output device only warns. OpenOutputs checks Count() before it tries to open anything.
    if (s.audioDevices.OutputCount() == 0)
        ShowMessage(s.language.Text(text::txt_no_audio));
    s.deviceLists.directSound = s.audioDevices.OutputNames();
    s.deviceLists.asio = s.audioDevices.ServerNames();
    ReadConfiguration(s.folders.data, s.deviceLists, s.settings);
    // Set only after a read, so a start aborted earlier never writes settings back over the
    // configuration file.
    s.configurationRead = true;
    s.skins.Scan(s.folders.application + "/skins");
    // An empty skin name falls back to the default that the scan found.
    if (s.settings.skinName.empty())
        s.settings.skinName = s.skins.DefaultSkinPath();
    for (auto& deck : s.decks)
        deck->SetAutomaticCueing(!s.settings.disableAutoCue);
    OpenOutputs();
    WireActions();
    LoadStartSkin();
    // Value-initialised to false, so pads without a load stay unlabelled.
    std::array<bool, kSamplers> loaded{};
    for (int i = 0; i < 4; ++i)
        loaded[static_cast<size_t>(i)] = s.samplers[static_cast<size_t>(i)]->Load(
            s.folders.application + "/samples/" + kDefaultSamples[i]);
    LabelSamplePads(loaded);
    // Started last, once the decks, the session and the published window that the ticks read all
    // exist.
    StartThreads();
    return true;
}

// The eight sample pads show the name of the sample each plays (nothing on a pad without one),
// not the buttons' placeholder text.
void VinyraApp::LabelSamplePads(const std::array<bool, kSamplerCount>& loaded)
{
    for (int pad = 0; pad < kSamplers; ++pad) {
        // Pad n uses the action id korvel_fx_on_a_1 + n, so the eight pad ids must be consecutive.
        // A pad with no control is skipped.
        ZUDCustomControl* button = window_->Control(action::korvel_fx_on_a_1 + pad);
        if (!button)
            continue;
        wxString name;
        // The size check keeps the index inside the four-entry kDefaultSamples. For example, pad 5
        // gets no name even if it were marked loaded.
        if (loaded[static_cast<size_t>(pad)] && pad < static_cast<int>(std::size(kDefaultSamples))) {
            name = wxString::FromUTF8(kDefaultSamples[pad]);
            // Drops the extension: "Applause_V.wav" becomes "Applause_V".
            name = name.BeforeLast('.');
        }
        // Pads without a sample get an empty label, which replaces the placeholder text.
        button->SetLabel(name);
    }
}

// Limiter, recorder, decks, live inputs, mixer channels, preview player, mixer and samplers,
// with the mixer's start-up settings.
bool VinyraApp::CreateEngine()
{
    AppSession& s = *session_;
    s.limiter = effects::CreateMasterLimiter();
    s.recorder = std::make_unique<CMixRecorder>();
    // Each deck gets the data folder, the memory allowance and the song database through its
    // environment.
    for (int index = 0; index < 2; ++index) {
        CSoundSource::Environment environment;
        environment.dataFolder = s.folders.data;
        environment.allowanceKB = s.allowance.allowanceKB;
        environment.database = s.database.get();
        // The index passed in is the deck's number: 0 for deck A, 1 for deck B.
        s.decks[static_cast<size_t>(index)] = std::make_unique<CSoundSource>(index, environment);
    }
    s.liveInputs[0] = std::make_unique<CLiveInputSource>(s.decks[0].get(), kLiveInputFrames);
    s.liveInputs[1] = std::make_unique<CLiveInputSource>(s.decks[1].get(), kLiveInputFrames);
    s.liveInputs[2] = std::make_unique<CLiveInputSource>(nullptr, kLiveInputFrames);
    // Channels are numbered 1 to 4, while their array slots are 0 to 3.
    for (int number = 1; number <= 4; ++number)
        s.channels[static_cast<size_t>(number - 1)] = std::make_unique<CVIMMixerChannel>(number, false);
    s.channels[0]->SetSource(s.decks[0].get());
    s.channels[1]->SetSource(s.decks[1].get());
    s.channels[2]->SetSource(s.liveInputs[2].get());
    s.preview = std::make_unique<CVIMPreviewPlayer>();
    s.mixer = std::make_unique<CMixer>(kMixerFrames);
    // Only channels 1 and 2 and the preview player are added as ordinary inputs. Channels 3 and 4
    // are attached through the mic and return setters.
    s.mixer->AddInput(s.channels[0].get());
    s.mixer->AddInput(s.channels[1].get());
    s.mixer->AddInput(s.preview.get());
    s.mixer->SetMicChannel(s.channels[2].get());
    s.mixer->SetReturnChannel(s.channels[3].get());
    // Each sampler takes the index that AddInput returns, and starts fully up (127) on both the
    // main and monitor levels.
    for (auto& sampler : s.samplers) {
        sampler = std::make_unique<CSamplerPlayer>();
        const int input = s.mixer->AddInput(sampler.get());
        s.mixer->SetMonitorFlag(input, true);
        s.mixer->SetVolume(input, 127);
        s.mixer->SetMonitorLevel(input, 127);
    }
    // The index 2 is written out here, not taken from AddInput, so it depends on the order of the
    // AddInput calls above.
    s.mixer->SetMonitorFlag(2, true);
    s.mixer->SetMonitorLevel(2, 127);
    ApplyStartMixerSettings(*s.mixer);
    // The render pulls from the mixer in blocks of up to the output's largest buffer size.
    s.render = std::make_unique<CAudioRender>(*s.mixer, TDSoutput::kMaxFramesPerBuffer);
    s.render->SetLimiter(s.limiter.get());
    s.render->SetRecorder(s.recorder.get());
    // The arguments are passed in the order inputs 0, 2, 1, not in index order.
    s.render->SetLiveInputs(s.liveInputs[0].get(), s.liveInputs[2].get(), s.liveInputs[1].get());
    return true;
}

void VinyraApp::OpenOutputs()
{
    AppSession& s = *session_;
    s.outputs = std::make_unique<CAudioOutputs>(*s.render);
    OutputSettings output;
    output.mainDevice = s.settings.mainDevice;
    output.monitorDevice = s.settings.monitorDevice;
    output.outputMode = s.settings.outputMode;
    output.bufferFrames = s.settings.bufferFrames;
    // The render gets the output mode even when no device exists and nothing is opened.
    s.render->SetOutputMode(s.settings.outputMode);
    // With no devices at all, the outputs object is created but never opened. The result of Open
    // is not used.
    if (s.audioDevices.Count() > 0) [[maybe_unused]]
        bool opened = s.outputs->Open(s.audioDevices, output);
}

void VinyraApp::LoadStartSkin()
{
    const std::string& path = session_->settings.skinName;
    // A loaded skin ends this here. Otherwise the bare window is centred and shown before the
    // error message.
    if (!path.empty() && window_->LoadSkin(path))
        return;
    window_->Centre(wxBOTH);
    window_->Show();
    ShowMessage("error - NO SKIN WAS LOADED");
}

void VinyraApp::StartThreads()
{
    AppSession& s = *session_;
    // Each thread is given this object as its argument, and the static tick casts it back.
    s.refreshThread
        = std::make_unique<CPeriodicThread>(&RefreshTick, this, kRefreshPriority, kRefreshPeriodMs);
    s.scratchThread
        = std::make_unique<CPeriodicThread>(&ScratchTick, this, kScratchPriority, kScratchPeriodMs);
    s.analysisThread
        = std::make_unique<CPeriodicThread>(&AnalysisTick, this, kAnalysisPriority, kAnalysisPeriodMs);
}

// Display refresh thread: asks the window to refresh, at most one request waiting at a time.
void VinyraApp::RefreshTick(void* argument)
{
    auto* app = static_cast<VinyraApp*>(argument);
    SkinWindow* window = MainWindow().load();
    // exchange(true) returns the previous flag. While a request is still queued it returns true
    // and this tick queues nothing, until ServeRefresh clears the flag.
    if (window == nullptr || app->refreshPending_.exchange(true))
        return;
    // Queued to the window from this non-interface thread; wxQueueEvent takes ownership of the
    // event.
    wxQueueEvent(window, new wxCommandEvent(wxEVT_MENU, SkinWindow::kRefreshCommand));
}

// Interface thread, command 99: serves the outputs' reopen requests.
void VinyraApp::ServeRefresh()
{
    // Cleared first, so a tick during this service can already queue the next request.
    refreshPending_.store(false);
    // A request still queued after CloseRoutine cleared the slot does nothing.
    if (!session_ || MainWindow().load() == nullptr)
        return;
    if (session_->outputs)
        session_->outputs->ServeReopenRequest();
    if (session_->actions)
        session_->actions->DisplayUpdate();
}

// The handlers of the window's controls, with what they act on and the dialogs they open.
void VinyraApp::WireActions()
{
    AppSession& s = *session_;
    ActionTargets targets;
    targets.decks = {s.decks[0].get(), s.decks[1].get()};
    // Only channels 1 to 3 are given to the handlers; the return channel is left out.
    targets.channels = {s.channels[0].get(), s.channels[1].get(), s.channels[2].get()};
    targets.mixer = s.mixer.get();
    targets.recorder = s.recorder.get();
    targets.render = s.render.get();
    targets.limiter = s.limiter.get();
    // Copies as many samplers as both arrays can hold.
    for (size_t i = 0; i < targets.samplers.size() && i < s.samplers.size(); ++i)
        targets.samplers[i] = s.samplers[i].get();
    targets.liveInputs = {s.liveInputs[0].get(), s.liveInputs[1].get()};
    ActionDialogs dialogs;
    dialogs.recordingPath = [this]() -> std::string {
        wxFileDialog dialog(window_, session_->language.Text(text::txt_saverec_title), wxEmptyString, wxEmptyString,
            "Windows PCM (*.wav)|*.wav", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        // An empty path tells the handler the dialog was cancelled.
        return dialog.ShowModal() == wxID_OK ? dialog.GetPath().utf8_string() : std::string();
    };
    dialogs.trackPath = [this](int) -> std::string {
        wxFileDialog dialog(window_, session_->language.Text(text::txt_load), wxEmptyString, wxEmptyString,
            session_->language.Text(text::txt_all_supported_files)
                + "|*.mp3;*.wav;*.ogg;*.m4a;*.aif;*.aiff;*.flac;*.wma",
            wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        return dialog.ShowModal() == wxID_OK ? dialog.GetPath().utf8_string() : std::string();
    };
    // The handlers pass a text id as a plain int, which is cast back to the enum here.
    dialogs.tell = [this](int id) { ShowMessage(session_->language.Text(static_cast<text::TextId>(id))); };
    dialogs.about = [this] {
        ShowMessage(wxString::Format("Mixora %s\nTwo-deck DJ mixing for the Linux desktop.", MIXORA_VERSION));
    };
    // A choice in the effect menu reaches the window as its command.
    dialogs.effectMenu = [this](const std::vector<EffectMenuEntry>& entries) {
        wxMenu menu;
        for (const EffectMenuEntry& entry : entries) {
            wxMenuItem* item = menu.AppendCheckItem(entry.command, wxString::FromUTF8(entry.name));
            item->Check(entry.checked);
            item->Enable(entry.enabled);
        }
        // PopupMenu returns only after the menu is dismissed, so the menu can live on the stack.
        window_->PopupMenu(&menu);
    };
    // The handlers' settings come from the configuration read at start-up.
    s.actions = std::make_unique<MainWindowActions>(*window_, targets, ActionSettings{}, std::move(dialogs));
    s.actions->Wire();
    // The handlers are built with default settings, wired, and only then given the settings that
    // were read.
    s.actions->ApplySettings(s.settings);
}

// Mouse scratch thread: the decks follow the pointer position the interface thread last saw.
void VinyraApp::ScratchTick(void* argument)
{
    auto* app = static_cast<VinyraApp*>(argument);
    // A relaxed load is enough here: only the latest x is used, and nothing else is published with
    // it.
    const int x = app->pointerX_.load(std::memory_order_relaxed);
    // Safe only while the decks exist. CloseRoutine stops this thread before TearDown frees them.
    for (auto& deck : app->session_->decks)
        deck->ScratchTick(x);
}

// Background analysis thread: one file at a time, stopping between files when asked.
void VinyraApp::AnalysisTick(void* argument)
{
    AppSession& s = *static_cast<VinyraApp*>(argument)->session_;
    // The loop ends when the window slot clears, when the stop flag is set, or when the queue is
    // empty. The next tick starts it again.
    while (MainWindow().load() != nullptr && !s.analysisStopping.load()) {
        std::string file;
        {
            // The lock is held only to take a file off the queue, so callers that queue files need
            // not wait for a file's work.
            std::lock_guard lock(s.analysisMutex);
            if (s.analysisQueue.empty())
                return;
            file = std::move(s.analysisQueue.front());
            s.analysisQueue.pop_front();
        }
        std::fprintf(stderr, "background analysis: '%s' waits for the library's analyser\n", file.c_str());
    }
}

int VinyraApp::FilterEvent(wxEvent& event)
{
    if (event.GetEventType() == wxEVT_MOTION) {
        const auto& motion = static_cast<const wxMouseEvent&>(event);
        const auto* window = dynamic_cast<const wxWindow*>(motion.GetEventObject());
        // Motion positions are relative to the window's client area, so the event's window
        // converts them to the screen. Without a window, the current mouse position is used.
        const wxPoint at
            = window != nullptr ? window->ClientToScreen(motion.GetPosition()) : wxGetMousePosition();
        pointerX_.store(at.x, std::memory_order_relaxed);
    }
    // Every event goes on to normal processing; this only watches.
    return Event_Skip;
}

// Hide, write the settings this run read, clear the window slot, stop the threads, the outputs
// and the engine, and save the song database; skips whatever the start never made.
void VinyraApp::CloseRoutine()
{
    // A second call, or one made before the window was published, returns here, because the slot
    // is cleared below.
    if (MainWindow().load() == nullptr || !session_)
        return;
    AppSession& s = *session_;
    try {
        window_->Hide();
        // The controls' current settings are collected into the settings that were read. Nothing
        // is written if the configuration was never read.
        if (s.configurationRead) {
            if (s.actions)
                s.actions->CollectSettings(s.settings);
            const std::string error = WriteConfiguration(s.folders.data, s.settings, s.deviceLists);
            if (!error.empty())
                std::fprintf(stderr, "config.vyc: %s\n", error.c_str());
        }
        window_->CloseMessageWindow(); // no device message reaches a closing window
        // Clearing the slot ends the analysis loop, stops RefreshTick from queuing, and makes
        // ServeRefresh ignore requests still queued.
        MainWindow().store(nullptr);
        // Set before Stop, so the analysis loop leaves after its current file.
        s.analysisStopping.store(true);
        // A false Stop marks the analyser abandoned. Its thread object, the decks and the database
        // are then kept alive, and the database is not saved.
        if (s.analysisThread && !s.analysisThread->Stop())
            s.analyserAbandoned = true;
        if (s.scratchThread)
            s.scratchThread->Stop();
        if (s.refreshThread)
            s.refreshThread->Stop();
        // The threads are destroyed before TearDown, so no tick runs while the engine is being
        // freed.
        s.scratchThread.reset();
        s.refreshThread.reset();
        if (!s.analyserAbandoned)
            s.analysisThread.reset();
        TearDown();
    } catch (...) {
        ShowMessage("app closing error");
        window_->CloseMessageWindow();
        MainWindow().store(nullptr);
    }
    // Runs whether or not the close threw, unless the analyser was abandoned.
    if (s.database && !s.analyserAbandoned)
        s.database->Save(s.folders.database + "/" + kSongDatabaseFileName);
    if (s.analyserAbandoned) [[maybe_unused]]
        auto* kept = s.database.release(); // still in use by the abandoned analyser
    // Only the pointer is dropped here; this routine does not delete the window.
    window_ = nullptr;
}

void VinyraApp::TearDown()
{
    AppSession& s = *session_;
    // Unwired first, so no control handler reaches an engine object while it is being freed.
    if (s.actions)
        s.actions->Unwire();
    s.actions.reset();
    // The outputs stop before the render and mixer they pull from are freed. After that, each
    // consumer goes before its sources.
    if (s.outputs)
        s.outputs->Stop();
    s.outputs.reset();
    s.render.reset();
    s.mixer.reset();
    // Channels are freed before the decks and live inputs they read from.
    for (auto& channel : s.channels)
        channel.reset();
    for (auto& sampler : s.samplers)
        sampler.reset();
    s.preview.reset();
    for (auto& input : s.liveInputs)
        input.reset();
    // An abandoned analyser may still use the decks, so they are left allocated.
    if (!s.analyserAbandoned) {
        for (auto& deck : s.decks)
            deck.reset();
    }
    s.recorder.reset();
    s.limiter.reset();
}

// SIGTERM and SIGINT write to a pipe; a watcher thread turns that into a close on the interface
// thread, so that nothing but a write runs in the handler.
void VinyraApp::InstallSignalHandlers()
{
    // If the pipe fails, no handler is installed and both signals keep their default action.
    if (::pipe2(signalPipe_, O_CLOEXEC) != 0)
        return;
    // Published before sigaction, so an installed handler always has a descriptor to write to.
    g_signalWrite = signalPipe_[1];
    signalWatcher_ = std::thread([this] {
        char byte = 0;
        // Any byte but 's', or an end of file or a read error, ends the watcher;
        // RemoveSignalHandlers writes 'q' to stop it.
        while (::read(signalPipe_[0], &byte, 1) == 1 && byte == 's') {
            // Each signal queues a close on the interface thread. When the slot is null, before
            // publication or after the close began, the main loop is exited instead.
            CallAfter([this] {
                if (SkinWindow* window = MainWindow().load())
                    window->CloseNow();
                else
                    ExitMainLoop();
            });
        }
    });
    struct sigaction action { };
    action.sa_handler = &OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes slow system calls that the signal interrupts resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void VinyraApp::RemoveSignalHandlers()
{
    // Nothing to undo when the pipe was never made, or was already removed.
    if (signalPipe_[1] < 0)
        return;
    // Default actions are restored and the descriptor cleared before the pipe closes, so a later
    // signal takes the default action instead of writing to the pipe.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    g_signalWrite = -1;
    const char stop = 'q';
    // 'q' is not 's', so the watcher's loop ends and the join below returns.
    [[maybe_unused]] auto written = ::write(signalPipe_[1], &stop, 1);
    if (signalWatcher_.joinable())
        signalWatcher_.join();
    ::close(signalPipe_[0]);
    ::close(signalPipe_[1]);
    // Reset to -1, so a second call returns early.
    signalPipe_[0] = signalPipe_[1] = -1;
}

// The exit hook: the close routine has run (or the start never got that far).
int VinyraApp::OnExit()
{
    // Runs first, so the watcher thread is joined before the wx exit steps run.
    RemoveSignalHandlers();
    // Releasing the checker frees the per-user lock, so a new instance can start.
    instanceChecker_.reset();
    return wxApp::OnExit();
}
