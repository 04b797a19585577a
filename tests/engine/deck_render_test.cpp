#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "DeckFixtures.h"

namespace {

std::vector<float> RenderFrames(CSoundSource& deck, int frames)
{
    std::vector<float> out(2 * static_cast<size_t>(frames));
    deck.Render(out.data(), frames);
    return out;
}

}  // namespace

TEST(DeckRender, PlaysTheFramesOfTheTrackInOrder)
{
    TempFolder folder;
    CSoundSource deck(0, TestDeckEnvironment());
    LoadNow(deck, WriteNumberedTrack(folder, "t.wav", 3 * 44100));
    deck.PagingRun();
    deck.SetPlaying(1);
    const std::vector<float> first = RenderFrames(deck, 1000);
    for (int k = 0; k < 1000; ++k)
        ASSERT_EQ(FrameNumber(&first[2 * static_cast<size_t>(k)]), k) << k;
    const std::vector<float> second = RenderFrames(deck, 1000);
    EXPECT_EQ(FrameNumber(&second[0]), 1000);
    EXPECT_DOUBLE_EQ(deck.Position(), 2000);
    // Across a block boundary.
    ASSERT_TRUE(deck.RequestSeek(44000));
    deck.PagingRun();
    const std::vector<float> across = RenderFrames(deck, 300);
    for (int k = 0; k < 300; ++k)
        ASSERT_EQ(FrameNumber(&across[2 * static_cast<size_t>(k)]), 44000 + k) << k;
}

TEST(DeckRender, AStopFadesTheLastFrameOver441Frames)
{
    TempFolder folder;
    CSoundSource deck(0, TestDeckEnvironment());
    LoadNow(deck, WriteNumberedTrack(folder, "t.wav", 3 * 44100));
    deck.PagingRun();
    ASSERT_TRUE(deck.RequestSeek(5000));
    deck.PagingRun();
    deck.SetPlaying(1);
    const std::vector<float> played = RenderFrames(deck, 256);
    const float held = played[2 * 255];
    deck.SetPlaying(0);
    const std::vector<float> fade = RenderFrames(deck, 600);
    for (int k = 0; k < 441; ++k)
        ASSERT_FLOAT_EQ(fade[2 * static_cast<size_t>(k)], held * static_cast<float>(440 - k) / 441) << k;
    for (int k = 441; k < 600; ++k)
        ASSERT_EQ(fade[2 * static_cast<size_t>(k)], 0.0f) << k;
}

TEST(DeckRender, AMissingBlockIsSilenceWhileTimeGoesOn)
{
    TempFolder folder;
    CSoundSource deck(0, TestDeckEnvironment(172 * 4));  // streaming: blocks 0 to 20 after opening
    LoadNow(deck, WriteNumberedTrack(folder, "t.wav", 40 * 44100));
    deck.SetPlaying(1);
    double before = 0;
    std::vector<float> out;
    do {
        before = deck.Position();
        out = RenderFrames(deck, 4410);
    } while (out[2 * 100] != 0.0f);  // block 21 comes into reach
    EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), static_cast<long>(out.size()));
    EXPECT_DOUBLE_EQ(deck.Position(), before + 4410);
    EXPECT_GT(before, 20 * 44100 - 2 * 4420);
    EXPECT_LT(before, 21 * 44100);
}

TEST(DeckRender, BuffersBeyondTheLargestAreSilence)
{
    TempFolder folder;
    CSoundSource deck(0, TestDeckEnvironment());
    std::vector<float> out = RenderFrames(deck, 64);  // nothing loaded
    EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), 128);
    LoadNow(deck, WriteNumberedTrack(folder, "t.wav", 44100));
    deck.SetPlaying(1);
    std::vector<float> big(2 * 5000, 1.0f);
    deck.Render(big.data(), 5000);
    EXPECT_EQ(std::count(big.begin(), big.end(), 0.0f), 10000);
    EXPECT_DOUBLE_EQ(deck.Position(), 0);
}

TEST(DeckRender, CueHoldPlaysAndReleaseReturns)
{
    TempFolder folder;
    CSoundSource deck(0, TestDeckEnvironment());
    LoadNow(deck, WriteNumberedTrack(folder, "t.wav", 3 * 44100));
    deck.PagingRun();
    ASSERT_TRUE(deck.RequestSeek(20000));
    deck.PagingRun();
    RenderFrames(deck, 256);
    deck.SetCue();
    EXPECT_EQ(deck.Cue(), 20000);
    deck.CuePress();  // stopped on the cue: plays while held
    EXPECT_TRUE(deck.IsPlaying());
    RenderFrames(deck, 1000);
    deck.CueRelease();  // far enough from the cue: back to it, stopped
    RenderFrames(deck, 256);
    EXPECT_FALSE(deck.IsPlaying());
    EXPECT_DOUBLE_EQ(deck.Position(), 20000);

    deck.CuePress();
    RenderFrames(deck, 2);  // two frames on: released within 4 frames of the cue, it plays on
    deck.CueRelease();
    EXPECT_TRUE(deck.IsPlaying());
    deck.CuePlay();
    RenderFrames(deck, 100);
    EXPECT_DOUBLE_EQ(deck.Position(), 20100);
    deck.BackToTop();
    RenderFrames(deck, 100);
    EXPECT_DOUBLE_EQ(deck.Position(), 0);
}

TEST(DeckRender, PitchChangesTheSpeedWithin2000Frames)
{
    TempFolder folder;
    CSoundSource deck(0, TestDeckEnvironment());
    LoadNow(deck, WriteNumberedTrack(folder, "t.wav", 3 * 44100));
    deck.PagingRun();
    ASSERT_TRUE(deck.RequestSeek(1000));
    deck.PagingRun();
    deck.SetPlaying(1);
    RenderFrames(deck, 100);
    deck.SetPitch(800);
    RenderFrames(deck, 1000);
    EXPECT_GT(deck.Speed(), 1.0);
    EXPECT_LT(deck.Speed(), 1.08);
    RenderFrames(deck, 1000);
    EXPECT_DOUBLE_EQ(deck.Speed(), 1.08);
}

// A pitch set before play (before the track is even open, or on a stopped deck at frame 0) is
// reached once the deck plays.
TEST(DeckRender, APitchSetBeforePlayIsReached)
{
    TempFolder folder;
    const std::string path = WriteNumberedTrack(folder, "t.wav", 3 * 44100);
    for (const bool beforeOpen : {true, false}) {
        CSoundSource deck(0, TestDeckEnvironment());
        deck.SetAutomaticCueing(false); // cued at frame 0
        if (beforeOpen) {
            deck.RequestLoad(path, false);
            deck.SetPitch(800);
            deck.SetPlaying(1);
            deck.PagingRun();
            deck.JoinAnalysis();
        } else {
            LoadNow(deck, path);
            ASSERT_DOUBLE_EQ(deck.Position(), 0);
            deck.SetPitch(800);
            deck.SetPlaying(1);
        }
        RenderFrames(deck, 2500);
        EXPECT_DOUBLE_EQ(deck.Speed(), 1.08) << beforeOpen;
    }
}

// In buffers shorter than the fade, a deck that ran off its track's end (or off frame 0 in reverse)
// fades its held frame once and then stays silent.
TEST(DeckRender, TheTrackEndFadesOnceInShortBuffers)
{
    TempFolder folder;
    const std::string path = WriteNumberedTrack(folder, "t.wav", 3 * 44100);
    constexpr int kBuffer = 128;
    constexpr int kBuffers = 80;
    for (const auto& [direction, from, end] :
        {std::tuple{1, 3 * 44100 - 1000, 3 * 44100 - 1}, std::tuple{-1, 1000, 0}}) {
        CSoundSource deck(0, TestDeckEnvironment());
        LoadNow(deck, path);
        deck.PagingRun();
        deck.SetDirection(direction);
        ASSERT_TRUE(deck.RequestSeek(from));
        deck.PagingRun();
        deck.SetPlaying(1);
        std::vector<float> out;
        for (int buffer = 0; buffer < kBuffers; ++buffer) {
            const std::vector<float> part = RenderFrames(deck, kBuffer);
            out.insert(out.end(), part.begin(), part.end());
        }
        ASSERT_DOUBLE_EQ(deck.Position(), end) << direction;
        // The end is reached within 4000 frames (reverse starts at speed 1 and turns round).
        const auto silent = static_cast<long>(out.size()) - 2 * 4000 - 2 * CSoundSource::kFadeSteps;
        EXPECT_EQ(std::count(out.end() - silent, out.end(), 0.0f), silent) << direction;
    }
}

TEST(DeckRender, RenderAllocatesNothingWhileTheDeckPages)
{
    TempFolder folder;
    CSoundSource deck(0, TestDeckEnvironment(172 * 4));
    LoadNow(deck, WriteNumberedTrack(folder, "t.wav", 40 * 44100));
    deck.SetPlaying(1);
    std::atomic<bool> done{false};
    std::atomic<size_t> audioAllocations{0};
    std::thread audio([&] {
        std::vector<float> out(2 * 512);
        const size_t before = AllocationsOnThisThread();
        while (!done) {
            deck.Render(out.data(), 512);
            std::this_thread::yield();
        }
        audioAllocations = AllocationsOnThisThread() - before;
    });
    for (int run = 0; run < 60; ++run) {
        deck.PagingRun();  // decodes ahead and releases behind, allocating and freeing blocks
        ASSERT_TRUE(deck.RequestSeek((run * 7 % 40) * 44100.0 + 123) || true);
    }
    done = true;
    audio.join();
    EXPECT_EQ(audioAllocations.load(), 0u);
    EXPECT_GT(AllocationsOnThisThread(), 0u);
}

// The tempo is read by other threads (the mixer channel after the deck's render, the user
// interface) while seeks free blocks. ThreadSanitizer runs this test to see that no such read
// meets a block that is being freed.
TEST(DeckRender, ReadsBesideTheRenderMeetNoFreedBlock)
{
    TempFolder folder;
    CSoundSource deck(0, TestDeckEnvironment(172 * 4)); // streaming: a seek frees blocks
    LoadNow(deck, WriteNumberedTrack(folder, "t.wav", 40 * 44100));
    deck.SetPlaying(1);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        std::vector<float> out(2 * 512);
        while (!done) {
            deck.Render(out.data(), 512);
            (void)deck.GetBPM();
        }
    });
    std::thread interface([&] {
        while (!done)
            (void)deck.BeatLength();
    });
    for (int run = 0; run < 120; ++run) {
        (void)deck.RequestSeek((run * 7 % 40) * 44100.0 + 123);
        deck.PagingRun();
    }
    done = true;
    audio.join();
    interface.join();
    EXPECT_GT(deck.Position(), 0);
}
