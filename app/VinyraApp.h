#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <thread>

#include <wx/app.h>
#include <wx/snglinst.h>

class SkinWindow;
struct AppSession;

// The application: start-up in a fixed order, the three periodic threads, and the close
// routine that takes everything down in the reverse order.
//
// Command line (for tests and scripted runs):
//   --messages-to-stderr  every message box is written to standard error instead of shown
//   --quit-after-start    once started, close through the close routine as if asked to
// Every message's text goes to standard error in any case. SIGTERM and SIGINT close the
// program through the close routine.
class VinyraApp : public wxApp {
public:
    static constexpr int kSamplerCount = 8;

    VinyraApp();
    ~VinyraApp() override;

    bool OnInit() override;
    int OnExit() override;
    // Keeps the pointer's screen position for the mouse-scratch thread.
    int FilterEvent(wxEvent& event) override;

    // The one way a message reaches the user: a modal box with an OK button (and always a line on
    // standard error).
    void ShowMessage(const wxString& text);

    // The process-wide main-window slot: null before the window exists and once the close routine
    // has begun. Threads test it before they touch the interface.
    static std::atomic<SkinWindow*>& MainWindow();

private:
    bool MainInitialisation();
    bool CreateEngine();
    void OpenOutputs();
    void LoadStartSkin();
    void WireActions();
    void LabelSamplePads(const std::array<bool, kSamplerCount>& loaded);
    void StartThreads();
    void CloseRoutine();
    void TearDown();
    void ServeRefresh();
    void InstallSignalHandlers();
    void RemoveSignalHandlers();
    void ReadArguments();

    static void RefreshTick(void* app);
    static void ScratchTick(void* app);
    static void AnalysisTick(void* app);

    std::unique_ptr<wxSingleInstanceChecker> instanceChecker_;
    std::unique_ptr<AppSession> session_;
    SkinWindow* window_ = nullptr;
    bool messagesToStderr_ = false;
    bool quitAfterStart_ = false;
    std::atomic<bool> refreshPending_{false};
    std::atomic<int> pointerX_{0}; // the pointer's horizontal screen position
    int signalPipe_[2] = {-1, -1};
    std::thread signalWatcher_;
};

wxDECLARE_APP(VinyraApp);
