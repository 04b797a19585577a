#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "DeckFixtures.h"
#include "analysis/Overview.h"
#include "library/CSongDatabase.h"

namespace {

void RenderFrames(CSoundSource& deck, int frames)
{
    std::vector<float> out(2 * 4410);
    while (frames > 0) {
        const int n = std::min(frames, 4410);
        deck.Render(out.data(), n);
        frames -= n;
    }
}

// Plays a loaded deck from `frame` at normal speed.
void PlayFrom(CSoundSource& deck, double frame)
{
    ASSERT_TRUE(deck.RequestSeek(frame));
    deck.PagingRun();
    RenderFrames(deck, 1);
    deck.SetPlaying(1);
}

// Throws a stopped deck: the hand moves 30 pixels up, and at the next 25 ms tick the pointer
// stands 30 pixels further on; the hand lets go at once.
void ThrowStoppedDeck(CSoundSource& deck)
{
    ASSERT_TRUE(deck.RequestSeek(100000));
    deck.PagingRun();
    RenderFrames(deck, 1);
    deck.MouseScratchDown(300);
    deck.MouseScratchMove(270);
    RenderFrames(deck, 1000);
    deck.ScratchTick(240);
    deck.MouseScratchUp();
}

// Songs the library knows, with a tempo and a cached overview, so that decks have a tempo.
struct KnownSongs {
    TempFolder folder;
    std::string data = folder.Path() + "/";
    CSongDatabase database;
    KnownSongs()
    {
        std::filesystem::create_directories(data + "Stripes");
        database.Load(data + "db.vyx");
    }
    std::string Add(const std::string& name, int seconds, float tempo)
    {
        const std::string path = WriteNumberedTrack(folder, name, int64_t{seconds} * 44100);
        SongRecord record;
        record.path = path;
        record.tempo = tempo;
        database.Put(record);
        const std::vector<float> overview(static_cast<size_t>(seconds) * 441, 0.001f);
        EXPECT_EQ(analysis::WriteCache(analysis::CacheFilePath(data, path), overview.data(), overview.size()), "");
        return path;
    }
    CSoundSource::Environment Environment()
    {
        CSoundSource::Environment environment = TestDeckEnvironment();
        environment.dataFolder = data;
        environment.database = &database;
        return environment;
    }
};

}  // namespace

TEST(DeckTransport, KeyLockJumpsBySpeedPerSegment)
{
    TempFolder folder;
    for (const auto& [pitch, stretch] : {std::pair{0, 0}, std::pair{800, 282}}) {
        CSoundSource deck(0, TestDeckEnvironment());
        LoadNow(deck, WriteNumberedTrack(folder, "t.wav", 20 * 44100));
        deck.PagingRun();
        deck.SetPitch(pitch);
        deck.SetKeyLock(true);
        PlayFrom(deck, 10000);
        RenderFrames(deck, 2000);  // the speed settles
        const double start = deck.Position();
        constexpr int kSegments = 40;
        RenderFrames(deck, kSegments * 3528);
        const double perSegment = (deck.Position() - start) / kSegments;
        EXPECT_NEAR(perSegment, 3528 + stretch, 20) << pitch;
    }
}

TEST(DeckTransport, ShortLoopsChangeOnlyAtWholePasses)
{
    TempFolder folder;
    CSoundSource deck(0, TestDeckEnvironment());
    LoadNow(deck, WriteNumberedTrack(folder, "t.wav", 9 * 44100));  // too short for a tempo: beats of 22050
    deck.PagingRun();
    ASSERT_EQ(deck.BeatLength(), 22050);  // no tempo
    PlayFrom(deck, 44100);
    ASSERT_TRUE(deck.BeatLoop(1));  // half a beat
    EXPECT_EQ(deck.LoopEnd() - deck.LoopStart() + 1, 11025);
    RenderFrames(deck, 11025 + 100);
    ASSERT_EQ(deck.LoopPasses(), 1);
    ASSERT_TRUE(deck.BeatLoop(2));  // one beat: pending until an even pass
    RenderFrames(deck, 5000);
    EXPECT_EQ(deck.LoopEnd() - deck.LoopStart() + 1, 11025);
    RenderFrames(deck, 11025);
    EXPECT_EQ(deck.LoopEnd() - deck.LoopStart() + 1, 22050);

    // A loop of a beat or more takes a change at once while the position lies inside it.
    deck.LoopResize(22050);
    RenderFrames(deck, 1);
    EXPECT_EQ(deck.LoopEnd() - deck.LoopStart() + 1, 44100);
    // The same beat loop again leaves it; a seek ends a loop too.
    ASSERT_TRUE(deck.BeatLoop(4));
    RenderFrames(deck, 1);
    EXPECT_FALSE(deck.LoopActive());
    ASSERT_TRUE(deck.BeatLoop(2));
    ASSERT_TRUE(deck.RequestSeek(200000));
    deck.PagingRun();
    EXPECT_FALSE(deck.LoopActive());
}

TEST(DeckTransport, LoopInEndRoundsTheHeldLengthUp)
{
    TempFolder folder;
    CSoundSource deck(0, TestDeckEnvironment());
    LoadNow(deck, WriteNumberedTrack(folder, "t.wav", 9 * 44100));
    deck.PagingRun();
    for (const auto& [held, length] : {std::pair{19845, 22050}, std::pair{22050, 44100}, std::pair{5000, 5512}}) {
        PlayFrom(deck, 44100);
        deck.LoopInEnd();
        EXPECT_TRUE(deck.LoopInPending());
        RenderFrames(deck, held);
        deck.LoopInEnd();
        ASSERT_TRUE(deck.LoopActive()) << held;
        EXPECT_EQ(deck.LoopStart(), 44100) << held;
        EXPECT_EQ(deck.LoopEnd() - deck.LoopStart() + 1, length) << held;
        deck.LoopExit(true);
        deck.SetPlaying(0);
    }
}

TEST(DeckTransport, ScratchingAStoppedDeckArmsTheCue)
{
    TempFolder folder;
    CSoundSource deck(0, TestDeckEnvironment());
    LoadNow(deck, WriteNumberedTrack(folder, "t.wav", 10 * 44100));
    deck.PagingRun();
    ASSERT_TRUE(deck.RequestSeek(100000));
    deck.PagingRun();
    RenderFrames(deck, 1);
    deck.MouseScratchDown(300);
    for (int y = 295; y >= 250; y -= 5) {  // slowly, 31 frames a pixel
        deck.MouseScratchMove(y);
        RenderFrames(deck, 2205);
    }
    deck.ScratchTick(250); // the pointer rests where the last move left it
    RenderFrames(deck, 4410);
    deck.MouseScratchUp();
    EXPECT_TRUE(deck.CueArmed());
    EXPECT_FALSE(deck.IsPlaying());
    const double position = deck.Position();
    EXPECT_GT(position, 100000);
    deck.CuePress();
    EXPECT_EQ(deck.Cue(), static_cast<int>(std::nearbyint(position - 0.5)));
    EXPECT_FALSE(deck.CueArmed());
}

TEST(DeckTransport, SearchJumpsGrowToFiveMinutes)
{
    TempFolder folder;
    CSoundSource deck(0, TestDeckEnvironment(172 * 4));
    LoadNow(deck, WriteLongTrack(folder, "long.wav", 4000));
    deck.SearchStart(true);
    std::vector<int> jumps;
    for (int tick = 0; tick < 60; ++tick) {
        const double before = deck.Position();
        deck.RefreshTick();
        deck.PagingRun();
        RenderFrames(deck, 1);
        jumps.push_back(static_cast<int>(std::lround((deck.Position() - before) / 44100)));
    }
    deck.SearchStop();
    EXPECT_EQ(std::vector<int>(jumps.begin(), jumps.begin() + 5), (std::vector<int>{1, 1, 2, 3, 4}));
    EXPECT_EQ(*std::max_element(jumps.begin(), jumps.end()), 300);
    EXPECT_NE(std::find(jumps.begin(), jumps.end(), 22), jumps.end());
}

TEST(DeckTransport, SyncMatchesTempoWithin32Percent)
{
    KnownSongs songs;
    const std::string a = songs.Add("a.wav", 12, 120.0f);
    const std::string b = songs.Add("b.wav", 12, 126.0f);
    const std::string c = songs.Add("c.wav", 12, 170.0f);
    CSoundSource deckA(0, songs.Environment());
    CSoundSource deckB(1, songs.Environment());
    LoadNow(deckA, a);
    LoadNow(deckB, b);
    ASSERT_FLOAT_EQ(deckA.GetBPM(), 120.0f);
    ASSERT_TRUE(deckA.Sync(deckB));
    EXPECT_EQ(deckA.Pitch(), 500);  // 126 / 120 = +5 %
    EXPECT_TRUE(deckA.IsPlaying());

    LoadNow(deckB, c);  // 170 / 120 would need +41.7 %
    deckA.SetPitch(0);
    ASSERT_TRUE(deckA.Sync(deckB));
    EXPECT_EQ(deckA.Pitch(), 0);
}

TEST(DeckTransport, BendsNudgesAndSlowResetFollowTheRefresh)
{
    TempFolder folder;
    CSoundSource deck(0, TestDeckEnvironment());
    LoadNow(deck, WriteNumberedTrack(folder, "t.wav", 9 * 44100));
    deck.SetPitch(100);
    deck.BendStart(true);
    int previous = deck.Pitch();
    std::vector<int> steps;
    for (int tick = 0; tick < 20; ++tick) {
        deck.RefreshTick();
        steps.push_back(deck.Pitch() - previous);
        previous = deck.Pitch();
    }
    EXPECT_TRUE(std::is_sorted(steps.begin() + 1, steps.end()));  // accelerating
    EXPECT_GT(steps.back(), steps[1]);
    for (int tick = 0; tick < 400; ++tick)
        deck.RefreshTick();
    EXPECT_EQ(deck.Pitch(), 100 + (10000 - 100));  // held at its limit
    deck.BendEnd(true);
    EXPECT_EQ(deck.Pitch(), 100);

    // A jog turned forward on a playing deck nudges by a fixed +2 % for four refreshes.
    deck.SetPlaying(1);
    deck.JogMove(70, 64);
    for (int tick = 0; tick < 3; ++tick) {
        deck.RefreshTick();
        EXPECT_EQ(deck.Pitch(), 300) << tick;
    }
    deck.RefreshTick();
    EXPECT_EQ(deck.Pitch(), 100);

    deck.SetPitch(35);
    deck.StartSlowPitchReset();
    std::vector<int> pitches;
    for (int tick = 0; tick < 40; ++tick) {
        deck.RefreshTick();
        if (tick % 10 == 9)
            pitches.push_back(deck.Pitch());
    }
    EXPECT_EQ(pitches, (std::vector<int>{25, 15, 5, 0}));
    EXPECT_FALSE(deck.SlowPitchResetRunning());
}

TEST(DeckTransport, JogScratchLetsGoAfterSevenQuietTicks)
{
    TempFolder folder;
    CSoundSource deck(0, TestDeckEnvironment());
    LoadNow(deck, WriteNumberedTrack(folder, "t.wav", 9 * 44100));
    ASSERT_FALSE(deck.IsPlaying());
    deck.JogMove(70, 64);  // a stopped deck: the jog takes hold of the track
    EXPECT_TRUE(deck.Scratching());
    EXPECT_TRUE(deck.IsPlaying());
    EXPECT_EQ(deck.TargetSpeed(), 0.0);
    deck.JogMove(76, 70);  // and turning it moves the track forward
    EXPECT_GT(deck.TargetSpeed(), 0.0);
    for (int tick = 0; tick < 4; ++tick)
        deck.ScratchTick(0); // the mouse pointer plays no part in a jog scratch
    EXPECT_TRUE(deck.Scratching());
    deck.ScratchTick(0);
    EXPECT_FALSE(deck.Scratching());
    EXPECT_FALSE(deck.IsPlaying());  // back to how it was
}

TEST(DeckTransport, AutomaticCuePointsFromACachedOverview)
{
    KnownSongs songs;
    const std::string path = songs.Add("a.wav", 12, 120.0f);
    std::vector<float> overview(12 * 441, 0.001f);
    overview[50] = 0.5f;            // the first sound: -6 dB
    overview[12 * 441 - 30] = 0.3f;  // the last one above -12 dB
    ASSERT_EQ(analysis::WriteCache(analysis::CacheFilePath(songs.data, path), overview.data(), overview.size()), "");
    CSoundSource deck(0, songs.Environment());
    LoadNow(deck, path);
    EXPECT_EQ(deck.CueSlot(CSoundSource::kCueInSlot), 5000);
    EXPECT_EQ(deck.CueSlot(CSoundSource::kCueOutSlot), 12 * 44100);  // set to the track's length at load
    EXPECT_EQ(deck.CurrentCueSlot(), CSoundSource::kCueInSlot);
    EXPECT_EQ(deck.Cue(), 5000);
    EXPECT_DOUBLE_EQ(deck.Position(), 5000);  // cued on the first sound
}

TEST(DeckTransport, LoadingClearsTheLoop)
{
    TempFolder folder;
    const std::string first = WriteNumberedTrack(folder, "a.wav", 9 * 44100);
    const std::string second = WriteNumberedTrack(folder, "b.wav", 9 * 44100);
    for (const bool active : {true, false}) {
        CSoundSource deck(0, TestDeckEnvironment());
        LoadNow(deck, first);
        deck.PagingRun();
        PlayFrom(deck, 44100);
        if (active)
            ASSERT_TRUE(deck.BeatLoop(2));
        else
            deck.LoopInEnd();
        ASSERT_TRUE(deck.LoopActive() || deck.LoopInPending());
        deck.RequestLoad(second, true); // played at once, so never sent to its cue
        deck.PagingRun();
        deck.JoinAnalysis();
        EXPECT_FALSE(deck.LoopActive()) << active;
        EXPECT_FALSE(deck.LoopInPending()) << active;
        RenderFrames(deck, 70000); // from frame 0 through the old loop
        EXPECT_DOUBLE_EQ(deck.Position(), 70000) << active;
    }
}

TEST(DeckTransport, TheScratchTickFollowsThePointer)
{
    TempFolder folder;
    CSoundSource deck(0, TestDeckEnvironment());
    LoadNow(deck, WriteNumberedTrack(folder, "t.wav", 10 * 44100));
    deck.PagingRun();
    ThrowStoppedDeck(deck);
    EXPECT_TRUE(deck.IsPlaying()); // thrown hard enough: it plays on
}

TEST(DeckTransport, GrabbingAGlidingDeckTakesItAtOnce)
{
    TempFolder folder;
    CSoundSource deck(0, TestDeckEnvironment());
    LoadNow(deck, WriteNumberedTrack(folder, "t.wav", 10 * 44100));
    deck.PagingRun();
    ThrowStoppedDeck(deck);
    ASSERT_TRUE(deck.IsPlaying());
    RenderFrames(deck, 4410);
    ASSERT_GT(deck.Speed(), 0.25);
    ASSERT_LT(deck.Speed(), 0.9); // still gliding towards normal speed
    deck.MouseScratchDown(240); // the hand holds the platter still
    RenderFrames(deck, 1000);
    EXPECT_DOUBLE_EQ(deck.Speed(), 0.0);
}

// A loop moved on by whole beats keeps its length; a move past the track's end is refused.
TEST(DeckTransport, ALoopShiftPastTheEndIsRefused)
{
    TempFolder folder;
    CSoundSource deck(0, TestDeckEnvironment());
    LoadNow(deck, WriteNumberedTrack(folder, "t.wav", 9 * 44100)); // beats of 22050, 396900 frames
    deck.PagingRun();
    for (const auto& [from, beats, moved] :
        {std::tuple{44100, 1, true}, std::tuple{360000, 1, false}, std::tuple{360000, 2, false}}) {
        deck.LoopExit(true);
        PlayFrom(deck, from);
        ASSERT_TRUE(deck.BeatLoop(2));
        deck.LoopShift(beats * 22050);
        RenderFrames(deck, 33075); // one and a half loop lengths
        EXPECT_EQ(deck.LoopStart(), moved ? from + 22050 : from) << from << " " << beats;
        EXPECT_EQ(deck.LoopEnd() - deck.LoopStart() + 1, 22050) << from << " " << beats;
    }
}

// At +8 % the position is fractional when it leaves a loop that was moved on (or back, in
// reverse): it runs straight into the new loop, frame by frame.
TEST(DeckTransport, ALoopShiftedWhilePlayingRunsOnSmoothly)
{
    TempFolder folder;
    for (const int direction : {1, -1}) {
        CSoundSource deck(0, TestDeckEnvironment());
        LoadNow(deck, WriteNumberedTrack(folder, "t.wav", 9 * 44100));
        deck.PagingRun();
        deck.SetPitch(800);
        deck.SetDirection(direction);
        PlayFrom(deck, 88200);
        RenderFrames(deck, 2500); // the speed settles
        ASSERT_TRUE(deck.BeatLoop(2));
        RenderFrames(deck, 100);
        const double edge = direction > 0 ? deck.LoopEnd() : deck.LoopStart();
        deck.LoopShift(direction * 22050);
        while (std::fabs(edge - deck.Position()) > 500)
            RenderFrames(deck, 100);
        double previous = deck.Position();
        double largest = 0;
        for (int frame = 0; frame < 1000; ++frame) { // frame by frame across the edge
            RenderFrames(deck, 1);
            largest = std::max(largest, std::fabs(deck.Position() - previous));
            previous = deck.Position();
        }
        EXPECT_EQ(deck.LoopStart(), deck.LoopEnd() - 22049);
        EXPECT_EQ(deck.LoopStart() > 88200, direction > 0) << direction; // the loop has moved
        EXPECT_LT(largest, 2.0) << direction;
    }
}

// Skip-beat moves asked for while the render takes them up: each is made exactly once. Inside a
// loop of 32 beats, a multiple of 32 skips brings the position back where it was.
TEST(DeckTransport, SkipsRacingTheRenderAreEachMadeOnce)
{
    TempFolder folder;
    CSoundSource deck(0, TestDeckEnvironment());
    LoadNow(deck, WriteLongTrack(folder, "long.wav", 40));
    deck.PagingRun();
    ASSERT_TRUE(deck.RequestSeek(44100));
    deck.PagingRun();
    RenderFrames(deck, 1);
    ASSERT_TRUE(deck.BeatLoop(64));
    std::atomic<bool> done{false};
    std::thread audio([&] {
        std::vector<float> out(2);
        while (!done)
            deck.Render(out.data(), 1);
    });
    constexpr int kSkips = 32 * 30000;
    for (int i = 0; i < kSkips; ++i)
        deck.SkipBeat();
    done = true;
    audio.join();
    RenderFrames(deck, 1);
    EXPECT_DOUBLE_EQ(deck.Position(), 44100);
}
