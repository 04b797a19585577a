// The command-line tools seen from outside: every one answers --help, file names with awkward
// characters get through, and numbers at the ends of their ranges do no harm.
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "codecs/PcmFixtures.h"

namespace {

struct Outcome {
    int status = -1; // the exit status, or -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

// Runs a tool without a shell (file names reach it unchanged), its output kept in files.
Outcome RunTool(const TempFolder& folder, const std::vector<std::string>& args)
{
    // args[0] must be the tool's path, since execv runs it and passes the array unchanged; both
    // capture files live in the test's folder.
    const std::string outFile = folder / "tool.out", errFile = folder / "tool.err";
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Standard input comes from /dev/null, so a tool that reads it meets end of file at once
        // instead of waiting.
        const int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::dup2(in, 0) < 0)
            ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Outcome outcome;
    int wstatus = 0;
    if (pid < 0 || ::waitpid(pid, &wstatus, 0) != pid)
        return outcome;
    outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    outcome.out = ReadTextFile(outFile);
    outcome.err = ReadTextFile(errFile);
    return outcome;
}

// A stereo 16-bit tone at 44100 Hz.
void WriteTone(const std::string& path, double seconds)
{
    // Frames are seconds × 44100, truncated: one second gives 44100 frames, or 88200 interleaved
    // samples with both channels equal.
    const auto frames = static_cast<size_t>(seconds * 44100);
    std::vector<int16_t> samples(2 * frames);
    // A 440 Hz sine at amplitude 8000, well inside the 16-bit range.
    for (size_t i = 0; i < frames; ++i)
        samples[2 * i] = samples[2 * i + 1] = static_cast<int16_t>(
            std::lround(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 44100)));
    WavFile(1, 2, 44100, 16, Int16Samples(samples)).WriteTo(path);
}

// Only text ended by a line feed forms a line, so a last line without one is dropped.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST(ToolsCli, EveryToolAnswersHelpOnStandardOutput)
{
    TempFolder folder;
    for (const char* tool : {MIXORA_RENDER_TOOL, MIXORA_ANALYZE_TOOL, MIXORA_DECODE_TOOL,
             MIXORA_TIMECODE_TOOL, MIXORA_DEVSIM_TOOL}) {
        for (const char* flag : {"--help", "-h"}) {
            const Outcome outcome = RunTool(folder, {tool, flag});
            EXPECT_EQ(outcome.status, 0) << tool << " " << flag << ": " << outcome.err;
            // rfind with position 0 tests only the prefix: the help text must begin with "usage:
            // ".
            EXPECT_EQ(outcome.out.rfind("usage: ", 0), 0u) << tool << " " << flag;
        }
    }
}

TEST(ToolsCli, RenderLoadsPathsWithSpaces)
{
    TempFolder folder;
    WriteTone(folder / "plain.wav", 1);
    WriteTone(folder / "with a space.wav", 1);
    // The words PLAIN and SPACED are replaced by the two tone files' paths before each run; the
    // cases add quotes, a trailing carriage return and surrounding blanks around the spaced path.
    const struct {
        const char* load; // the load line's path, as written in the script
    } cases[] = {
        {"PLAIN"},
        {"SPACED"},
        {"\"SPACED\""},
        {"\"SPACED\"  \r"},
        {"  SPACED\t"},
    };
    for (const auto& c : cases) {
        std::string path = c.load;
        // Only the first occurrence is replaced, which is enough because each case holds one word.
        const auto replace = [&path](const std::string& word, const std::string& by) {
            if (const size_t at = path.find(word); at != std::string::npos)
                path.replace(at, word.size(), by);
        };
        replace("PLAIN", folder / "plain.wav");
        replace("SPACED", folder / "with a space.wav");
        WriteTextFile(folder / "mix.txt",
            "0 load A " + path + "\n0 load B " + folder / "plain.wav" + "\n0 play A\n0.2 stop\n");
        const Outcome outcome = RunTool(folder, {MIXORA_RENDER_TOOL, folder / "mix.txt", folder / "mix.wav"});
        EXPECT_EQ(outcome.status, 0) << "load A " << path << ": " << outcome.err;
    }
}

// The rendered mix is what the program records: the master limiter holds a +20 dB bass boost of a
// loud bass line inside full scale; with the limiter off the same mix clips.
TEST(ToolsCli, RenderRunsTheProgramsLimiter)
{
    TempFolder folder;
    // Three seconds of a 55 Hz sine at 26000, near full scale, so the +20 dB low boost pushes it
    // far over.
    const size_t frames = 3 * 44100;
    std::vector<int16_t> samples(2 * frames);
    for (size_t i = 0; i < frames; ++i)
        samples[2 * i] = samples[2 * i + 1] = static_cast<int16_t>(
            std::lround(26000 * std::sin(2 * M_PI * 55 * static_cast<double>(i) / 44100)));
    WavFile(1, 2, 44100, 16, Int16Samples(samples)).WriteTo(folder / "bass.wav");
    const auto clipped = [&](const std::string& limiter) {
        WriteTextFile(folder / "mix.txt", "0 load A " + folder / "bass.wav" + "\n" + limiter
                + "0 eq A low 20\n0 play A\n3 stop\n");
        const Outcome outcome = RunTool(folder, {MIXORA_RENDER_TOOL, folder / "mix.txt", folder / "mix.wav"});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        const std::string wav = ReadTextFile(folder / "mix.wav");
        long count = 0;
        // Samples are read as little-endian 16-bit values after a 44-byte header; any sample at
        // 32767 or -32768 counts as clipped.
        for (size_t at = 44; at + 1 < wav.size(); at += 2) {
            const auto value = static_cast<int16_t>(static_cast<uint8_t>(wav[at]) | (static_cast<uint8_t>(wav[at + 1]) << 8));
            count += value == 32767 || value == -32768;
        }
        return count;
    };
    EXPECT_EQ(clipped(""), 0) << "the limiter is on from the start, as the program's button";
    EXPECT_GT(clipped("0 limiter off\n"), 1000);
}

TEST(ToolsCli, AnalyzeEscapesFileNamesInItsTabSeparatedLines)
{
    TempFolder folder;
    // Each printed form doubles a backslash and writes a tab, line feed or carriage return as
    // backslash t, n or r, so a real backslash-t in the last name stays distinct from its escaped
    // tab.
    const struct {
        std::string name;
        std::string printed;
    } cases[] = {
        {"plain.wav", "plain.wav"},
        {"tab\there.wav", "tab\\there.wav"},
        {"new\nline.wav", "new\\nline.wav"},
        {"carriage\rreturn.wav", "carriage\\rreturn.wav"},
        {"back\\slash.wav", "back\\\\slash.wav"},
        {"all\\t\t\n.wav", "all\\\\t\\t\\n.wav"},
    };
    std::vector<std::string> args = {MIXORA_ANALYZE_TOOL};
    for (const auto& c : cases) {
        WriteTone(folder / c.name, 3);
        args.push_back(folder / c.name);
    }
    const Outcome outcome = RunTool(folder, args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const std::vector<std::string> lines = Lines(outcome.out);
    ASSERT_EQ(lines.size(), std::size(cases)) << outcome.out;
    for (size_t i = 0; i < lines.size(); ++i) {
        // The first field must be the whole escaped path; this holds only while the folder's own
        // path has none of the escaped characters.
        EXPECT_EQ(lines[i].substr(0, lines[i].find('\t')), folder / cases[i].printed);
        // Five tabs means six fields; an unescaped tab would add a field, and an unescaped line
        // feed would also change the line count above.
        EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '\t'), 5) << lines[i];
    }
}

TEST(ToolsCli, DecodeStopsAtTheEndWhateverTheStartAndFrames)
{
    TempFolder folder;
    constexpr long long kFrames = 44100;
    WriteTone(folder / "tone.wav", 1);
    const std::string huge = std::to_string(LLONG_MAX);
    // The frames written are the smaller of --frames and what is left after --start, never below
    // 0: start 44000 leaves 100 of 44100. Starts at or past the end, 2147483648 just past the
    // 32-bit int range, and LLONG_MAX all give none; a frame count above LLONG_MAX still reads to
    // the end.
    const struct {
        std::string start, frames;
        long long written; // frames on the standard output
    } cases[] = {
        {"0", huge, kFrames},
        {"1000", huge, kFrames - 1000},
        {"1000", "500", 500},
        {"44000", huge, 100},
        {"44100", huge, 0},
        {huge, huge, 0},
        {huge, "1", 0},
        {"2147483648", huge, 0},
        {"0", "99999999999999999999999", kFrames},
    };
    for (const auto& c : cases) {
        const Outcome outcome = RunTool(folder,
            {MIXORA_DECODE_TOOL, folder / "tone.wav", "--start", c.start, "--frames", c.frames, "--pcm16"});
        EXPECT_EQ(outcome.status, 0) << c.start << " " << c.frames << ": " << outcome.err;
        // --pcm16 writes 4 bytes per stereo frame, so 100 frames is 400 bytes.
        EXPECT_EQ(static_cast<long long>(outcome.out.size()), c.written * 4) << c.start << " " << c.frames;
    }
}

} // namespace
