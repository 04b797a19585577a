#pragma once

// Benchmarks of the window run on a virtual display of their own: the first call starts the
// program again under `xvfb-run -a` (one 1280 x 1024 x 24 screen) and does not return; inside,
// it returns at once. Running a benchmark under another xvfb-run does no harm.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

inline void RunOnOwnDisplay(int argc, char** argv, const char* name)
{
    if (std::getenv("MIXORA_BENCH_DISPLAY") != nullptr)
        return;
    setenv("MIXORA_BENCH_DISPLAY", "1", 1);
    std::vector<char*> command = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
        const_cast<char*>("-screen 0 1280x1024x24")};
    command.insert(command.end(), argv, argv + argc);
    command.push_back(nullptr);
    execvp(command[0], command.data());
    std::fprintf(stderr, "%s: xvfb-run: ", name);
    std::perror(nullptr);
    std::exit(1);
}
