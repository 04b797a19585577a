/*
 * Decides whether a file may be decoded in this process by running a separate helper program on
 * it. Check looks the file's identity up in a mutex-guarded map, or else calls Run. Run spawns the
 * helper, follows its report pipe in Listen until the pipe closes or a limit passes, kills its
 * process group if needed, reaps it and judges the outcome. Refusals for a missing helper, a
 * failed start or a time limit are returned but not stored.
 */
#include "codecs/HelperProcessProbe.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/base/UniqueFd.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHelperName = "mixora-probe";
constexpr const char* kHelperVariable = "MIXORA_PROBE";
// A report line longer than this is no report: the rest of it is dropped.
constexpr size_t kMaxLineBytes = 1024;

// Requires a regular file that access reports as executable, so a folder or a data file bearing
// the helper's name is passed over.
bool IsExecutableFile(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string ThisProgramFolder()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : program.parent_path().string();
}

// Tries each PATH entry in order and returns the first executable match; an empty entry stands for
// the current folder, and an unset PATH finds nothing.
std::string FindOnPath()
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + kHelperName;
        if (IsExecutableFile(candidate))
            return candidate;
    }
    return {};
}

ProbeVerdict Refused(std::string reason)
{
    ProbeVerdict verdict;
    verdict.kind = ProbeVerdict::Kind::kRefused;
    verdict.reason = std::move(reason);
    return verdict;
}

// Rounds to the nearest whole second: 20000 ms gives "20 s", and 1500 ms gives "2 s".
std::string SecondsText(std::chrono::milliseconds span)
{
    return std::to_string(std::lround(static_cast<double>(span.count()) / 1000.0)) + " s";
}

// A started helper: its process id, which is also its process group's, and the read end of the
// pipe on which it reports.
struct Helper {
    pid_t pid = -1;
    int reports = -1;
    int error = 0; // why it could not be started
};

// Starts `helper -- path` in a process group of its own, with default signal handling, nothing
// blocked and no descriptor of ours but its standard error.
Helper Spawn(const std::string& helper, const std::string& path)
{
    // Both pipe ends are close-on-exec, so no other child started meanwhile inherits them; the
    // dup2 onto standard output gives the helper its own copy without that flag.
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return {-1, -1, errno};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    // Closes every other descriptor in the child, so it holds nothing of this process beyond the
    // three standard ones.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t every;
    sigemptyset(&none);
    sigfillset(&every);
    // The handling of SIGKILL and SIGSTOP cannot be changed, so they are taken out of the set that
    // is reset to default.
    sigdelset(&every, SIGKILL);
    sigdelset(&every, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &every);
    // Group 0 makes the helper the leader of a new group whose id is its pid; Run relies on this
    // when it kills -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    // argv needs writable strings, so copies are made; the "--" keeps a path that starts with a
    // dash from being read as an option.
    std::string program = helper;
    std::string separator = "--";
    std::string file = path;
    char* argv[] = {program.data(), separator.data(), file.data(), nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, helper.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    // With the parent's copy of the write end closed just before, the read end reaches end of file
    // once the helper, and anything it started, closes theirs; otherwise Listen would never see
    // kClosed.
    if (error != 0) {
        ::close(pipeEnds[0]);
        return {-1, -1, error};
    }
    return {pid, pipeEnds[0], 0};
}

enum class Ending {
    kClosed, // the helper closed its end: it has ended
    kSilent, // no whole line for the silence limit
    kOverran, // the whole limit passed
    kLost, // the pipe cannot be waited on
};

// Reads the helper's report lines until it ends or a limit passes; `last` gets the last whole line.
Ending Listen(int fd, const HelperProcessProbe::Limits& limits, std::string& last)
{
    const Clock::time_point end = Clock::now() + limits.total;
    Clock::time_point quietUntil = Clock::now() + limits.silence;
    std::string line;
    char buffer[4096];
    for (;;) {
        const Clock::time_point now = Clock::now();
        const Clock::time_point until = std::min(end, quietUntil);
        if (now >= until)
            return now >= end ? Ending::kOverran : Ending::kSilent;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(wait.count()));
        // A timeout (0) or an interrupted poll goes round again, and the deadline check at the top
        // then ends the loop.
        if (polled <= 0) {
            if (polled < 0 && errno != EINTR)
                return Ending::kLost;
            continue;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Zero bytes means every write end is closed; a read error other than EINTR or EAGAIN ends
        // listening the same way.
        if (n <= 0)
            return Ending::kClosed;
        // Only a newline completes a line and restarts the silence limit. Characters past
        // kMaxLineBytes are dropped, but the line still ends at its newline, and bytes after the
        // last newline are never taken as a line.
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                if (line.size() < kMaxLineBytes)
                    line += buffer[i];
                continue;
            }
            last = std::move(line);
            line.clear();
            quietUntil = Clock::now() + limits.silence;
        }
    }
}

// Waits for the helper to end and returns its wait status; nothing when it was already reaped
// elsewhere (a process that ignores SIGCHLD reaps its children itself).
std::optional<int> Reap(pid_t pid)
{
    // Retries when a signal interrupts waitpid; any other failure, such as ECHILD when the child
    // was reaped elsewhere, gives nothing.
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, 0);
        if (done == pid)
            return status;
        if (done < 0 && errno != EINTR)
            return std::nullopt;
    }
}

// The helper's last line: "decoded CODEC FRAMES" or "not-decodable".
ProbeVerdict ReadVerdict(const std::string& line)
{
    std::istringstream words(line);
    std::string word;
    ProbeVerdict verdict;
    // Each form must match exactly, with no trailing word: "not-decodable" alone, or "decoded"
    // followed by a codec name and a non-negative frame count.
    words >> word;
    if (word == "not-decodable" && !(words >> word)) {
        verdict.kind = ProbeVerdict::Kind::kNotDecodable;
        return verdict;
    }
    if (word == "decoded" && words >> verdict.codec >> verdict.frames && verdict.frames >= 0 && !(words >> word)) {
        verdict.kind = ProbeVerdict::Kind::kDecoded;
        return verdict;
    }
    return Refused("the decoding helper ended without a verdict");
}

ProbeVerdict Judge(std::optional<int> status, const std::string& last)
{
    // A signal counts as a crash and is named where sigabbrev_np knows it: signal 11 gives "signal
    // 11, SIGSEGV".
    if (status && WIFSIGNALED(*status)) {
        const int signal = WTERMSIG(*status);
        const char* name = ::sigabbrev_np(signal);
        return Refused("a decoding library crashed on it (signal " + std::to_string(signal)
            + (name ? std::string(", SIG") + name : std::string()) + ")");
    }
    if (status && (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0))
        return Refused(
            "a decoding library failed on it (the helper's exit status was " + std::to_string(WEXITSTATUS(*status)) + ")");
    return ReadVerdict(last);
}

} // namespace

HelperProcessProbe::HelperProcessProbe(std::string helper, Limits limits)
    : helper_(std::move(helper))
    , limits_(limits)
{ }

ProbeVerdict HelperProcessProbe::Check(const std::string& path, const FileIdentity& identity)
{
    {
        // The lock covers only the lookup and the store, not Run, so other checks go on while a
        // helper decodes; two checks of the same unseen file can each run a helper.
        const std::lock_guard lock(mutex_);
        if (const auto known = known_.find(identity); known != known_.end())
            return known->second;
    }
    const Outcome outcome = Run(path);
    if (outcome.lasting) {
        const std::lock_guard lock(mutex_);
        // At the limit the whole map is emptied rather than one entry dropped, so at most
        // kMaxRemembered verdicts are held.
        if (known_.size() >= kMaxRemembered)
            known_.clear();
        known_[identity] = outcome.verdict;
    }
    return outcome.verdict;
}

HelperProcessProbe::Outcome HelperProcessProbe::Run(const std::string& path) const
{
    if (helper_.empty())
        return {Refused(std::string("the helper program ") + kHelperName + " is missing, so it cannot be decoded safely"),
            false};
    const Helper helper = Spawn(helper_, path);
    if (helper.pid < 0)
        return {Refused("cannot start the helper program " + helper_ + ": " + std::strerror(helper.error)), false};
    const platform::UniqueFd reports(helper.reports);
    std::string last;
    const Ending ending = Listen(reports.Get(), limits_, last);
    // Killing the negative pid reaches the whole group, including anything the helper started; it
    // comes before Reap so the wait cannot hang on a stalled helper.
    if (ending != Ending::kClosed)
        ::kill(-helper.pid, SIGKILL);
    const std::optional<int> status = Reap(helper.pid);
    switch (ending) {
    case Ending::kSilent:
        return {Refused("decoding it stalled: the helper gave no sign of progress for "
                    + SecondsText(limits_.silence) + " and was stopped"),
            false};
    case Ending::kOverran:
        return {Refused("decoding it took longer than " + SecondsText(limits_.total) + "; the helper was stopped"),
            false};
    case Ending::kLost:
        return {Refused("the decoding helper could not be followed and was stopped"), false};
    case Ending::kClosed:
        break;
    }
    // Only a helper that closed its pipe gives a lasting verdict, taken from its exit status and
    // its last line.
    return {Judge(status, last), true};
}

std::string HelperProcessProbe::FindHelper()
{
    if (const char* given = std::getenv(kHelperVariable); given && *given)
        return given;
    const std::string folder = ThisProgramFolder();
    if (!folder.empty()) {
        for (const std::string& candidate : {folder + "/" + kHelperName, folder + "/../tools/" + kHelperName}) {
            if (IsExecutableFile(candidate))
                return candidate;
        }
    }
    return FindOnPath();
}

DecoderProbe& StandardDecoderProbe()
{
    // Built once, on the first call (C++ guarantees this even with concurrent callers); FindHelper
    // runs then, and the default Limits apply (20 s of silence, 5 minutes in all).
    static HelperProcessProbe probe(HelperProcessProbe::FindHelper(), {});
    return probe;
}
