#pragma once

#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "WaitUntil.h"

// The resident memory of a process in bytes, from /proc; 0 once it has gone.
inline long long ResidentBytes(pid_t pid)
{
    std::FILE* statm = std::fopen(("/proc/" + std::to_string(pid) + "/statm").c_str(), "r");
    if (!statm)
        return 0;
    long long pages = 0;
    long long resident = 0;
    const bool read = std::fscanf(statm, "%lld %lld", &pages, &resident) == 2;
    std::fclose(statm);
    return read ? resident * ::sysconf(_SC_PAGESIZE) : 0;
}

// Runs `work` in a child process and gives back what it returned (as the child's exit status, so
// 0 to 255). Nothing when the child did not end by itself: when it blocked or spun past
// WaitUntil's deadline, grew beyond `memoryCap` bytes, or died. Such a child is killed, so that a
// test of something that could hang or eat the machine's memory fails instead.
inline std::optional<int> RunInAChild(const std::function<int()>& work, long long memoryCap = 1LL << 30)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0)
        ::_exit(work());
    int status = 0;
    bool ended = false;
    WaitUntil([&] {
        ended = ::waitpid(child, &status, WNOHANG) == child;
        return ended || ResidentBytes(child) > memoryCap;
    });
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return std::nullopt;
    }
    if (!WIFEXITED(status))
        return std::nullopt;
    return WEXITSTATUS(status);
}
