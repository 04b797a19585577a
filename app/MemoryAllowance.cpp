/*
 * Sizes the process working set from the memory reported as available, asks the services to apply
 * it, and reports the granted minimum in kilobytes with a one-line diagnostic. The request is
 * computed first; the allowance comes from what the services report back.
 */
#include "app/MemoryAllowance.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint64_t kBytesPerMB = 1048576;

uint32_t KilobytesClamped(uint64_t bytes)
{
    // Bytes are cut to whole kilobytes and capped at UINT32_MAX.
    return static_cast<uint32_t>(std::min<uint64_t>(bytes / 1024, UINT32_MAX));
}

// a * num / den without overflow, clamped to 64 bits.
uint64_t Scaled(uint64_t a, uint64_t num, uint64_t den)
{
    const unsigned __int128 wide = static_cast<unsigned __int128>(a) * num / den;
    return wide > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(wide);
}

}  // namespace

WorkingSetRequest RequestedWorkingSet(uint64_t availableBytes)
{
    WorkingSetRequest request;
    // Example: 8 GiB available gives minimum 6 GiB and maximum 8 GiB; unknown availability (0)
    // falls back to the floor.
    request.minimum = std::max(Scaled(availableBytes, 3, 4), kMinimumWorkingSetBytes);
    request.maximum = Scaled(request.minimum, 4, 3);
    return request;
}

MemoryAllowance DetermineMemoryAllowance(MemoryServices& services)
{
    MemoryAllowance result;
    const uint64_t available = services.AvailableBytes().value_or(0);
    result.requested = RequestedWorkingSet(available);
    if (!services.SetWorkingSet(result.requested.minimum, result.requested.maximum))
        result.allowanceKB = kFallbackAllowanceKB;
    // When the read-back succeeds, its minimum replaces the fallback even after a failed set.
    if (const auto obtained = services.GetWorkingSet()) {
        result.allowanceKB = KilobytesClamped(obtained->minimum);
        char line[128];
        std::snprintf(line, sizeof line, "WorkingSize=%lluMb..%lluMb; TotalAvailSize=%lluMb",
                      static_cast<unsigned long long>(obtained->minimum / kBytesPerMB),
                      static_cast<unsigned long long>(obtained->maximum / kBytesPerMB),
                      static_cast<unsigned long long>(available / kBytesPerMB));
        result.diagnostic = line;
    }
    return result;
}
