#include "platform/ipc/DebugOutput.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {

namespace {

// Never destroyed: threads of the device libraries may write a line while the process exits.
struct SinkState {
    std::mutex lineMutex; // lines never interleave
    std::mutex sinkMutex; // guards `sink`; not held while a line is written
    std::shared_ptr<DebugSink> sink;
};

SinkState& State()
{
    static SinkState* state = new SinkState;
    return *state;
}

void DefaultSink(std::string_view line)
{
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
    SinkState& state = State();
    std::shared_ptr<DebugSink> sink;
    {
        std::lock_guard lock(state.sinkMutex);
        sink = state.sink;
    }
    std::lock_guard lock(state.lineMutex);
    if (sink && *sink)
        (*sink)(line);
    else
        DefaultSink(line);
}

void DebugPrintf(const char* format, ...)
{
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length > 0)
        DebugOutput(
            std::string_view(line, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof line - 1)));
}

DebugSink SetDebugSink(DebugSink sink)
{
    SinkState& state = State();
    std::shared_ptr<DebugSink> previous;
    {
        std::lock_guard lock(state.sinkMutex);
        previous = std::exchange(state.sink, sink ? std::make_shared<DebugSink>(std::move(sink)) : nullptr);
    }
    // A line being written through the old sink finishes first.
    std::lock_guard lock(state.lineMutex);
    return previous ? *previous : DebugSink{};
}

} // namespace platform
