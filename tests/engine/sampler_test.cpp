/*
 * Tests CSamplerPlayer, which loads a whole sample of up to kMaxFrames frames and renders it as
 * interleaved stereo floats at a set speed, either once or looping. Most tests load a numbered
 * track, where FrameNumber recovers the source frame from an output frame, so play positions can
 * be checked exactly. Load, SetLoop, SetSpeed and SetPlaying come before Render. Render is also
 * checked for allocations, and Load is run while another thread renders.
 */
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "TempFolder.h"
#include "engine/CSamplerPlayer.h"
#include "engine/DeckFixtures.h"
#include "platform/base/RealtimeCheck.h"

namespace {

// Renders `frames` frames in one call.
std::vector<float> RenderNow(CSamplerPlayer& sampler, int frames)
{
    // The output is pre-filled with 0.5, so any frame that Render leaves untouched fails the
    // silence checks.
    std::vector<float> out(2 * static_cast<size_t>(frames), 0.5f);
    sampler.Render(out.data(), frames);
    return out;
}

bool IsSilent(const float* frame)
{
    // Silent means both channels are exactly zero.
    return frame[0] == 0.0f && frame[1] == 0.0f;
}

} // namespace

TEST(SamplerPlayer, LoadsASampleOfTheLongestAllowedLength)
{
    TempFolder folder;
    CSamplerPlayer sampler;
    ASSERT_TRUE(sampler.Load(WriteNumberedTrack(folder, "longest.wav", CSamplerPlayer::kMaxFrames)));
    EXPECT_TRUE(sampler.IsLoaded());
    EXPECT_EQ(sampler.Length(), CSamplerPlayer::kMaxFrames);
    // Every piece of the reading arrived in its place, up to the last frame (the reader's 16-bit
    // rounding may move a low part near 16384 by one).
    sampler.SetLoop(false);
    sampler.SetPlaying(true);
    const std::vector<float> out = RenderNow(sampler, CSamplerPlayer::kMaxFrames);
    // Stops one frame short: a one-shot sample of n frames yields n - 1 numbered output frames and
    // then silence.
    for (int i = 0; i + 1 < CSamplerPlayer::kMaxFrames; ++i)
        ASSERT_NEAR(FrameNumber(&out[2 * static_cast<size_t>(i)]), i + 1, 1) << "output frame " << i;
}

TEST(SamplerPlayer, RefusesASampleOneFrameTooLong)
{
    TempFolder folder;
    CSamplerPlayer sampler;
    EXPECT_FALSE(sampler.Load(WriteNumberedTrack(folder, "too-long.wav", CSamplerPlayer::kMaxFrames + 1)));
    EXPECT_FALSE(sampler.IsLoaded());
    EXPECT_EQ(sampler.Length(), 0);
}

TEST(SamplerPlayer, RefusesMissingAndUnreadableFilesQuietly)
{
    TempFolder folder;
    CSamplerPlayer sampler;
    // A missing file and a file that is not audio are both refused without a crash.
    EXPECT_FALSE(sampler.Load(folder / "missing.wav"));
    WriteTextFile(folder / "noise.wav", "this is not a sound file at all");
    EXPECT_FALSE(sampler.Load(folder / "noise.wav"));
    EXPECT_FALSE(sampler.IsLoaded());
    sampler.SetPlaying(true);
    // Even when playing with nothing loaded, Render overwrites the 0.5 fill with zeros.
    const std::vector<float> out = RenderNow(sampler, 64);
    for (const float value : out)
        EXPECT_EQ(value, 0.0f);
}

TEST(SamplerPlayer, AFailedLoadForgetsThePreviousSample)
{
    TempFolder folder;
    CSamplerPlayer sampler;
    ASSERT_TRUE(sampler.Load(WriteNumberedTrack(folder, "first.wav", 100)));
    // A failed load drops the earlier sample instead of keeping it.
    EXPECT_FALSE(sampler.Load(folder / "missing.wav"));
    EXPECT_FALSE(sampler.IsLoaded());
}

TEST(SamplerPlayer, IsSilentUntilStarted)
{
    TempFolder folder;
    CSamplerPlayer sampler;
    ASSERT_TRUE(sampler.Load(WriteNumberedTrack(folder, "pad.wav", 100)));
    EXPECT_FALSE(sampler.IsPlaying());
    // A loaded sample that is not playing renders zeros.
    const std::vector<float> out = RenderNow(sampler, 32);
    for (const float value : out)
        EXPECT_EQ(value, 0.0f);
}

TEST(SamplerPlayer, ANonLoopingSampleEndsWithSilenceAndStops)
{
    TempFolder folder;
    CSamplerPlayer sampler;
    ASSERT_TRUE(sampler.Load(WriteNumberedTrack(folder, "once.wav", 1000)));
    sampler.SetLoop(false);
    sampler.SetPlaying(true);
    const std::vector<float> out = RenderNow(sampler, 1200);
    // The position moves before each frame is read, so frame i plays sample frame i + 1.
    for (int i = 0; i < 999; ++i)
        ASSERT_EQ(FrameNumber(&out[2 * static_cast<size_t>(i)]), i + 1) << "output frame " << i;
    // With 1000 frames, outputs 0 to 998 play frames 1 to 999, and from output 999 on there is
    // nothing left.
    for (int i = 999; i < 1200; ++i)
        ASSERT_TRUE(IsSilent(&out[2 * static_cast<size_t>(i)])) << "output frame " << i;
    EXPECT_FALSE(sampler.IsPlaying());
    const std::vector<float> after = RenderNow(sampler, 64);
    for (const float value : after)
        EXPECT_EQ(value, 0.0f);
}

TEST(SamplerPlayer, ALoopingSampleWrapsWithoutAGap)
{
    TempFolder folder;
    CSamplerPlayer sampler;
    ASSERT_TRUE(sampler.Load(WriteNumberedTrack(folder, "loop.wav", 100)));
    // Looping is on by default after a load.
    EXPECT_TRUE(sampler.IsLooping());
    sampler.SetPlaying(true);
    const std::vector<float> out = RenderNow(sampler, 350);
    // With 100 frames, output 99 plays frame 0, so the wrap comes with no gap.
    for (int i = 0; i < 350; ++i)
        ASSERT_EQ(FrameNumber(&out[2 * static_cast<size_t>(i)]), (i + 1) % 100) << "output frame " << i;
    EXPECT_TRUE(sampler.IsPlaying());
}

TEST(SamplerPlayer, DoubleSpeedPlaysEverySecondFrame)
{
    TempFolder folder;
    CSamplerPlayer sampler;
    ASSERT_TRUE(sampler.Load(WriteNumberedTrack(folder, "fast.wav", 1000)));
    sampler.SetLoop(false);
    sampler.SetSpeed(2.0);
    sampler.SetPlaying(true);
    const std::vector<float> out = RenderNow(sampler, 600);
    // At speed 2, output i plays frame 2(i + 1); output 498 plays frame 998, and output 499 would
    // need frame 1000, past the end.
    for (int i = 0; i < 499; ++i)
        ASSERT_EQ(FrameNumber(&out[2 * static_cast<size_t>(i)]), 2 * (i + 1)) << "output frame " << i;
    for (int i = 499; i < 600; ++i)
        ASSERT_TRUE(IsSilent(&out[2 * static_cast<size_t>(i)])) << "output frame " << i;
}

TEST(SamplerPlayer, HalfSpeedInterpolatesBetweenFrames)
{
    TempFolder folder;
    CSamplerPlayer sampler;
    ASSERT_TRUE(sampler.Load(WriteNumberedTrack(folder, "slow.wav", 100)));
    sampler.SetSpeed(0.5);
    sampler.SetPlaying(true);
    const std::vector<float> out = RenderNow(sampler, 4);
    // Positions 0.5, 1.0, 1.5, 2.0 over left samples 0, 1, 2.
    EXPECT_FLOAT_EQ(out[0] * 32768.0f, 0.5f);
    EXPECT_FLOAT_EQ(out[2] * 32768.0f, 1.0f);
    EXPECT_FLOAT_EQ(out[4] * 32768.0f, 1.5f);
    EXPECT_FLOAT_EQ(out[6] * 32768.0f, 2.0f);
}

TEST(SamplerPlayer, StoppingRewindsToTheStart)
{
    TempFolder folder;
    CSamplerPlayer sampler;
    ASSERT_TRUE(sampler.Load(WriteNumberedTrack(folder, "pad.wav", 1000)));
    sampler.SetPlaying(true);
    (void)RenderNow(sampler, 300);
    // After a stop the output is silent, and a restart begins again at frame 1, so stopping
    // rewinds the position to 0.
    sampler.SetPlaying(false);
    EXPECT_TRUE(IsSilent(RenderNow(sampler, 1).data()));
    sampler.SetPlaying(true);
    EXPECT_EQ(FrameNumber(RenderNow(sampler, 1).data()), 1);
}

TEST(SamplerPlayer, RenderAllocatesNothing)
{
    TempFolder folder;
    CSamplerPlayer sampler;
    ASSERT_TRUE(sampler.Load(WriteNumberedTrack(folder, "pad.wav", 1000)));
    std::vector<float> out(2 * 4410);
    // A fractional speed exercises the interpolated reads; the stopped render after the loop is
    // counted too.
    sampler.SetSpeed(1.37);
    sampler.SetPlaying(true);
    const size_t before = AllocationsOnThisThread();
    for (int i = 0; i < 10; ++i)
        sampler.Render(out.data(), 4410);
    sampler.SetPlaying(false);
    sampler.Render(out.data(), 4410);
    EXPECT_EQ(AllocationsOnThisThread(), before);
}

TEST(SamplerPlayer, LoadingWhileTheAudioThreadRendersIsSafe)
{
    TempFolder folder;
    const std::string shortPath = WriteNumberedTrack(folder, "short.wav", 300);
    const std::string longPath = WriteNumberedTrack(folder, "long.wav", 5000);
    CSamplerPlayer sampler;
    ASSERT_TRUE(sampler.Load(shortPath));
    sampler.SetPlaying(true);
    std::atomic<bool> done{false};
    std::atomic<int64_t> largest{0};
    std::thread audio([&] {
        platform::ScopedRealtimeThread realtime;
        std::vector<float> out(2 * 256);
        while (!done.load()) {
            // Playing is set again before each block, so rendering goes on whatever state a load
            // leaves behind.
            sampler.SetPlaying(true);
            sampler.Render(out.data(), 256);
            for (int i = 0; i < 256; ++i)
                largest.store(std::max(largest.load(), FrameNumber(&out[2 * static_cast<size_t>(i)])));
        }
    });
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(sampler.Load(i % 2 == 0 ? longPath : shortPath));
    done.store(true);
    audio.join();
    // Every frame number heard must lie within the long track's range.
    EXPECT_LT(largest.load(), 5000);
}

TEST(SamplerPlayer, HasNoTempo)
{
    CSamplerPlayer sampler;
    // A sampler reports a tempo of 0.
    EXPECT_EQ(sampler.GetBPM(), 0.0f);
}
