/*
 * Estimates how much physical memory the process may still use: MemAvailable from /proc/meminfo,
 * capped by the room left under the process's cgroup memory limit, found through the v2 path in
 * /proc/self/cgroup or else the v1 files. It also records a requested working-set range in
 * atomics. GetProcessWorkingSet returns that range clamped to the current cgroup room, and nothing
 * until SetProcessWorkingSet has succeeded. The parsers take text rather than paths and give no
 * value for input they cannot read.
 */
#include "platform/base/MemoryStatus.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

constexpr size_t kMaxProcFileBytes = 64 * 1024;

std::string ReadSmallFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    // Reads at most 64 KiB, cutting longer files; a file that cannot be opened gives an empty
    // string, which the parsers treat as no value.
    std::string text(kMaxProcFileBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

std::optional<uint64_t> ParseLeadingNumber(std::string_view text)
{
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return std::nullopt;
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    // A non-numeric value such as "max" in a cgroup v2 memory.max fails here, so no limit means no
    // cap.
    if (ec != std::errc{})
        return std::nullopt;
    return value;
}

std::optional<uint64_t> CgroupLimitRoom()
{
    // The cgroup v2 path from /proc/self/cgroup is appended to /sys/fs/cgroup to find the group's
    // memory.max and memory.current.
    const auto path = CgroupV2Path(ReadSmallFile("/proc/self/cgroup"));
    if (path) {
        const std::string folder = "/sys/fs/cgroup" + *path;
        return CgroupRoom(ReadSmallFile(folder + "/memory.max"), ReadSmallFile(folder + "/memory.current"));
    }
    // cgroup v1: an unset limit reads as a huge number, which leaves the cap without effect.
    return CgroupRoom(ReadSmallFile("/sys/fs/cgroup/memory/memory.limit_in_bytes"),
        ReadSmallFile("/sys/fs/cgroup/memory/memory.usage_in_bytes"));
}

std::atomic<uint64_t> gRequestedMinimum{0};
std::atomic<uint64_t> gRequestedMaximum{0};
std::atomic<bool> gWorkingSetSet{false};

} // namespace

std::optional<uint64_t> ParseMemAvailable(const std::string& meminfo)
{
    std::istringstream lines(meminfo);
    std::string line;
    while (std::getline(lines, line)) {
        constexpr std::string_view kKey = "MemAvailable:";
        if (line.compare(0, kKey.size(), kKey) != 0)
            continue;
        const auto kb = ParseLeadingNumber(std::string_view(line).substr(kKey.size()));
        // The kB figure is refused rather than wrapped if multiplying it by 1024 would overflow 64
        // bits.
        if (!kb || *kb > UINT64_MAX / 1024)
            return std::nullopt;
        return *kb * 1024;
    }
    return std::nullopt;
}

std::optional<uint64_t> CgroupRoom(const std::string& limitText, const std::string& usageText)
{
    const auto limit = ParseLeadingNumber(limitText);
    if (!limit)
        return std::nullopt;
    // Unreadable usage counts as 0, so the room is then the whole limit: a limit of 1000 with
    // usage 400 gives 600, and usage of 1200 gives 0.
    const uint64_t usage = ParseLeadingNumber(usageText).value_or(0);
    return usage >= *limit ? 0 : *limit - usage;
}

std::optional<std::string> CgroupV2Path(const std::string& procSelfCgroup)
{
    std::istringstream lines(procSelfCgroup);
    std::string line;
    while (std::getline(lines, line)) {
        // The v2 line has the form "0::<path>", and size > 3 skips one with an empty path; "0::/"
        // gives "/".
        if (line.rfind("0::", 0) == 0 && line.size() > 3)
            return line.substr(3);
    }
    return std::nullopt;
}

std::optional<uint64_t> AvailablePhysicalMemory()
{
    auto avail = ParseMemAvailable(ReadSmallFile("/proc/meminfo"));
    if (!avail)
        return std::nullopt;
    // When no cgroup room can be found, MemAvailable stands alone.
    if (const auto room = CgroupLimitRoom())
        avail = std::min(*avail, *room);
    return avail;
}

bool SetProcessWorkingSet(uint64_t minimum, uint64_t maximum)
{
    // Values are recorded only where /proc/meminfo yields MemAvailable; nothing is passed to the
    // system.
    if (!ParseMemAvailable(ReadSmallFile("/proc/meminfo")))
        return false;
    gRequestedMinimum = minimum;
    gRequestedMaximum = maximum;
    gWorkingSetSet = true;
    return true;
}

std::optional<WorkingSet> GetProcessWorkingSet()
{
    if (!gWorkingSetSet)
        return std::nullopt;
    WorkingSet set{gRequestedMinimum, gRequestedMaximum};
    if (const auto room = CgroupLimitRoom()) {
        // Each bound is clamped separately to the room read at this call, so the result can shrink
        // as cgroup usage grows.
        set.minimum = std::min(set.minimum, *room);
        set.maximum = std::min(set.maximum, *room);
    }
    return set;
}

} // namespace platform
