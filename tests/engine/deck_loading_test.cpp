/*
 * Drives CSoundSource through loading with TestDeckEnvironment and helpers that write WAV tracks.
 * LoadNow and RequestLoad start a load, and PagingRun carries out the decoding, seeking and block
 * release the deck has queued. The tests check how a track is cut into 44100-frame blocks with 441
 * overview values each, and when the memory allowance makes a track stream. They also check how a
 * pending request refuses the next one, and how CSongDatabase records and cached overviews supply
 * tempo, cue points and analysis and are written back when the deck is destroyed.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "DeckFixtures.h"
#include "analysis/Overview.h"
#include "library/CSongDatabase.h"

TEST(DeckLoading, BlocksOfATrack)
{
    TempFolder folder;
    // With 44100-frame blocks, 44100 frames fill one block exactly and 44101 spill one frame into
    // a second. 100000 frames need three blocks, the last holding 100000 − 2 × 44100 = 11800
    // frames.
    for (const auto& [frames, blocks, lastValid] :
         {std::tuple{44100, 1, 44100u}, std::tuple{44101, 2, 1u}, std::tuple{100000, 3, 11800u}}) {
        CSoundSource deck(0, TestDeckEnvironment());
        LoadNow(deck, WriteNumberedTrack(folder, "t.wav", frames));
        ASSERT_TRUE(deck.IsLoaded()) << frames;
        EXPECT_EQ(deck.LoadState(), CSoundSource::kReady);  // short tracks are decoded and analysed at once
        EXPECT_EQ(deck.TotalFrames(), frames);
        ASSERT_EQ(deck.BlockCount(), blocks);
        EXPECT_EQ(deck.OverviewLength(), blocks * 441);
        deck.PagingRun();  // decodes the rest
        const track::Block* last = deck.Blocks().Find(blocks - 1);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->validFrames, lastValid) << frames;
        // Both the first and the last block stay pinned after paging has run.
        EXPECT_EQ(last->pinned.load(), 1);
        EXPECT_EQ(deck.Blocks().Find(0)->pinned.load(), 1);
        EXPECT_EQ(deck.DecodedPercentage(), 100);
    }
}

TEST(DeckLoading, HeldWholeOrStreamedByTheMemoryAllowance)
{
    TempFolder folder;
    // With an allowance of 92160, the switch from holding a track whole to streaming lies between
    // 267.0 and 267.5 seconds.
    for (const auto& [seconds, streamed] : {std::pair{267.0, false}, std::pair{267.5, true}, std::pair{268.0, true}}) {
        CSoundSource deck(0, TestDeckEnvironment(92160));
        LoadNow(deck, WriteLongTrack(folder, "long.wav", seconds));
        ASSERT_TRUE(deck.IsLoaded());
        EXPECT_EQ(deck.IsStreaming(), streamed) << seconds;
    }
}

TEST(DeckLoading, ASecondRequestWaitsForTheFirst)
{
    TempFolder folder;
    const std::string first = WriteNumberedTrack(folder, "first.wav", 50000);
    const std::string second = WriteNumberedTrack(folder, "second.wav", 90000);
    CSoundSource deck(0, TestDeckEnvironment());
    // RequestLoad returns 1 when the request is taken and 0 while an earlier one still waits for
    // PagingRun. So the second path is refused and only the first track loads.
    EXPECT_EQ(deck.RequestLoad(first, false), 1);
    EXPECT_EQ(deck.LoadState(), CSoundSource::kLoadRequested);
    EXPECT_EQ(deck.RequestLoad(second, false), 0);
    deck.PagingRun();
    EXPECT_EQ(deck.TotalFrames(), 50000);
    EXPECT_EQ(deck.RequestLoad(second, true), 1);  // taken up: the next one is welcome
    deck.PagingRun();
    EXPECT_EQ(deck.TotalFrames(), 90000);
    // The request made with true leaves the deck playing once the track has loaded.
    EXPECT_TRUE(deck.IsPlaying());

    deck.RequestLoad(folder / "missing.wav", false);
    deck.PagingRun();
    // A path that cannot be opened ends in kFileNotLoaded, and the earlier track is no longer
    // loaded.
    EXPECT_EQ(deck.LoadState(), CSoundSource::kFileNotLoaded);
    EXPECT_FALSE(deck.IsLoaded());
}

TEST(DeckLoading, SeekingBeyondTheTrackLeavesThePosition)
{
    TempFolder folder;
    CSoundSource deck(0, TestDeckEnvironment());
    LoadNow(deck, WriteNumberedTrack(folder, "t.wav", 200000));
    std::vector<float> out(2 * 512);
    // RequestSeek only queues the seek: PagingRun carries it out, and the next Render moves the
    // deck's position.
    ASSERT_TRUE(deck.RequestSeek(100000));
    EXPECT_FALSE(deck.RequestSeek(5));  // one at a time
    deck.PagingRun();
    deck.Render(out.data(), 512);
    EXPECT_EQ(deck.Position(), 100000);
    // 300000 lies past the end of the 200000-frame track, so the position stays at 100000.
    ASSERT_TRUE(deck.RequestSeek(300000));
    deck.PagingRun();
    deck.Render(out.data(), 512);
    EXPECT_EQ(deck.Position(), 100000);
}

TEST(DeckLoading, StreamingReleasesWhatFellBehindAndItsOverview)
{
    TempFolder folder;
    CSoundSource deck(0, TestDeckEnvironment(172 * 4));  // room for two blocks: everything streams
    LoadNow(deck, WriteNumberedTrack(folder, "t.wav", 60 * 44100));
    ASSERT_TRUE(deck.IsStreaming());
    deck.PagingRun();
    // After the first paging pass, block 20 is resident and block 21 is not.
    EXPECT_TRUE(deck.Blocks().IsResident(20));
    EXPECT_FALSE(deck.Blocks().IsResident(21));
    // 5 × 441 + 100 is an overview index inside block 5, so it reads nonzero while that block is
    // resident.
    const float early = deck.OverviewValue(5 * 441 + 100);
    EXPECT_NE(early, 0.0f);

    deck.SetPlaying(1);
    std::vector<float> out(2 * 4410);
    // Rendering in 4410-frame steps, with a paging pass after each, carries playback to block 30.
    while (deck.Position() < 30 * 44100) {
        deck.Render(out.data(), 4410);
        deck.PagingRun();
    }
    // Block 5 fell behind the play position and was released, and its overview values read 0 with
    // it. Block 0 stays because it is pinned.
    EXPECT_FALSE(deck.Blocks().IsResident(5));
    EXPECT_EQ(deck.OverviewValue(5 * 441 + 100), 0.0f);
    EXPECT_TRUE(deck.Blocks().IsResident(0));  // pinned
    EXPECT_TRUE(deck.Blocks().IsResident(50));
    EXPECT_LE(deck.Blocks().ResidentCount(), 41 + 3);
}

TEST(DeckLoading, ACachedOverviewSkipsTheAnalysis)
{
    TempFolder folder;
    const std::string data = folder.Path() + "/";
    std::filesystem::create_directories(data + "Stripes");
    const std::string path = WriteNumberedTrack(folder, "cached.wav", 3 * 44100);
    CSongDatabase database;
    database.Load(data + "db.vyx");
    SongRecord record;
    record.path = path;
    record.tempo = 127.5f;
    database.Put(record);
    // 3 × 441 values match the three blocks of the 3 × 44100-frame track. All are 0.01, so the
    // test can tell the cached overview from a computed one.
    const std::vector<float> overview(3 * 441, 0.01f);
    ASSERT_EQ(analysis::WriteCache(analysis::CacheFilePath(data, path), overview.data(), overview.size()), "");

    CSoundSource::Environment environment = TestDeckEnvironment();
    environment.dataFolder = data;
    environment.database = &database;
    CSoundSource deck(0, environment);
    LoadNow(deck, path);
    // The tempo comes from the database record and the overview from the cache file, so the deck
    // is ready right after LoadNow.
    EXPECT_TRUE(deck.TempoKnown());  // all three blocks decoded at once: no analysis was needed
    EXPECT_EQ(deck.LoadState(), CSoundSource::kReady);
    EXPECT_FLOAT_EQ(deck.GetBPM(), 127.5f);
    EXPECT_FLOAT_EQ(deck.OverviewValue(10), 0.01f);
}

// The cue points a known track had come back on loading, and the ones the DJ set are stored when
// the deck lets the track go, whether its overview came from the cache or from its own analysis.
TEST(DeckLoading, AKnownTrackKeepsTheCuePointsTheDJSet)
{
    // With or without a cached overview, the cue stored in slot 2 comes back on loading. The slot
    // selected on the deck is stored when the deck is destroyed.
    for (const bool cached : {true, false}) {
        TempFolder folder;
        const std::string data = folder.Path() + "/";
        std::filesystem::create_directories(data + "Stripes");
        const std::string path = WriteNumberedTrack(folder, "known.wav", 3 * 44100);
        CSongDatabase database;
        database.Load(data + "db.vyx");
        SongRecord record;
        record.path = path;
        record.tempo = 127.5f;
        record.cues[2] = 22050;
        database.Put(record);
        if (cached) {
            const std::vector<float> overview(3 * 441, 0.01f);
            const std::string cache = analysis::CacheFilePath(data, path);
            ASSERT_EQ(analysis::WriteCache(cache, overview.data(), overview.size()), "");
        }
        CSoundSource::Environment environment = TestDeckEnvironment();
        environment.dataFolder = data;
        environment.database = &database;
        {
            CSoundSource deck(0, environment);
            LoadNow(deck, path);
            // Slot 2 reads frame 22050, the value put into the record before loading.
            EXPECT_EQ(deck.CueSlot(2), 22050) << cached;
            deck.SelectCueSlot(4);
        }  // closing stores the record
        ASSERT_TRUE(database.Get(path, record));
        EXPECT_EQ(record.currentCue, 4) << cached;
        EXPECT_EQ(record.cues[2], 22050) << cached;
    }
}

TEST(DeckLoading, AnalysesATrackHeldWholeAndStoresItsRecord)
{
    TempFolder folder;
    const std::string data = folder.Path() + "/";
    std::filesystem::create_directories(data + "Stripes");
    const std::string path = WriteNumberedTrack(folder, "fresh.wav", 12 * 44100);
    CSongDatabase database;
    database.Load(data + "db.vyx");
    CSoundSource::Environment environment = TestDeckEnvironment();
    environment.dataFolder = data;
    environment.database = &database;
    {
        CSoundSource deck(0, environment);
        LoadNow(deck, path);
        // The 12-second track has no record or cache yet, so PagingRun and JoinAnalysis let
        // decoding and analysis finish before the checks.
        deck.PagingRun();
        deck.JoinAnalysis();
        EXPECT_TRUE(deck.TempoKnown());
        EXPECT_EQ(deck.LoadState(), CSoundSource::kReady);
    }  // closing stores the record and the cache
    SongRecord record;
    ASSERT_TRUE(database.Get(path, record));
    // The stored duration is in whole seconds: 12 × 44100 frames gives 12.
    EXPECT_EQ(record.duration, 12);
    EXPECT_TRUE(std::filesystem::exists(analysis::CacheFilePath(data, path)));
}
