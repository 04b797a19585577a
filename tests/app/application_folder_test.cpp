// Which application folder the program uses: the current folder when it holds the language file,
// else the installed one beside the program ("<program folder>/../share/mixora").
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "app/AppFolders.h"

namespace fs = std::filesystem;

namespace {

// A folder laid out as an application folder: languages/language.xml.
void MakeApplicationFolder(const std::string& folder)
{
    fs::create_directories(folder + "/languages");
    WriteTextFile(folder + "/languages/language.xml", "<languagestrings/>");
}

} // namespace

TEST(ApplicationFolder, InstalledFolderIsBesideTheProgramsFolder)
{
    const struct {
        const char* program;
        const char* folder;
    } cases[] = {
        {"/usr/bin/mixora", "/usr/share/mixora"},
        {"/opt/mixora/bin/mixora", "/opt/mixora/share/mixora"},
        {"/usr/local/bin/../bin/mixora", "/usr/local/share/mixora"},
        {"/mixora", "/share/mixora"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InstalledApplicationFolder(c.program), c.folder) << c.program;
}

TEST(ApplicationFolder, ChoosesTheCurrentFolderTheInstalledFolderOrTheCurrentFolderAgain)
{
    // A fake installation: prefix/bin/mixora and prefix/share/mixora; "repo" is a prepared
    // folder like the repository, "home" holds nothing.
    TempFolder temp;
    const std::string prefix = temp / "prefix", repo = temp / "repo", home = temp / "home";
    const std::string program = prefix + "/bin/mixora", installed = prefix + "/share/mixora";
    fs::create_directories(prefix + "/bin");
    fs::create_directories(home);
    WriteTextFile(program, "");
    MakeApplicationFolder(repo);

    // Without an installed folder: the current folder either way.
    EXPECT_EQ(ChooseApplicationFolder(repo, program), repo);
    EXPECT_EQ(ChooseApplicationFolder(home, program), home);
    // A language name that is a folder, not a file, does not count.
    fs::create_directories(installed + "/languages/language.xml");
    EXPECT_EQ(ChooseApplicationFolder(home, program), home);
    fs::remove_all(installed);

    MakeApplicationFolder(installed);
    const struct {
        std::string current, program, expected;
    } cases[] = {
        {repo, program, repo}, // ./run from the repository keeps its folder
        {home, program, installed}, // a start from the desktop menu
        {home + "/", program, installed},
        {"", program, installed}, // the current folder could not be read
        {home, "", home}, // the program's own path could not be read
        {home, temp / "elsewhere/bin/mixora", home},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseApplicationFolder(c.current, c.program), c.expected) << c.current << " " << c.program;
}

TEST(ApplicationFolder, TheFolderNamesFollowTheChoice)
{
    TempFolder temp;
    MakeApplicationFolder(temp / "prefix/share/mixora");
    fs::create_directories(temp / "home");
    const AppFolders folders = MakeAppFolders(
        ChooseApplicationFolder(temp / "home", temp / "prefix/bin/mixora"), temp / "home");
    EXPECT_EQ(folders.application, temp / "prefix/share/mixora");
    EXPECT_EQ(folders.data, temp / "home/Mixora Data/");
}

TEST(ApplicationFolder, ThisProgramsPathIsAnExistingFile)
{
    const std::string path = ThisExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(fs::path(path).is_absolute());
    EXPECT_TRUE(fs::is_regular_file(path));
}
