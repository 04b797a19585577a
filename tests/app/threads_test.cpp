/*
 * Exercises the program's thread helpers: CWorkerThread runs a function once, CPeriodicThread
 * calls one repeatedly at a period in milliseconds, can be woken early and stopped, and
 * CCriticalSection is a recursive lock. CallCounter is the shared target: its static Call is
 * passed as the function with the counter as its void* argument, and tests wait on its condition
 * variable instead of sleeping. The priority codes -1 to 7 are run once as this user and once in a
 * forked, unprivileged child.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/CCriticalSection.h"
#include "app/CPeriodicThread.h"
#include "app/CWorkerThread.h"
#include "platform/base/RealtimeCheck.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Counts calls and lets a test wait until a number of calls has been reached.
struct CallCounter {
    std::mutex mutex;
    std::condition_variable reached;
    int calls = 0;
    std::vector<Clock::time_point> times;

    // A plain function taking void*, as the thread classes take it; it turns the argument back
    // into the counter.
    static void Call(void* self) { static_cast<CallCounter*>(self)->Record(); }
    void Record()
    {
        std::lock_guard lock(mutex);
        ++calls;
        times.push_back(Clock::now());
        reached.notify_all();
    }
    // True once calls reaches count, false if the limit passes first; the predicate also sees
    // calls made before the wait began.
    bool WaitFor(int count, std::chrono::seconds limit = 60s)
    {
        std::unique_lock lock(mutex);
        return reached.wait_for(lock, limit, [&] { return calls >= count; });
    }
    int Calls()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
};

}  // namespace

TEST(CWorkerThread, RunsTheFunctionOnceWithItsArgument)
{
    CallCounter counter;
    CWorkerThread worker(&CallCounter::Call, &counter, 3);
    EXPECT_TRUE(worker.Join());
    EXPECT_TRUE(worker.IsFinished());
    EXPECT_EQ(counter.Calls(), 1);
}

TEST(CWorkerThread, JoinGivesUpOnAThreadThatDoesNotEnd)
{
    // Static so the captureless lambda can read it, and it outlives the worker object for the
    // thread left running.
    static std::atomic<bool> release{false};
    auto worker = std::make_unique<CWorkerThread>([](void*) { while (!release) std::this_thread::sleep_for(1ms); },
                                                  nullptr, 3);
    EXPECT_FALSE(worker->Join(20ms));
    EXPECT_FALSE(worker->IsFinished());
    worker.reset();  // abandoned threads must not keep the object alive or touch it
    release = true;
}

TEST(CPeriodicThread, RunsRepeatedlyNoFasterThanItsPeriod)
{
    CallCounter counter;
    const auto started = Clock::now();
    CPeriodicThread thread(&CallCounter::Call, &counter, 3, 15);
    ASSERT_TRUE(counter.WaitFor(4));
    ASSERT_TRUE(thread.Stop());
    std::lock_guard lock(counter.mutex);
    // The first call comes a period after construction, not at once, so every gap is at least 15
    // ms.
    EXPECT_GE(counter.times[0] - started, 15ms);
    for (size_t i = 1; i < counter.times.size(); ++i)
        EXPECT_GE(counter.times[i] - counter.times[i - 1], 15ms) << "call " << i;
}

TEST(CPeriodicThread, WakeRunsTheFunctionAtOnce)
{
    CallCounter counter;
    // A period of an hour, so any call seen here comes from Wake.
    CPeriodicThread thread(&CallCounter::Call, &counter, 3, 3600 * 1000);
    EXPECT_EQ(counter.Calls(), 0);
    thread.Wake();
    ASSERT_TRUE(counter.WaitFor(1));
    thread.Wake();
    ASSERT_TRUE(counter.WaitFor(2));
    EXPECT_TRUE(thread.Stop());
    EXPECT_EQ(counter.Calls(), 2);
}

TEST(CPeriodicThread, StopEndsALongPeriodAndNoCallFollows)
{
    CallCounter counter;
    // An hour's period: the thread sits in its first wait when Stop comes.
    CPeriodicThread thread(&CallCounter::Call, &counter, 0, 3600 * 1000);
    (void)thread.Scheduling();  // the thread is running and waiting
    EXPECT_TRUE(thread.Stop());
    EXPECT_TRUE(thread.Stop());  // twice is harmless
    EXPECT_EQ(counter.Calls(), 0);
}

namespace {

bool IsNormalScheduling(platform::SchedulingResult result)
{
    return result.applied == platform::SchedulingClass::Nice || result.applied == platform::SchedulingClass::NiceCapped;
}

// Every priority code leaves a running thread with some scheduling; none fails.
void ExpectEveryPriorityRuns(bool privileged)
{
    for (int code = -1; code <= 7; ++code) {
        CallCounter counter;
        CWorkerThread worker(&CallCounter::Call, &counter, code);
        const auto result = worker.Scheduling();
        ASSERT_TRUE(worker.Join());
        EXPECT_EQ(counter.Calls(), 1) << "code " << code;
        // Codes 1 to 4 must give nice scheduling; 5 and 6 may get real-time or fall back to nice,
        // and without privilege must fall back; the rest may get idle or nice.
        const bool raised = code == 5 || code == 6;
        if (code >= 1 && code <= 4) {
            EXPECT_TRUE(IsNormalScheduling(result)) << "code " << code;
        } else if (raised) {
            EXPECT_TRUE(result.applied == platform::SchedulingClass::Realtime || IsNormalScheduling(result));
        } else {
            EXPECT_TRUE(result.applied == platform::SchedulingClass::Idle || IsNormalScheduling(result));
        }
        if (!privileged && raised) {
            EXPECT_NE(result.applied, platform::SchedulingClass::Realtime) << "code " << code;
        }
    }
}

}  // namespace

TEST(ThreadPriority, EveryCodeRunsWhateverTheSystemAllows)
{
    ExpectEveryPriorityRuns(true);
}

TEST(ThreadPriority, RefusedPrioritiesDegradeToNormalScheduling)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to an unprivileged user";
    // An unprivileged user may neither use SCHED_FIFO nor lower its nice value.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes before the user, as after setuid the process could no longer change its
        // group; exit 3 marks a failed drop.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        ExpectEveryPriorityRuns(false);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CCriticalSection, IsRecursiveAndReleasedByTheLastLeave)
{
    CCriticalSection section;
    section.Enter();
    section.Enter();
    section.Leave();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        CCriticalSectionLock lock(section);
        entered = true;
    });
    // Two Enters and one Leave leave the section held, so the other thread stays blocked in its
    // lock.
    EXPECT_FALSE(entered);  // still held once by this thread
    section.Leave();
    other.join();
    EXPECT_TRUE(entered);
}

#ifdef MIXORA_RT_CHECKS
TEST(CCriticalSectionDeathTest, EnteringOnTheAudioThreadAborts)
{
    // This process already has threads, so the death statement runs in a freshly started copy of
    // the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CCriticalSection section;
    EXPECT_DEATH(
        {
            platform::ScopedRealtimeThread audio;
            section.Enter();
        },
        "real-time violation");
}
#endif
