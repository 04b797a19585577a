#pragma once

#include <optional>

// The one way a running sound back-end asks the application to stop and reopen the sound output
// (the main window's message 2676). Parameter 0: the device was reset or its buffer size changed;
// 1: the device must be resynchronised (its latencies changed).
//
// The back-end posts from any thread, its audio thread included. The application takes the
// request through CAudioOutputs::ServeReopenRequest, which the main window calls from its refresh
// timer, and closes the output and opens it again with the device's new settings. One request is
// pending at most: a reset (0) outranks a resync (1), since reopening for a reset resynchronises
// as well.

inline constexpr int kOutputReopenReset = 0;
inline constexpr int kOutputReopenResync = 1;

// Real-time safe: a few atomic operations on one word, no allocation, no lock.
void PostOutputReopen(int parameter);

// The pending request's parameter, taken (cleared), or nothing. Any thread; with nothing pending
// it costs one atomic load.
[[nodiscard]] std::optional<int> TakeOutputReopen();
