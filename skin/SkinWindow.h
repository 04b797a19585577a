#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <wx/bitmap.h>
#include <wx/frame.h>

#include "skin/SkinElements.h"
#include "skin/SkinTemplates.h"
#include "skin/ZUDCustomTab.h"

class ZUDCustomControl;

// The one top-level window: a fixed-size frame whose client area shows the skin bitmap, with one
// control per action id laid over it, created hidden at construction and configured by the skin.
// Runs on the user-interface thread; other threads reach it only through queued events.
class SkinWindow : public wxFrame {
public:
    static constexpr int kPlaylistId = 356, kBrowserId = 357;
    // Commands the window serves: the periodic display refresh, the about box, the preferences.
    static constexpr int kRefreshCommand = 99, kAboutCommand = 5014, kPreferencesCommand = 5022;
    static constexpr int kTabPages = 6;
    // Messages the device libraries and the sound back-ends send to the window's message window:
    // a DJ controller's change (for the controller binding), a request to restart the sound
    // output, and the liveness query (answered 1 while the window lives).
    static constexpr uint32_t kControllerMessage = 2261, kOutputReopenMessage = 2676, kLivenessMessage = 1392;

    // Handles a DJ controller's change on the interface thread (wParam and lParam as posted).
    using ControllerMessageHandler = std::function<void(uint32_t wParam, uint32_t lParam)>;
    // Asks the sound output to restart (0 reset, 1 resynchronise); called on any thread, so it
    // must be real-time safe and must not touch the toolkit.
    using OutputReopenRequest = void (*)(int parameter);
    // Called with (-1, -1) when the window closes.
    using CloseCallback = std::function<void(int, int)>;
    // Makes the playlist or the browser view (`actionId` 356 or 357) on a tab page.
    using ViewFactory = std::function<ZUDCustomControl*(wxWindow* page, int actionId)>;
    // Shows a message; asks a question and answers wxID_OK or wxID_CANCEL.
    using MessageFunction = std::function<void(const wxString& text)>;
    using QuestionFunction = std::function<int(const wxString& text)>;

    SkinWindow(const wxString& title, const wxPoint& position, const wxSize& size, CloseCallback onClose,
        ViewFactory makeView = {});
    ~SkinWindow() override;

    // The control of an action id, or null.
    [[nodiscard]] ZUDCustomControl* Control(int actionId) const;
    [[nodiscard]] ZUDCustomControl* Playlist() const { return Control(kPlaylistId); }
    [[nodiscard]] ZUDCustomControl* Browser() const { return Control(kBrowserId); }
    [[nodiscard]] ZUDCustomTab& Tabs() { return *tabs_; }
    // The whole skin bitmap every control takes its pictures from; not ok while none is loaded.
    [[nodiscard]] const wxBitmap& SkinImage() const { return image_; }
    [[nodiscard]] wxSize SkinScreenSize() const { return {clientWidth_, clientHeight_}; }
    [[nodiscard]] const skin::SkinTemplates& Templates() const { return templates_; }

    // Applies a skin file: false (nothing changed) when it is no readable skin document; else the
    // window is sized, its controls configured, and it is centred and shown.
    bool LoadSkin(const std::string& path);
    // The skin file last applied ("" before the first).
    [[nodiscard]] const std::string& SkinPath() const { return skinPath_; }

    // A wheel event at a screen position: the browser gets it when the pointer is over it, the
    // playlist everywhere else.
    void RouteWheel(const wxPoint& screenPosition, int rotation, int delta);

    // What a command does (99, 5014, 5022, and 1500 to 2500 for effect menu choices).
    void SetCommandHandler(int command, std::function<void()> handler);
    void SetEffectMenuHandler(std::function<void(int command)> handler) { effectMenu_ = std::move(handler); }
    // Dropped files (paths) at a client position.
    void SetDropHandler(std::function<void(const wxArrayString&, const wxPoint&)> handler);
    void SetCloseQuestion(const wxString& text, QuestionFunction ask, MessageFunction tell);
    // True once after the display resolution changed.
    [[nodiscard]] bool TakeDisplayChanged();

    // Closes without asking (a termination signal): the close callback, then the window goes.
    void CloseNow();

    // The window's message window: a direct window of the message layer (platform/ipc) through
    // which the device libraries and the sound back-ends reach this window from their own threads
    // or from other processes. The message layer has no window names: a library knows the window
    // only by the handle the application gives it (the controller binding passes MessageWindow()
    // to the controller library's CreateInterface). Its procedure runs on the sender's thread or
    // on the layer's receiver thread and never touches the toolkit: 1392 is answered 1 at once,
    // 2676 calls `reopen` with wParam, 2261 is queued as a toolkit event to the controller
    // handler on the interface thread; anything else answers 0. False (and a debug line) when the
    // layer has no handle left; opening twice keeps the first window.
    bool OpenMessageWindow(OutputReopenRequest reopen);
    // Destroys the message window: later posts are dropped and the liveness query fails. A
    // controller message already being queued finishes first; one already queued is still
    // delivered while the window exists. The close routine calls this before it clears the
    // main-window slot; closing and destroying the window call it too.
    void CloseMessageWindow() noexcept;
    // The message window's handle; 0 while none is open.
    [[nodiscard]] uint32_t MessageWindow() const { return messageWindow_; }
    // What a controller message does; without a handler each one writes a debug line.
    void SetControllerMessageHandler(ControllerMessageHandler handler);

private:
    void CreateControls(const ViewFactory& makeView);
    void LoadBitmap(const std::string& path, int width, int height);
    void ApplyElement(const skin::SkinElement& element);
    void OnPaint(wxPaintEvent& event);
    void OnErase(wxEraseEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnCommand(wxCommandEvent& event);
    void OnDisplayChanged(wxDisplayChangedEvent& event);
    void OnControllerMessage(wxThreadEvent& event);
    void Finish();

    struct MessageRelay;

    std::unique_ptr<ZUDCustomTab> tabs_;
    std::array<ZUDCustomControl*, skin::kControlSlots> controls_{}; // owned by the window
    CloseCallback onClose_;
    wxBitmap image_;
    int bitmapWidth_ = 0, bitmapHeight_ = 0, clientWidth_ = 0, clientHeight_ = 0;
    skin::SkinTemplates templates_;
    std::string skinPath_;
    std::map<int, std::function<void()>> commands_;
    std::function<void(int)> effectMenu_;
    std::function<void(const wxArrayString&, const wxPoint&)> dropHandler_;
    wxString closeQuestion_ = "Exit?";
    QuestionFunction ask_;
    MessageFunction tell_;
    bool displayChanged_ = false;
    bool finished_ = false;
    // Shared with the message window's procedure, which may still be running on another thread
    // when the window closes.
    std::shared_ptr<MessageRelay> relay_;
    uint32_t messageWindow_ = 0;
    ControllerMessageHandler controllerHandler_;
};

// The width and height a BMP file's header declares, when the file starts like a BMP and both
// lie within 1 to 16384 (a bottom-up or top-down height alike); read before any pixel is.
[[nodiscard]] std::optional<wxSize> CheckedBitmapSize(const std::string& path);
