/*
 * Tests how the memory allowance is derived: RequestedWorkingSet turns available bytes into a
 * minimum and maximum working set, and DetermineMemoryAllowance asks a MemoryServices for that
 * set, reads back what was granted and reports the granted minimum in kilobytes with a diagnostic.
 * FakeMemory stands in for the system, letting a test set available memory, refuse either call or
 * cap what is read back.
 */
#include <gtest/gtest.h>

#include "app/MemoryAllowance.h"

namespace {

constexpr uint64_t kMB = 1048576;
constexpr uint64_t kGB = 1024 * kMB;

// Memory services that grant what is asked, capped like a memory cgroup, or refuse.
class FakeMemory final : public MemoryServices {
public:
    std::optional<uint64_t> available;
    bool refuseSet = false;
    bool refuseGet = false;
    uint64_t cap = UINT64_MAX;
    platform::WorkingSet asked;

    std::optional<uint64_t> AvailableBytes() override { return available; }
    bool SetWorkingSet(uint64_t minimum, uint64_t maximum) override
    {
        asked = {minimum, maximum};
        return !refuseSet;
    }
    std::optional<platform::WorkingSet> GetWorkingSet() override
    {
        if (refuseGet)
            return std::nullopt;
        return platform::WorkingSet{std::min(asked.minimum, cap), std::min(asked.maximum, cap)};
    }
};

}  // namespace

TEST(MemoryAllowance, RequestIsThreeQuartersOfAvailableAtLeast70MB)
{
    // The minimum is three quarters of available and the maximum is available, but the minimum
    // never drops under 70 MB (73400320 bytes); then the maximum is the minimum times 4/3,
    // 97867093 after truncation.
    const struct {
        uint64_t available, minimum, maximum;
    } cases[] = {
        {2 * kGB, 1536 * kMB, 2 * kGB},  // beyond 32 bits: no overflow
        {50 * kMB, 73400320, 97867093},  // raised to 70 MB
        {0, 73400320, 97867093},
        {24 * kGB, 18 * kGB, 24 * kGB},
        {UINT64_MAX, UINT64_MAX / 4 * 3 + 2, UINT64_MAX - 1},  // computed wide, never wrapped
    };
    for (const auto& c : cases) {
        const WorkingSetRequest request = RequestedWorkingSet(c.available);
        EXPECT_EQ(request.minimum, c.minimum) << c.available;
        EXPECT_EQ(request.maximum, c.maximum) << c.available;
    }
}

TEST(MemoryAllowance, AllowanceIsTheObtainedMinimumInKilobytes)
{
    FakeMemory memory;
    memory.available = 2 * kGB;
    MemoryAllowance allowance = DetermineMemoryAllowance(memory);
    EXPECT_EQ(memory.asked.minimum, 1536 * kMB);
    EXPECT_EQ(memory.asked.maximum, 2 * kGB);
    // 1536 MB is 1536 times 1024 KB; the diagnostic gives the asked range and the available total
    // in MB.
    EXPECT_EQ(allowance.allowanceKB, 1536u * 1024);
    EXPECT_EQ(allowance.diagnostic, "WorkingSize=1536Mb..2048Mb; TotalAvailSize=2048Mb");

    memory.cap = 512 * kMB;  // a memory cgroup holds the process below what it asked for
    allowance = DetermineMemoryAllowance(memory);
    EXPECT_EQ(allowance.allowanceKB, 512u * 1024);
}

TEST(MemoryAllowance, RefusedRequestGives90MB)
{
    FakeMemory memory;
    memory.refuseSet = true;
    memory.refuseGet = true;
    // With both calls refused the allowance falls back to 92160 KB, which is 90 MB.
    EXPECT_EQ(DetermineMemoryAllowance(memory).allowanceKB, 92160u);

    // A refused request whose working set can still be read uses what was read.
    memory.available = 50 * kMB;
    memory.refuseGet = false;
    // Set is refused, but get reads back the asked 70 MB minimum: 73400320 / 1024 = 71680 KB.
    EXPECT_EQ(DetermineMemoryAllowance(memory).allowanceKB, 73400320u / 1024);
}

TEST(MemoryAllowance, SystemServicesGiveAPlausibleAllowance)
{
    // Against the real system only loose bounds hold: some allowance, and a requested minimum of
    // at least kMinimumWorkingSetBytes.
    SystemMemoryServices memory;
    const MemoryAllowance allowance = DetermineMemoryAllowance(memory);
    EXPECT_GE(allowance.allowanceKB, 1u);
    EXPECT_GE(allowance.requested.minimum, kMinimumWorkingSetBytes);
}
