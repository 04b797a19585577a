/*
 * Routes debug lines to a replaceable sink, with one mutex guarding both writes and sink swaps so
 * that a line is handed over whole and never meets a half-swapped sink. When no sink is set, lines
 * go to stderr only if MIXORA_DEBUG_OUTPUT is set, non-empty and not "0".
 */
#include "platform/DebugOutput.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace platform {

namespace {

std::mutex sinkMutex;
DebugSink currentSink;

void DefaultSink(std::string_view line)
{
    // The variable is read once, on the first line that reaches the default sink; later changes to
    // the environment have no effect.
    static const bool enabled = [] {
        const char* setting = std::getenv("MIXORA_DEBUG_OUTPUT");
        return setting && *setting && std::strcmp(setting, "0") != 0;
    }();
    if (enabled)
        std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

void DebugOutput(std::string_view line)
{
    std::lock_guard lock(sinkMutex); // lines never interleave
    if (currentSink)
        currentSink(line);
    else
        DefaultSink(line);
}

void DebugPrintf(const char* format, ...)
{
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf returns the length the whole text would have, so a 1500-character line is passed
    // on as its first 1023 bytes; an empty result or a formatting error sends nothing.
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length > 0)
        DebugOutput(
            std::string_view(line, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof line - 1)));
}

DebugSink SetDebugSink(DebugSink sink)
{
    std::lock_guard lock(sinkMutex);
    return std::exchange(currentSink, std::move(sink));
}

} // namespace platform
