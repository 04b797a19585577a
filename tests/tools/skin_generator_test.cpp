// The skin generator seen from outside: regenerating the default skin gives the committed files
// byte for byte, the committed skin names only known actions and pictures inside its bitmap, and
// a faulty layout is refused with a message that names the fault.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "TempFolder.h"
#include "control/ActionTable.h"

namespace {

const std::string kLayout = std::string(MIXORA_SOURCE_DIR) + "/tools/skingen/mixora-white.layout";
const std::string kSkinXml = std::string(MIXORA_SOURCE_DIR) + "/skins/Mixora - White.xml";
const std::string kSkinBmp = std::string(MIXORA_SOURCE_DIR) + "/skins/Mixora - White.bmp";
constexpr int kWindowWidth = 900;
constexpr int kWindowHeight = 675;

struct Outcome {
    int status = -1; // the exit status, or -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

// Runs the generator without a shell, its output kept in files of the folder.
Outcome RunGenerator(const TempFolder& folder, const std::vector<std::string>& args)
{
    // Both capture files live in the test's folder, and the parent reads them back only after the
    // child has exited.
    const std::string outFile = folder / "tool.out", errFile = folder / "tool.err";
    // The tool path goes first, so it becomes argv[0] and is the path execv runs.
    std::vector<std::string> all = {MIXORA_SKINGEN_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers point into `all`, which lives until the function returns, and the array ends
    // with the null pointer execv requires.
    std::vector<char*> argv;
    for (const std::string& arg : all)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    // In the child, standard output and error go to the capture files; if opening or redirecting
    // fails, or execv returns, the child leaves with 127, a status none of these tests expects
    // from the tool.
    if (pid == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit skips the atexit handlers and stdio flushing that the child inherits from the test
        // process.
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Outcome outcome;
    int wstatus = 0;
    // A failed fork or wait leaves status -1 with empty output and error text.
    if (pid < 0 || ::waitpid(pid, &wstatus, 0) != pid)
        return outcome;
    outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    outcome.out = ReadTextFile(outFile);
    outcome.err = ReadTextFile(errFile);
    return outcome;
}

// One control element of the skin file: its attributes in document order.
using Attributes = std::vector<std::pair<std::string, std::string>>;

// Holds the skin's name and window size from the root element, each -1 when not read, and every
// control found under any window element.
struct SkinFile {
    std::string name;
    int width = -1;
    int height = -1;
    std::vector<Attributes> controls;
};

// xmlGetProp returns an allocated copy or null; an absent attribute becomes the empty string, and
// the copy is released before returning.
std::string Property(xmlNode* node, const char* name)
{
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

SkinFile ReadSkin(const std::string& path)
{
    SkinFile skin;
    // XML_PARSE_NONET stops the parser from loading anything over the network; a file that fails
    // to parse gives an empty skin.
    xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
    if (!doc)
        return skin;
    xmlNode* root = xmlDocGetRootElement(doc);
    // A root not named skin leaves the name empty, the sizes -1 and no controls, and every test
    // below then fails on that.
    if (root && xmlStrcmp(root->name, reinterpret_cast<const xmlChar*>("skin")) == 0) {
        skin.name = Property(root, "skinname");
        skin.width = std::atoi(Property(root, "screenwidth").c_str());
        skin.height = std::atoi(Property(root, "screenheight").c_str());
        // The controls of all windows go into one flat list in document order; text and comment
        // nodes are skipped.
        for (xmlNode* window = root->children; window; window = window->next) {
            if (window->type != XML_ELEMENT_NODE
                || xmlStrcmp(window->name, reinterpret_cast<const xmlChar*>("window")))
                continue;
            for (xmlNode* node = window->children; node; node = node->next) {
                if (node->type != XML_ELEMENT_NODE)
                    continue;
                Attributes attributes;
                for (xmlAttr* a = node->properties; a; a = a->next)
                    attributes.emplace_back(reinterpret_cast<const char*>(a->name),
                        Property(node, reinterpret_cast<const char*>(a->name)));
                skin.controls.push_back(std::move(attributes));
            }
        }
    }
    xmlFreeDoc(doc);
    return skin;
}

// An integer attribute as the skin loader reads it: -1 when absent.
int Int(const Attributes& attributes, const std::string& name)
{
    for (const auto& [key, value] : attributes) {
        if (key == name)
            return std::atoi(value.c_str());
    }
    return -1;
}

// A missing action reads as the empty string, so it is checked like any other name.
std::string Text(const Attributes& attributes, const std::string& name)
{
    for (const auto& [key, value] : attributes) {
        if (key == name)
            return value;
    }
    return "";
}

struct BitmapSize {
    int width = 0;
    int height = 0;
};

// The width and height are the little-endian signed 32-bit values at offsets 18 and 22 of a BMP
// file; a file shorter than 26 bytes, or one not starting with BM, gives 0 by 0.
BitmapSize ReadBitmapSize(const std::string& path)
{
    std::string bytes = ReadTextFile(path);
    if (bytes.size() < 26 || bytes[0] != 'B' || bytes[1] != 'M')
        return {};
    auto le32 = [&](std::size_t at) {
        // The top byte is widened to uint32_t before the 24-bit shift, so no int is shifted into
        // its sign bit.
        return static_cast<int32_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8
            | static_cast<uint8_t>(bytes[at + 2]) << 16
            | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24);
    };
    return {le32(18), le32(22)};
}

// Every picture a control may draw from, as (name, x, y, width, height); the rest pictures of
// knob strips are every picture of the strip, found as the knob finds them.
struct Picture {
    std::string what;
    int x, y, w, h;
};

std::vector<Picture> PicturesOf(const Attributes& c, BitmapSize bitmap)
{
    std::vector<Picture> pictures;
    // A square control's size overrides width and height for every one of its pictures.
    int w = Int(c, "size") > 0 ? Int(c, "size") : Int(c, "width");
    int h = Int(c, "size") > 0 ? Int(c, "size") : Int(c, "height");
    for (const char* name : {"up", "over", "down", "sel", "oversel", "downsel"}) {
        std::string n = name;
        // A state picture counts when either coordinate is given; the missing one stays -1 and so
        // fails the bounds check.
        if (Int(c, n + "x") != -1 || Int(c, n + "y") != -1)
            pictures.push_back({n, Int(c, n + "x"), Int(c, n + "y"), w, h});
    }
    for (const char* name : {"cursorup", "cursorover"}) {
        std::string n = name;
        if (Int(c, n + "x") != -1)
            pictures.push_back(
                {n, Int(c, n + "x"), Int(c, n + "y"), Int(c, "cursorwidth"), Int(c, "cursorheight")});
    }
    if (Int(c, "iconx") != -1)
        pictures.push_back({"icons", Int(c, "iconx"), Int(c, "icony"), 16, 16});
    int positions = Int(c, "positions");
    int space = std::max(0, Int(c, "spacebetweenpositions"));
    // Frames exist only for controls with a size. Frame n lies n steps of w + space to the right
    // of the up picture and, once past the right edge, wraps one row down. With w 40, space 0, upx
    // 820 and a 900-wide bitmap, frame 2 lands at 900, so it moves to y + 40 and x = 900 - 22 × 40
    // = 20.
    for (int frame = 1; Int(c, "size") > 0 && frame < positions; ++frame) {
        int x = Int(c, "upx") + frame * (w + space);
        int y = Int(c, "upy");
        if (x + w > bitmap.width) {
            y += h + space;
            x -= bitmap.width / (w + space) * (w + space);
        }
        pictures.push_back({"strip frame " + std::to_string(frame), x, y, w, h});
    }
    return pictures;
}

TEST(SkinGenerator, RegeneratesTheCommittedFilesByteForByte)
{
    TempFolder folder;
    Outcome run = RunGenerator(folder, {kLayout, folder.Path()});
    // The tool's error text is shown when it fails, since there would be no files to compare.
    ASSERT_EQ(run.status, 0) << run.err;
    // Byte-identical output needs the "DejaVu Sans" face (fonts-dejavu-core) on this machine.
    EXPECT_TRUE(ReadTextFile(folder / "Mixora - White.xml") == ReadTextFile(kSkinXml))
        << "regenerate with: mixora-skingen tools/skingen/mixora-white.layout skins";
    EXPECT_TRUE(ReadTextFile(folder / "Mixora - White.bmp") == ReadTextFile(kSkinBmp))
        << "regenerate with: mixora-skingen tools/skingen/mixora-white.layout skins";
}

TEST(SkinGenerator, DefaultSkinIsTheOneStartUpChooses)
{
    SkinFile skin = ReadSkin(kSkinXml);
    EXPECT_EQ(skin.name, "Mixora - White");
    EXPECT_EQ(skin.width, kWindowWidth);
    EXPECT_EQ(skin.height, kWindowHeight);
    // The bitmap must be exactly as wide as the window and at least as tall.
    BitmapSize bitmap = ReadBitmapSize(kSkinBmp);
    EXPECT_EQ(bitmap.width, kWindowWidth);
    EXPECT_GE(bitmap.height, kWindowHeight);
}

TEST(SkinGenerator, EveryActionIsKnownAndPlacedOnce)
{
    SkinFile skin = ReadSkin(kSkinXml);
    // Requiring more than 150 controls guards against a skin read as empty, where the loops below
    // would pass with nothing checked.
    ASSERT_GT(skin.controls.size(), 150u);
    // These names are allowed even though ActionIdFromName maps them to action_none.
    const std::set<std::string> special
        = {"slider_template", "button_template", "textarea_template", "big_tab"};
    std::set<std::string> seen;
    for (const Attributes& control : skin.controls) {
        std::string action = Text(control, "action");
        EXPECT_TRUE(action::ActionIdFromName(action) != action::action_none || special.count(action))
            << "unknown action \"" << action << "\"";
        // insert returns false for a repeat, so each action name, templates and the empty name
        // included, may appear on only one control.
        EXPECT_TRUE(seen.insert(action).second) << "\"" << action << "\" is configured twice";
    }
    for (const char* needed : {"sd_decka", "sd_deckb", "decka_play_pause", "deckb_play_pause", "crossfader",
             "decka_pitch", "deckb_pitch", "et_search", "playlist", "browser", "big_tab", "vm_masterl"})
        EXPECT_TRUE(seen.count(needed)) << needed;
}

TEST(SkinGenerator, EveryPictureLiesInsideTheBitmap)
{
    SkinFile skin = ReadSkin(kSkinXml);
    BitmapSize bitmap = ReadBitmapSize(kSkinBmp);
    ASSERT_GT(bitmap.width, 0);
    for (const Attributes& control : skin.controls) {
        std::string action = Text(control, "action");
        // Templates are skipped whole: neither their place nor their pictures are checked.
        if (action.find("_template") != std::string::npos)
            continue;
        // Controls on the tab page are placed from the page's corner; the rest from the window's.
        if (action != "playlist" && action != "browser") {
            int w = Int(control, "size") > 0 ? Int(control, "size") : Int(control, "width");
            int h = Int(control, "size") > 0 ? Int(control, "size") : Int(control, "height");
            // An absent posx or posy reads as -1 and fails, so each checked control must give
            // both.
            EXPECT_TRUE(Int(control, "posx") >= 0 && Int(control, "posy") >= 0 && w > 0 && h > 0
                && Int(control, "posx") + w <= kWindowWidth && Int(control, "posy") + h <= kWindowHeight)
                << action << " lies outside the window";
        }
        // Tab-page controls skip only the window check; their pictures, strip frames included,
        // must still lie inside the bitmap with a positive size.
        for (const Picture& p : PicturesOf(control, bitmap)) {
            EXPECT_TRUE(p.x >= 0 && p.y >= 0 && p.w > 0 && p.h > 0 && p.x + p.w <= bitmap.width
                && p.y + p.h <= bitmap.height)
                << action << " " << p.what << " at " << p.x << "," << p.y << " size " << p.w << "x" << p.h;
        }
    }
}

TEST(SkinGenerator, RefusesAFaultyLayoutAndSaysWhy)
{
    const std::string head = "skin \"Test\" 200 100\n";
    struct Case {
        std::string body;
        std::string message;
    } cases[] = {
        {"button decka_plya_pause 0 0 10 10 \"X\"\n", "line 2: unknown action name \"decka_plya_pause\""},
        {"knob decka_play_pause 0 0 20\n", "is not a control of kind knob"},
        {"button decka_cue 0 0 10 10\nbutton decka_cue 20 0 10 10\n", "placed already on line 2"},
        {"fader crossfader 150 0 60 10\n", "outside the window"},
        {"playlist playlist 0 0 50 50\n", "inside a tab container"},
        {"wobble 1 2 3 4\n", "unknown kind \"wobble\""},
        {"button decka_cue 0 0 ten 10\n", "needs 4 whole numbers"},
        {"caption 0 0 10 10 \"X\" color=purple\n", "unknown colour \"purple\""},
    };
    for (const Case& c : cases) {
        // A fresh folder per case means a Test.xml left by an earlier case cannot be mistaken for
        // output of this one.
        TempFolder folder;
        WriteTextFile(folder / "bad.layout", head + c.body);
        Outcome run = RunGenerator(folder, {folder / "bad.layout", folder.Path()});
        EXPECT_EQ(run.status, 1) << c.body;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.body << " gave: " << run.err;
        EXPECT_FALSE(std::filesystem::exists(folder / "Test.xml")) << c.body;
    }
}

TEST(SkinGenerator, AnswersHelpAndRefusesMissingArguments)
{
    TempFolder folder;
    // Help goes to standard output with status 0; no arguments gives 2, and a missing layout file
    // gives 1.
    Outcome help = RunGenerator(folder, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: mixora-skingen"), std::string::npos);
    EXPECT_EQ(RunGenerator(folder, {}).status, 2);
    EXPECT_EQ(RunGenerator(folder, {folder / "missing.layout", folder.Path()}).status, 1);
}

} // namespace
