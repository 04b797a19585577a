#pragma once

#include <functional>
#include <string_view>

namespace platform {

// Debug lines: the trace the device libraries write of what they do (addresses given, devices
// timed out, packets refused). Each line goes, whole and unchanged, to the current sink. The
// default sink writes to standard error when $MIXORA_DEBUG_OUTPUT is set to anything but "0" or
// "", and drops the line otherwise. Thread-safe; not for the audio thread.
using DebugSink = std::function<void(std::string_view line)>;

void DebugOutput(std::string_view line);
// printf-style formatting into one line (cut at 1023 bytes).
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Replaces the sink (an empty one restores the default) and returns the previous one, once no
// line is being written through it. A sink must not write debug lines itself.
DebugSink SetDebugSink(DebugSink sink);

} // namespace platform
