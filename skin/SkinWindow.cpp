/*
 * Builds the skin window and applies skins to it. The constructor creates every control hidden in
 * its action-id slot and binds the frame's events. LoadSkin parses a skin file, loads its bitmap
 * after checking its size, and hands each element to a control, the tab container or the
 * templates. Commands, drops, close questions and controller messages go to handlers set from
 * outside. A message window opened on request lets other threads queue controller messages through
 * a shared relay, which CloseMessageWindow disconnects under its mutex.
 */
#include "skin/SkinWindow.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <utility>

#include <wx/dcclient.h>
#include <wx/dnd.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "control/ActionTable.h"
#include "platform/ipc/DebugOutput.h"
#include "platform/ipc/WindowMessages.h"
#include "skin/CPlaceholderControl.h"
#include "skin/CVIMButton.h"
#include "skin/CVIMDropDownList.h"
#include "skin/CVIMDropZone.h"
#include "skin/CVIMEditText.h"
#include "skin/CVIMSlider.h"
#include "skin/CVIMSoundDisplay.h"
#include "skin/CVIMStaticText.h"
#include "skin/CVIMVUMeter.h"
#include "skin/SkinFile.h"

namespace {

// Files dropped anywhere on the window; file managers offer them as text/uri-list.
class MyFileDropTarget : public wxFileDropTarget {
public:
    // Keeps a reference to the window's handler member, not a copy, so a handler set later with
    // SetDropHandler is the one a drop calls; with an empty handler the drop is ignored but still
    // reported as accepted.
    explicit MyFileDropTarget(std::function<void(const wxArrayString&, const wxPoint&)>& handler)
        : handler_(handler)
    { }
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files) override
    {
        if (handler_)
            handler_(files, wxPoint(x, y));
        return true;
    }

private:
    std::function<void(const wxArrayString&, const wxPoint&)>& handler_;
};

// These ids get no keyboard slot and are not MIDI-assignable; every other button gets one slot and
// is assignable.
bool TakesNoAssignments(int id)
{
    return id == action::learn || id == action::about || id == action::korvel_about;
}

// Assembles `count` bytes stored lowest first, starting from the highest: bytes 0C 00 00 00 give
// 12.
uint32_t LittleEndian(const unsigned char* bytes, int count)
{
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

} // namespace

// The procedure answers this id, so it must match the message layer's liveness id.
static_assert(SkinWindow::kLivenessMessage == platform::kLivenessMessage);

// What the message window's procedure reaches: the window to queue controller messages to (null
// once the message window is closed) and the output's restart request. Owned jointly by the
// window and the procedure, since a procedure call may outlive the message window's destruction.
struct SkinWindow::MessageRelay {
    std::mutex mutex; // held only while an event is queued
    wxEvtHandler* target = nullptr;
    OutputReopenRequest reopen = nullptr;
};

std::optional<wxSize> CheckedBitmapSize(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // 26 bytes cover the 14-byte file header, the info header's size field and the sizes; a
    // shorter file or one not starting with "BM" is refused.
    unsigned char header[26] = {};
    if (!file.read(reinterpret_cast<char*>(header), sizeof header) || header[0] != 'B' || header[1] != 'M')
        return std::nullopt;
    int64_t width = 0, height = 0;
    // A 12-byte info header keeps unsigned 16-bit sizes at offsets 18 and 20; larger headers keep
    // signed 32-bit ones at 18 and 22.
    if (LittleEndian(header + 14, 4) == 12) { // the oldest header: 16-bit sizes
        width = LittleEndian(header + 18, 2);
        height = LittleEndian(header + 20, 2);
    } else {
        width = static_cast<int32_t>(LittleEndian(header + 18, 4));
        height = static_cast<int32_t>(LittleEndian(header + 22, 4));
    }
    // A negative height marks a top-down bitmap, so only its magnitude is checked; in 64 bits even
    // the most negative 32-bit height negates without overflow.
    height = height < 0 ? -height : height;
    if (width < skin::kMinSkinSide || width > skin::kMaxSkinSide || height < skin::kMinSkinSide
        || height > skin::kMaxSkinSide)
        return std::nullopt;
    return wxSize(static_cast<int>(width), static_cast<int>(height));
}

SkinWindow::SkinWindow(const wxString& title, const wxPoint& position, const wxSize& size,
    CloseCallback onClose, ViewFactory makeView)
    : wxFrame(nullptr, wxID_ANY, title, position, size,
        wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX | wxCLIP_CHILDREN)
    , onClose_(std::move(onClose))
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    CreateControls(makeView);
    Bind(wxEVT_PAINT, &SkinWindow::OnPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, &SkinWindow::OnErase, this);
    Bind(wxEVT_CLOSE_WINDOW, &SkinWindow::OnClose, this);
    Bind(wxEVT_MENU, &SkinWindow::OnCommand, this);
    Bind(wxEVT_DISPLAY_CHANGED, &SkinWindow::OnDisplayChanged, this);
    // Only thread events carrying the controller message id reach OnControllerMessage; the message
    // procedure queues them with exactly this id.
    Bind(wxEVT_THREAD, &SkinWindow::OnControllerMessage, this, static_cast<int>(kControllerMessage));
}

SkinWindow::~SkinWindow()
{
    CloseMessageWindow();
}

// Every control, hidden at (0, 0) and 10 by 10, in the slot of its action id: meters and lists,
// buttons, sliders, drop zones, waveform displays, labels, the search field; then the tab
// container with its pages, the playlist and browser on the first page, and the drop target.
void SkinWindow::CreateControls(const ViewFactory& makeView)
{
    const auto place
        = [this](int id, ZUDCustomControl* control) { controls_[static_cast<size_t>(id)] = control; };
    // Counts by range: 5 meters, 9 lists, 223 buttons, 28 sliders, 2 drop zones, 2 displays, 82
    // labels and one edit field.
    for (int id = 334; id <= 338; ++id)
        place(id, new CVIMVUMeter(this, id));
    for (int id = 339; id <= 347; ++id)
        place(id, new CVIMDropDownList(this, id));
    for (int id = 1; id <= 223; ++id) {
        auto* button = new CVIMButton(this, id);
        button->SetKeyboardSlotCount(TakesNoAssignments(id) ? 0 : 1);
        button->SetMidiAssignable(TakesNoAssignments(id) ? 0 : 1);
        place(id, button);
    }
    for (int id = 224; id <= 251; ++id) {
        auto* slider = new CVIMSlider(this, id);
        // Each slider takes two keyboard slots and is MIDI-assignable.
        slider->SetKeyboardSlotCount(2);
        slider->SetMidiAssignable(1);
        place(id, slider);
    }
    for (int id : {348, 349})
        place(id, new CVIMDropZone(this, id));
    for (int id : {350, 351})
        place(id, new CVIMSoundDisplay(this, id));
    for (int id = 252; id <= 333; ++id)
        place(id, new CVIMStaticText(this, id));
    place(352, new CVIMEditText(this, 352));

    tabs_ = std::make_unique<ZUDCustomTab>(this, wxRect(10, 10, 800, 200));
    for (int page = 0; page < kTabPages; ++page)
        tabs_->AddPage();
    tabs_->SelectPage(0);
    for (int id : {kPlaylistId, kBrowserId}) {
        // Both views go on page 0; an empty factory, or one returning null, leaves a placeholder
        // control in the slot.
        ZUDCustomControl* view = makeView ? makeView(tabs_->Page(0), id) : nullptr;
        place(id, view != nullptr ? view : new CPlaceholderControl(tabs_->Page(0), id));
    }
    SetDropTarget(new MyFileDropTarget(dropHandler_));
}

ZUDCustomControl* SkinWindow::Control(int actionId) const
{
    // Negative ids and ids at or past kControlSlots give null instead of indexing outside the
    // array; an unfilled slot is null too.
    if (actionId < 0 || actionId >= skin::kControlSlots)
        return nullptr;
    return controls_[static_cast<size_t>(actionId)];
}

bool SkinWindow::LoadSkin(const std::string& path)
{
    // Parsing comes first, so an unreadable or non-skin file leaves the current skin, path and
    // controls untouched.
    const std::optional<skin::SkinDocument> document = skin::ReadSkinFile(path);
    if (!document)
        return false;
    skinPath_ = path;
    // Any drag in progress is ended before the controls are hidden and reconfigured.
    for (ZUDCustomControl* control : controls_) {
        if (control != nullptr)
            control->EndDrag();
    }
    Hide();
    for (ZUDCustomControl* control : controls_) {
        if (control != nullptr)
            control->Hide();
    }
    LoadBitmap(skin::BitmapPathFor(path), document->screenWidth, document->screenHeight);
    // Elements are applied in document order, so when two address the same control the later one's
    // attributes are read last.
    for (const skin::SkinElement& element : document->elements)
        ApplyElement(element);
    // Centring follows LoadBitmap, which has set the client size by then.
    Centre(wxBOTH);
    Show();
    Refresh(false);
    return true;
}

// Reads the skin bitmap after checking its declared size, and sizes the client area to the skin's
// screen size; an unreadable bitmap leaves no image and the client size as it was.
void SkinWindow::LoadBitmap(const std::string& path, int width, int height)
{
    // Everything is reset first, so a failed load leaves no old image and a 0 by 0 screen size,
    // which also makes OnDisplayChanged skip resizing.
    bitmapWidth_ = bitmapHeight_ = clientWidth_ = clientHeight_ = 0;
    image_ = wxBitmap();
    // The declared size is checked before the decoder runs, so a bitmap declaring a side outside 1
    // to 16384 is never decoded.
    if (!CheckedBitmapSize(path)) {
        std::fprintf(stderr, "skin bitmap '%s' is missing or of an unusable size\n", path.c_str());
        return;
    }
    wxImage image;
    {
        // wxLogNull silences the toolkit's own error logging in this scope, so a bad file yields
        // only the stderr line.
        wxLogNull quiet;
        if (!image.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_BMP) || !image.IsOk()) {
            std::fprintf(stderr, "skin bitmap '%s' cannot be read\n", path.c_str());
            return;
        }
    }
    image_ = wxBitmap(image);
    if (!image_.IsOk())
        return;
    bitmapWidth_ = image_.GetWidth();
    bitmapHeight_ = image_.GetHeight();
    // The client area takes the skin document's screen size, which can differ from the bitmap's
    // own size kept in bitmapWidth_ and bitmapHeight_.
    clientWidth_ = width;
    clientHeight_ = height;
    SetClientSize(width, height);
}

void SkinWindow::ApplyElement(const skin::SkinElement& element)
{
    const skin::ElementUse use = skin::ClassifyElement(element);
    if (use.kind == skin::ElementKind::Control) {
        if (ZUDCustomControl* control = Control(use.actionId)) {
            // ReadAttributes gets a copy since the element is const; an action id without a
            // control is dropped.
            skin::AttributeList attributes = element.attributes;
            control->ReadAttributes(attributes);
        }
    } else if (use.kind == skin::ElementKind::BigTab) {
        tabs_->ReadAttributes(element.attributes);
    } else {
        // Every other kind goes to the templates, which ignore elements that are not templates.
        templates_.Take(element);
    }
}

void SkinWindow::RouteWheel(const wxPoint& screenPosition, int rotation, int delta)
{
    ZUDCustomControl* browser = Browser();
    ZUDCustomControl* target = Playlist();
    if (browser != nullptr && browser->GetParent() != nullptr) {
        // The browser's rectangle in client coordinates is its parent page's position plus its
        // own, compared with the pointer converted from screen coordinates.
        const wxRect area(browser->GetParent()->GetPosition() + browser->GetPosition(), browser->GetSize());
        if (area.Contains(ScreenToClient(screenPosition)))
            target = browser;
    }
    if (target == nullptr)
        return;
    // Rotation travels in status, the position relative to the target in x and y, and the wheel
    // delta in the button field.
    ControlEvent wheel;
    wheel.kind = ControlEvent::kWheel;
    wheel.status = rotation;
    const wxPoint at = target->ScreenToClient(screenPosition);
    wheel.x = at.x;
    wheel.y = at.y;
    wheel.button = delta;
    target->Inject(wheel);
}

void SkinWindow::SetCommandHandler(int command, std::function<void()> handler)
{
    // A later call for the same command replaces the earlier handler; an empty handler makes
    // OnCommand fall through.
    commands_[command] = std::move(handler);
}

void SkinWindow::SetDropHandler(std::function<void(const wxArrayString&, const wxPoint&)> handler)
{
    dropHandler_ = std::move(handler);
}

void SkinWindow::SetCloseQuestion(const wxString& text, QuestionFunction ask, MessageFunction tell)
{
    closeQuestion_ = text;
    ask_ = std::move(ask);
    tell_ = std::move(tell);
}

bool SkinWindow::TakeDisplayChanged()
{
    // Returns the flag and clears it in one step, so each display change is reported once.
    return std::exchange(displayChanged_, false);
}

void SkinWindow::OnPaint(wxPaintEvent&)
{
#ifdef __WXGTK3__
    // Straight onto the toolkit's drawing context, as the controls paint (a paint device context
    // costs more than the copy).
    if (cairo_t* context = GTKPaintContext(); context != nullptr) {
        if (image_.IsOk())
            image_.Draw(context, 0, 0, false);
        return;
    }
#endif
    // Without a toolkit context a paint device context draws the bitmap at the origin; nothing is
    // drawn while no bitmap is loaded.
    wxPaintDC dc(this);
    if (image_.IsOk())
        dc.DrawBitmap(image_, 0, 0);
}

void SkinWindow::OnErase(wxEraseEvent& event)
{
    // With no bitmap the default erase runs; otherwise the bitmap is drawn into the event's device
    // context, when it supplies one.
    if (!image_.IsOk()) {
        event.Skip();
        return;
    }
    if (wxDC* dc = event.GetDC())
        dc->DrawBitmap(image_, 0, 0);
}

// Asks before closing when the close may be refused; a close that cannot be refused is told
// so and goes on.
void SkinWindow::OnClose(wxCloseEvent& event)
{
    if (event.CanVeto()) {
        const int answer = ask_
            ? ask_(closeQuestion_)
            : wxMessageDialog(this, closeQuestion_, "Mixora", wxOK | wxCANCEL).ShowModal();
        // Only OK or Yes lets the close go on; Cancel or any other answer vetoes it and the window
        // stays.
        if (answer != wxID_OK && answer != wxID_YES) {
            event.Veto();
            return;
        }
    } else {
        const wxString text = "we can NOT veto the close signal";
        if (tell_)
            tell_(text);
        else
            wxMessageBox(text);
    }
    // A forced close is only reported and then finishes like an accepted one.
    Finish();
}

void SkinWindow::CloseNow()
{
    Finish();
}

void SkinWindow::Finish()
{
    // The flag makes the callback, the message-window teardown and Destroy happen once, even when
    // CloseNow and a close event both arrive.
    if (finished_)
        return;
    finished_ = true;
    if (onClose_)
        onClose_(-1, -1);
    CloseMessageWindow();
    // Destroy is the toolkit's deferred destruction of a top-level window.
    Destroy();
}

bool SkinWindow::OpenMessageWindow(OutputReopenRequest reopen)
{
    // A second open keeps the first window and its reopen function.
    if (messageWindow_ != 0)
        return true;
    // The relay is held by the procedure's capture and, once creation succeeds, by relay_ as well.
    auto relay = std::make_shared<MessageRelay>();
    relay->target = this;
    relay->reopen = reopen;
    // Runs on whichever thread delivers the message: no toolkit call but the thread-safe queueing.
    const platform::WindowHandle window = platform::CreateDirectWindow(
        [relay](platform::WindowHandle, uint32_t message, uint32_t wParam, uint32_t lParam) -> int32_t {
            switch (message) {
            // Answered without touching the relay's target, so it reports 1 until the message
            // window is destroyed.
            case kLivenessMessage:
                return 1;
            case kOutputReopenMessage:
                // The reopen function runs on the delivering thread; a null one ignores the
                // request.
                if (relay->reopen != nullptr)
                    relay->reopen(static_cast<int>(wParam));
                return 0;
            case kControllerMessage: {
                // Holding the mutex while reading the target and queueing means CloseMessageWindow
                // cannot clear the target in between.
                std::lock_guard lock(relay->mutex);
                if (relay->target != nullptr) {
                    auto* event = new wxThreadEvent(wxEVT_THREAD, static_cast<int>(kControllerMessage));
                    event->SetInt(static_cast<int>(wParam));
                    event->SetExtraLong(static_cast<long>(lParam));
                    // wxQueueEvent takes ownership of the heap event; wParam travels in the int
                    // and lParam in the extra long.
                    wxQueueEvent(relay->target, event);
                }
                return 0;
            }
            default:
                return 0;
            }
        });
    if (window == 0) {
        platform::DebugPrintf("Mixora: cannot create the main window's message window\n");
        return false;
    }
    // Relay and handle are stored only on success, so after a failed open a later call can try
    // again.
    relay_ = std::move(relay);
    messageWindow_ = window;
    return true;
}

void SkinWindow::CloseMessageWindow() noexcept
{
    if (messageWindow_ == 0)
        return;
    // The window is destroyed before the target is cleared under the mutex: a call already inside
    // the lock finishes queueing, and one that takes the lock later sees null and queues nothing.
    platform::DestroyWindow(messageWindow_);
    messageWindow_ = 0;
    {
        // Waits for a procedure call that is queueing an event right now; none queues afterwards.
        std::lock_guard lock(relay_->mutex);
        relay_->target = nullptr;
    }
    // Drops the window's share only; the relay lives on while the procedure's capture holds it.
    relay_.reset();
}

void SkinWindow::SetControllerMessageHandler(ControllerMessageHandler handler)
{
    controllerHandler_ = std::move(handler);
}

// Interface thread: a DJ controller's change, as the controller library posted it.
void SkinWindow::OnControllerMessage(wxThreadEvent& event)
{
    // Casting back from int and long restores the 32-bit values the procedure stored.
    const auto wParam = static_cast<uint32_t>(event.GetInt());
    const auto lParam = static_cast<uint32_t>(event.GetExtraLong());
    if (controllerHandler_)
        controllerHandler_(wParam, lParam);
    else
        platform::DebugPrintf("Mixora: controller message %u %u (no controller binding)\n", wParam, lParam);
}

void SkinWindow::OnCommand(wxCommandEvent& event)
{
    const int id = event.GetId();
    // A registered handler wins, even for an id in the effect-menu range; other ids from 1500 to
    // 2500 go to the effect menu handler, and the rest are skipped so the toolkit keeps
    // propagating them.
    if (const auto found = commands_.find(id); found != commands_.end() && found->second) {
        found->second();
        return;
    }
    if (id >= 1500 && id <= 2500 && effectMenu_) {
        effectMenu_(id);
        return;
    }
    event.Skip();
}

void SkinWindow::OnDisplayChanged(wxDisplayChangedEvent& event)
{
    // The skin's client size is set again when a skin bitmap is loaded, and the flag waits for
    // TakeDisplayChanged.
    if (clientWidth_ > 0 && clientHeight_ > 0)
        SetClientSize(clientWidth_, clientHeight_);
    displayChanged_ = true;
    event.Skip();
}
