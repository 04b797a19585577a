/*
 * These tests exercise cross-process shared memory blocks and named mutexes by forking children
 * that open the same names as the parent. The SharedNames fixture hands out names tied to this
 * process and removes every block and mutex under them at TearDown. Pipe carries single-byte
 * signals so parent and child reach each step in a fixed order. Spawn runs a lambda in a forked
 * child and WaitFor turns its return value into a checked exit code. The tests cover visibility of
 * writes, refused sizes and names, block lifetime, orphan reset, name privacy, counting under
 * contention, timeouts, abandonment and recursive locking.
 */
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/ipc/NamedMutex.h"
#include "platform/ipc/SharedMemory.h"

using platform::MutexLockResult;
using platform::NamedMutex;
using platform::SharedMemory;
using platform::SharedMemoryError;

namespace {

// One block size for most tests; the mismatch cases derive 4095 and 8192 from it.
constexpr std::size_t kBlockSize = 4096;
// Bound on locks expected to succeed, so a lock that hangs fails the test after 5 s instead of
// stalling the run.
constexpr uint32_t kTableLockTimeoutMs = 5000;

// Names private to this test process, and every object under them removed at the end.
class SharedNames : public ::testing::Test {
protected:
    // The pid keeps concurrent runs apart: pid 4321 and tag "block" give "mixora-test-4321-block".
    // Recording the name before any use means TearDown still sees it when an assertion returns
    // early.
    std::string Name(const std::string& tag)
    {
        names_.push_back("mixora-test-" + std::to_string(::getpid()) + "-" + tag);
        return names_.back();
    }
    void TearDown() override
    {
        // Both removals run for every name because one name may back a block, a mutex or both, as
        // in NamesArePrivateToTheUser.
        for (const std::string& name : names_) {
            SharedMemory::Remove(name);
            NamedMutex::Remove(name);
        }
    }

private:
    std::vector<std::string> names_;
};

// A one-way channel of single bytes between a parent and its forked child. A read answers 0
// when the other side has gone, so a child that fails early never leaves the parent waiting.
class Pipe {
public:
    Pipe()
    {
        // The failure is recorded but construction goes on with both descriptors at -1.
        if (::pipe(fds_) != 0)
            ADD_FAILURE() << "pipe";
    }
    ~Pipe()
    {
        // Safe after explicit closes, since Close leaves -1 behind and skips it.
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    void CloseRead() { Close(fds_[0]); }
    void CloseWrite() { Close(fds_[1]); }
    // True only when exactly one byte went out.
    bool Send(char c) { return ::write(fds_[1], &c, 1) == 1; }
    char Receive()
    {
        char c = 0;
        ssize_t n = 0;
        do {
            // Retries when a signal interrupts the read; end of file or an error gives 0, which no
            // sender ever sends, so the ASSERT_EQ checks fail instead of blocking. End of file
            // comes only once every write end is closed, which is why each side closes the end it
            // does not use.
            n = ::read(fds_[0], &c, 1);
        } while (n < 0 && errno == EINTR);
        return n == 1 ? c : 0;
    }

private:
    // Setting -1 makes a second close of the same end a no-op.
    static void Close(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    int fds_[2] = {-1, -1};
};

// Runs `body` in a forked child whose exit code is what `body` returns. The child leaves by
// _exit, so nothing inherited from the test process is destroyed there.
pid_t Spawn(const std::function<int()>& body)
{
    // The child gets copies of the parent's objects, so lambdas capturing by reference reach the
    // child's own copies of Pipes and names.
    const pid_t pid = ::fork();
    // Locals inside body are destroyed when it returns, so a child's own openings are closed
    // normally; only the inherited copies are skipped.
    if (pid == 0)
        ::_exit(body());
    // On fork failure -1 comes back, and WaitFor then reports -1000.
    return pid;
}

// The child's exit code, or -signal when a signal ended it.
int WaitFor(pid_t pid)
{
    int status = 0;
    // -1000 can be neither an exit code (0 to 255) nor a negated signal number.
    if (::waitpid(pid, &status, 0) != pid)
        return -1000;
    // SIGKILL, signal 9, gives -9, which the kill tests compare with -SIGKILL.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

bool ShmExists(const std::string& systemName)
{
    struct stat status { };
    // System names begin with '/', so this forms "/dev/shm/<name>", where Linux keeps POSIX shared
    // memory objects.
    return ::stat(("/dev/shm" + systemName).c_str(), &status) == 0;
}

bool AllZero(const SharedMemory& block)
{
    const auto* bytes = static_cast<const unsigned char*>(block.Data());
    for (std::size_t i = 0; i < block.Size(); ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

} // namespace

TEST_F(SharedNames, ChildMapsTheParentsBlockAndEachSeesTheOthersWrites)
{
    const std::string name = Name("block");
    auto opened = SharedMemory::Open(name, kBlockSize);
    ASSERT_TRUE(opened.block) << opened.message;
    SharedMemory& block = *opened.block;
    EXPECT_TRUE(block.Created());
    EXPECT_TRUE(AllZero(block));
    auto* bytes = static_cast<char*>(block.Data());
    std::strcpy(bytes, "from the parent");

    // The child must find the block already there, not create it, and see the parent's text before
    // writing its own.
    const pid_t child = Spawn([&] {
        auto mine = SharedMemory::Open(name, kBlockSize);
        if (!mine.block)
            return 1;
        if (mine.block->Created())
            return 2;
        auto* seen = static_cast<char*>(mine.block->Data());
        if (std::strcmp(seen, "from the parent") != 0)
            return 3;
        // Offset 100 lies past the parent's 16 bytes including the terminator, so neither string
        // overwrites the other.
        std::strcpy(seen + 100, "from the child");
        return 0;
    });
    // Waiting first guarantees the child's write is finished before the parent reads it.
    EXPECT_EQ(WaitFor(child), 0);
    EXPECT_STREQ(bytes + 100, "from the child");
}

TEST_F(SharedNames, RefusesASizeOtherThanTheLiveBlocksAndInvalidArguments)
{
    const std::string name = Name("sized");
    auto first = SharedMemory::Open(name, kBlockSize);
    ASSERT_TRUE(first.block) << first.message;

    struct Case {
        std::string name;
        std::size_t size;
        SharedMemoryError error;
    };
    // The first two cases reuse the live name with a wrong size; "zero" and "huge" go through Name
    // only so that anything created under them would still be removed.
    const Case cases[] = {
        {name, kBlockSize - 1, SharedMemoryError::SizeMismatch},
        {name, kBlockSize * 2, SharedMemoryError::SizeMismatch},
        {"", kBlockSize, SharedMemoryError::InvalidName},
        {std::string(platform::kMaxSharedNameLength + 1, 'x'), kBlockSize, SharedMemoryError::InvalidName},
        {Name("zero"), 0, SharedMemoryError::InvalidSize},
        {Name("huge"), platform::kMaxSharedMemorySize + 1, SharedMemoryError::InvalidSize},
    };
    for (const Case& c : cases) {
        auto result = SharedMemory::Open(c.name, c.size);
        EXPECT_FALSE(result.block) << c.size;
        EXPECT_EQ(result.error, c.error) << c.size;
        // Every refusal must also explain itself in the message.
        EXPECT_FALSE(result.message.empty());
    }
    // The refused openers changed nothing.
    auto again = SharedMemory::Open(name, kBlockSize);
    ASSERT_TRUE(again.block) << again.message;
    EXPECT_FALSE(again.block->Created());
}

TEST_F(SharedNames, TheLastUserRemovesTheBlockAndTheNextOpenerStartsAfresh)
{
    const std::string name = Name("life");
    const std::string systemName = SharedMemory::SystemName(name);
    {
        auto first = SharedMemory::Open(name, kBlockSize);
        ASSERT_TRUE(first.block) << first.message;
        static_cast<char*>(first.block->Data())[0] = 7;
        {
            auto second = SharedMemory::Open(name, kBlockSize);
            ASSERT_TRUE(second.block) << second.message;
            // A second opener while the first is alive joins the block rather than creating it.
            EXPECT_FALSE(second.block->Created());
        }
        // One user left: the block stays with its contents.
        EXPECT_TRUE(ShmExists(systemName));
        auto third = SharedMemory::Open(name, kBlockSize);
        ASSERT_TRUE(third.block) << third.message;
        EXPECT_FALSE(third.block->Created());
        EXPECT_EQ(static_cast<char*>(third.block->Data())[0], 7);
    }
    // Once all three openings are closed, the object itself is gone.
    EXPECT_FALSE(ShmExists(systemName));
    // Double the size is accepted because no live block remains to mismatch.
    auto fresh = SharedMemory::Open(name, kBlockSize * 2);
    ASSERT_TRUE(fresh.block) << fresh.message;
    EXPECT_TRUE(fresh.block->Created());
    EXPECT_TRUE(AllZero(*fresh.block));
}

TEST_F(SharedNames, ABlockWhoseUsersAllDiedIsStartedAfresh)
{
    const std::string name = Name("orphan");
    Pipe ready;
    const pid_t child = Spawn([&] {
        ready.CloseRead();
        auto mine = SharedMemory::Open(name, kBlockSize);
        if (!mine.block || !mine.block->Created())
            return 1;
        // Filling with 0xAB before signalling ensures the parent never kills the child before the
        // block is dirty.
        std::memset(mine.block->Data(), 0xAB, kBlockSize);
        ready.Send('w');
        ::pause(); // killed here, never closing the block
        return 0;
    });
    ready.CloseWrite();
    ASSERT_EQ(ready.Receive(), 'w');
    ::kill(child, SIGKILL);
    EXPECT_EQ(WaitFor(child), -SIGKILL);
    // The object outlives its killed creator, yet the next Open must report Created and hand back
    // zeroed memory.
    EXPECT_TRUE(ShmExists(SharedMemory::SystemName(name)));

    auto opened = SharedMemory::Open(name, kBlockSize);
    ASSERT_TRUE(opened.block) << opened.message;
    EXPECT_TRUE(opened.block->Created());
    EXPECT_TRUE(AllZero(*opened.block));
}

TEST_F(SharedNames, NamesArePrivateToTheUser)
{
    const std::string uidPart = "-" + std::to_string(::geteuid()) + "-";
    const std::string name = Name("private");
    const std::string names[] = {SharedMemory::SystemName(name), NamedMutex::SystemName(name)};
    // A block and a mutex under the same name must not share a system object.
    EXPECT_NE(names[0], names[1]);
    for (const std::string& systemName : names) {
        // rfind returning 0 means the only slash is the leading one.
        EXPECT_EQ(systemName.rfind('/'), 0u) << systemName;
        EXPECT_NE(systemName.find(uidPart), std::string::npos) << systemName;
    }
    // Characters outside the safe set never reach the system name, and never make two names meet.
    const std::string slashed = SharedMemory::SystemName("a/b");
    EXPECT_EQ(slashed.rfind('/'), 0u) << slashed;
    // Distinct results for "a/b" and "a_b" show that replacing unsafe characters cannot make two
    // names collide.
    EXPECT_NE(slashed, SharedMemory::SystemName("a_b"));

    auto block = SharedMemory::Open(name, kBlockSize);
    auto mutex = NamedMutex::Open(name);
    ASSERT_TRUE(block.block) << block.message;
    ASSERT_TRUE(mutex.mutex) << mutex.message;
    for (const std::string& systemName : names) {
        struct stat status { };
        ASSERT_EQ(::stat(("/dev/shm" + systemName).c_str(), &status), 0) << systemName;
        // Only the owner may read or write, and the owner is the effective user.
        EXPECT_EQ(status.st_mode & 0777, 0600u) << systemName;
        EXPECT_EQ(status.st_uid, ::geteuid()) << systemName;
    }
}

TEST_F(SharedNames, RefusesAnObjectThatIsNotPrivateToTheUser)
{
    struct Case {
        const char* tag;
        mode_t mode;
        uid_t owner;
    };
    // The object is made directly with shm_open, then widened to 0644; fchown to the same uid
    // changes nothing.
    std::vector<Case> cases = {{"open-to-others", 0644, ::geteuid()}};
    if (::geteuid() == 0)
        cases.push_back({"other-owner", 0600, 65534}); // only root can hand an object to another user
    for (const Case& c : cases) {
        const std::string name = Name(c.tag);
        const std::string systemName = SharedMemory::SystemName(name);
        const int fd = ::shm_open(systemName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << systemName;
        EXPECT_EQ(::ftruncate(fd, kBlockSize), 0);
        EXPECT_EQ(::fchmod(fd, c.mode), 0);
        EXPECT_EQ(::fchown(fd, c.owner, static_cast<gid_t>(-1)), 0);
        ::close(fd);

        auto opened = SharedMemory::Open(name, kBlockSize);
        EXPECT_FALSE(opened.block) << c.tag;
        EXPECT_EQ(opened.error, SharedMemoryError::NotPrivate) << c.tag;
        // Open refused the object and left it in place, so the test unlinks it itself.
        EXPECT_EQ(::shm_unlink(systemName.c_str()), 0);
    }
}

TEST_F(SharedNames, ProcessesRacingToCreateTheMutexCountExactly)
{
    constexpr int kChildren = 4;
    constexpr uint32_t kIncrements = 1000;
    constexpr uint32_t kPerOpening = 50;
    const std::string counterName = Name("counter");
    const std::string mutexName = Name("count-lock");
    // The parent creates the four-byte counter first, so every child opens the same zeroed block.
    auto counter = SharedMemory::Open(counterName, sizeof(uint32_t));
    ASSERT_TRUE(counter.block) << counter.message;

    // Every child waits at the gate and opens the mutex at once: one of them creates it.
    Pipe gate;
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
        children.push_back(Spawn([&] {
            // Each child drops its inherited write end; the gate's only remaining writer is then
            // the parent.
            gate.CloseWrite();
            // Blocks until the parent closes its write end, when every child sees end of file at
            // once.
            gate.Receive();
            auto shared = SharedMemory::Open(counterName, sizeof(uint32_t));
            if (!shared.block)
                return 1;
            // volatile forces each read and write to go to the shared memory, so the
            // read-yield-write sequence really races without the lock.
            volatile auto* count = static_cast<volatile uint32_t*>(shared.block->Data());
            // Each child opens and closes the mutex again and again while the others use it.
            for (uint32_t round = 0; round < kIncrements / kPerOpening; ++round) {
                auto mutex = NamedMutex::Open(mutexName);
                if (!mutex.mutex)
                    return 2;
                for (uint32_t n = 0; n < kPerOpening; ++n) {
                    if (mutex.mutex->Lock(platform::kWaitForever) != MutexLockResult::Acquired)
                        return 3;
                    const uint32_t before = *count;
                    if (n % 16 == 0)
                        sched_yield(); // widens the window a broken lock would let others into
                    *count = before + 1;
                    if (!mutex.mutex->Unlock())
                        return 4;
                }
            }
            return 0;
        }));
    }
    gate.CloseRead();
    gate.CloseWrite(); // opens the gate
    for (const pid_t child : children)
        EXPECT_EQ(WaitFor(child), 0);
    // Four children times 1000 increments must give exactly 4000; any lost update lowers it.
    EXPECT_EQ(*static_cast<uint32_t*>(counter.block->Data()), kChildren * kIncrements);
    // The parent never opened this mutex, so the children's final closes must have removed it.
    EXPECT_FALSE(ShmExists(NamedMutex::SystemName(mutexName))); // its last user removed it
}

TEST_F(SharedNames, TimedLockTimesOutWhileAnotherProcessHoldsTheMutex)
{
    const std::string name = Name("held");
    auto mutex = NamedMutex::Open(name);
    ASSERT_TRUE(mutex.mutex) << mutex.message;
    Pipe locked;
    Pipe release;
    const pid_t child = Spawn([&] {
        locked.CloseRead();
        release.CloseWrite();
        auto mine = NamedMutex::Open(name);
        // The child holds the mutex until the parent sends 'R'.
        if (!mine.mutex || mine.mutex->Lock(kTableLockTimeoutMs) != MutexLockResult::Acquired)
            return 1;
        locked.Send('L');
        release.Receive();
        return mine.mutex->Unlock() ? 0 : 2;
    });
    locked.CloseWrite();
    release.CloseRead();
    ASSERT_EQ(locked.Receive(), 'L');
    // Zero, 1 and 50 ms must all time out while another process holds the mutex.
    for (const uint32_t timeoutMs : {0u, 1u, 50u})
        EXPECT_EQ(mutex.mutex->Lock(timeoutMs), MutexLockResult::TimedOut) << timeoutMs;
    release.Send('R');
    EXPECT_EQ(WaitFor(child), 0);
    // Once the child has unlocked and exited, the parent gets an ordinary acquisition.
    EXPECT_EQ(mutex.mutex->Lock(kTableLockTimeoutMs), MutexLockResult::Acquired);
    EXPECT_TRUE(mutex.mutex->Unlock());
}

TEST_F(SharedNames, KilledHolderLeavesTheMutexAbandonedNeverDeadlocked)
{
    const std::string name = Name("abandoned");
    auto mutex = NamedMutex::Open(name);
    ASSERT_TRUE(mutex.mutex) << mutex.message;
    Pipe locked;
    const pid_t holder = Spawn([&] {
        locked.CloseRead();
        auto mine = NamedMutex::Open(name);
        if (!mine.mutex || mine.mutex->Lock(kTableLockTimeoutMs) != MutexLockResult::Acquired)
            return 1;
        locked.Send('L');
        ::pause(); // killed here, holding the mutex
        return 0;
    });
    locked.CloseWrite();
    ASSERT_EQ(locked.Receive(), 'L');
    ::kill(holder, SIGKILL);
    EXPECT_EQ(WaitFor(holder), -SIGKILL);

    // The first lock after the holder dies reports the abandonment once; the next one is ordinary.
    EXPECT_EQ(mutex.mutex->Lock(kTableLockTimeoutMs), MutexLockResult::AcquiredAbandoned);
    EXPECT_TRUE(mutex.mutex->Unlock());
    EXPECT_EQ(mutex.mutex->Lock(kTableLockTimeoutMs), MutexLockResult::Acquired);
    EXPECT_TRUE(mutex.mutex->Unlock());
    // Another process too finds an ordinary mutex again.
    const pid_t next = Spawn([&] {
        auto mine = NamedMutex::Open(name);
        if (!mine.mutex || mine.mutex->Lock(kTableLockTimeoutMs) != MutexLockResult::Acquired)
            return 1;
        return mine.mutex->Unlock() ? 0 : 2;
    });
    EXPECT_EQ(WaitFor(next), 0);
}

TEST_F(SharedNames, AProcessWaitingWhenTheHolderIsKilledGetsTheMutex)
{
    // The waiter may or may not already be inside Lock when the kill lands; the generous bound
    // covers either order.
    constexpr uint32_t kGenerousMs = 120000;
    const std::string name = Name("waiting");
    auto mutex = NamedMutex::Open(name);
    ASSERT_TRUE(mutex.mutex) << mutex.message;
    Pipe locked;
    const pid_t holder = Spawn([&] {
        locked.CloseRead();
        auto mine = NamedMutex::Open(name);
        if (!mine.mutex || mine.mutex->Lock(kTableLockTimeoutMs) != MutexLockResult::Acquired)
            return 1;
        locked.Send('L');
        ::pause();
        return 0;
    });
    locked.CloseWrite();
    ASSERT_EQ(locked.Receive(), 'L');
    // Whether it is already waiting when the holder dies or comes later, it gets the mutex.
    const pid_t waiter = Spawn([&] {
        auto mine = NamedMutex::Open(name);
        // Only AcquiredAbandoned counts as success, proving the waiter inherited the dead holder's
        // claim.
        if (!mine.mutex || mine.mutex->Lock(kGenerousMs) != MutexLockResult::AcquiredAbandoned)
            return 1;
        return mine.mutex->Unlock() ? 0 : 2;
    });
    ::kill(holder, SIGKILL);
    EXPECT_EQ(WaitFor(holder), -SIGKILL);
    EXPECT_EQ(WaitFor(waiter), 0);
    EXPECT_EQ(mutex.mutex->Lock(kTableLockTimeoutMs), MutexLockResult::Acquired);
    EXPECT_TRUE(mutex.mutex->Unlock());
}

TEST_F(SharedNames, ThreadEndingWhileHoldingAbandonsTheMutex)
{
    auto mutex = NamedMutex::Open(Name("thread"));
    ASSERT_TRUE(mutex.mutex) << mutex.message;
    // The thread locks and ends without unlocking, leaving the mutex held by a dead thread.
    std::thread([&] { EXPECT_EQ(mutex.mutex->Lock(0), MutexLockResult::Acquired); }).join();
    EXPECT_EQ(mutex.mutex->Lock(kTableLockTimeoutMs), MutexLockResult::AcquiredAbandoned);
    EXPECT_TRUE(mutex.mutex->Unlock());
    // The dead thread's hold carries no extra count, so only one Unlock succeeds.
    EXPECT_FALSE(mutex.mutex->Unlock()); // once per Lock, the dead thread's hold included
}

TEST_F(SharedNames, TheHoldingThreadMayLockAgainAndOthersWaitUntilTheLastUnlock)
{
    const std::string name = Name("recursive");
    auto mutex = NamedMutex::Open(name);
    auto second = NamedMutex::Open(name); // another opening in this process: the same mutex
    ASSERT_TRUE(mutex.mutex) << mutex.message;
    ASSERT_TRUE(second.mutex) << second.message;
    // Runs the attempt on a fresh thread because ownership belongs to the thread, and unlocks on
    // success so the mutex is left free.
    auto otherThreadTries = [&] {
        MutexLockResult result = MutexLockResult::Failed;
        std::thread([&] {
            result = second.mutex->Lock(0);
            if (result == MutexLockResult::Acquired)
                second.mutex->Unlock();
        }).join();
        return result;
    };
    {
        platform::NamedMutexLock outer(*mutex.mutex, kTableLockTimeoutMs);
        ASSERT_EQ(outer.Result(), MutexLockResult::Acquired);
        {
            // The holding thread locks again even with timeout 0; the inner guard releases only
            // its own level.
            platform::NamedMutexLock inner(*mutex.mutex, 0);
            EXPECT_EQ(inner.Result(), MutexLockResult::Acquired);
        }
        // The outer hold still stands, so a different thread times out.
        EXPECT_EQ(otherThreadTries(), MutexLockResult::TimedOut);
        bool unlockedElsewhere = true;
        std::thread([&] { unlockedElsewhere = mutex.mutex->Unlock(); }).join();
        // A thread that does not hold the mutex cannot unlock it.
        EXPECT_FALSE(unlockedElsewhere);
    }
    // After the outer guard's release, the other thread acquires.
    EXPECT_EQ(otherThreadTries(), MutexLockResult::Acquired);
}
