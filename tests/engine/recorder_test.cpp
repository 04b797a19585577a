/*
 * Tests CMixRecorder, which takes blocks of interleaved stereo floats through Feed and has a
 * writer turn them into a 16-bit, 44.1 kHz stereo WAV file. Most tests start a recording in a
 * temporary folder, feed ramp blocks, stop, then read the file back through ReadRecording and
 * check that the header sizes match the samples through ExpectConsistent. WaitForWriter lets a
 * test look at the file while the recording is still open. Feed is expected to report every frame
 * as taken while not recording or when a block is too large, and none after a write error.
 */
#include "engine/CMixRecorder.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "TempFolder.h"
#include "codecs/PcmFile.h"
#include "platform/base/RealtimeCheck.h"

namespace {

// Bound on each WaitForWriter call; if the writer has not caught up within it, the assertion
// fails.
constexpr std::chrono::milliseconds kWaitLimit{10000};

// What a recorded file holds: its header's two sizes and its samples.
struct RecordedFile {
    uint32_t riffSize = 0;
    uint32_t dataSize = 0;
    std::vector<int16_t> samples;
};

// Checks the 44-byte header field by field: the RIFF and "WAVEfmt " tags, PCM format 1, two
// channels, 44100 Hz, 16 bits and the data tag at offset 36. It then takes the sizes at offsets 4
// and 40 and treats every byte after the header as samples.
RecordedFile ReadRecording(const std::string& path)
{
    const std::string bytes = ReadTextFile(path);
    RecordedFile file;
    // Reports the failure but still returns an empty file, so the caller's checks fail instead of
    // reading past the end of the bytes.
    if (bytes.size() < 44) {
        ADD_FAILURE() << path << " is shorter than a WAV header";
        return file;
    }
    const auto* header = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_EQ(0, std::memcmp(header, "RIFF", 4));
    EXPECT_EQ(0, std::memcmp(header + 8, "WAVEfmt ", 8));
    EXPECT_EQ(1, ReadLE16(header + 20));
    EXPECT_EQ(2, ReadLE16(header + 22));
    EXPECT_EQ(44100u, ReadLE32(header + 24));
    EXPECT_EQ(16, ReadLE16(header + 34));
    EXPECT_EQ(0, std::memcmp(header + 36, "data", 4));
    file.riffSize = ReadLE32(header + 4);
    file.dataSize = ReadLE32(header + 40);
    // A trailing odd byte is dropped by the integer division; for example, 4 frames are 16 bytes,
    // which gives 8 samples.
    file.samples.resize((bytes.size() - 44) / 2);
    // Skips memcpy when there are no samples, so a null destination is never passed.
    if (!file.samples.empty())
        std::memcpy(file.samples.data(), bytes.data() + 44, file.samples.size() * 2);
    return file;
}

// The header describes exactly the samples that follow it.
void ExpectConsistent(const RecordedFile& file, size_t frames)
{
    // Two samples and four bytes per frame, and the RIFF size is the data size plus the 36 header
    // bytes after the RIFF size field. For 4 frames that gives 8 samples, 16 bytes and 52.
    EXPECT_EQ(frames * 2, file.samples.size());
    EXPECT_EQ(frames * 4, file.dataSize);
    EXPECT_EQ(frames * 4 + 36, file.riffSize);
}

// Each sample differs from the one before it by 1e-5, so left and right differ and nothing
// repeats. For example, Ramp(1000, -0.5f) starts at -0.5, which records as -15000.
std::vector<float> Ramp(int frames, float start)
{
    std::vector<float> master(static_cast<size_t>(frames) * 2);
    for (size_t i = 0; i < master.size(); ++i)
        master[i] = start + static_cast<float>(i) / 100000.0f;
    return master;
}

} // namespace

// ".wav" is added only when the name ends without it; a ".wav" earlier in the name does not count.
TEST(RecordingFileName, AppendsWavOnlyWhenTheNameLacksIt)
{
    EXPECT_EQ("/music/friday set.wav", RecordingFileName("/music/friday set"));
    EXPECT_EQ("/music/friday set.wav", RecordingFileName("/music/friday set.wav"));
    EXPECT_EQ("/music/set.wav.old", RecordingFileName("/music/set.wav.old"));
}

TEST(MixRecorder, ScalesBy30000ClampsAndTruncates)
{
    TempFolder folder;
    CMixRecorder recorder;
    ASSERT_TRUE(recorder.StartRecording(folder / "mix.wav"));
    // Traced at scale 30000: 1.2 gives 36000, which clamps to 32767, and -1.2 clamps to -32768.
    // 0.99999 gives 29999.7, which truncates to 29999. ±0.00005 gives ±1.5, which truncates toward
    // zero to ±1.
    const std::vector<float> master = {1.0f, -1.0f, 1.2f, -1.2f, 0.5f, 0.99999f, 0.00005f, -0.00005f};
    EXPECT_EQ(4, recorder.Feed(master.data(), 4));
    recorder.StopRecording();

    const RecordedFile file = ReadRecording(folder / "mix.wav");
    ExpectConsistent(file, 4);
    EXPECT_EQ((std::vector<int16_t>{30000, -30000, 32767, -32768, 15000, 29999, 1, -1}), file.samples);
}

TEST(MixRecorder, StopRightAfterTheLastFeedKeepsEverythingInAValidFile)
{
    TempFolder folder;
    CMixRecorder recorder;
    ASSERT_TRUE(recorder.StartRecording(folder / "mix.wav"));
    const std::vector<float> master = Ramp(1000, -0.5f);
    for (int block = 0; block < 5; ++block)
        EXPECT_EQ(1000, recorder.Feed(master.data(), 1000));
    // Stopping straight after the feeds must drain every queued frame before the file is closed,
    // as FramesWritten of 5000 shows.
    recorder.StopRecording();

    EXPECT_FALSE(recorder.IsRecording());
    EXPECT_FALSE(recorder.WriteError());
    EXPECT_EQ(5000, recorder.FramesWritten());
    const RecordedFile file = ReadRecording(folder / "mix.wav");
    ExpectConsistent(file, 5000);
    EXPECT_EQ(-15000, file.samples[0]);
}

TEST(MixRecorder, StopWithoutAnyFeedLeavesAnEmptyValidFile)
{
    TempFolder folder;
    CMixRecorder recorder;
    ASSERT_TRUE(recorder.StartRecording(folder / "mix.wav"));
    // With no frames, the header still holds a data size of 0 and a RIFF size of 36.
    recorder.StopRecording();
    ExpectConsistent(ReadRecording(folder / "mix.wav"), 0);
}

// A recording whose program dies keeps a playable file: every writer run leaves the header
// describing the samples on disk.
TEST(MixRecorder, HeaderSizesAreCurrentWhileRecording)
{
    TempFolder folder;
    CMixRecorder recorder;
    ASSERT_TRUE(recorder.StartRecording(folder / "mix.wav"));
    // 2205 frames are 50 ms at 44100 Hz.
    const std::vector<float> master = Ramp(2205, 0.0f);
    recorder.Feed(master.data(), 2205);
    ASSERT_TRUE(recorder.WaitForWriter(2205, kWaitLimit));
    // The file is read while still open; its header must already count the frames written so far.
    ExpectConsistent(ReadRecording(folder / "mix.wav"), 2205);

    recorder.Feed(master.data(), 2205);
    ASSERT_TRUE(recorder.WaitForWriter(4410, kWaitLimit));
    EXPECT_TRUE(recorder.IsRecording());
    ExpectConsistent(ReadRecording(folder / "mix.wav"), 4410);
    recorder.StopRecording();
    ExpectConsistent(ReadRecording(folder / "mix.wav"), 4410);
}

TEST(MixRecorder, WriteFailureRaisesTheErrorAndStopsCleanly)
{
    // /dev/full opens without error but fails every write with "no space", so the start succeeds
    // and the first writer run fails.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    CMixRecorder recorder;
    ASSERT_TRUE(recorder.StartRecording("/dev/full"));
    const std::vector<float> master = Ramp(441, 0.1f);
    EXPECT_EQ(441, recorder.Feed(master.data(), 441));
    ASSERT_TRUE(recorder.WaitForWriter(441, kWaitLimit));
    EXPECT_TRUE(recorder.WriteError());
    // After the error, Feed takes no frames.
    EXPECT_EQ(0, recorder.Feed(master.data(), 441));
    recorder.StopRecording();
    EXPECT_FALSE(recorder.IsRecording());

    // A new start on the same recorder clears the error and records normally.
    TempFolder folder;
    ASSERT_TRUE(recorder.StartRecording(folder / "after.wav"));
    EXPECT_FALSE(recorder.WriteError());
    EXPECT_EQ(441, recorder.Feed(master.data(), 441));
    recorder.StopRecording();
    ExpectConsistent(ReadRecording(folder / "after.wav"), 441);
}

TEST(MixRecorder, AFileThatCannotBeCreatedRefusesTheStart)
{
    TempFolder folder;
    CMixRecorder recorder;
    // The parent folder does not exist, so creating the file fails and the start is refused;
    // stopping a recorder that never started must be harmless.
    EXPECT_FALSE(recorder.StartRecording(folder / "missing-folder/mix.wav"));
    EXPECT_FALSE(recorder.IsRecording());
    recorder.StopRecording();
}

TEST(MixRecorder, StartsAgainAfterAStopWithAFreshFile)
{
    TempFolder folder;
    CMixRecorder recorder;
    const std::vector<float> first = Ramp(300, 0.2f);
    const std::vector<float> second = Ramp(700, -0.2f);
    ASSERT_TRUE(recorder.StartRecording(folder / "one.wav"));
    // A second start while recording is refused and leaves one.wav in use.
    EXPECT_FALSE(recorder.StartRecording(folder / "two.wav"));
    recorder.Feed(first.data(), 300);
    recorder.StopRecording();
    // A second stop in a row does nothing.
    recorder.StopRecording();

    ASSERT_TRUE(recorder.StartRecording(folder / "two.wav"));
    recorder.Feed(second.data(), 700);
    recorder.StopRecording();

    ExpectConsistent(ReadRecording(folder / "one.wav"), 300);
    const RecordedFile two = ReadRecording(folder / "two.wav");
    ExpectConsistent(two, 700);
    // -0.2 × 30000 gives -6000, so two.wav begins with its own samples and nothing is left over
    // from the first recording.
    EXPECT_EQ(-6000, two.samples[0]);
}

TEST(MixRecorder, FeedingWhileNotRecordingDoesNothing)
{
    TempFolder folder;
    CMixRecorder recorder;
    const std::vector<float> master = Ramp(500, 0.3f);
    // While not recording, Feed still reports all 500 frames taken, but none reach a file.
    EXPECT_EQ(500, recorder.Feed(master.data(), 500));
    EXPECT_EQ(0, recorder.FramesWritten());

    ASSERT_TRUE(recorder.StartRecording(folder / "mix.wav"));
    recorder.Feed(master.data(), 10);
    recorder.StopRecording();
    EXPECT_EQ(500, recorder.Feed(master.data(), 500));
    ExpectConsistent(ReadRecording(folder / "mix.wav"), 10);
}

TEST(MixRecorder, ABlockLargerThanTheQueueIsDroppedWhole)
{
    TempFolder folder;
    CMixRecorder recorder;
    const std::vector<float> master = Ramp(CMixRecorder::kQueueFrames + 1, 0.0f);
    ASSERT_TRUE(recorder.StartRecording(folder / "mix.wav"));
    // A block one frame larger than the queue cannot fit, so none of it is written, although Feed
    // reports it taken; the 100-frame block after it still fits.
    EXPECT_EQ(CMixRecorder::kQueueFrames + 1, recorder.Feed(master.data(), CMixRecorder::kQueueFrames + 1));
    recorder.Feed(master.data(), 100);
    recorder.StopRecording();
    ExpectConsistent(ReadRecording(folder / "mix.wav"), 100);
}

TEST(MixRecorder, FeedAllocatesNothing)
{
    TempFolder folder;
    CMixRecorder recorder;
    const std::vector<float> master = Ramp(4410, 0.0f);
    ASSERT_TRUE(recorder.StartRecording(folder / "mix.wav"));
    size_t allocations = 0;
    {
        // 20 blocks of 4410 frames are two seconds, more than the ring's one second, so the count
        // also covers feeds that meet a full queue.
        platform::ScopedRealtimeThread realtime;
        const size_t before = AllocationsOnThisThread();
        for (int block = 0; block < 20; ++block)
            recorder.Feed(master.data(), 4410);
        allocations = AllocationsOnThisThread() - before;
    }
    EXPECT_EQ(0u, allocations);
    recorder.StopRecording();
}

// Three seconds fed in 10 ms blocks while the writer empties the ring: every frame arrives in
// order across the ring's wrap-arounds. The feed waits for the writer only to stay within the
// ring's one second, as a real writer keeps up with real time.
TEST(MixRecorder, LongRecordingArrivesInOrderThroughTheRing)
{
    constexpr int kBlock = 441;
    constexpr int kBlocks = 300;
    TempFolder folder;
    CMixRecorder recorder;
    ASSERT_TRUE(recorder.StartRecording(folder / "mix.wav"));
    std::vector<float> master(kBlock * 2);
    int64_t fed = 0;
    for (int block = 0; block < kBlocks; ++block) {
        for (int i = 0; i < kBlock; ++i) {
            // Scaled by 30000, this gives n % 20000 + 0.5, which truncates to the frame number mod
            // 20000; the 0.5 keeps float rounding from landing below the integer. For example,
            // frame 7 records as 7 on the left and -7 on the right.
            const float value = (static_cast<float>((fed + i) % 20000) + 0.5f) / 30000.0f;
            master[2 * i] = value;
            master[2 * i + 1] = -value;
        }
        ASSERT_EQ(kBlock, recorder.Feed(master.data(), kBlock));
        fed += kBlock;
        // Once more than half the ring is unwritten, the test waits until the writer is back
        // within half a ring of the feed.
        if (fed - recorder.FramesWritten() > CMixRecorder::kQueueFrames / 2) {
            ASSERT_TRUE(recorder.WaitForWriter(fed - CMixRecorder::kQueueFrames / 2, kWaitLimit));
        }
    }
    recorder.StopRecording();

    const RecordedFile file = ReadRecording(folder / "mix.wav");
    ExpectConsistent(file, static_cast<size_t>(fed));
    for (size_t frame = 0; frame < file.samples.size() / 2; ++frame) {
        ASSERT_EQ(static_cast<int16_t>(frame % 20000), file.samples[2 * frame]) << "frame " << frame;
        ASSERT_EQ(static_cast<int16_t>(-static_cast<int>(frame % 20000)), file.samples[2 * frame + 1]);
    }
}
