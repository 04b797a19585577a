#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "analysis/AnalysisSignal.h"
#include "analysis/BeatTrack.h"
#include "analysis/Overview.h"
#include "codecs/PcmFixtures.h"
#include "library/CSongDatabase.h"

using namespace analysis;
using platform::FastLog10;

namespace {

// A data folder with its Stripes folder, as start-up leaves it.
struct DataFolder {
    TempFolder temp;
    std::string path = temp.Path() + "/";
    DataFolder() { std::filesystem::create_directories(path + "Stripes"); }
};

// A mono 8-bit WAV: cheap to write for long durations; the reader makes 44100 Hz stereo of it.
std::string WriteTrack(const TempFolder& folder, const std::string& name, const std::vector<float>& mono, int rate)
{
    std::vector<uint8_t> bytes(mono.size());
    for (size_t i = 0; i < mono.size(); ++i)
        bytes[i] = static_cast<uint8_t>(std::clamp(128 + std::lround(mono[i] * 100), 0L, 255L));
    const std::string path = folder / name;
    WavFile(1, 1, static_cast<uint32_t>(rate), 8, bytes).WriteTo(path);
    return path;
}

}  // namespace

TEST(Overview, SecondsAndCacheNames)
{
    EXPECT_EQ(OverviewSeconds(static_cast<int64_t>(90.5 * 44100)), 91);
    EXPECT_EQ(OverviewSeconds(44100), 1);
    EXPECT_EQ(OverviewSeconds(0), 0);
    EXPECT_EQ(OverviewSeconds(int64_t{1200} * 44100 + 1), 1201);
    EXPECT_EQ(CacheFilePath("/home/dj/Mixora Data/", "/music/a/song.mp3"), "/home/dj/Mixora Data/Stripes/song.mp3.vys");
    EXPECT_EQ(CacheFilePath("/d/", "/music/b/song.mp3"), CacheFilePath("/d/", "/other/song.mp3"));
}

TEST(Overview, CacheRoundTripsAndRefusesAnotherLength)
{
    TempFolder folder;
    const std::string path = folder / "song.mp3.vys";
    const std::vector<float> overview = {0.1f, -0.25f, 55.5f, 65.0f, 1e-30f};
    ASSERT_EQ(WriteCache(path, overview.data(), overview.size()), "");
    EXPECT_EQ(std::filesystem::file_size(path), 20u);
    const std::string bytes = ReadTextFile(path);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xCD\xCC\xCC\x3D", 4));  // 0.1f, little-endian
    EXPECT_EQ(ReadCache(path, 5), overview);
    EXPECT_FALSE(ReadCache(path, 4));  // a song of another length never takes this waveform
    EXPECT_FALSE(ReadCache(path, 6));
    EXPECT_FALSE(ReadCache(folder / "missing.vys", 5));
}

TEST(Overview, FastLogarithmAndAutomaticPoints)
{
    EXPECT_NEAR(FastLog10(1.0f), 0.0f, 1e-6);
    for (const float x : {0.001f, 0.3162f, 0.5f, 2.0f, 10.0f, 1000.0f})
        EXPECT_NEAR(FastLog10(x), std::log10(x), 0.01) << x;

    std::vector<float> overview(1000, 0.01f);  // -40 dB
    overview[120] = 55.0f + 0.5f;                // a marked value at -6 dB
    overview[700] = 0.3f;                        // -10.5 dB: quieter than the start threshold, louder than the end's
    EXPECT_EQ(AutoStartPoint(overview.data(), 1000), 12000);
    EXPECT_EQ(AutoEndPoint(overview.data(), 1000), 70000);
    const std::vector<float> quiet(1000, 0.01f);
    EXPECT_EQ(AutoStartPoint(quiet.data(), 1000), 0);
    EXPECT_EQ(AutoEndPoint(quiet.data(), 1000), 99900);
}

TEST(CLibraryAnalyser, AnalysesAFileIntoCacheAndDatabase)
{
    DataFolder data;
    BeatTrackStyle style;
    style.bpm = 126;
    style.seconds = 90.5;
    std::vector<float> mono = SynthesiseBeatTrack(style);
    const std::string path = WriteTrack(data.temp, "track.wav", mono, 44100);

    CSongDatabase database;
    database.Load(data.path + "Database/db.vyx");
    CLibraryAnalyser analyser(&database, data.path);
    std::string reported;
    analyser.SetTempoListener([&](const std::string& p, float) { reported = p; });
    EXPECT_FALSE(analyser.IsAnalysed(path));
    const CLibraryAnalyser::Result result = analyser.Analyse(path);
    ASSERT_TRUE(result.analysed);
    EXPECT_EQ(result.seconds, 91);
    EXPECT_EQ(result.overview.size(), 40131u);
    EXPECT_NEAR(result.tempo, 126, 0.5);
    EXPECT_EQ(reported, path);
    EXPECT_EQ(std::filesystem::file_size(CacheFilePath(data.path, path)), 160524u);
    EXPECT_TRUE(analyser.IsAnalysed(path));

    // A deck loading the track takes overview and tempo from the cache.
    CachedTrack cached = DeckCacheLoad(&database, data.path, path, 91, false);
    EXPECT_EQ(cached.overview, result.overview);
    EXPECT_FLOAT_EQ(cached.tempo, result.tempo);
    // ... but not with another number of seconds, nor while streaming.
    EXPECT_TRUE(DeckCacheLoad(&database, data.path, path, 90, false).overview.empty());
    cached = DeckCacheLoad(&database, data.path, path, 91, true);
    EXPECT_TRUE(cached.overview.empty());
    EXPECT_FLOAT_EQ(cached.tempo, result.tempo);
}

TEST(CLibraryAnalyser, TempoThresholdsOfTheCacheRules)
{
    DataFolder data;
    const std::string path = data.temp / "song.mp3";
    WriteTextFile(path, "audio");
    CSongDatabase database;
    database.Load(data.path + "Database/db.vyx");
    SongRecord record;
    record.path = path;
    record.tempo = 5.0f;
    record.cues[0] = 4410;
    database.Put(record);
    const std::vector<float> overview(441 * 3, 0.1f);
    ASSERT_EQ(WriteCache(CacheFilePath(data.path, path), overview.data(), overview.size()), "");

    CLibraryAnalyser analyser(&database, data.path);
    EXPECT_FALSE(analyser.IsAnalysed(path));  // the library wants more than 10 BPM
    const CachedTrack cached = DeckCacheLoad(&database, data.path, path, 3, false);
    EXPECT_EQ(cached.overview, overview);     // a deck takes the cache from 1 BPM on
    EXPECT_EQ(cached.cues[0], 4410);
    EXPECT_TRUE(DeckCacheLoad(&database, data.path, data.temp / "unknown.mp3", 3, false).overview.empty());
}

TEST(CLibraryAnalyser, DeckSavesOnlyWhatItAnalysed)
{
    DataFolder data;
    CSongDatabase database;
    database.Load(data.path + "Database/db.vyx");
    DeckTrackInfo info;
    info.path = data.temp / "a.wav";
    info.overview.assign(441, 0.2f);
    info.tempo = 128;
    info.seconds = 1;
    info.cues.fill(-1);
    DeckCacheSave(&database, data.path, info);  // not analysed here and not in the library: nothing stored
    SongRecord record;
    EXPECT_FALSE(database.Get(info.path, record));
    info.analysedHere = true;
    DeckCacheSave(&database, data.path, info);
    ASSERT_TRUE(database.Get(info.path, record));
    EXPECT_FLOAT_EQ(record.tempo, 128);
    EXPECT_TRUE(ReadCache(CacheFilePath(data.path, info.path), 441));
    info.path = data.temp / "b.wav";
    info.analysedHere = false;
    info.streaming = true;
    DeckCacheSave(&database, data.path, info);  // streamed: the record without a cache
    EXPECT_TRUE(database.Get(info.path, record));
    EXPECT_FALSE(std::filesystem::exists(CacheFilePath(data.path, info.path)));
}

// What the DJ set survives every analysis: a new tempo and length replace the old ones, the cue
// points and the chosen cue slot stay.
TEST(CLibraryAnalyser, AnalysingAKnownSongKeepsItsCuePoints)
{
    DataFolder data;
    BeatTrackStyle style;
    style.bpm = 126;
    style.seconds = 30.5;
    const std::string path = WriteTrack(data.temp, "known.wav", SynthesiseBeatTrack(style), 44100);
    CSongDatabase database;
    database.Load(data.path + "Database/db.vyx");
    SongRecord set;
    set.path = path;
    set.tempo = 90.0f;
    set.currentCue = 2;
    set.cues[0] = 4410;
    set.cues[2] = 441000;
    set.cues[10] = 100;
    database.Put(set);

    const CLibraryAnalyser::Result result = CLibraryAnalyser(&database, data.path).Analyse(path);
    ASSERT_TRUE(result.analysed);
    SongRecord record;
    ASSERT_TRUE(database.Get(path, record));
    EXPECT_FLOAT_EQ(record.tempo, result.tempo);
    EXPECT_EQ(record.duration, 30);
    EXPECT_EQ(record.currentCue, set.currentCue);
    EXPECT_EQ(record.cues, set.cues);
}

// A deck keeps the cue points the library gave it, with or without a cached overview, and stores
// the ones the DJ set even when it did not analyse the track itself.
TEST(CLibraryAnalyser, DeckKeepsTheCuePointsOfAKnownSong)
{
    DataFolder data;
    CSongDatabase database;
    database.Load(data.path + "Database/db.vyx");
    SongRecord set;
    set.path = data.temp / "known.wav";
    set.tempo = 128.0f;
    set.duration = 200;
    set.currentCue = 1;
    set.cues[1] = 88200;
    database.Put(set);
    const CachedTrack withoutCache = DeckCacheLoad(&database, data.path, set.path, 200, false);
    EXPECT_TRUE(withoutCache.overview.empty());
    EXPECT_EQ(withoutCache.cues[1], 88200);
    EXPECT_EQ(withoutCache.currentCue, 1);

    DeckTrackInfo info;
    info.path = set.path;
    info.tempo = 64.0f;  // an unfinished analysis of its own is not stored
    info.seconds = 200;
    info.currentCue = 3;
    info.cues.fill(-1);
    info.cues[3] = 132300;
    DeckCacheSave(&database, data.path, info);
    SongRecord record;
    ASSERT_TRUE(database.Get(set.path, record));
    EXPECT_FLOAT_EQ(record.tempo, 128.0f);
    EXPECT_EQ(record.duration, 200);
    EXPECT_EQ(record.currentCue, 3);
    EXPECT_EQ(record.cues[3], 132300);
    EXPECT_EQ(record.cues[1], -1);
}

TEST(CLibraryAnalyser, SkipsFilesLongerThanTwentyMinutes)
{
    DataFolder data;
    // 1201 whole seconds at a low rate: the reader still reports 44100 Hz frames.
    const std::string path = WriteTrack(data.temp, "long.wav", std::vector<float>(1201 * 100 + 50, 0.0f), 100);
    CLibraryAnalyser analyser(nullptr, data.path);
    EXPECT_FALSE(analyser.Analyse(path).analysed);
    EXPECT_FALSE(std::filesystem::exists(CacheFilePath(data.path, path)));
    EXPECT_FALSE(analyser.Analyse(data.temp / "missing.wav").analysed);
}

// The shared filters outlive every file: samples that are no numbers must not reach them.
TEST(CLibraryAnalyser, AFileOfNonFiniteSamplesLeavesTheNextFileIntact)
{
    DataFolder data;
    const auto writeFloatTrack = [&](const std::string& name, const std::vector<float>& mono) {
        std::vector<uint8_t> bytes(mono.size() * 8);
        for (size_t i = 0; i < mono.size(); ++i) {
            std::memcpy(&bytes[8 * i], &mono[i], 4);
            std::memcpy(&bytes[8 * i + 4], &mono[i], 4);
        }
        const std::string path = data.temp / name;
        WavFile(3, 2, 44100, 32, bytes).WriteTo(path);
        return path;
    };
    std::vector<float> broken = SynthesiseClickTrack({128, 20, 0.1, 0, 1});
    for (size_t i = 0; i < broken.size(); i += 7919)
        broken[i] = i % 3 == 0 ? std::nanf("") : (i % 3 == 1 ? HUGE_VALF : -HUGE_VALF);
    const std::string bad = writeFloatTrack("broken.wav", broken);
    const ClickTrackStyle style{120, 40, 0.1, 0, 2};
    const std::string good = writeFloatTrack("good.wav", SynthesiseClickTrack(style));

    const CLibraryAnalyser::Result fresh = CLibraryAnalyser(nullptr, "").Analyse(good);
    CLibraryAnalyser shared(nullptr, data.path);
    const CLibraryAnalyser::Result first = shared.Analyse(bad);
    ASSERT_TRUE(first.analysed);
    EXPECT_TRUE(std::all_of(first.overview.begin(), first.overview.end(), [](float v) { return std::isfinite(v); }));
    const CLibraryAnalyser::Result after = shared.Analyse(good);
    ASSERT_TRUE(after.analysed);
    EXPECT_NEAR(after.tempo, style.bpm, style.bpm * 1e-4);
    ASSERT_EQ(after.overview.size(), fresh.overview.size());
    for (size_t i = kValuesPerSecond; i < after.overview.size(); ++i)
        ASSERT_NEAR(WithoutMark(after.overview[i]), WithoutMark(fresh.overview[i]), 1e-3) << i;
}
