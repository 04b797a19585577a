/*
 * Tests how settings are parsed, formatted, written and read back. Text is parsed with
 * ParseConfiguration into default ConfigSettings against fixed device lists. FormatConfiguration
 * and WriteConfiguration produce the file, and ReadConfiguration reads it from a data folder
 * ending in a slash. In these tests a rejected header or an ignored line leaves the defaults, for
 * example bufferFrames 3600.
 */
#include <filesystem>
#include <functional>
#include <sstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "app/CConfiguration.h"
#include "platform/ChildRun.h"

namespace {

// Output names, then driver names, then MIDI input names. The device tests show how they are
// numbered: outputs take indexes 0 to 2, drivers follow from 3 ("jack second" is 4), and MIDI
// inputs are numbered on their own from 0.
const DeviceLists kDevices{{"default", "USB Audio CODEC", "HDA Intel PCH"}, {"jack server", "jack second"},
                           {"Midi Through", "Korvel MIDI 1"}};

// Parses into a default-constructed ConfigSettings, so any value the text does not set keeps its
// default.
ConfigSettings Parse(const std::string& text, const DeviceLists& devices = kDevices)
{
    std::istringstream in(text);
    ConfigSettings settings;
    ParseConfiguration(in, devices, settings);
    return settings;
}

// Puts the valid header line first, so a test only has to give the lines it checks.
std::string WithHeader(const std::string& lines)
{
    return std::string(kConfigHeader) + "\n" + lines;
}

}  // namespace

TEST(Configuration, HeaderMustMatchInAllElevenCharacters)
{
    EXPECT_EQ(Parse(WithHeader("@latncy:1200\n")).bufferFrames, 1200);
    EXPECT_EQ(Parse("@vy_cfg:V01 and more\n@latncy:1200\n").bufferFrames, 1200);
    const std::string header = kConfigHeader;
    for (size_t i = 0; i < header.size(); ++i) {
        std::string wrong = header;
        // Uses 'Y' where the character already is 'X', so every pass really changes one character.
        wrong[i] = wrong[i] == 'X' ? 'Y' : 'X';
        EXPECT_EQ(Parse(wrong + "\n@latncy:1200\n").bufferFrames, 3600) << wrong;
    }
    // A header cut short by one character is rejected too, just as empty text is.
    EXPECT_EQ(Parse("@vy_cfg:V0\n@latncy:1200\n").bufferFrames, 3600);
    EXPECT_EQ(Parse("").bufferFrames, 3600);
}

TEST(Configuration, LinesAreKeyColonValue)
{
    const ConfigSettings s = Parse(WithHeader(
        "@disacu\n"                 // seven characters: ignored
        "@slowrt=1\n"               // no colon: ignored
        "@unknwn:5\n"               // unknown key: ignored
        "@latncy:900\r\n"           // a carriage return before the line feed is not part of the value
        "@latncy:1800\n"            // the last duplicate wins
        "@mixtim:fast\n"            // not a number: the setting stays
        "@sampit:99999999999999\n"  // clamped, not wrapped
        "@lstmcr:2\n"
        "@skinfn:My Skin: Night\n"
        "@ptchjw:1yes\n"            // flags look at the first character only
        "@usecup:yes\n"
        "@dhints:\n"));
    // The flags show the rule: only a first character of '1' gives true ("1yes"). "yes" and an
    // empty value give false, and lines that were ignored leave the defaults.
    EXPECT_FALSE(s.disableAutoCue);
    EXPECT_TRUE(s.slowPitchReset);
    EXPECT_EQ(s.bufferFrames, 1800);
    EXPECT_EQ(s.autoMixFadeTime, 100);
    EXPECT_EQ(s.sampleIdleSeconds, 15);
    EXPECT_EQ(s.playlistShown, 2);
    EXPECT_EQ(s.skinName, "My Skin: Night");
    EXPECT_TRUE(s.jogPitchBend);
    EXPECT_FALSE(s.cuePlay);
    EXPECT_FALSE(s.showHints);
}

TEST(Configuration, LongAndBinaryLinesAreReadSafely)
{
    // 10 << 20 is 10 MiB of 'x' with no line feed before "@latncy:1", so that key belongs to the
    // long line and is dropped. The binary line is given a length of 11 so its leading NUL is
    // kept.
    const std::string longLine = "@skinfn:" + std::string(10 << 20, 'x') + "@latncy:1\n";
    const ConfigSettings s = Parse(WithHeader(longLine + std::string("\0\xFF\x01garbage\n", 11) + "@latncy:2400\n"));
    // 1023 characters minus the 8 of "@skinfn:" leaves 1015 for the name.
    EXPECT_EQ(s.skinName.size(), 1023u - 8);  // the line is cut at 1023 characters, the rest skipped
    EXPECT_EQ(s.bufferFrames, 2400);
}

TEST(Configuration, RangeCodes)
{
    // Codes 1 to 5 give 400 to 3200 units. Unknown codes such as 9, 0 and -1 give 1600, the same
    // as code 3.
    const std::pair<int, int> pitch[] = {{1, 400}, {2, 800}, {3, 1600}, {4, 2400}, {5, 3200}, {9, 1600}, {0, 1600}, {-1, 1600}};
    for (const auto& [code, units] : pitch)
        EXPECT_EQ(PitchRangeUnits(code), units) << code;
    // Code 1 gives the lower half of the knob and code 3 the upper half. Code 2 and unknown codes
    // such as 7 give the full range.
    EXPECT_EQ(CutoffKnobRange(1), std::make_pair(-64, 0));
    EXPECT_EQ(CutoffKnobRange(3), std::make_pair(0, 63));
    EXPECT_EQ(CutoffKnobRange(2), std::make_pair(-64, 63));
    EXPECT_EQ(CutoffKnobRange(7), std::make_pair(-64, 63));
}

TEST(Configuration, DevicesAreMatchedByName)
{
    const struct {
        const char* line;
        int main, monitor, midi;
    } cases[] = {
        {"@auddev:HDA Intel PCH\n", 2, 1, 0},
        {"@auddev:jack second\n", 4, 1, 0},     // a driver: after the three outputs
        {"@auddev:default\n", 0, 1, 0},         // the first output, then no driver of that name
        {"@auddev:gone\n", 0, 1, 0},
        {"@audev2:HDA Intel PCH\n", 0, 2, 0},
        {"@audev2:gone\n", 0, 1, 0},            // two or more outputs: device 1
        {"@audev2:\n", 0, -1, 0},               // written for "no monitor device"
        {"@midiin:Korvel MIDI 1\n", 0, 1, 1},
        {"@midiin:gone\n", 0, 1, 0},
    };
    // When a name is not found, the main device and the MIDI input fall back to 0 and the monitor
    // falls back to 1. Only an empty "@audev2" value gives -1.
    for (const auto& c : cases) {
        const ConfigSettings s = Parse(WithHeader(c.line));
        EXPECT_EQ(s.mainDevice, c.main) << c.line;
        EXPECT_EQ(s.monitorDevice, c.monitor) << c.line;
        EXPECT_EQ(s.midiInput, c.midi) << c.line;
    }
    // A driver whose name equals the first output's description is chosen over it.
    EXPECT_EQ(Parse(WithHeader("@auddev:default\n"), {{"default", "hw"}, {"x", "default"}}).mainDevice, 3);
}

TEST(Configuration, MonitorDeviceNeedsASecondOutput)
{
    TempFolder folder;
    const std::string data = folder.Path() + "/";
    const DeviceLists oneOutput{{"default"}, {}, {}};
    ConfigSettings s;
    // With no file, the monitor's default index 1 does not exist among one output, so it becomes
    // -1.
    ReadConfiguration(data, oneOutput, s);  // no file: the default device 1 does not exist
    EXPECT_EQ(s.monitorDevice, -1);

    WriteTextFile(data + kConfigFileName, WithHeader("@audev2:USB Audio CODEC\n"));
    // ReadConfiguration fills the settings it is given, so each read starts again from defaults.
    s = {};
    // The named output is missing and the fallback index 1 is missing too, so the monitor is again
    // -1.
    ReadConfiguration(data, oneOutput, s);
    EXPECT_EQ(s.monitorDevice, -1);
    s = {};
    ReadConfiguration(data, kDevices, s);
    EXPECT_EQ(s.monitorDevice, 1);
}

TEST(Configuration, WritesEveryKeyInOrderAndReadsItBack)
{
    ConfigSettings s;
    s.skinName = "Mixora - Black";
    // Devices are written by name: index 3 is "jack server", 2 is "HDA Intel PCH", and MIDI input
    // 1 is "Korvel MIDI 1".
    s.mainDevice = 3;  // the first driver
    s.monitorDevice = 2;
    s.outputMode = 2;
    s.bufferFrames = 1200;
    s.pitchRange = 5;
    s.filterMode = 1;
    s.beatMatch = false;
    s.resetDeckOnLoad = false;
    s.autoMixFadeTime = 150;
    s.limiter = true;
    s.randomOrder = true;
    s.keyLock[0] = false;
    s.keyLock[1] = true;
    s.reverseOutputs = true;
    s.slowPitchReset = false;
    s.jogPitchBend = true;
    s.cuePlay = false;
    s.controllerDim = false;
    s.disableAutoCue = true;
    s.sampleVolume = true;
    s.samplePitch = true;
    s.sampleIdleSeconds = 12;
    s.autoMix = true;
    s.playlistShown = 4;
    s.playlistSecond = 7;
    s.showHints = false;
    s.midiInput = 1;

    const std::string expected =
        "@vy_cfg:V01\n@skinfn:Mixora - Black\n@auddev:jack server\n@audev2:HDA Intel PCH\n@audmod:2\n"
        "@latncy:1200\n@ptchrg:5\n@fltmod:1\n@bmatch:0\n@resetd:0\n@mixtim:150\n@alimit:1\n@random:1\n"
        "@keylk0:0\n@keylk1:1\n@revmmo:1\n@slowrt:0\n@ptchjw:1\n@usecup:0\n@usedim:0\n@disacu:1\n@sampv1:1\n"
        "@sampp1:1\n@sampit:12\n@mixaut:1\n@lstmcr:4\n@lstncr:7\n@dhints:0\n@midiin:Korvel MIDI 1\n";
    EXPECT_EQ(FormatConfiguration(s, kDevices), expected);

    TempFolder folder;
    const std::string data = folder.Path() + "/";
    // An empty string means success. The file on disk must match the formatted text, and reading
    // it back must format to the same text again.
    ASSERT_EQ(WriteConfiguration(data, s, kDevices), "");
    EXPECT_EQ(ReadTextFile(data + kConfigFileName), expected);
    ConfigSettings back;
    ReadConfiguration(data, kDevices, back);
    EXPECT_EQ(FormatConfiguration(back, kDevices), expected);

    // No monitor device and devices that are out of range are written empty and read back so.
    s.monitorDevice = -1;
    // Index 99 is beyond the three outputs and two drivers, and MIDI input 5 beyond the two
    // inputs, so both are written with empty names.
    s.mainDevice = 99;
    s.midiInput = 5;
    ASSERT_EQ(WriteConfiguration(data, s, kDevices), "");
    back = {};
    ReadConfiguration(data, kDevices, back);
    EXPECT_EQ(back.monitorDevice, -1);
    // The empty names then fall back to 0, while the empty monitor name means no monitor.
    EXPECT_EQ(back.mainDevice, 0);
    EXPECT_EQ(back.midiInput, 0);
}

TEST(Configuration, ANameCannotBreakTheFileApart)
{
    ConfigSettings s;
    s.skinName = "two\nlines\r@latncy:1";
    const ConfigSettings back = Parse(FormatConfiguration(s, kDevices));
    // Line feeds and carriage returns in the name become spaces. The embedded "@latncy:1"
    // therefore stays inside the skin name instead of setting bufferFrames.
    EXPECT_EQ(back.skinName, "two lines @latncy:1");
    EXPECT_EQ(back.bufferFrames, 3600);
}

// Every number read is brought into the range the application works with: a length or a time to
// its nearest end, a code whose unknown values all mean what its default means to that default.
TEST(Configuration, NumbersAreBroughtIntoTheirRange)
{
    const struct {
        const char* line;
        // A pointer to a member lets one table check different int fields.
        int ConfigSettings::*field;
        int expected;
    } cases[] = {
        {"@latncy:-2147483648", &ConfigSettings::bufferFrames, 120},
        {"@latncy:0", &ConfigSettings::bufferFrames, 120},
        {"@latncy:120", &ConfigSettings::bufferFrames, 120},
        {"@latncy:12000", &ConfigSettings::bufferFrames, 12000},
        {"@latncy:99999999999", &ConfigSettings::bufferFrames, 12000},
        {"@mixtim:-5", &ConfigSettings::autoMixFadeTime, 10},
        {"@mixtim:200", &ConfigSettings::autoMixFadeTime, 200},
        {"@mixtim:201", &ConfigSettings::autoMixFadeTime, 200},
        {"@sampit:1", &ConfigSettings::sampleIdleSeconds, 2},
        {"@sampit:-2147483648", &ConfigSettings::sampleIdleSeconds, 2},
        {"@sampit:16", &ConfigSettings::sampleIdleSeconds, 15},
        {"@audmod:2", &ConfigSettings::outputMode, 2},
        {"@audmod:3", &ConfigSettings::outputMode, 0},
        {"@audmod:-1", &ConfigSettings::outputMode, 0},
        {"@ptchrg:5", &ConfigSettings::pitchRange, 5},
        {"@ptchrg:9", &ConfigSettings::pitchRange, 3},
        {"@ptchrg:-2147483648", &ConfigSettings::pitchRange, 3},
        {"@fltmod:3", &ConfigSettings::filterMode, 3},
        {"@fltmod:0", &ConfigSettings::filterMode, 2},
        {"@fltmod:2147483647", &ConfigSettings::filterMode, 2},
        {"@lstmcr:99", &ConfigSettings::playlistShown, 99},
        {"@lstmcr:100", &ConfigSettings::playlistShown, -1},
        {"@lstmcr:-3", &ConfigSettings::playlistShown, -1},
        {"@lstncr:-2147483648", &ConfigSettings::playlistSecond, -1},
        {"@lstncr:2147483647", &ConfigSettings::playlistSecond, -1},
    };
    // Ranges used here: latency 120 to 12000, fade time 10 to 200, sample idle 2 to 15 seconds,
    // playlist values -1 to 99. Output mode falls back to 0, pitch range to 3, filter mode to 2.
    for (const auto& c : cases)
        EXPECT_EQ(Parse(WithHeader(std::string(c.line) + "\n")).*(c.field), c.expected) << c.line;
}

// A settings file that is a named pipe or a link to an endless device is neither waited on nor
// read (the defaults stay), and writing the settings leaves it as it is.
TEST(Configuration, ASettingsFileThatIsNoFileIsIgnoredAndNotReplaced)
{
    // Each case puts something other than a regular file in the settings file's place.
    const std::pair<const char*, std::function<void(const std::string&)>> cases[] = {
        {"named pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
        {"link to /dev/zero",
         [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }},
    };
    for (const auto& [what, make] : cases) {
        TempFolder folder;
        const std::string data = folder.Path() + "/";
        make(data + kConfigFileName);
        // symlink_status looks at the link itself, not at /dev/zero, so the check below notices if
        // the link was replaced.
        const auto type = std::filesystem::symlink_status(data + kConfigFileName).type();
        // The read runs through RunInAChild, and the child's result 0 means bufferFrames kept its
        // default. A result that is empty compares unequal to 0 and fails the check.
        const std::optional<int> defaultsKept = RunInAChild([&data] {
            ConfigSettings s;
            ReadConfiguration(data, kDevices, s);
            return s.bufferFrames == ConfigSettings{}.bufferFrames ? 0 : 1;
        });
        EXPECT_EQ(defaultsKept, 0) << what;
        // Writing must report an error, leave the entry's type as it was, and leave it the only
        // entry in the folder, so no other file is left behind.
        EXPECT_NE(WriteConfiguration(data, ConfigSettings{}, kDevices), "") << what;
        EXPECT_EQ(std::filesystem::symlink_status(data + kConfigFileName).type(), type) << what;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1) << what;
    }
}
