#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/MemoryStatus.h"

// The working set Mixora asks for at start-up: three quarters of the available memory, at
// least 70 MB, and a maximum of four thirds of that, in 64-bit arithmetic.
struct WorkingSetRequest {
    uint64_t minimum = 0;
    uint64_t maximum = 0;
};
[[nodiscard]] WorkingSetRequest RequestedWorkingSet(uint64_t availableBytes);

inline constexpr uint64_t kMinimumWorkingSetBytes = 73400320;  // 70 MB
inline constexpr uint32_t kFallbackAllowanceKB = 92160;        // 90 MB, when the request is refused

// The memory services the allowance is computed from; tests give their own.
class MemoryServices {
public:
    virtual ~MemoryServices() = default;
    [[nodiscard]] virtual std::optional<uint64_t> AvailableBytes() = 0;
    [[nodiscard]] virtual bool SetWorkingSet(uint64_t minimum, uint64_t maximum) = 0;
    [[nodiscard]] virtual std::optional<platform::WorkingSet> GetWorkingSet() = 0;
};

// The system's memory services.
class SystemMemoryServices final : public MemoryServices {
public:
    std::optional<uint64_t> AvailableBytes() override { return platform::AvailablePhysicalMemory(); }
    bool SetWorkingSet(uint64_t minimum, uint64_t maximum) override
    {
        return platform::SetProcessWorkingSet(minimum, maximum);
    }
    std::optional<platform::WorkingSet> GetWorkingSet() override { return platform::GetProcessWorkingSet(); }
};

struct MemoryAllowance {
    WorkingSetRequest requested;
    uint32_t allowanceKB = kFallbackAllowanceKB;  // decides whether a track is held whole or streamed
    std::string diagnostic;                       // "WorkingSize=..Mb..Mb; TotalAvailSize=..Mb"
};

// Asks for the working set and reads back what was obtained: the allowance is the obtained
// minimum in KB, or 90 MB when the request was refused and nothing could be read back.
[[nodiscard]] MemoryAllowance DetermineMemoryAllowance(MemoryServices& services);
