// The command-line tools on hostile and damaged files: each ends normally, with a clear word
// on standard error for a file it refuses.
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "codecs/HostileFiles.h"

// Writes each hostile sample from hostile::Write into a temporary folder, runs the decode and
// analyze tools on it as child processes, and checks their exit status, standard error and output
// size. The probe tool is checked separately on its help, its argument errors and a plain text
// file. RunTool spawns each tool from its path with standard input from /dev/null and standard
// output and error sent to tool.out and tool.err in the folder, then reads both back once the
// child ends. environ is handed to posix_spawn so the tools inherit this process's environment.
extern char** environ;

namespace {

struct Outcome {
    bool exited = false; // false: ended by a signal (or never started)
    // The exit code only when exited is true; it stays -1 otherwise.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a tool without a shell, its output kept in files.
Outcome RunTool(const TempFolder& folder, std::vector<std::string> args)
{
    // Every call truncates and reuses these same two files, so each Outcome holds only its own
    // run's output.
    const std::string outFile = folder / "tool.out", errFile = folder / "tool.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    // args is taken by value so that data() gives the writable char* that posix_spawn's argv
    // needs, and the strings live until the spawn returns.
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    Outcome outcome;
    // posix_spawn does no PATH search, so argv[0] must be a usable path to the tool.
    const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int wstatus = 0;
    // A failed spawn or wait returns the default Outcome with exited false, which the ASSERT_TRUE
    // in the tests turns into a failure.
    if (error != 0 || ::waitpid(pid, &wstatus, 0) != pid)
        return outcome;
    outcome.exited = WIFEXITED(wstatus);
    outcome.status = outcome.exited ? WEXITSTATUS(wstatus) : -1;
    outcome.out = ReadTextFile(outFile);
    outcome.err = ReadTextFile(errFile);
    return outcome;
}

} // namespace

TEST(HostileFilesCli, DecodeAndAnalyzeEndNormallyAndSayWhy)
{
    TempFolder folder;
    for (const hostile::File& file : hostile::Write(folder)) {
        const Outcome decode = RunTool(folder, {MIXORA_DECODE_TOOL, file.path});
        ASSERT_TRUE(decode.exited) << "mixora-decode " << file.name << ": " << decode.err;
        // A negative maxFrames marks a file the tools must refuse: decode exits 2 and writes
        // "cannot read '<path>': " followed by the refusal text.
        if (file.maxFrames < 0) {
            EXPECT_EQ(decode.status, 2) << file.name;
            EXPECT_NE(decode.err.find("cannot read '" + file.path + "': "), std::string::npos) << decode.err;
            EXPECT_NE(decode.err.find(file.refusal), std::string::npos) << decode.err;
        } else {
            EXPECT_EQ(decode.status, 0) << file.name << ": " << decode.err;
            // An accepted file may decode to at most two floats per frame; with 4-byte floats,
            // maxFrames 1000 allows 8000 bytes of output.
            EXPECT_LE(decode.out.size(), static_cast<size_t>(file.maxFrames) * 2 * sizeof(float)) << file.name;
        }
        const Outcome analyze = RunTool(folder, {MIXORA_ANALYZE_TOOL, file.path});
        ASSERT_TRUE(analyze.exited) << "mixora-analyze " << file.name << ": " << analyze.err;
        // analyze refuses with status 1; for accepted files only its normal exit is checked.
        if (file.maxFrames < 0) {
            EXPECT_EQ(analyze.status, 1) << file.name;
            EXPECT_NE(analyze.err.find(file.refusal), std::string::npos) << analyze.err;
        }
    }
}

TEST(HostileFilesCli, TheProbeAnswersHelpAndRefusesBadArguments)
{
    TempFolder folder;
    const Outcome help = RunTool(folder, {MIXORA_PROBE_TOOL, "--help"});
    EXPECT_EQ(help.status, 0);
    // rfind from position 0 is a starts-with test on the help text.
    EXPECT_EQ(help.out.rfind("usage: mixora-probe", 0), 0u);
    // No operand, an unknown option and two operands must each give 64.
    for (const std::vector<std::string>& args :
        {std::vector<std::string>{MIXORA_PROBE_TOOL}, {MIXORA_PROBE_TOOL, "--bogus"}, {MIXORA_PROBE_TOOL, "a", "b"}})
        EXPECT_EQ(RunTool(folder, args).status, 64) << args.size();
    // The name starts with '-', and it is passed after "--" so that the probe takes it as a file
    // and not as an option.
    const std::string text = folder / "-words.txt";
    WriteTextFile(text, "no sound at all\n");
    const Outcome words = RunTool(folder, {MIXORA_PROBE_TOOL, "--", text});
    EXPECT_EQ(words.status, 0) << words.err;
    EXPECT_EQ(words.out, "not-decodable\n");
}
