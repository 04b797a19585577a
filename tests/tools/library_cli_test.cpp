// mixora-library seen from outside: songs added to lists on a data folder of the test's own,
// printed rows with awkward names, the summary on standard error, and bad arguments.
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Runs mixora-library as a child process against a data folder and a home folder inside a per-test
// TempFolder, and checks what it prints and what it saves. RunLibrary forks and execs the tool
// with only HOME in its environment, sending standard output and error to files it reads back.
// LibraryCli::Run adds --data for the test's own data folder, while the default-folder and --help
// checks call RunLibrary directly. Song makes dummy files whose extension alone decides whether
// the tool takes them. The tests cover adding folders and files, escaped rows, named playlists,
// search, removing dead rows, argument errors and importing an iTunes XML library.
struct Outcome {
    int status = -1; // the exit status, or -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

// Runs the tool without a shell (names reach it unchanged) with HOME set to `home`.
Outcome RunLibrary(
    const TempFolder& folder, const std::vector<std::string>& arguments, const std::string& home)
{
    // argv[0] is the tool's path; execve does no PATH search.
    std::vector<std::string> args = {MIXORA_LIBRARY_TOOL};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::string homeVariable = "HOME=" + home;
    // This single HOME entry is the tool's whole environment, so its default data folder depends
    // on the home argument alone.
    char* envp[] = {homeVariable.data(), nullptr};
    const std::string outFile = folder / "tool.out", errFile = folder / "tool.err";
    // argv and envp are built before fork, so the child only opens, redirects and execs.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A failed open or dup2, or a failed execve below, ends the child with 127, which reads
        // the same as the tool itself exiting with 127.
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(127);
        ::execve(argv[0], argv.data(), envp);
        ::_exit(127);
    }
    Outcome outcome;
    int wstatus = 0;
    // The status stays -1 when fork or wait fails.
    if (pid < 0 || ::waitpid(pid, &wstatus, 0) != pid)
        return outcome;
    outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    outcome.out = ReadTextFile(outFile);
    outcome.err = ReadTextFile(errFile);
    return outcome;
}

class LibraryCli : public testing::Test {
protected:
    Outcome Run(const std::vector<std::string>& arguments)
    {
        // Every run through Run uses folder_/data, so the tests use their own library; home is
        // folder_/home, which Run does not create.
        std::vector<std::string> withData = {"--data", folder_ / "data"};
        withData.insert(withData.end(), arguments.begin(), arguments.end());
        return RunLibrary(folder_, withData, folder_ / "home");
    }
    // A file the library takes for a song by its extension (it has no tags: the title is its name).
    std::string Song(const std::string& name)
    {
        // A name may contain '/' to make subfolders, which are created below.
        const std::string path = folder_ / ("music/" + name);
        fs::create_directories(fs::path(path).parent_path());
        // The content is never read as audio; only the extension counts.
        WriteTextFile(path, "not looked at");
        return path;
    }

    TempFolder folder_;
};

TEST_F(LibraryCli, AddsAFolderAndPrintsEscapedRows)
{
    // The tab here, and the newline and trailing backslash below, exercise the row escaping.
    const std::string tab = Song("sub/tab\there.wav");
    const std::string newline = Song("line\nbreak\\.mp3");
    // Not audio, so it is the "skipped 1" in the summary.
    Song("cover.jpg");
    const Outcome added = Run({"add", folder_ / "music"});
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_NE(added.err.find("added 2 songs to 'Database', skipped 1: 1 not supported audio files"),
        std::string::npos)
        << added.err;

    const Outcome rows = Run({"rows", "1"});
    ASSERT_EQ(rows.status, 0) << rows.err;
    // Untagged songs have eight empty fields between the title and the path, and the title is the
    // file name without its extension.
    const std::string empty = "\t\t\t\t\t\t\t\t";
    // A tab, a newline and a backslash become backslash-t, backslash-n and a doubled backslash in
    // both the title and the path, so each row stays on one line with only real tabs between
    // fields.
    EXPECT_EQ(rows.out,
        "1\ttab\\there" + empty + "\t" + folder_.Path() + "/music/sub/tab\\there.wav\n"
            + "2\tline\\nbreak\\\\" + empty + "\t" + folder_.Path() + "/music/line\\nbreak\\\\.mp3\n");
}

TEST_F(LibraryCli, AddsToANamedPlaylistSearchesAndRemovesDeadFiles)
{
    const std::string lovely = Song("Lovely Day.mp3");
    const std::string other = Song("Other.ogg");
    ASSERT_EQ(Run({"add", lovely}).status, 0);
    const Outcome playlist
        = Run({"--list", "Friday night", "add", lovely, other, folder_ / "music/gone.mp3"});
    ASSERT_EQ(playlist.status, 0) << playlist.err;
    EXPECT_NE(playlist.err.find("added 2 songs to 'Friday night', skipped 1: 1 missing or not regular files"),
        std::string::npos)
        << playlist.err;
    // Database keeps 1 row, so adding to a named list did not add Other to Database as well.
    EXPECT_EQ(Run({"lists"}).out, "1\tdatabase\t1\tDatabase\n2\tplaylist\t2\tFriday night\n");

    // The search ignores case here: LOVE finds Lovely Day, and the first field is its row id in
    // Friday night.
    const Outcome found = Run({"--list", "Friday night", "search", "LOVE"});
    EXPECT_EQ(found.out.substr(0, found.out.find('\t')), "1");
    EXPECT_NE(found.out.find("Lovely Day"), std::string::npos);
    EXPECT_EQ(found.out.find("Other"), std::string::npos);

    // Lovely Day sits in both lists, so removing its file drops 2 rows and leaves counts of 0 and
    // 1.
    fs::remove(lovely);
    const Outcome removed = Run({"remove-dead"});
    EXPECT_EQ(removed.status, 0);
    EXPECT_NE(removed.err.find("removed 2 rows"), std::string::npos) << removed.err;
    EXPECT_EQ(Run({"lists"}).out, "1\tdatabase\t0\tDatabase\n2\tplaylist\t1\tFriday night\n");
}

TEST_F(LibraryCli, TheDefaultDataFolderIsInTheHomeFolder)
{
    // There is no --data here, so the tool puts its data below HOME, which must exist first.
    const std::string song = Song("a.mp3");
    fs::create_directory(folder_ / "home");
    ASSERT_EQ(RunLibrary(folder_, {"add", song}, folder_ / "home").status, 0);
    EXPECT_TRUE(fs::exists(folder_ / "home/Mixora Data/Database/lists.vyx"));
    EXPECT_TRUE(fs::exists(folder_ / "home/Mixora Data/Database/list1.vyl"));
}

TEST_F(LibraryCli, BadArgumentsExitWithTwoAndUnknownListsWithOne)
{
    // Each of these is a usage error: exit 2 and a message prefixed with the tool name.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"play"},
        {"add"},
        {"rows"},
        {"rows", "1", "2"},
        {"--bogus", "lists"},
        {"--list"},
        {"search"},
    };
    for (const std::vector<std::string>& arguments : bad) {
        const Outcome outcome = Run(arguments);
        EXPECT_EQ(outcome.status, 2) << testing::PrintToString(arguments);
        EXPECT_NE(outcome.err.find("mixora-library: "), std::string::npos)
            << testing::PrintToString(arguments);
    }
    // A list that matches nothing gives 1, unlike the usage errors.
    EXPECT_EQ(Run({"rows", "nope"}).status, 1);
    // None of the runs above created the list index, so lookups and failed runs save nothing.
    EXPECT_FALSE(fs::exists(folder_ / "data/Database/lists.vyx")) << "nothing is saved for a look";
    // --help succeeds without --data and without the home folder being created.
    EXPECT_EQ(RunLibrary(folder_, {"--help"}, folder_ / "home").status, 0);
}

} // namespace

// An iTunes library given by path, and the user's own found from the home folder: the tracks whose
// files are here join the list, the others are counted as not on this machine.
TEST_F(LibraryCli, ImportsAnITunesLibraryAndSaysWhatIsNotOnThisMachine)
{
    const std::string here = Song("Here Song.mp3");
    // Builds one Tracks entry in plist form with Track ID, Name, BPM and Location keys.
    const auto track = [](int id, const std::string& name, const std::string& location) {
        return "<key>" + std::to_string(id) + "</key><dict><key>Track ID</key><integer>" + std::to_string(id)
            + "</integer><key>Name</key><string>" + name + "</string><key>BPM</key><integer>128</integer>"
            + "<key>Location</key><string>" + location + "</string></dict>";
    };
    // Location is a file URL with the first space written as %20, so the tool must decode it to
    // find the file.
    std::string location = "file://" + here;
    location.replace(location.find(' '), 1, "%20");
    // Track 2 points to a Windows path that is not on this machine, which gives the skipped count.
    const std::string library = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Tracks</key><dict>"
        + track(1, "Here", location) + track(2, "Elsewhere", "file://localhost/C:/Music/Away.mp3")
        + "</dict></dict></plist>";
    const std::string music = folder_ / "home/Music/iTunes";
    fs::create_directories(music);
    WriteTextFile(music + "/iTunes Music Library.xml", library);

    // With no path, the tool finds the library at HOME/Music/iTunes/iTunes Music Library.xml.
    const Outcome found = Run({"import-itunes"});
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.err.find("added 1 songs"), std::string::npos) << found.err;
    EXPECT_NE(found.err.find("skipped 1 whose files are not on this machine"), std::string::npos) << found.err;
    const Outcome rows = Run({"rows", "1"});
    ASSERT_EQ(rows.status, 0) << rows.err;
    // The Name becomes the title and BPM 128 fills the fourth column; the path is the decoded file
    // path.
    EXPECT_EQ(rows.out, "1\tHere\t\t128\t\t\t\t\t\t\t" + here + "\n");

    // An explicit path imported into a new named list also succeeds.
    const Outcome given = Run({"--list", "From file", "import-itunes", music + "/iTunes Music Library.xml"});
    EXPECT_EQ(given.status, 0) << given.err;
    // A missing file exits 1, and so does an XML file that is not a plist library.
    EXPECT_EQ(Run({"import-itunes", folder_ / "none.xml"}).status, 1);
    WriteTextFile(folder_ / "bad.xml", "<html/>");
    const Outcome bad = Run({"import-itunes", folder_ / "bad.xml"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("not an iTunes library"), std::string::npos) << bad.err;
}
