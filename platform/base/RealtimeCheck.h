#pragma once

namespace platform {

// The audio thread marks itself; code that may block (locks, I/O, logging) calls
// CheckMayBlock, which aborts in checked builds when it runs on a marked thread. The check is
// cheaper than a glitch found at a party.
void MarkThisThreadRealtime(bool realtime);
[[nodiscard]] bool IsRealtimeThread();
void CheckMayBlock(const char* operation);

// Marks the current thread for the lifetime of the object, then restores the mark it had (a
// deck rendering inside a back-end's callback leaves the callback's thread marked).
class ScopedRealtimeThread {
public:
    ScopedRealtimeThread()
        : wasRealtime_(IsRealtimeThread())
    {
        MarkThisThreadRealtime(true);
    }
    ~ScopedRealtimeThread() { MarkThisThreadRealtime(wasRealtime_); }
    ScopedRealtimeThread(const ScopedRealtimeThread&) = delete;
    ScopedRealtimeThread& operator=(const ScopedRealtimeThread&) = delete;

private:
    bool wasRealtime_;
};

} // namespace platform
