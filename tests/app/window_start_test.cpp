// The program as a user starts it, on a virtual display: its window shows the default skin at
// rest, a second copy is refused, and a display too small ends it without touching the settings.
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "WaitUntil.h"
#include "app/CLanguageTable.h"
#include "app/WindowSession.h"
#include "skin/ControlLooks.h"
#include "skin/SkinElements.h"
#include "skin/SkinFile.h"

namespace {

const std::string kSkinXml = MIXORA_SOURCE_DIR "/skins/Mixora - White.xml";
const std::string kSkinBitmap = MIXORA_SOURCE_DIR "/skins/Mixora - White.bmp";

std::string Text(int32_t id)
{
    CLanguageTable language;
    EXPECT_TRUE(language.Load(LanguageFilePath(MIXORA_SOURCE_DIR)));
    const std::wstring& text = language.Text(id);
    return std::string(text.begin(), text.end()); // the texts tested here are ASCII
}

// A home folder with the data folder made, as after an earlier run.
std::string PrepareHome(const TempFolder& folder)
{
    const std::string home = folder / "home";
    std::filesystem::create_directories(home + "/Mixora Data/Database");
    std::filesystem::create_directories(home + "/Mixora Data/Stripes");
    return home;
}

// One rectangle of the window that must show a picture of the skin bitmap.
struct Region {
    std::string action;
    int x, y, width, height; // in the window
    int pictureX, pictureY; // in the bitmap
};

// Every button without a label: at rest it shows its resting picture, taken from the bitmap.
std::vector<Region> ButtonsAtRest()
{
    std::vector<Region> regions;
    const auto document = skin::ReadSkinFile(kSkinXml);
    if (!document)
        return regions;
    for (const skin::SkinElement& element : document->elements) {
        const skin::ElementUse use = skin::ClassifyElement(element);
        if (use.kind != skin::ElementKind::Control || use.control != skin::ControlKind::Button)
            continue;
        const skin::ButtonLook look = skin::ReadButtonLook(element.attributes);
        if (look.showLabel || !look.bounds.drawable)
            continue;
        regions.push_back({element.action, look.bounds.x, look.bounds.y, look.bounds.width,
            look.bounds.height, look.up.x, look.up.y});
    }
    return regions;
}

// The regions that differ (all of them when the window picture is missing).
std::vector<std::string> Mismatches(
    const std::optional<Picture>& window, const Picture& bitmap, const std::vector<Region>& regions)
{
    std::vector<std::string> wrong;
    for (const Region& region : regions) {
        bool same = window.has_value();
        for (int y = 0; same && y < region.height; ++y) {
            for (int x = 0; same && x < region.width; ++x) {
                const int wx = region.x + x, wy = region.y + y, bx = region.pictureX + x,
                          by = region.pictureY + y;
                if (wx < 0 || wy < 0 || wx >= window->width || wy >= window->height || bx < 0 || by < 0
                    || bx >= bitmap.width || by >= bitmap.height)
                    continue;
                same = std::equal(window->At(wx, wy), window->At(wx, wy) + 3, bitmap.At(bx, by));
            }
        }
        if (!same)
            wrong.push_back(region.action);
    }
    return wrong;
}

} // namespace

TEST(WindowStart, ShowsTheDefaultSkinAtRest)
{
    ASSERT_TRUE(std::filesystem::exists(kSkinBitmap));
    TempFolder folder;
    const std::string home = PrepareHome(folder);
    const auto bitmap = LoadPicture(kSkinBitmap, folder / "bitmap.ppm");
    ASSERT_TRUE(bitmap.has_value());
    const std::vector<Region> regions = ButtonsAtRest();
    ASSERT_GT(regions.size(), 20u);

    WindowSession session(folder, home);
    ASSERT_TRUE(session.WaitForWindow()) << session.Errors();
    EXPECT_EQ(session.Value("WIDTH"), 900);
    EXPECT_EQ(session.Value("HEIGHT"), 675);
    const std::string crop
        = "900x675+" + std::to_string(session.Value("X")) + "+" + std::to_string(session.Value("Y"));
    std::vector<std::string> wrong;
    // The window paints soon after it is shown: look until every region is right.
    const bool shown = WaitUntil([&] {
        if (!session.Screenshot(folder / "screen.png"))
            return false;
        wrong = Mismatches(LoadPicture(folder / "screen.png", folder / "window.ppm", crop), *bitmap, regions);
        return wrong.empty();
    });
    if (!shown) {
        std::error_code ignored;
        std::filesystem::copy_file(folder / "screen.png", "window-start-actual.png",
            std::filesystem::copy_options::overwrite_existing, ignored);
        ADD_FAILURE() << wrong.size() << " regions differ, the first " << (wrong.empty() ? "" : wrong.front())
                      << "; screenshot in window-start-actual.png";
    }
    session.Terminate();
    ASSERT_TRUE(session.WaitForEnd());
    EXPECT_EQ(session.ExitCode(), 0) << session.Errors();
    EXPECT_TRUE(std::filesystem::exists(home + "/Mixora Data/config.vyc"))
        << "the close routine writes the settings";
}

TEST(WindowStart, ClickOnASwitchShowsItsSelectedPicture)
{
    TempFolder folder;
    const std::string home = PrepareHome(folder);
    const auto bitmap = LoadPicture(kSkinBitmap, folder / "bitmap.ppm");
    ASSERT_TRUE(bitmap.has_value());
    const auto document = skin::ReadSkinFile(kSkinXml);
    ASSERT_TRUE(document.has_value());
    std::optional<skin::ButtonLook> keyLock;
    for (const skin::SkinElement& element : document->elements) {
        if (element.action == "decka_key_lock")
            keyLock = skin::ReadButtonLook(element.attributes);
    }
    ASSERT_TRUE(keyLock.has_value() && keyLock->isSwitch && !keyLock->showLabel);
    const skin::ControlBounds& b = keyLock->bounds;
    const Region selected{"decka_key_lock", b.x, b.y, b.width, b.height, keyLock->sel.x, keyLock->sel.y};

    WindowSession session(folder, home);
    ASSERT_TRUE(session.WaitForWindow()) << session.Errors();
    const int x = session.Value("X"), y = session.Value("Y");
    const std::string crop = "900x675+" + std::to_string(x) + "+" + std::to_string(y);
    // Clicked, then the pointer leaves: the switch is on and not under the pointer.
    session.Run("xdotool mousemove " + std::to_string(x + b.x + b.width / 2) + " "
        + std::to_string(y + b.y + b.height / 2) + " click 1 mousemove 0 0");
    const bool switched = WaitUntil([&] {
        return session.Screenshot(folder / "screen.png")
            && Mismatches(
                LoadPicture(folder / "screen.png", folder / "window.ppm", crop), *bitmap, {selected})
                   .empty();
    });
    if (!switched) {
        std::error_code ignored;
        std::filesystem::copy_file(folder / "screen.png", "window-switch-actual.png",
            std::filesystem::copy_options::overwrite_existing, ignored);
    }
    EXPECT_TRUE(switched) << "screenshot in window-switch-actual.png";
}

// The close box asks first: Cancel keeps the program, OK ends it and writes the settings. The
// window manager's part (the close box's message) is played by x-window-tool; the question is the
// real dialog, answered with the keyboard. A null sound device keeps the start free of messages.
TEST(WindowStart, CloseBoxAsksAndOnlyOkEnds)
{
    TempFolder folder;
    const std::string home = PrepareHome(folder);
    WriteTextFile(home + "/.asoundrc", "pcm.!default { type null }\n");
    const std::string config = home + "/Mixora Data/config.vyc";
    WindowSession session(folder, home, "1280x1024x24", "");
    ASSERT_TRUE(session.WaitForWindow()) << session.Errors();
    const std::string window = std::to_string(session.Value("WINDOW"));
    EXPECT_EQ(session.Output(MIXORA_X_WINDOW_TOOL " icon " + window), "256 x 256\n")
        << "the window carries the program's icon";
    // The windows named "Mixora" that are shown: the main window, and the question while it is up.
    const auto shown = [&] {
        std::string ids = session.Output("xdotool search --onlyvisible --name '^Mixora$'");
        return static_cast<int>(std::count(ids.begin(), ids.end(), '\n'));
    };
    // The dialog takes the keyboard when it is ready for it: a key pressed before that is lost,
    // so it is pressed again while the question stays up.
    const auto askAndAnswer = [&](const std::string& key) {
        EXPECT_EQ(session.Run(MIXORA_X_WINDOW_TOOL " close " + window), 0);
        ASSERT_TRUE(WaitUntil([&] { return shown() == 2; }, std::chrono::seconds(20))) << "the question";
        for (int tries = 0; tries < 5 && shown() == 2; ++tries) {
            session.Run("xdotool key " + key);
            WaitUntil([&] { return shown() != 2; }, std::chrono::seconds(3));
        }
    };
    askAndAnswer("Escape");
    EXPECT_TRUE(WaitUntil([&] { return shown() == 1 || session.Ended(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(session.Ended()) << "Cancel keeps the program running";
    EXPECT_FALSE(std::filesystem::exists(config));
    askAndAnswer("Return");
    ASSERT_TRUE(session.WaitForEnd());
    EXPECT_EQ(session.ExitCode(), 0) << session.Errors();
    EXPECT_EQ(ReadTextFile(config).rfind("@vy_cfg:V01\n", 0), 0u) << "the settings were written";
}

TEST(WindowStart, SecondInstanceIsRefused)
{
    TempFolder folder;
    const std::string home = PrepareHome(folder);
    WindowSession session(folder, home);
    ASSERT_TRUE(session.WaitForWindow()) << session.Errors();
    const std::string second = folder / "second.txt";
    const int status = session.Run("HOME='" + home + "/' XDG_CONFIG_HOME='" + home
        + "/.config' ASAN_OPTIONS=detect_leaks=0 sh -c \"cd '" MIXORA_SOURCE_DIR "' && '" MIXORA_APP
          "' --messages-to-stderr\" > /dev/null 2> '"
        + second + "'");
    EXPECT_NE(status, 0);
    EXPECT_NE(ReadTextFile(second).find(Text(text::txt_app_already_started)), std::string::npos)
        << ReadTextFile(second);
    EXPECT_FALSE(session.Ended()) << "the first copy keeps running";
}

TEST(WindowStart, SmallScreenEndsWithoutWritingSettings)
{
    TempFolder folder;
    const std::string home = PrepareHome(folder);
    const std::string config = home + "/Mixora Data/config.vyc";
    const std::string settings
        = "@vy_cfg:V01\r\nskinfn:/nowhere/my own skin.xml\r\nlatncy:1234\r\nunknown key\r\n";
    WriteTextFile(config, settings);
    WindowSession session(folder, home, "899x700x24");
    ASSERT_TRUE(session.WaitForEnd());
    EXPECT_NE(session.Errors().find(Text(text::txt_screenres_low)), std::string::npos) << session.Errors();
    EXPECT_EQ(ReadTextFile(config), settings);
    EXPECT_FALSE(std::filesystem::exists(home + "/Mixora Data/Database/db.vyx")) << "no database was read";
}
