/*
 * Keeps a per-thread real-time mark; when MIXORA_RT_CHECKS is defined, CheckMayBlock aborts on a
 * marked thread.
 */
#include "platform/base/RealtimeCheck.h"

#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {
// Thread-local: each thread starts unmarked, and marking one thread leaves the others alone.
thread_local bool tRealtime = false;
}

void MarkThisThreadRealtime(bool realtime)
{
    tRealtime = realtime;
}

bool IsRealtimeThread()
{
    return tRealtime;
}

void CheckMayBlock([[maybe_unused]] const char* operation)
{
#ifdef MIXORA_RT_CHECKS
    if (tRealtime) {
        std::fprintf(stderr, "real-time violation: %s on the audio thread\n", operation);
        std::abort();
    }
#endif
}

} // namespace platform
