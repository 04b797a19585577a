/*
 * Checks the memory-status parsers on fixed text, then reads the running machine once to show that
 * the real sources give a positive figure.
 */
#include <gtest/gtest.h>

#include "platform/base/MemoryStatus.h"

using namespace platform;

TEST(MemoryStatus, ParsesMemAvailable)
{
    // 2097152 kB times 1024 is 2147483648 bytes; text with no MemAvailable line, a non-numeric
    // amount or one too large to hold gives nothing.
    EXPECT_EQ(ParseMemAvailable("MemTotal:       24000000 kB\nMemFree:  100 kB\nMemAvailable:   2097152 kB\n"),
              2147483648ull);
    EXPECT_FALSE(ParseMemAvailable("MemTotal: 1 kB\n"));
    EXPECT_FALSE(ParseMemAvailable("MemAvailable: lots\n"));
    EXPECT_FALSE(ParseMemAvailable("MemAvailable: 99999999999999999999999 kB\n"));
    EXPECT_FALSE(ParseMemAvailable(""));
}

TEST(MemoryStatus, CgroupRoomIsLimitLessUsage)
{
    // 1073741824 minus 73741824 leaves 1000000000; an empty usage text yields the whole limit, and
    // a limit of "max" yields nothing.
    EXPECT_EQ(CgroupRoom("1073741824\n", "73741824\n"), 1000000000ull);
    EXPECT_EQ(CgroupRoom("1000\n", "5000\n"), 0ull);  // over the limit: no room, not a wrap-around
    EXPECT_EQ(CgroupRoom("1000\n", ""), 1000ull);
    EXPECT_FALSE(CgroupRoom("max\n", "5000\n"));
    EXPECT_FALSE(CgroupRoom("", ""));
}

TEST(MemoryStatus, FindsTheUnifiedCgroupPath)
{
    // Only the line beginning "0::" is used and its path is returned; text with only
    // numbered-controller lines gives nothing.
    EXPECT_EQ(CgroupV2Path("0::/user.slice/session-1.scope\n"), "/user.slice/session-1.scope");
    EXPECT_EQ(CgroupV2Path("12:memory:/a\n0::/\n"), "/");
    EXPECT_FALSE(CgroupV2Path("12:memory:/docker/abc\n"));
}

TEST(MemoryStatus, ReadsThisMachine)
{
    const auto available = AvailablePhysicalMemory();
    ASSERT_TRUE(available);
    EXPECT_GT(*available, 0u);
}
