#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Physical memory the process can still use, in bytes: the kernel's MemAvailable, capped by
// what the process's memory cgroup still allows when that cgroup has a limit. Empty when
// /proc/meminfo cannot be read.
[[nodiscard]] std::optional<uint64_t> AvailablePhysicalMemory();

// The parts of the above, exposed so that the parsing can be checked on given texts.
[[nodiscard]] std::optional<uint64_t> ParseMemAvailable(const std::string& meminfo);
// Room left under a cgroup limit ("max" or unreadable means no limit): limit - usage, never negative.
[[nodiscard]] std::optional<uint64_t> CgroupRoom(const std::string& limitText, const std::string& usageText);
// The cgroup v2 folder of this process from the text of /proc/self/cgroup ("0::/path").
[[nodiscard]] std::optional<std::string> CgroupV2Path(const std::string& procSelfCgroup);

struct WorkingSet {
    uint64_t minimum = 0;
    uint64_t maximum = 0;
};

// Linux keeps no working-set minimum, so the process's working set is the one it last asked
// for, capped by the memory cgroup's room. Setting fails when the memory status is unknown.
[[nodiscard]] bool SetProcessWorkingSet(uint64_t minimum, uint64_t maximum);
[[nodiscard]] std::optional<WorkingSet> GetProcessWorkingSet();

} // namespace platform
