#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "TempFolder.h"
#include "WaitUntil.h"
#include "engine/CVIMPreviewPlayer.h"
#include "engine/DeckFixtures.h"
#include "platform/base/RealtimeCheck.h"

namespace {

using Player = CVIMPreviewPlayer;

constexpr int kOneSecond = Player::kFillFrames;
constexpr int64_t kSecondSongBase = 1000000; // the second song's frames carry numbers from here

// Like WriteNumberedTrack, with frame numbers counting from `first`.
std::string WriteNumberedFrom(
    const TempFolder& folder, const std::string& name, int64_t first, int64_t frames)
{
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
    for (int64_t f = 0; f < frames; ++f) {
        const int64_t number = first + f;
        samples[static_cast<size_t>(2 * f)] = static_cast<int16_t>(number & 0x3FFF);
        samples[static_cast<size_t>(2 * f + 1)] = static_cast<int16_t>((number >> 14) & 0x3FFF);
    }
    const std::string path = folder / name;
    WavFile(1, 2, 44100, 16, Int16Samples(samples)).WriteTo(path);
    return path;
}

std::vector<float> RenderNow(Player& player, int frames)
{
    std::vector<float> out(2 * static_cast<size_t>(frames), 0.5f);
    player.Render(out.data(), frames);
    return out;
}

int64_t NumberAt(const std::vector<float>& out, int frame)
{
    return FrameNumber(&out[2 * static_cast<size_t>(frame)]);
}

bool AllSilent(const std::vector<float>& out)
{
    return std::all_of(out.begin(), out.end(), [](float value) { return value == 0.0f; });
}

// The preview's fill thread wakes every 300 ms: a generous deadline for slow runs.
bool WaitForPreview(const std::function<bool()>& done)
{
    return WaitUntil(done, std::chrono::seconds(30));
}

// Makes sure the ring holds `frames` frames (or the song is read to its end): by calling the fill
// directly, or by waiting for the fill thread that the last render woke.
void AwaitFill(Player& player, bool byHand, int frames)
{
    const auto ready = [&] {
        return player.RingFilledBytes() >= static_cast<size_t>(frames) * Player::kFrameBytes
            || player.ReadPosition() >= player.Length();
    };
    if (byHand)
        player.FillRun();
    else
        ASSERT_TRUE(WaitForPreview(ready));
}

// Renders `frames` at a time until the song ends and returns the frame numbers heard. A render
// that did not move the play position is a wait for the fill, not part of the song.
std::vector<int64_t> PlayThrough(Player& player, bool fillByHand, int frames)
{
    std::vector<int64_t> heard;
    for (int renders = 0; renders < 100000 && !player.IsEnded(); ++renders) {
        const int64_t before = player.PlayPosition();
        const std::vector<float> out = RenderNow(player, frames);
        if (player.PlayPosition() == before + frames) {
            for (int i = 0; i < frames; ++i)
                heard.push_back(NumberAt(out, i));
            continue;
        }
        EXPECT_TRUE(AllSilent(out)) << "a render that played nothing must be silent";
        AwaitFill(player, fillByHand, frames);
    }
    return heard;
}

// Renders once so that the player adopts the newest request, then fills once by hand.
void ServeRequestsByHand(Player& player)
{
    (void)RenderNow(player, 1);
    player.FillRun();
}

// Renders on a thread marked real-time, without pause, until destroyed; `heard` sees every
// buffer with the index of its render.
class AudioLoop {
public:
    static constexpr int kFrames = 256;
    using Listener = std::function<void(const std::vector<float>& out, int render)>;

    AudioLoop(Player& player, Listener heard)
        : thread_([this, &player, heard = std::move(heard)] {
            platform::ScopedRealtimeThread realtime;
            std::vector<float> out(2 * kFrames);
            for (int render = 0; !done_.load(); ++render) {
                started_.store(render + 1);
                player.Render(out.data(), kFrames);
                heard(out, render);
            }
        })
    { }
    ~AudioLoop()
    {
        done_.store(true);
        thread_.join();
    }
    AudioLoop(const AudioLoop&) = delete;
    AudioLoop& operator=(const AudioLoop&) = delete;

    // Renders with an index from this value on began after the call.
    [[nodiscard]] int Started() const { return started_.load(); }

private:
    std::atomic<bool> done_{false};
    std::atomic<int> started_{0};
    std::thread thread_;
};

} // namespace

class PreviewPlayback : public testing::TestWithParam<bool> { };

TEST_P(PreviewPlayback, DeliversEveryFrameInOrderThenEnds)
{
    const bool fillByHand = GetParam();
    TempFolder folder;
    constexpr int kFrames = 441 * 300; // three seconds, a whole number of renders
    Player player(!fillByHand);
    int ends = 0;
    player.SetEndCallback([&ends] { ++ends; });
    ASSERT_TRUE(player.Open(WriteNumberedTrack(folder, "song.wav", kFrames)));
    EXPECT_EQ(player.Length(), kFrames);
    player.Play();
    const std::vector<int64_t> heard = PlayThrough(player, fillByHand, 441);
    ASSERT_EQ(heard.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(heard[static_cast<size_t>(i)], i) << "frame " << i;

    EXPECT_TRUE(player.IsEnded());
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(player.PlayPosition(), kFrames);
    EXPECT_TRUE(AllSilent(RenderNow(player, 441)));
    // The owner hears of the end once, on its own thread.
    EXPECT_TRUE(player.ServeEnd());
    EXPECT_FALSE(player.ServeEnd());
    EXPECT_EQ(ends, 1);
    // Play does not restart an ended song; a seek does.
    player.Play();
    EXPECT_FALSE(player.IsPlaying());
    player.Seek(kFrames - 441);
    EXPECT_FALSE(player.IsEnded());
    player.Play();
    EXPECT_TRUE(player.IsPlaying());
    const std::vector<int64_t> tail = PlayThrough(player, fillByHand, 441);
    ASSERT_EQ(tail.size(), 441u);
    EXPECT_EQ(tail.front(), kFrames - 441);
    EXPECT_TRUE(player.ServeEnd());
    EXPECT_EQ(ends, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Fill, PreviewPlayback, testing::Values(true, false), [](const testing::TestParamInfo<bool>& instance) {
        return instance.param ? "FilledByHand" : "FillThread";
    });

TEST(PreviewPlayer, TheRingIsToppedUpOnlyBelowOneSecondAndNeverHoldsTwo)
{
    TempFolder folder;
    Player player(false);
    ASSERT_TRUE(player.Open(WriteNumberedTrack(folder, "long.wav", 6 * kOneSecond)));
    ServeRequestsByHand(player);
    EXPECT_EQ(player.RingFilledBytes(), Player::kFillBelowBytes) << "one fill reads one second";
    player.FillRun();
    EXPECT_EQ(player.RingFilledBytes(), Player::kFillBelowBytes) << "a full second is not topped up";
    EXPECT_EQ(player.ReadPosition(), kOneSecond);

    player.Play();
    EXPECT_EQ(NumberAt(RenderNow(player, 1), 0), 0);
    const size_t justBelow = Player::kFillBelowBytes - Player::kFrameBytes;
    EXPECT_EQ(player.RingFilledBytes(), justBelow);
    player.FillRun();
    EXPECT_EQ(player.RingFilledBytes(), justBelow + Player::kFillBelowBytes);
    EXPECT_LT(player.RingFilledBytes(), Player::kRingBytes);
    EXPECT_EQ(player.ReadPosition(), 2 * kOneSecond);
    player.FillRun();
    EXPECT_EQ(player.RingFilledBytes(), justBelow + Player::kFillBelowBytes);

    // Playing a second brings it just below one second again: one more fill, still short of two.
    (void)RenderNow(player, kOneSecond);
    EXPECT_EQ(player.RingFilledBytes(), justBelow);
    player.FillRun();
    EXPECT_EQ(player.RingFilledBytes(), justBelow + Player::kFillBelowBytes);
    EXPECT_EQ(player.ReadPosition(), 3 * kOneSecond);
}

TEST(PreviewPlayer, ASeekPlaysFromTheNewFrameWithNothingStale)
{
    struct Case {
        const char* name;
        int64_t target;
        int64_t expected;
    };
    constexpr int64_t kFrames = 5 * kOneSecond;
    const Case cases[] = {
        {"inside what the ring holds", 2000, 2000},
        {"backwards", 10, 10},
        {"beyond what was read", 3 * kOneSecond + 17, 3 * kOneSecond + 17},
        {"before the start", -500, 0},
    };
    TempFolder folder;
    const std::string path = WriteNumberedTrack(folder, "song.wav", kFrames);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player player(false);
        ASSERT_TRUE(player.Open(path));
        player.Play();
        ServeRequestsByHand(player);
        (void)RenderNow(player, 1000);
        player.Seek(c.target);
        EXPECT_EQ(player.PlayPosition(), c.expected);
        EXPECT_EQ(player.ReadPosition(), c.expected);
        EXPECT_TRUE(player.IsPlaying());
        // The render that takes the seek empties the ring: silence, never the old frames.
        EXPECT_TRUE(AllSilent(RenderNow(player, 256)));
        EXPECT_EQ(player.RingFilledBytes(), 0u);
        player.FillRun();
        const std::vector<float> out = RenderNow(player, 256);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(NumberAt(out, i), c.expected + i) << "frame " << i;
        EXPECT_EQ(player.PlayPosition(), c.expected + 256);
    }
}

TEST(PreviewPlayer, ASeekToTheEndEndsPlayback)
{
    TempFolder folder;
    Player player(false);
    ASSERT_TRUE(player.Open(WriteNumberedTrack(folder, "song.wav", 3000)));
    player.Play();
    ServeRequestsByHand(player);
    player.Seek(1 << 30);
    EXPECT_EQ(player.ReadPosition(), 3000);
    ServeRequestsByHand(player);
    EXPECT_TRUE(AllSilent(RenderNow(player, 256)));
    EXPECT_TRUE(player.IsEnded());
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_TRUE(player.TakeEnded());
}

TEST(PreviewPlayer, StopPausesAndPlayResumesAtTheSameFrame)
{
    TempFolder folder;
    Player player(false);
    ASSERT_TRUE(player.Open(WriteNumberedTrack(folder, "song.wav", 10000)));
    ServeRequestsByHand(player);
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_TRUE(AllSilent(RenderNow(player, 128))) << "an open song is silent until played";
    player.Play();
    EXPECT_EQ(NumberAt(RenderNow(player, 300), 299), 299);
    player.Stop();
    EXPECT_TRUE(AllSilent(RenderNow(player, 128)));
    EXPECT_EQ(player.PlayPosition(), 300);
    player.Play();
    EXPECT_EQ(NumberAt(RenderNow(player, 1), 0), 300);
}

TEST(PreviewPlayer, OpeningAnotherSongNeverPlaysTheOldOne)
{
    TempFolder folder;
    const std::string first = WriteNumberedTrack(folder, "first.wav", 3 * kOneSecond);
    const std::string second = WriteNumberedFrom(folder, "second.wav", kSecondSongBase, 3 * kOneSecond);
    Player player(false);
    ASSERT_TRUE(player.Open(first));
    player.Play();
    ServeRequestsByHand(player);
    (void)RenderNow(player, 5000);
    ASSERT_GT(player.RingFilledBytes(), 0u);

    ASSERT_TRUE(player.Open(second));
    EXPECT_EQ(player.Path(), second);
    EXPECT_FALSE(player.IsPlaying()) << "a new song starts stopped";
    EXPECT_EQ(player.PlayPosition(), 0);
    player.Play();
    EXPECT_TRUE(AllSilent(RenderNow(player, 256)));
    player.FillRun();
    const std::vector<float> out = RenderNow(player, 256);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(NumberAt(out, i), kSecondSongBase + i) << "frame " << i;
}

TEST(PreviewPlayer, FilesThatCannotBeOpenedAreRefusedAndStaySilent)
{
    TempFolder folder;
    WriteTextFile(folder / "noise.wav", "this is not a sound file at all");
    const std::string good = WriteNumberedTrack(folder, "good.wav", 5000);
    for (const std::string& path : {folder / "missing.wav", folder / "noise.wav", folder.Path()}) {
        SCOPED_TRACE(path);
        Player player(false);
        ASSERT_TRUE(player.Open(good));
        player.Play();
        ServeRequestsByHand(player);
        // A failed open leaves the player closed: the previous song is gone too.
        EXPECT_FALSE(player.Open(path));
        EXPECT_FALSE(player.IsOpen());
        EXPECT_EQ(player.Length(), 0);
        EXPECT_EQ(player.Path(), "");
        player.Play();
        EXPECT_FALSE(player.IsPlaying());
        player.Seek(100);
        player.FillRun();
        EXPECT_TRUE(AllSilent(RenderNow(player, 512)));
        EXPECT_EQ(player.RingFilledBytes(), 0u);
    }
}

TEST(PreviewPlayer, CloseSilencesAndForgetsTheSong)
{
    TempFolder folder;
    Player player(false);
    ASSERT_TRUE(player.Open(WriteNumberedTrack(folder, "song.wav", 5000)));
    player.Play();
    ServeRequestsByHand(player);
    player.Close();
    EXPECT_FALSE(player.IsOpen());
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_TRUE(AllSilent(RenderNow(player, 512)));
    EXPECT_EQ(player.RingFilledBytes(), 0u);
    player.FillRun();
    EXPECT_EQ(player.RingFilledBytes(), 0u);
}

TEST(PreviewPlayer, RenderAllocatesNothing)
{
    TempFolder folder;
    const std::string path = WriteNumberedTrack(folder, "song.wav", 2 * kOneSecond);
    Player player(false);
    ASSERT_TRUE(player.Open(path));
    player.Play();
    std::vector<float> out(2 * 4410);
    // Only the renders are counted; the fill between them is not on the audio thread.
    const auto renders = [&](int count) {
        size_t allocations = 0;
        for (int i = 0; i < count; ++i) {
            const size_t before = AllocationsOnThisThread();
            player.Render(out.data(), 4410);
            allocations += AllocationsOnThisThread() - before;
            player.FillRun();
        }
        return allocations;
    };
    EXPECT_EQ(renders(1), 0u) << "taking a new song";
    EXPECT_EQ(renders(5), 0u) << "playing";
    player.Seek(100);
    EXPECT_EQ(renders(1), 0u) << "taking a seek";
    EXPECT_EQ(renders(40), 0u) << "playing to the end";
    EXPECT_TRUE(player.IsEnded());
    player.Close();
    EXPECT_EQ(renders(2), 0u) << "closed";
}

// A song that does not end on a whole render: its last frames are played, then silence, and the
// song ends with the next render.
TEST(PreviewPlayer, TheLastFramesOfASongArePlayed)
{
    TempFolder folder;
    constexpr int kFrames = 441 * 10 + 100;
    Player player(false);
    ASSERT_TRUE(player.Open(WriteNumberedTrack(folder, "song.wav", kFrames)));
    player.Play();
    RenderNow(player, 441); // takes the song
    for (int i = 0; i < 3; ++i)
        player.FillRun();
    for (int render = 0; render < 10; ++render) {
        const std::vector<float> out = RenderNow(player, 441);
        ASSERT_EQ(NumberAt(out, 0), 441 * render);
    }
    const std::vector<float> last = RenderNow(player, 441);
    EXPECT_EQ(NumberAt(last, 0), 4410);
    EXPECT_EQ(NumberAt(last, 99), kFrames - 1);
    for (int i = 100; i < 441; ++i)
        ASSERT_TRUE(last[2 * i] == 0.0f && last[2 * i + 1] == 0.0f) << i;
    EXPECT_EQ(player.PlayPosition(), kFrames);
    EXPECT_FALSE(player.IsEnded());
    EXPECT_TRUE(AllSilent(RenderNow(player, 441)));
    EXPECT_TRUE(player.IsEnded());
}

// The audio thread renders without pause while the user interface opens, seeks, stops, plays and
// closes and the fill thread reads. Every render plays one piece of one song or silence, and the
// ring never holds two seconds.
TEST(PreviewPlayer, TransportWhileTheFillAndAudioThreadsRunIsSafe)
{
    TempFolder folder;
    const std::string first = WriteNumberedTrack(folder, "first.wav", 3 * kOneSecond);
    const std::string second = WriteNumberedFrom(folder, "second.wav", kSecondSongBase, 2 * kOneSecond);
    Player player;
    std::atomic<int64_t> broken{0};
    std::atomic<int64_t> played{0};
    std::atomic<size_t> fullest{0};
    {
        AudioLoop audio(player, [&](const std::vector<float>& out, int) {
            fullest.store(std::max(fullest.load(), player.RingFilledBytes()));
            if (out[0] == 0.0f && out[1] == 0.0f)
                return;
            played.fetch_add(1);
            // The song's last render may end in silence; until then the frames count up.
            bool ended = false;
            for (int i = 1; i < AudioLoop::kFrames; ++i) {
                ended = ended || (out[2 * i] == 0.0f && out[2 * i + 1] == 0.0f);
                if (ended ? (out[2 * i] != 0.0f || out[2 * i + 1] != 0.0f)
                          : NumberAt(out, i) != NumberAt(out, 0) + i)
                    broken.fetch_add(1);
            }
        });
        for (int round = 0; round < 30; ++round) {
            ASSERT_TRUE(player.Open(round % 2 == 0 ? first : second));
            player.Play();
            const int64_t before = played.load();
            ASSERT_TRUE(WaitForPreview([&] { return played.load() > before + 2 || player.IsEnded(); }));
            player.Seek(round * 997);
            player.Stop();
            player.Play();
            if (round % 3 == 0)
                player.Close();
        }
    }
    EXPECT_EQ(broken.load(), 0);
    EXPECT_LT(fullest.load(), Player::kRingBytes);
}

// A render that straddles the switch may finish the old song; every render that starts after
// Open has returned plays the new one or silence.
TEST(PreviewPlayer, ASongOpenedDuringPlaybackIsHeardWithoutTheOldOne)
{
    TempFolder folder;
    const std::string first = WriteNumberedTrack(folder, "first.wav", 4 * kOneSecond);
    const std::string second = WriteNumberedFrom(folder, "second.wav", kSecondSongBase, 4 * kOneSecond);
    Player player;
    // The renders that played something: their index and the number of their first frame.
    constexpr size_t kLogSize = 100000;
    std::vector<std::pair<int, int64_t>> log(kLogSize);
    std::atomic<size_t> logged{0};
    int afterOpen = 0;
    {
        AudioLoop audio(player, [&](const std::vector<float>& out, int render) {
            const size_t at = logged.load();
            if (at < kLogSize && !(out[0] == 0.0f && out[1] == 0.0f && out[2] == 0.0f)) {
                log[at] = {render, NumberAt(out, 0)};
                logged.store(at + 1);
            }
        });
        ASSERT_TRUE(player.Open(first));
        player.Play();
        ASSERT_TRUE(WaitForPreview([&] { return player.PlayPosition() > 5000; }));
        ASSERT_TRUE(player.Open(second));
        afterOpen = audio.Started();
        player.Play();
        ASSERT_TRUE(WaitForPreview([&] { return player.PlayPosition() > 5000; }));
    }
    ASSERT_LT(logged.load(), kLogSize);
    log.resize(logged.load());
    const auto firstNew = std::find_if(
        log.begin(), log.end(), [](const auto& entry) { return entry.second >= kSecondSongBase; });
    ASSERT_NE(firstNew, log.end());
    EXPECT_EQ(firstNew->second, kSecondSongBase) << "the new song starts at its top";
    for (const auto& [render, number] : log) {
        if (render >= afterOpen) {
            ASSERT_GE(number, kSecondSongBase) << "render " << render << " played the old song";
        }
    }
}

TEST(PreviewPlayer, StartsClosedAndHasNoTempo)
{
    Player player;
    EXPECT_EQ(player.GetBPM(), 0.0f);
    EXPECT_FALSE(player.IsOpen());
    EXPECT_TRUE(AllSilent(RenderNow(player, 64)));
}
