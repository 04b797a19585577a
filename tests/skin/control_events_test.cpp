// The skin window's controls driven through injected control events and synthesised pointer
// events, on a small skin made here. Runs on a virtual display.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/init.h>

#include "TempFolder.h"
#include "control/ActionTable.h"
#include "skin/CVIMButton.h"
#include "skin/CVIMDropDownList.h"
#include "skin/CVIMDropZone.h"
#include "skin/CVIMSlider.h"
#include "skin/CVIMSoundDisplay.h"
#include "skin/CVIMVUMeter.h"
#include "skin/CVIMStaticText.h"
#include "skin/SkinWindow.h"
#include "skin/WxTestMain.h"

namespace {

// Action ids double as control ids, since Control(id) finds a control by the action its skin entry
// names. These constants pick the minimize, maximize and time entries of the skin written below.
constexpr int kPush = action::minimize; // a push button at (0, 0), 40 by 20
constexpr int kSwitch = action::maximize; // a switch at (40, 0)
constexpr int kLabel = action::time; // a text label at (0, 40)

// A skin of 200 by 100: grey at rest, the pressed pictures blue at (100, 0), the switched-on
// pictures green at (100, 50).
std::string WriteSkin(const TempFolder& folder)
{
    // The fills run in order and each paints over the last, so the right half ends up blue above y
    // 50 and green below it. The downx/downy and selx/sely offsets in the XML point the button
    // pictures at these two regions.
    wxImage image(200, 100);
    image.SetRGB(wxRect(0, 0, 200, 100), 128, 128, 128);
    image.SetRGB(wxRect(100, 0, 100, 50), 0, 0, 255);
    image.SetRGB(wxRect(100, 50, 100, 50), 0, 255, 0);
    // EXPECT rather than ASSERT, because gtest's ASSERT can only be used in functions returning
    // void. A failed save still lets the caller's LoadSkin assertion fail the test.
    EXPECT_TRUE(image.SaveFile(folder / "test.bmp", wxBITMAP_TYPE_BMP));
    // The page views sit on the big_tab page at (20, 20). The playlist covers (0, 0) to (100, 50)
    // of that page and the browser (100, 0) to (150, 50), which the wheel test depends on.
    WriteTextFile(folder / "test.xml",
        "<skin skinname='test' screenwidth='200' screenheight='100'><window>"
        "<b action='minimize' posx='0' posy='0' width='40' height='20' downx='100' downy='0'/>"
        "<b action='maximize' posx='40' posy='0' width='40' height='20' isswitch='yes' downx='100' downy='0'"
        " selx='100' sely='50'/>"
        "<t action='time' posx='0' posy='40' width='60' height='20' fontcolor='#ffffff' backcolor='#000000'/>"
        "<p action='playlist' posx='0' posy='0' width='100' height='50'/>"
        "<b action='browser' posx='100' posy='0' width='50' height='50'/>"
        "<t action='big_tab' posx='20' posy='20' width='160' height='60'/>"
        // A crossfader 100 wide with a 20-wide handle drawn from the blue picture, half opaque.
        "<s action='crossfader' posx='0' posy='60' width='100' height='20' cursorwidth='20' cursorheight='20'"
        " cursorupx='100' cursorupy='0' cursoralpha='128'/>"
        "<m action='vm_masterl' posx='190' posy='0' width='10' height='100' colorlow='#00ff00'"
        " colormid='#ffff00' colorhigh='#ff0000'/>"
        "<d action='dropdown_time' posx='100' posy='80' width='60' height='20'/>"
        "<z action='dz_decka' posx='160' posy='80' width='20' height='20'/>"
        "<w action='sd_decka' posx='0' posy='0' width='150' height='40' datacolor='#ffffff' loopcolor='#00ff00'"
        " cuecolor='#ff0000' cursorcolor='#ffff00' fontcolor='#000000' beatdiffvisible='yes' beatdiffx='60'"
        " beatdiffy='2'/>"
        "</window></skin>");
    // Only the XML path is returned, and the bitmap lies beside it in the same folder.
    return folder / "test.xml";
}

// Stands in for the playlist and browser views: keeps the kinds of the events it receives.
class RecordingView : public ZUDCustomControl {
public:
    // The window's view factory builds these for the playlist and browser slots, so tests can cast
    // Playlist() and Browser() back to this type.
    RecordingView(wxWindow* parent, int id)
        : ZUDCustomControl(parent, id)
    { }
    // Keeps only the event kind, in arrival order, so a test can count which view a wheel turn
    // reached.
    void HandleControlEvent(const ControlEvent& event) override { kinds.push_back(event.kind); }
    void Render() override { }
    std::vector<int> kinds;
};

// Turns each handler call into the text "name state parameter", so a whole sequence of calls can
// be checked with one vector comparison.
struct Calls {
    std::vector<std::string> log;
    ControlHandler Record(const std::string& name)
    {
        // The handler captures this, so every handler made here writes into the same log.
        return [this, name](int state, int parameter) {
            log.push_back(name + " " + std::to_string(state) + " " + std::to_string(parameter));
        };
    }
};

class SkinWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The close handler only sets closed_. The second lambda is the view factory that makes a
        // RecordingView for each view the window asks for.
        window_ = new SkinWindow(
            "Mixora test", wxPoint(0, 0), wxSize(400, 400), [this](int, int) { closed_ = true; },
            [](wxWindow* page, int id) { return new RecordingView(page, id); });
        // ASSERT in SetUp ends the test before its body runs if the skin fails to load.
        ASSERT_TRUE(window_->LoadSkin(WriteSkin(folder_)));
        // Each button gets its own action id as its parameter. Going by the expected logs, that is
        // 1 for the push button and 2 for the switch.
        for (int id : {kPush, kSwitch}) {
            auto* button = Button(id);
            button->SetParameter(id);
            // These are the handlers for press, release, press with another button, and release
            // with another button. The leave test shows that button 3 reaches the second pair.
            button->SetHandlers(calls_.Record("press"), calls_.Record("release"), calls_.Record("press2"),
                calls_.Record("release2"));
        }
    }
    void TearDown() override { window_->Destroy(); }

    // Returns null if the control with that id is not a CVIMButton.
    CVIMButton* Button(int id) const { return dynamic_cast<CVIMButton*>(window_->Control(id)); }
    // The position (1, 1) lies inside every control. Button 1 is the default, and tests pass 3 to
    // reach the second handler pair.
    static ControlEvent Event(int kind, int button = 1)
    {
        ControlEvent event;
        event.kind = kind;
        event.x = event.y = 1;
        event.button = button;
        return event;
    }
    // This sends a real wxMouseEvent through the control's event handler at (2, 2), the same path
    // a pointer takes, rather than through Inject.
    static void Mouse(wxWindow* control, wxEventType type)
    {
        wxMouseEvent event(type);
        event.SetEventObject(control);
        event.SetPosition(wxPoint(2, 2));
        control->GetEventHandler()->ProcessEvent(event);
    }
    // The colour the control shows at its top-left pixel.
    static std::string Shown(const ZUDCustomControl* control)
    {
        // Reads pixel (1, 1) of the control's current image.
        const wxImage image = control->Image().ConvertToImage();
        return std::to_string(image.GetRed(1, 1)) + "," + std::to_string(image.GetGreen(1, 1)) + ","
            + std::to_string(image.GetBlue(1, 1));
    }

    // Each test gets a fresh folder, so skin files never leak from one test into another.
    TempFolder folder_;
    SkinWindow* window_ = nullptr;
    bool closed_ = false;
    Calls calls_;
};

// The logged state is the switch's new state: 1 on the first press and 0 on the second. Parameter
// 2 is the switch's id.
TEST_F(SkinWindowTest, SwitchPressAndReleaseCallTheHandlersWithTheOnState)
{
    CVIMButton* button = Button(kSwitch);
    button->Inject(Event(ControlEvent::kPress));
    EXPECT_EQ(Shown(button), "0,255,0")
        << "turned on while pressed: the selected-down picture (the selected one here)";
    button->Inject(Event(ControlEvent::kRelease));
    EXPECT_EQ(Shown(button), "0,255,0") << "on: the selected picture";
    button->Inject(Event(ControlEvent::kPress));
    EXPECT_EQ(Shown(button), "0,0,255") << "turned off while pressed: the down picture";
    button->Inject(Event(ControlEvent::kRelease));
    EXPECT_EQ(calls_.log, (std::vector<std::string>{"press 1 2", "release 1 2", "press 0 2", "release 0 2"}));
    EXPECT_EQ(Shown(button), "128,128,128");
}

// Leaving while pressed is expected to call the release handler at once. The release that follows
// adds nothing, so each press pair logs exactly one release.
TEST_F(SkinWindowTest, LeavingWhilePressedReleasesAtOnce)
{
    CVIMButton* button = Button(kPush);
    button->Inject(Event(ControlEvent::kPress));
    button->Inject(Event(ControlEvent::kLeave));
    button->Inject(Event(ControlEvent::kRelease));
    button->Inject(Event(ControlEvent::kPress, 3));
    button->Inject(Event(ControlEvent::kLeave));
    button->Inject(Event(ControlEvent::kRelease, 3));
    EXPECT_EQ(
        calls_.log, (std::vector<std::string>{"press 0 1", "release 0 1", "press2 0 1", "release2 0 1"}));
}

// A push button keeps state 0 whatever it is set to. A switch takes the state and shows its
// selected picture, all without calling any handler.
TEST_F(SkinWindowTest, SetStateOnlyChangesSwitches)
{
    Button(kPush)->SetState(1);
    Button(kSwitch)->SetState(1);
    EXPECT_EQ(Button(kPush)->GetState(), 0);
    EXPECT_EQ(Button(kSwitch)->GetState(), 1);
    EXPECT_EQ(Shown(Button(kSwitch)), "0,255,0");
    EXPECT_TRUE(calls_.log.empty()) << "setting a state calls no handler";
}

// In learn mode, injected events, real mouse events and Click() are all ignored. Once learn mode
// is off, one Click() makes a full press and release with the on state 1.
TEST_F(SkinWindowTest, LearnModeClickDoesNotPress)
{
    CVIMButton* button = Button(kSwitch);
    button->SetLearnMode(true);
    button->Inject(Event(ControlEvent::kPress));
    button->Inject(Event(ControlEvent::kRelease));
    Mouse(button, wxEVT_LEFT_DOWN);
    Mouse(button, wxEVT_LEFT_UP);
    button->Click();
    EXPECT_TRUE(calls_.log.empty());
    EXPECT_EQ(button->GetState(), 0);
    button->SetLearnMode(false);
    button->Click();
    EXPECT_EQ(calls_.log, (std::vector<std::string>{"press 1 2", "release 1 2"}));
}

// Without double clicks enabled, wxEVT_LEFT_DCLICK counts as a second press. With them enabled,
// only the first down and up press the button.
TEST_F(SkinWindowTest, DoubleClickWithoutDoubleClicksPressesTwice)
{
    CVIMButton* button = Button(kPush);
    const auto doubleClick = [&] {
        for (const auto type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_LEFT_UP})
            Mouse(button, type);
    };
    doubleClick();
    EXPECT_EQ(calls_.log.size(), 4u) << "two presses and two releases";
    calls_.log.clear();
    button->EnableDoubleClicks(true);
    doubleClick();
    EXPECT_EQ(calls_.log, (std::vector<std::string>{"press 0 1", "release 0 1"}))
        << "a delivered double click does not press a button";
}

// The window starts with SkinWindow::kTabPages pages, and pages are added until
// ZUDCustomTab::kMaxPages, which is expected to be 10. One more AddPage returns null, and the
// current page stays 0.
TEST_F(SkinWindowTest, EleventhTabPageIsRefused)
{
    ZUDCustomTab& tabs = window_->Tabs();
    EXPECT_EQ(tabs.PageCount(), SkinWindow::kTabPages);
    while (tabs.PageCount() < ZUDCustomTab::kMaxPages)
        ASSERT_NE(tabs.AddPage(), nullptr);
    EXPECT_EQ(tabs.AddPage(), nullptr);
    EXPECT_EQ(tabs.PageCount(), 10);
    EXPECT_EQ(tabs.CurrentPage(), 0);
}

TEST_F(SkinWindowTest, WheelScrollsTheBrowserUnderThePointerAndThePlaylistElsewhere)
{
    // These casts only succeed because SetUp's factory made RecordingViews.
    auto* playlist = dynamic_cast<RecordingView*>(window_->Playlist());
    auto* browser = dynamic_cast<RecordingView*>(window_->Browser());
    ASSERT_NE(playlist, nullptr);
    ASSERT_NE(browser, nullptr);
    // The browser lies at (100, 0) on the page at (20, 20); the push button at (0, 0) of the window.
    window_->RouteWheel(window_->ClientToScreen(wxPoint(125, 25)), 120, 120);
    window_->RouteWheel(window_->ClientToScreen(wxPoint(5, 5)), 120, 120);
    window_->RouteWheel(window_->ClientToScreen(wxPoint(119, 25)), -120, 120);
    EXPECT_EQ(browser->kinds, std::vector<int>{ControlEvent::kWheel});
    EXPECT_EQ(playlist->kinds, (std::vector<int>{ControlEvent::kWheel, ControlEvent::kWheel}));
}

TEST_F(SkinWindowTest, LabelScrollsALongTextAndStopsAfterTwoReturns)
{
    auto* label = dynamic_cast<CVIMStaticText*>(window_->Control(kLabel));
    ASSERT_NE(label, nullptr);
    // Scrolling is only possible once allowed, and even then only for text wider than the 60-pixel
    // label.
    label->AllowScrolling(true);
    label->SetText("short");
    EXPECT_FALSE(label->Scrolling()) << "a text that fits never scrolls";
    label->SetText("a song name far too long to fit into sixty pixels");
    ASSERT_TRUE(label->Scrolling());
    int leftmost = 0, ticks = 0;
    // The 100000-tick cap keeps a label that never stops from hanging the test.
    while (label->Scrolling() && ticks < 100000) {
        label->ScrollTick();
        leftmost = std::min(leftmost, label->ScrollOffset());
        ++ticks;
    }
    EXPECT_FALSE(label->Scrolling());
    // The offset must pass -60, the label's width, so the end of the text came into view before it
    // scrolled back.
    EXPECT_LT(leftmost, -60) << "it scrolled until its end showed";
    EXPECT_EQ(label->ScrollOffset(), 0) << "it stops back at the start";
}

// The colour a control shows at (x, y) of its image.
std::string PixelOf(const ZUDCustomControl* control, int x, int y)
{
    const wxImage image = control->Image().ConvertToImage();
    return std::to_string(image.GetRed(x, y)) + "," + std::to_string(image.GetGreen(x, y)) + ","
        + std::to_string(image.GetBlue(x, y));
}

// Worked numbers: the slider is 100 wide with a 20-wide handle, so the handle's left edge moves
// over 80 pixels. Dragging from x 5 to x 45 moves it by 40, which is 40 / 80 of the 200-wide
// range, so the value goes from -100 to 0. Blue at alpha 128 over grey gives round((0*128 +
// 128*127) / 255) = 64 and round((255*128 + 128*127) / 255) = 192.
TEST_F(SkinWindowTest, SliderDraggedByThePointerDrawsItsBlendedHandle)
{
    auto* slider = dynamic_cast<CVIMSlider*>(window_->Control(action::crossfader));
    ASSERT_NE(slider, nullptr);
    slider->SetMinimum(-100);
    slider->SetMaximum(100);
    slider->SetValue(-100);
    std::vector<int> values;
    // Only the first handler is set, and it records the value it is given. The expected log shows
    // that happening on release.
    slider->SetHandlers([&](int value, int) { values.push_back(value); }, {}, {}, {});
    EXPECT_EQ(PixelOf(slider, 5, 10), "64,64,192") << "blue at half opacity over grey, at the left";
    EXPECT_EQ(PixelOf(slider, 50, 10), "128,128,128");
    ControlEvent press = Event(ControlEvent::kPress);
    press.x = 5;
    press.y = 10;
    slider->Inject(press);
    ControlEvent motion = Event(ControlEvent::kMotion);
    motion.x = 45;
    motion.y = 10;
    slider->Inject(motion);
    EXPECT_EQ(slider->GetValue(), 0) << "the handle's left edge at 40 of an 80-pixel track";
    EXPECT_EQ(PixelOf(slider, 50, 10), "64,64,192");
    EXPECT_EQ(PixelOf(slider, 5, 10), "128,128,128");
    ControlEvent release = Event(ControlEvent::kRelease);
    release.x = 45;
    release.y = 10;
    slider->Inject(release);
    EXPECT_EQ(values.back(), 0);
    // A message with status 176 and value 127 is expected to move the slider to its maximum of
    // 100. That puts the handle at the right end, where x 95 lies.
    ControlEvent controller = Event(ControlEvent::kMessage);
    controller.status = 176;
    controller.value = 127;
    slider->Inject(controller);
    EXPECT_EQ(slider->GetValue(), 100);
    EXPECT_EQ(PixelOf(slider, 95, 10), "64,64,192");
}

TEST_F(SkinWindowTest, MeterLightsFromTheBottomAndHoldsItsPeak)
{
    auto* meter = dynamic_cast<CVIMVUMeter*>(window_->Control(action::vm_masterl));
    ASSERT_NE(meter, nullptr);
    // The meter is 10 wide and 100 high. Level 100 lights the whole column, with the low colour at
    // the bottom row.
    meter->SetLevel(100.f);
    EXPECT_EQ(PixelOf(meter, 5, 99), "0,255,0") << "the low colour at the bottom";
    EXPECT_EQ(PixelOf(meter, 5, 0), "255,10,0") << "24/25 of the way from the middle to the high colour";
    // Sixty low levels bring the displayed level down to 0, while the held peak stays above 0 and
    // is drawn at row 100 - peak.
    for (int i = 0; i < 60; ++i)
        meter->SetLevel(-100.f);
    EXPECT_EQ(meter->Model().Displayed(), 0);
    EXPECT_NE(PixelOf(meter, 5, 99), "0,255,0") << "unlit";
    const int peak = meter->Model().Peak();
    ASSERT_GT(peak, 0);
    EXPECT_EQ(PixelOf(meter, 5, 100 - peak).substr(0, 3), "255") << "the peak line, near the top";
}

TEST_F(SkinWindowTest, DropDownSelectsItemsButNeverSeparatorsOrUnknownIndexes)
{
    auto* list = dynamic_cast<CVIMDropDownList*>(window_->Control(action::dropdown_time));
    ASSERT_NE(list, nullptr);
    std::vector<std::string> calls;
    list->SetHandlers([&](int v, int) { calls.push_back("press " + std::to_string(v)); },
        [&](int v, int) { calls.push_back("release " + std::to_string(v)); }, {}, {});
    // Item 1 has empty text and is expected to act as a separator that cannot be selected.
    list->AddItem("Elapsed");
    list->AddItem("");
    list->AddItem("Remaining");
    // -1, the separator 1, and the out-of-range 3 and 2000 are all refused, with no handler call
    // and the selection left at -1.
    for (const int index : {-1, 1, 3, 2000})
        list->Select(index, true);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(list->Selection(), -1);
    list->Select(2, true);
    EXPECT_EQ(list->Text(), "Remaining");
    list->Select(0, false);
    // Across both selections, exactly one press carrying -1 and one release carrying 2 are
    // expected, and the selection ends at 0.
    EXPECT_EQ(calls, (std::vector<std::string>{"press -1", "release 2"}));
    EXPECT_EQ(list->Selection(), 0);
    // Adding 2100 more items stops at CVIMDropDownList::kMaxItems.
    for (int i = 0; i < 2100; ++i)
        list->AddItem("item");
    EXPECT_EQ(list->ItemCount(), CVIMDropDownList::kMaxItems) << "menu ids stay below the window's own";
}

TEST_F(SkinWindowTest, DropZoneHandsEachFileToItsHandler)
{
    auto* zone = dynamic_cast<CVIMDropZone*>(window_->Control(action::dz_decka));
    ASSERT_NE(zone, nullptr);
    // With no handler set, the drop is accepted and nothing is recorded.
    zone->Drop({"/music/a.mp3"}); // no handler: accepted and ignored
    std::vector<std::string> dropped;
    // The 7 is handed back as the second argument with every file.
    zone->SetDropHandler([&](const std::string& path, int user) { dropped.push_back(path + " " + std::to_string(user)); }, 7);
    zone->Drop({"/music/a.mp3", "/music/b c.wav"});
    // Each path arrives once, in the order given, and a path with a space stays whole.
    EXPECT_EQ(dropped, (std::vector<std::string>{"/music/a.mp3 7", "/music/b c.wav 7"}));
}

TEST_F(SkinWindowTest, WaveformDisplayDrawsItsColumnsCursorAndBeatOffset)
{
    auto* display = dynamic_cast<CVIMSoundDisplay*>(window_->Control(action::sd_decka));
    ASSERT_NE(display, nullptr);
    // There is one value per pixel column of the 150-wide, 40-high display. Going by the checks
    // below, 0.5 draws a bar of half height.
    std::vector<float> columns(150, 0.5f);
    columns[10] = -5.0f; // a cue mark over 9, 10 and 11; 11 then draws nothing of its own
    columns[20] = 55.0f; // a beat mark
    columns[30] = 50.0f; // exactly 50: an amplitude, not a mark
    columns[40] = std::nanf("");
    // With false as the second argument, no data is drawn, only the background.
    display->SetColumns(columns, false);
    EXPECT_EQ(PixelOf(display, 10, 20), "128,128,128") << "no data: only the background";
    display->SetBeatOffset(-0.1f);
    display->SetColumns(columns, true);
    EXPECT_EQ(PixelOf(display, 9, 2), "255,0,0");
    EXPECT_EQ(PixelOf(display, 11, 2), "255,0,0");
    EXPECT_EQ(PixelOf(display, 20, 2), "255,255,255");
    EXPECT_EQ(PixelOf(display, 30, 2), "255,255,255") << "an amplitude clamped to the full height";
    EXPECT_EQ(PixelOf(display, 5, 2), "128,128,128") << "half height leaves the top";
    EXPECT_EQ(PixelOf(display, 5, 19), "255,255,255");
    EXPECT_EQ(PixelOf(display, 40, 19), "255,255,255") << "NaN draws as 0: a one-pixel bar";
    EXPECT_EQ(PixelOf(display, 40, 21), "128,128,128");
    EXPECT_EQ(PixelOf(display, 120, 15), "255,255,255");
    // The cursor is two pixels wide, at 150 / 3 - 1 = 49 and at 50.
    EXPECT_EQ(PixelOf(display, 49, 10), "255,255,0") << "the cursor at 150 / 3 - 1";
    EXPECT_EQ(PixelOf(display, 50, 10), "255,255,0");
    // A beat offset of -0.1 draws a black bar 4 pixels wide just left of the centre of the beat
    // meter placed at beatdiffx 60.
    EXPECT_EQ(PixelOf(display, 77, 4), "0,0,0") << "a 4-pixel bar left of the meter's centre";
    EXPECT_NE(PixelOf(display, 75, 4), "0,0,0");
    EXPECT_NE(PixelOf(display, 81, 4), "0,0,0");
    // A shorter array (before its owner widens it) is never read past its end.
    columns.resize(20);
    display->SetColumns(columns, true);
    // Columns past the 20 given show the skin picture there. At x 120 above y 50 that picture is
    // blue.
    EXPECT_EQ(PixelOf(display, 120, 15), "0,0,255") << "the background picture (blue there)";
}

TEST_F(SkinWindowTest, WaveformDisplayGestures)
{
    auto* display = dynamic_cast<CVIMSoundDisplay*>(window_->Control(action::sd_decka));
    ASSERT_NE(display, nullptr);
    std::vector<std::string> calls;
    display->SetHandlers([&](int s, int) { calls.push_back("press " + std::to_string(s)); },
        [&](int s, int) { calls.push_back("release " + std::to_string(s)); }, {}, {});
    display->SetGestureHandlers({},
        [&](int value, int, int detail, int previous, int) {
            calls.push_back("jog " + std::to_string(value) + " " + std::to_string(detail) + " " + std::to_string(previous));
        },
        [&](int code, int) { calls.push_back("zoom " + std::to_string(code)); });
    // (140, 32) lies 10 from the right and 8 from the bottom of the 150 by 40 display.
    ControlEvent press = Event(ControlEvent::kPress);
    press.x = 150 - 10; // on the plus button
    press.y = 40 - 8;
    display->Inject(press);
    display->Inject(Event(ControlEvent::kRelease));
    display->Inject(Event(ControlEvent::kPress, 3));
    display->Inject(Event(ControlEvent::kLeave, 3));
    display->Inject(Event(ControlEvent::kPress));
    display->Inject(Event(ControlEvent::kRelease));
    ControlEvent jog = Event(ControlEvent::kMessage);
    jog.status = 176;
    jog.value = 65;
    jog.details = {0, 9, 0, 0};
    display->Inject(jog);
    jog.value = 66;
    display->Inject(jog);
    jog.button = -100;
    display->Inject(jog);
    // Only the plain press and release at (1, 1) reach the press handlers, with state 0. The
    // earlier gestures yield just the three zoom calls. Each jog call reports the message value,
    // details[1] and a previous value: 0 at first, then 65, and -100 once the message's button
    // field is -100.
    EXPECT_EQ(calls, (std::vector<std::string>{"zoom 2", "zoom 5", "zoom 6", "press 0", "release 0",
                         "jog 65 9 0", "jog 66 9 65", "jog 66 9 -100"}));
}

// A control whose private image is dark red; draws a handle from the skin's blue picture.
class HandleProbe : public ZUDCustomControl {
public:
    // This is a 20 by 10 drawable control with no skin entry, so the test can draw into it
    // directly.
    explicit HandleProbe(wxWindow* parent)
        : ZUDCustomControl(parent, 0)
    {
        skin::ControlBounds bounds;
        bounds.width = 20;
        bounds.height = 10;
        bounds.drawable = true;
        Configure(bounds);
    }
    void Render() override { }
    // Clears the whole image to dark red, then copies an 8 by 10 handle from the blue picture at
    // (100, 0) to column x.
    void DrawHandle(int x, int alpha)
    {
        wxMemoryDC dc(PrivateImage());
        dc.SetBackground(wxBrush(wxColour(200, 0, 0)));
        dc.Clear();
        CopyHandle(dc, x, 0, 8, 10, 100, 0, alpha);
    }
};

// Worked numbers: at alpha 128, red is round(200*127/255) = 100 and blue is round(255*128/255) =
// 128. At alpha 10, red is round(200*245/255) = 192 and blue is 10. A handle drawn at 4 covers
// columns 4 to 11.
TEST_F(SkinWindowTest, HandleCopyBlendsWithItsConstantOpacity)
{
    auto* probe = new HandleProbe(window_);
    const auto pixel = [&](int x) {
        const wxImage image = probe->Image().ConvertToImage();
        return std::to_string(image.GetRed(x, 5)) + "," + std::to_string(image.GetGreen(x, 5)) + ","
            + std::to_string(image.GetBlue(x, 5));
    };
    struct Case {
        int alpha;
        std::string handle;
    };
    // Blue (0, 0, 255) over dark red (200, 0, 0): round((picture * a + under * (255 - a)) / 255).
    for (const Case& c : {Case{255, "0,0,255"}, Case{128, "100,0,128"}, Case{10, "192,0,10"},
             Case{0, "200,0,0"}}) {
        SCOPED_TRACE(c.alpha);
        probe->DrawHandle(4, c.alpha);
        EXPECT_EQ(pixel(4), c.handle);
        EXPECT_EQ(pixel(11), c.handle);
        EXPECT_EQ(pixel(3), "200,0,0") << "left of the handle";
        EXPECT_EQ(pixel(12), "200,0,0") << "right of the handle";
    }
    // Drawn at 16, the handle would span 16 to 23 but only 16 to 19 lie inside. Drawn at -4, only
    // 0 to 3 do.
    probe->DrawHandle(16, 128);
    EXPECT_EQ(pixel(19), "100,0,128") << "a handle that reaches past the image is clipped to it";
    probe->DrawHandle(-4, 128);
    EXPECT_EQ(pixel(0), "100,0,128");
    EXPECT_EQ(pixel(4), "200,0,0");
    probe->Destroy();
}

TEST(SkinBitmap, DeclaredSizeIsBoundedBeforeReading)
{
    TempFolder folder;
    // Builds a 26-byte file: "BM", a 40 at offset 14, and the width and height as little-endian
    // 32-bit values at offsets 18 and 22, as in a BMP info header.
    const auto header = [&](int32_t width, int32_t height) {
        std::string bytes = "BM" + std::string(24, '\0');
        bytes[14] = 40;
        for (int i = 0; i < 4; ++i) {
            bytes[static_cast<size_t>(18 + i)]
                = static_cast<char>((static_cast<uint32_t>(width) >> (8 * i)) & 0xff);
            bytes[static_cast<size_t>(22 + i)]
                = static_cast<char>((static_cast<uint32_t>(height) >> (8 * i)) & 0xff);
        }
        WriteTextFile(folder / "b.bmp", bytes);
        return CheckedBitmapSize(folder / "b.bmp");
    };
    EXPECT_EQ(header(900, 675), wxSize(900, 675));
    // A negative height marks a top-down bitmap, and its size is reported without the sign.
    EXPECT_EQ(header(900, -675), wxSize(900, 675)) << "top-down";
    // 16384 is the largest width accepted, and 16385 is refused.
    EXPECT_EQ(header(16384, 1), wxSize(16384, 1));
    EXPECT_FALSE(header(16385, 10).has_value());
    EXPECT_FALSE(header(0, 10).has_value());
    // INT32_MIN is refused because it has no positive counterpart in 32 bits.
    EXPECT_FALSE(header(10, INT32_MIN).has_value());
    WriteTextFile(folder / "c.bmp", "BM");
    EXPECT_FALSE(CheckedBitmapSize(folder / "c.bmp").has_value()) << "too short";
}

TEST(SkinWindowLoad, AnotherRootChangesNothing)
{
    TempFolder folder;
    auto* window = new SkinWindow("Mixora test", wxPoint(0, 0), wxSize(400, 400), {});
    ASSERT_TRUE(window->LoadSkin(WriteSkin(folder)));
    WriteTextFile(folder / "other.xml", "<notskin screenwidth='300'/>");
    // A root other than skin fails to load and keeps the skin already loaded: the size stays 200
    // by 100 and the push button stays shown.
    EXPECT_FALSE(window->LoadSkin(folder / "other.xml"));
    EXPECT_EQ(window->SkinScreenSize(), wxSize(200, 100));
    EXPECT_TRUE(window->Control(kPush)->IsShown());
    EXPECT_FALSE(window->Control(action::close)->IsShown())
        << "a control the skin does not name stays hidden";
    window->Destroy();
}

// The close handler gets -1 for both arguments. Each Close(false) asks the question, and cancel
// makes Close return false without calling the handler.
TEST(SkinWindowClose, CancelKeepsTheWindowAndOkCloses)
{
    int closes = 0;
    std::vector<std::string> asked, told;
    int answer = wxID_CANCEL;
    auto* window = new SkinWindow("Mixora test", wxPoint(0, 0), wxSize(400, 400), [&](int a, int b) {
        EXPECT_EQ(a, -1);
        EXPECT_EQ(b, -1);
        ++closes;
    });
    window->SetCloseQuestion(
        "Exit?",
        [&](const wxString& text) {
            asked.push_back(text.ToStdString());
            return answer;
        },
        [&](const wxString& text) { told.push_back(text.ToStdString()); });
    EXPECT_FALSE(window->Close(false));
    EXPECT_EQ(closes, 0);
    answer = wxID_OK;
    EXPECT_TRUE(window->Close(false));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(asked, (std::vector<std::string>{"Exit?", "Exit?"}));
    EXPECT_TRUE(told.empty());
}

// With true, the ask function's cancel is not obeyed. The tell function gets the fixed message,
// and the window closes once.
TEST(SkinWindowClose, ACloseThatCannotBeRefusedIsToldAndCloses)
{
    int closes = 0;
    std::vector<std::string> told;
    auto* window
        = new SkinWindow("Mixora test", wxPoint(0, 0), wxSize(400, 400), [&](int, int) { ++closes; });
    window->SetCloseQuestion(
        "Exit?", [](const wxString&) { return wxID_CANCEL; },
        [&](const wxString& text) { told.push_back(text.ToStdString()); });
    window->Close(true);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(told, std::vector<std::string>{"we can NOT veto the close signal"});
}

} // namespace

// Listing tests needs no display. Anything else first re-runs this program under xvfb-run.
int main(int argc, char** argv)
{
    return RunWxTestsOnOwnDisplay(argc, argv);
}
