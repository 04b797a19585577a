#pragma once

namespace platform {

// The audio thread marks itself; code that may block (locks, I/O, logging) calls
// CheckMayBlock, which aborts in checked builds when it runs on a marked thread. The check is
// cheaper than a glitch found at a party.
void MarkThisThreadRealtime(bool realtime);
[[nodiscard]] bool IsRealtimeThread();
void CheckMayBlock(const char* operation);

// Marks the current thread for the lifetime of the object.
class ScopedRealtimeThread {
public:
    ScopedRealtimeThread() { MarkThisThreadRealtime(true); }
    ~ScopedRealtimeThread() { MarkThisThreadRealtime(false); }
    ScopedRealtimeThread(const ScopedRealtimeThread&) = delete;
    ScopedRealtimeThread& operator=(const ScopedRealtimeThread&) = delete;
};

}  // namespace platform
