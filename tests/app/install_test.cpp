// Mixora installed as a desktop program: `cmake --install` into a temporary prefix puts the
// programs, the private libraries, the application folder, the desktop entry, the metadata and
// the icon in place; the validators accept the entry and the metadata; and the installed program,
// started from another folder as a desktop menu starts it, finds its languages and starts.
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "TempFolder.h"

namespace fs = std::filesystem;

namespace {

const std::string kAppId = "org.mixora.Mixora";

// Runs a shell command with its standard output and error in `output`; its exit status.
int RunCommand(const std::string& command, const std::string& output)
{
    const int status = std::system(("{ " + command + " ; } > '" + output + "' 2>&1").c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Installed : public ::testing::Test {
protected:
    void SetUp() override
    {
        const int status = RunCommand("'" MIXORA_CMAKE "' --install '" MIXORA_BINARY_DIR "' --prefix '" + prefix_ + "'",
            temp_ / "install.txt");
        ASSERT_EQ(status, 0) << ReadTextFile(temp_ / "install.txt");
    }

    TempFolder temp_;
    const std::string prefix_ = temp_ / "prefix";
};

} // namespace

TEST_F(Installed, PutsEveryFileInItsPlace)
{
    for (const std::string& file : std::initializer_list<std::string>{"bin/mixora", "bin/mixora-probe", "bin/mixora-decode", "bin/mixora-analyze",
             "bin/mixora-render", "bin/mixora-timecode", "share/mixora/languages/language.xml",
             "share/mixora/skins/Mixora - White.xml", "share/mixora/skins/Mixora - White.bmp",
             "share/applications/" + kAppId + ".desktop", "share/metainfo/" + kAppId + ".metainfo.xml",
             "share/icons/hicolor/scalable/apps/" + kAppId + ".svg",
             "share/icons/hicolor/256x256/apps/" + kAppId + ".png"})
        EXPECT_TRUE(fs::is_regular_file(prefix_ + "/" + file)) << file;
    EXPECT_TRUE(fs::is_directory(prefix_ + "/share/mixora/samples"));
    EXPECT_FALSE(fs::exists(prefix_ + "/share/mixora/skins/README.md"));

    // The private libraries, found by the programs through their RPATH wherever the prefix is.
    bool platformFound = false, dongleFound = false;
    for (const auto& entry : fs::recursive_directory_iterator(prefix_)) {
        const std::string name = entry.path().filename().string();
        platformFound |= name == "libmixora_platform.so";
        dongleFound |= name == "libRIVDongle.so";
    }
    EXPECT_TRUE(platformFound);
    EXPECT_TRUE(dongleFound);
    for (const std::string program : {"bin/mixora", "bin/mixora-probe"}) {
        const std::string output = temp_ / "ldd.txt";
        ASSERT_EQ(RunCommand("ldd '" + prefix_ + "/" + program + "'", output), 0) << program;
        const std::string libraries = ReadTextFile(output);
        EXPECT_EQ(libraries.find("not found"), std::string::npos) << libraries;
        EXPECT_NE(libraries.find("libmixora_platform.so => " + prefix_ + "/"), std::string::npos) << libraries;
        EXPECT_EQ(libraries.find(MIXORA_BINARY_DIR), std::string::npos) << libraries;
        ASSERT_EQ(RunCommand("readelf -d '" + prefix_ + "/" + program + "'", output), 0);
        EXPECT_NE(ReadTextFile(output).find("$ORIGIN/../lib"), std::string::npos) << ReadTextFile(output);
    }
}

TEST_F(Installed, DesktopEntryAndMetadataAreValid)
{
    const std::string output = temp_ / "validate.txt";
    EXPECT_EQ(RunCommand("desktop-file-validate '" + prefix_ + "/share/applications/" + kAppId + ".desktop'", output), 0)
        << ReadTextFile(output);
    EXPECT_EQ(ReadTextFile(output), "");
    EXPECT_EQ(
        RunCommand("appstreamcli validate --no-net '" + prefix_ + "/share/metainfo/" + kAppId + ".metainfo.xml'", output), 0)
        << ReadTextFile(output);
}

TEST_F(Installed, StartsFromAnotherFolderWithItsInstalledLanguages)
{
    // As from a desktop menu: the current folder is the (empty) home folder.
    const std::string home = temp_ / "home";
    fs::create_directories(home);
    const std::string errors = temp_ / "errors.txt";
    const int status = RunCommand("cd '" + home + "' && HOME='" + home + "' XDG_CONFIG_HOME='" + home
            + "/.config' XDG_CACHE_HOME='" + home
            + "/.cache' JACK_NO_START_SERVER=1 MIXORA_PROBE= timeout 120 xvfb-run -a -s '-screen 0 1280x1024x24' '"
            + prefix_ + "/bin/mixora' --messages-to-stderr --quit-after-start",
        errors);
    const std::string text = ReadTextFile(errors);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text.find("Can not load language file"), std::string::npos) << text;
    // It ran its start-up and close routine: the data folder and the settings are written.
    EXPECT_TRUE(fs::is_regular_file(home + "/Mixora Data/config.vyc")) << text;
}
