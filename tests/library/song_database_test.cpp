/*
 * Exercises CSongDatabase from the XML text it reads to the file it saves. Database and Song build
 * minimal documents for LoadFromMemory, LoadOne and RoundTrip read back one record or a saved and
 * reloaded set, and kHead and kTail are the exact bytes that frame a saved file. The tests follow
 * the order of calls the class needs: Put, Get, PutAnalysis and PutCues store nothing until Load
 * or LoadFromMemory has created a database, and Save frees it again, both after writing and after
 * a failed write. TruncatedDatabase, KeptAside and FileSizeLimit set up damaged files and failing
 * writes, to show that no save loses what an unreadable file held.
 */
#include <atomic>
#include <climits>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "library/CSongDatabase.h"
#include "platform/ChildRun.h"

namespace {

// The exact bytes that begin a saved file: a UTF-8 byte order mark, the XML declaration, a comment
// line and the root element at version 100. kTail closes the root. Tests compare saved files and
// their sizes against both.
const std::string kHead = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                          "<!-- Mixora song database -->\n"
                          "<songdatabase version=\"100\">\n";
const std::string kTail = "</songdatabase>\n\n";

// A minimal document with no byte order mark and no line breaks. The loader takes it as well as
// the saved form, so tests can write songs compactly.
std::string Database(const std::string& songs)
{
    return "<?xml version=\"1.0\"?><songdatabase version=\"100\">" + songs + "</songdatabase>";
}

// Every song built here is named /m/a.mp3, the path that LoadOne looks up.
std::string Song(const std::string& attributes)
{
    return "<song name=\"/m/a.mp3\" " + attributes + "/>";
}

// The record a file with one song of the given attributes leaves under "/m/a.mp3", if any.
std::optional<SongRecord> LoadOne(const std::string& attributes)
{
    // The load must succeed even when the song is then dropped. An empty optional therefore means
    // the song was refused, not the document.
    CSongDatabase db;
    EXPECT_EQ(db.LoadFromMemory(Database(Song(attributes))), 1);
    SongRecord record;
    if (!db.Get("/m/a.mp3", record))
        return std::nullopt;
    return record;
}

// Only path and tempo are set; duration, current cue and cues keep the defaults of SongRecord.
SongRecord MakeRecord(const std::string& path, float tempo)
{
    SongRecord record;
    record.path = path;
    record.tempo = tempo;
    return record;
}

// Saves the records to a fresh file and loads it into a fresh database.
CSongDatabase& RoundTrip(CSongDatabase& reloaded, const std::vector<SongRecord>& records)
{
    // The writing database and the folder are local, so both are gone on return. Only the records
    // loaded into reloaded remain, so the caller must pass a database that outlives the call.
    TempFolder folder;
    CSongDatabase db;
    db.LoadFromMemory("");
    for (const SongRecord& record : records)
        EXPECT_EQ(db.Put(record), 1);
    EXPECT_EQ(db.Save(folder / "db.vyx"), 1);
    EXPECT_EQ(reloaded.Load(folder / "db.vyx"), 1);
    return reloaded;
}

// A database file of `count` songs cut short in its last line, as a crash of another writer or a
// full disk could leave it: no reader takes it, yet every song but the last is in it.
std::string TruncatedDatabase(int count, const std::string& tag)
{
    // Each line ends with duration="215" /> and a newline, 18 bytes. Removing 20 bytes therefore
    // leaves the last element open inside its bpm value, with no closing root after it.
    std::string text = kHead;
    for (int i = 0; i < count; ++i)
        text
            += "<song name=\"/m/" + tag + std::to_string(i) + ".mp3\" bpm=\"128.0000\" duration=\"215\" />\n";
    return text.substr(0, text.size() - 20);
}

// The contents of every regular file in the folder but the database itself.
std::multiset<std::string> KeptAside(const std::string& folder)
{
    // A multiset of contents rather than names, because the name a kept-aside copy gets is not
    // fixed. Two identical copies would count twice.
    std::multiset<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename() != "db.vyx")
            kept.insert(ReadTextFile(entry.path().string()));
    }
    return kept;
}

// No file of this process may grow beyond `bytes` while it lives; a write past it fails.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored first, so a write past the limit fails with an error instead of ending
    // the process. Only the soft limit is lowered and the hard limit stays. The destructor
    // restores the old limits and the old handler.
    explicit FileSizeLimit(rlim_t bytes)
        : oldHandler_(std::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        const rlimit limit{bytes, old_.rlim_max};
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*oldHandler_)(int);
};

} // namespace

// A tempo is read as a float after leading whitespace and one sign, with trailing text ignored. It
// is kept only when finite and above 10; exactly 10, negative, missing, non-numeric, infinite, NaN
// and out-of-range values drop the whole song. 1e39 is past the largest float, about 3.4e38, so it
// is dropped like 1e400.
TEST(SongDatabase, OnlySongsWithATempoAboveTenAreKept)
{
    const std::pair<std::string, std::optional<float>> cases[] = {
        {"bpm=\"10.0\"", std::nullopt},
        {"bpm=\"10.0001\"", 10.0001f},
        {"bpm=\"128\"", 128.0f},
        {"bpm=\" \t+98.5beats\"", 98.5f},
        {"", std::nullopt},
        {"bpm=\"fast\"", std::nullopt},
        {"bpm=\"-128\"", std::nullopt},
        {"bpm=\"1e3\"", 1000.0f},
        {"bpm=\"1e400\"", std::nullopt},
        {"bpm=\"1e39\"", std::nullopt},
        {"bpm=\"inf\"", std::nullopt},
        {"bpm=\"nan\"", std::nullopt},
        {"bpm=\"+-128\"", std::nullopt},
    };
    for (const auto& [attributes, tempo] : cases) {
        const std::optional<SongRecord> record = LoadOne(attributes);
        ASSERT_EQ(record.has_value(), tempo.has_value()) << attributes;
        if (record) {
            EXPECT_EQ(record->tempo, *tempo) << attributes;
        }
    }
}

// The file counts cues from 1, so stored values 1 to 20 become slots 0 to 19; for example, 7 gives
// 6. Any other value, whether missing, zero, negative or too large for an int, gives slot 0.
TEST(SongDatabase, CurrentCueIsTheStoredSlotMinusOneWithinTheTwentySlots)
{
    const std::pair<std::string, int32_t> cases[] = {
        {"currentcue=\"1\"", 0},
        {"currentcue=\"20\"", 19},
        {"currentcue=\"0\"", 0},
        {"currentcue=\"21\"", 0},
        {"currentcue=\"-3\"", 0},
        {"", 0},
        {"currentcue=\"7\"", 6},
        {"currentcue=\"-2147483648\"", 0},
        {"currentcue=\"99999999999\"", 0},
    };
    for (const auto& [attributes, slot] : cases)
        EXPECT_EQ(LoadOne("bpm=\"128\" " + attributes)->currentCue, slot) << attributes;
}

// duration and cue_out take the leading integer after whitespace and one sign, and ignore the
// rest, so 3.9 gives 3. They read 0 when no digits come first, and clamp to the int32 range
// instead of wrapping. cue_out lands in slot 11.
TEST(SongDatabase, IntegersReadLikeAtoiWithoutOverflow)
{
    const std::pair<std::string, int32_t> cases[] = {
        {"215", 215},
        {" 42 seconds", 42},
        {"-7", -7},
        {"+9", 9},
        {"x", 0},
        {"", 0},
        {"3.9", 3},
        {"--1", 0},
        {"2147483647", INT32_MAX},
        {"99999999999999999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-99999999999999999999999", INT32_MIN},
    };
    for (const auto& [text, value] : cases) {
        const SongRecord record = *LoadOne("bpm=\"128\" duration=\"" + text + "\" cue_out=\"" + text + "\"");
        EXPECT_EQ(record.duration, value) << text;
        EXPECT_EQ(record.cues[11], value) << text;
    }
}

// A missing duration reads -1. cue1 to cue5 fill slots 0 to 4, and cue_in and cue_out fill slots
// 10 and 11, each -1 when absent. The other slots are never in the file and read 0. Here cue2
// gives slot 1 = 44100 and cue_in gives slot 10 = 5.
TEST(SongDatabase, AbsentValuesAndSlotsTheFileDoesNotKeep)
{
    const SongRecord record = *LoadOne("bpm=\"128\" cue2=\"44100\" cue_in=\"5\"");
    EXPECT_EQ(record.duration, -1);
    const std::array<int32_t, SongRecord::kCueSlots> cues
        = {-1, 44100, -1, -1, -1, 0, 0, 0, 0, 0, 5, -1, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(record.cues, cues);
}

// Within one document, a later song of the same name replaces an earlier one. A song without a
// name, an element of another name and stray text are skipped without failing the load.
TEST(SongDatabase, LaterDuplicateWinsAndNamelessSongsAreSkipped)
{
    CSongDatabase db;
    ASSERT_EQ(db.LoadFromMemory(Database(Song("bpm=\"120\" duration=\"1\"") + "<song bpm=\"99\"/>"
                  + "<other name=\"/m/b.mp3\" bpm=\"99\"/>" + Song("bpm=\"130\" duration=\"2\"") + "text")),
        1);
    SongRecord record;
    ASSERT_EQ(db.Get("/m/a.mp3", record), 1);
    EXPECT_EQ(record.tempo, 130.0f);
    EXPECT_EQ(record.duration, 2);
    EXPECT_EQ(db.Get("/m/b.mp3", record), 0);
    EXPECT_EQ(db.Get("/M/A.mp3", record), 0); // paths compare exactly
}

// A file whose root is not songdatabase makes Load return 0, yet leaves an empty database. Later
// Puts succeed, and Save writes the expected format over the file after its old bytes were copied
// to the path with .unreadable appended. A missing file loads the same empty database, and a Load
// that fails also drops records put before it, as c.mp3 shows.
TEST(SongDatabase, AForeignOrMissingFileGivesAnEmptyDatabaseThatIsOverwritten)
{
    TempFolder folder;
    const std::string path = folder / "db.vyx";
    WriteTextFile(path, "<songs><song name=\"/m/a.mp3\" bpm=\"128\"/></songs>");
    CSongDatabase db;
    ASSERT_EQ(db.Put(MakeRecord("/m/early.mp3", 120)), 0); // no database before loading
    EXPECT_EQ(db.Load(path), 0);
    SongRecord record;
    EXPECT_EQ(db.Get("/m/a.mp3", record), 0);
    ASSERT_EQ(db.Put(MakeRecord("/m/b.mp3", 125)), 1);
    ASSERT_EQ(db.Save(path), 1);
    EXPECT_NE(ReadTextFile(path).find("<song name=\"/m/b.mp3\" bpm=\"125.0000\""), std::string::npos);
    // What the unreadable file held is kept aside, not lost with it.
    EXPECT_EQ(ReadTextFile(path + ".unreadable"), "<songs><song name=\"/m/a.mp3\" bpm=\"128\"/></songs>");

    ASSERT_EQ(db.Load(folder / "missing.vyx"), 0);
    EXPECT_EQ(db.Put(MakeRecord("/m/c.mp3", 125)), 1);
    EXPECT_EQ(db.Load(folder.Path()), 0); // a folder is no database either
    EXPECT_EQ(db.Get("/m/c.mp3", record), 0);
}

// The tempo 128 is written with four decimals, current cue 2 as 3 because the file counts from 1,
// and the name's ampersand and quotes as entities. Only slots 0 to 4, 10 and 11 are written, as
// cue1 to cue5, cue_in and cue_out, so the sevens in the other slots leave no trace. Values of -1
// are written as they are.
TEST(SongDatabase, SavedFileHasExactlyTheseBytes)
{
    TempFolder folder;
    SongRecord song = MakeRecord("/music/Drum & Bass/\"Tune\".mp3", 128.0f);
    song.duration = 215;
    song.currentCue = 2;
    song.cues = {0, 44100, 88200, -1, -1, 7, 7, 7, 7, 7, 1000, 2000000, 7, 7, 7, 7, 7, 7, 7, 7};
    CSongDatabase db;
    db.LoadFromMemory("");
    ASSERT_EQ(db.Put(song), 1);
    ASSERT_EQ(db.Save(folder / "db.vyx"), 1);
    EXPECT_EQ(ReadTextFile(folder / "db.vyx"),
        kHead
            + "<song name=\"/music/Drum &amp; Bass/&quot;Tune&quot;.mp3\" bpm=\"128.0000\" duration=\"215\" "
              "currentcue=\"3\" cue1=\"0\" cue2=\"44100\" cue3=\"88200\" cue4=\"-1\" cue5=\"-1\" "
              "cue_in=\"1000\" cue_out=\"2000000\" />\n"
            + kTail);
}

// The stored fields come back unchanged, except that slots 5 to 9 and 12 to 19 are not saved and
// read 0 after loading.
TEST(SongDatabase, SaveThenLoadKeepsEveryStoredField)
{
    SongRecord song = MakeRecord("/m/a.ogg", 97.25f);
    song.duration = 3600;
    song.currentCue = 9;
    song.cues = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    CSongDatabase reloaded;
    RoundTrip(reloaded, {song, MakeRecord("/m/slow.ogg", 10.0f)});
    SongRecord read;
    ASSERT_EQ(reloaded.Get("/m/a.ogg", read), 1);
    EXPECT_EQ(read.tempo, 97.25f);
    EXPECT_EQ(read.duration, 3600);
    EXPECT_EQ(read.currentCue, 9);
    const std::array<int32_t, SongRecord::kCueSlots> kept
        = {1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 11, 12, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(read.cues, kept);
    EXPECT_EQ(reloaded.Get("/m/slow.ogg", read), 0); // a tempo of 10 is dropped on loading
}

// An analysis brings a new tempo and length; the cue points are the DJ's and stay. A deck whose
// track came from the library stores only its cue points.
TEST(SongDatabase, AnalysisAndCuePointsUpdateTheirOwnFields)
{
    // PutAnalysis changes only the tempo and duration of an existing record. PutCues changes only
    // the current cue and the cue slots, and ignores the tempo 0 held in cues. PutAnalysis of an
    // unknown path creates a record with current cue 0 and NoCues.
    CSongDatabase db;
    EXPECT_EQ(db.PutAnalysis("/m/a.ogg", 128.0f, 200), 0); // no database yet
    SongRecord cues = MakeRecord("/m/a.ogg", 0.0f);
    EXPECT_EQ(db.PutCues(cues), 0);
    db.LoadFromMemory("");

    SongRecord song = MakeRecord("/m/a.ogg", 97.25f);
    song.duration = 30;
    song.currentCue = 3;
    song.cues[0] = 4410;
    song.cues[11] = 88200;
    ASSERT_EQ(db.Put(song), 1);
    EXPECT_EQ(db.PutAnalysis("/m/a.ogg", 126.5f, 31), 1);
    SongRecord read;
    ASSERT_EQ(db.Get("/m/a.ogg", read), 1);
    SongRecord expected = song;
    expected.tempo = 126.5f;
    expected.duration = 31;
    EXPECT_EQ(read, expected);

    cues.currentCue = 1;
    cues.cues[1] = 22050;
    EXPECT_EQ(db.PutCues(cues), 1);
    ASSERT_EQ(db.Get("/m/a.ogg", read), 1);
    expected.currentCue = 1;
    expected.cues = cues.cues;
    EXPECT_EQ(read, expected);

    EXPECT_EQ(db.PutCues(MakeRecord("/m/unknown.ogg", 0.0f)), 0); // no record to keep them in
    EXPECT_EQ(db.Get("/m/unknown.ogg", read), 0);
    EXPECT_EQ(db.PutAnalysis("/m/new.ogg", 140.0f, 180), 1);
    ASSERT_EQ(db.Get("/m/new.ogg", read), 1);
    EXPECT_EQ(read.tempo, 140.0f);
    EXPECT_EQ(read.duration, 180);
    EXPECT_EQ(read.currentCue, 0);
    EXPECT_EQ(read.cues, SongRecord::NoCues());
}

// &, quotes, < and > become entities, with the apostrophe written as &#39;. Tab, newline and
// carriage return become hexadecimal references, and other bytes below 0x20 become spaces. Space,
// 0x7F and every byte from 0x80 up pass unchanged, whether they form valid UTF-8 or not.
TEST(SongDatabase, EscapingOfNames)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a&b", "a&amp;b"},
        {"\"'<>", "&quot;&#39;&lt;&gt;"},
        {"\t\n\r", "&#x09;&#x0A;&#x0D;"},
        {std::string("\x01\x08\x0B\x0C\x1F\x20\x7F", 7), "     \x20\x7F"},
        {"Sigur R\xC3\xB3s \xE2\x99\xAB", "Sigur R\xC3\xB3s \xE2\x99\xAB"},
        {"\xFF\xFE", "\xFF\xFE"},
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(EscapeLibraryAttribute(text), escaped) << text;
}

// A name with markup, a tab, line breaks and multi-byte characters comes back byte for byte. The
// control bytes of the other name are saved as spaces, so that song is found only under /m/
// followed by four spaces, one per control byte.
TEST(SongDatabase, NamesSurviveSaveAndLoad)
{
    const std::string special
        = "/m/R&B \"Best\" <Rock'n'Roll>\tA\r\nB \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5.mp3";
    const std::string control = std::string("/m/\x01\x02\x1B\x1F", 7) + "x.mp3";
    CSongDatabase reloaded;
    RoundTrip(reloaded, {MakeRecord(special, 128), MakeRecord(control, 128)});
    SongRecord read;
    EXPECT_EQ(reloaded.Get(special, read), 1);
    EXPECT_EQ(reloaded.Get(control, read), 0);
    ASSERT_EQ(reloaded.Get("/m/    x.mp3", read), 1);
    EXPECT_EQ(read.path, "/m/    x.mp3");
}

// None of these names can be saved, because of their bytes or, for tooLong, its 70000 characters.
// Save leaves them out, still succeeds, and keeps ok.mp3.
TEST(SongDatabase, PathsAFileCannotHoldAreLeftOutAndTheRestIsSaved)
{
    const std::string latin1 = "/m/Bj\xF6rk.mp3";
    const std::string noncharacter = "/m/\xEF\xBF\xBE.mp3";
    const std::string surrogate = "/m/\xED\xA0\x80.mp3";
    const std::string overlong = "/m/\xC0\xAF.mp3";
    const std::string tooLong = "/m/" + std::string(70000, 'x');
    CSongDatabase reloaded;
    RoundTrip(reloaded,
        {MakeRecord(latin1, 128), MakeRecord(noncharacter, 128), MakeRecord(surrogate, 128),
            MakeRecord(overlong, 128), MakeRecord(tooLong, 128), MakeRecord("/m/ok.mp3", 128)});
    SongRecord read;
    EXPECT_EQ(reloaded.Get("/m/ok.mp3", read), 1);
    for (const std::string& path : {latin1, noncharacter, surrogate, overlong, tooLong})
        EXPECT_EQ(reloaded.Get(path, read), 0);
}

// Save on a database that was never loaded returns 0 and creates no file. After a successful save
// the database is gone: Get returns 0 and leaves its output untouched, Put stores nothing, and a
// further Save returns 0 without touching the file written before.
TEST(SongDatabase, SaveFreesTheDatabase)
{
    TempFolder folder;
    CSongDatabase db;
    SongRecord read;
    EXPECT_EQ(db.Save(folder / "db.vyx"), 0); // never loaded
    EXPECT_FALSE(std::filesystem::exists(folder / "db.vyx"));
    db.LoadFromMemory("");
    ASSERT_EQ(db.Put(MakeRecord("/m/a.mp3", 128)), 1);
    ASSERT_EQ(db.Get("/m/a.mp3", read), 1);
    ASSERT_EQ(db.Save(folder / "db.vyx"), 1);
    read.tempo = 77;
    EXPECT_EQ(db.Get("/m/a.mp3", read), 0);
    EXPECT_EQ(read.tempo, 77.0f); // untouched
    EXPECT_EQ(db.Put(MakeRecord("/m/b.mp3", 128)), 0);
    EXPECT_EQ(db.Save(folder / "db.vyx"), 0);
    EXPECT_NE(ReadTextFile(folder / "db.vyx").find("/m/a.mp3"), std::string::npos);
}

// Three saves that cannot complete: a target whose temporary sibling would pass the folder's name
// length limit, a target that is a directory, and a target in a missing folder. Each returns 0 and
// still frees the database. The old file and the directory survive, and the folder holds just
// those two entries.
TEST(SongDatabase, FailedSaveLeavesTheOldFileAndStillFreesTheDatabase)
{
    TempFolder folder;
    // The temporary file beside a name of 250 bytes needs a longer name than the folder allows.
    const std::string longName = folder / std::string(250, 'd');
    const std::string old = kHead + "<song name=\"/m/old.mp3\" bpm=\"120.0000\" />\n" + kTail;
    WriteTextFile(longName, old);
    std::filesystem::create_directory(folder / "taken");
    const std::string targets[] = {longName, folder / "taken", folder / "missing/db.vyx"};
    for (const std::string& target : targets) {
        CSongDatabase db;
        db.LoadFromMemory("");
        ASSERT_EQ(db.Put(MakeRecord("/m/new.mp3", 128)), 1);
        EXPECT_EQ(db.Save(target), 0) << target;
        SongRecord read;
        EXPECT_EQ(db.Get("/m/new.mp3", read), 0);
    }
    EXPECT_EQ(ReadTextFile(longName), old);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "taken"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 2); // no temporary left
}

TEST(SongDatabase, ALibraryTooLargeToReadBackIsNotWrittenOverTheOldFile)
{
    TempFolder folder;
    const std::string path = folder / "db.vyx";
    WriteTextFile(path, "old");
    CSongDatabase db;
    db.LoadFromMemory("");
    // 200 paths of 60000 tabs, each written as six bytes: more than the reader accepts.
    for (int i = 0; i < 200; ++i)
        db.Put(MakeRecord("/m/" + std::to_string(i) + "/" + std::string(60000, '\t'), 128));
    // The escaped names come to 200 × 60000 × 6 = 72,000,000 bytes. Save returns 0 and the old
    // file keeps its bytes, so no file is written that Load would refuse.
    EXPECT_EQ(db.Save(path), 0);
    EXPECT_EQ(ReadTextFile(path), "old");
}

// Each thread owns 50 paths that no other thread writes, so Get of its own path must return
// exactly what that thread just put. The shared path is rewritten by all threads and must always
// come back whole, with its own path. Only reads count mismatches; the results of Put are not
// checked.
TEST(SongDatabase, ConcurrentPutAndGet)
{
    CSongDatabase db;
    db.LoadFromMemory("");
    constexpr int kThreads = 4;
    constexpr int kOperations = 2500;
    std::atomic<int> mismatches = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kOperations; ++i) {
                const std::string own = "/t" + std::to_string(t) + "/" + std::to_string(i % 50);
                SongRecord record = MakeRecord(own, static_cast<float>(100 + i));
                record.cues.fill(i);
                db.Put(record);
                db.Put(MakeRecord("/shared.mp3", static_cast<float>(t))); // every thread replaces it
                SongRecord read;
                if (!db.Get(own, read) || read != record)
                    ++mismatches;
                if (db.Get("/shared.mp3", read) && read.path != "/shared.mp3")
                    ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, 0);
    SongRecord read;
    // Thread 3 last put /t3/49 at i = 2499, since 2499 % 50 = 49, with tempo 100 + 2499 = 2599.
    EXPECT_EQ(db.Get("/t3/49", read), 1);
    EXPECT_EQ(read.tempo, static_cast<float>(100 + kOperations - 1));
}

// Load and Save alternate on this thread while two others Put and Get. Save frees the database, so
// Puts that fall between a Save and the next Load store nothing and go unchecked. What counts is
// that the file written last loads.
TEST(SongDatabase, LoadAndSaveMayRunWhileOthersPutAndGet)
{
    TempFolder folder;
    const std::string path = folder / "db.vyx";
    CSongDatabase db;
    std::atomic<bool> done = false;
    std::vector<std::thread> users;
    for (int t = 0; t < 2; ++t) {
        users.emplace_back([&, t] {
            for (int i = 0; !done; ++i) {
                db.Put(MakeRecord("/t" + std::to_string(t) + "/" + std::to_string(i % 20), 120));
                SongRecord read;
                (void)db.Get("/t0/0", read);
            }
        });
    }
    for (int i = 0; i < 20; ++i) {
        db.Load(path);
        db.Save(path);
    }
    done = true;
    for (std::thread& user : users)
        user.join();
    EXPECT_EQ(db.Load(path), 1);
}

// Each is refused whole: too large, too deep, expanding, reaching out, or not well-formed.
TEST(SongDatabase, HostileFilesAreRefusedWithoutHarm)
{
    // Each entity repeats the one before it ten times, so &i; would expand from a 10-letter start
    // to 10^9 letters.
    const std::string laughs
        = "<!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\">"
          "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
          "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
          "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
          "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>"
          "<songdatabase><song name=\"&i;\" bpm=\"128\"/></songdatabase>";
    // An external entity that names a local file; the load must fail rather than read it.
    const std::string external = "<!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                                 "<songdatabase><song name=\"&x;\" bpm=\"128\"/></songdatabase>";
    // 100000 nested song elements, none of them closed.
    std::string deep = "<songdatabase>";
    for (int i = 0; i < 100000; ++i)
        deep += "<song name=\"/d\" bpm=\"128\">";
    // The cases hold a 20 MiB value, a 12 MiB name, the nesting, the two entity documents,
    // malformed attribute bytes, binary data with NULs, 70 MiB of '<' and an empty text.
    const std::string cases[] = {
        Database(Song("bpm=\"128\" duration=\"" + std::string(20 << 20, '9') + "\"")),
        Database("<song name=\"" + std::string(12 << 20, 'n') + "\" bpm=\"128\"/>"),
        deep,
        laughs,
        external,
        Database(Song("bpm=\"128\" title=\"\xFF\xC0\xAF\"")),
        std::string("\x00\xFF\x13<songdatabase>\x00\x01", 18),
        std::string(70 << 20, '<'),
        "",
    };
    for (const std::string& xml : cases) {
        CSongDatabase db;
        EXPECT_EQ(db.LoadFromMemory(xml), 0) << xml.substr(0, 60);
        EXPECT_EQ(db.Put(MakeRecord("/after.mp3", 128)), 1); // an empty database exists all the same
    }
}

// A song drowned in unknown attributes loads as quickly as its file is long: what stands after
// the first few hundred attributes of an element is left out, the song before them is kept.
TEST(SongDatabase, ASongOfAHundredThousandAttributesKeepsWhatComesFirst)
{
    // Attributes x0 to x99999 stand between cue1 and duration. cue1 is read, while duration comes
    // too late to be read. The song inside the comment is never loaded, but b.mp3, which follows
    // the long element, still is.
    std::string junk;
    for (int i = 0; i < 100000; ++i)
        junk += " x" + std::to_string(i) + "='" + std::to_string(i) + "'";
    CSongDatabase db;
    ASSERT_EQ(db.LoadFromMemory(Database(Song("bpm=\"128\" cue1=\"44100\"" + junk + " duration=\"9\"")
                  + "<!-- <song name='/m/c.mp3' bpm='99'/> -->" + "<song name=\"/m/b.mp3\" bpm=\"99\"/>")),
        1);
    SongRecord record;
    ASSERT_EQ(db.Get("/m/a.mp3", record), 1);
    EXPECT_EQ(record.tempo, 128.0f);
    EXPECT_EQ(record.cues[0], 44100);
    EXPECT_EQ(record.duration, -1); // past the bound
    EXPECT_EQ(db.Get("/m/b.mp3", record), 1);
    EXPECT_EQ(db.Get("/m/c.mp3", record), 0);
}

// A database path that is a named pipe or a link to a device is never waited on or read, nothing
// is copied aside from it, and a save leaves it as it is.
TEST(SongDatabase, ADatabaseThatIsNoFileIsNeitherReadNorReplaced)
{
    // An open for reading would block on a pipe, and the links lead to devices that read as
    // endless zeros or as nothing.
    const std::pair<const char*, std::function<void(const std::string&)>> cases[] = {
        {"named pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
        {"link to /dev/zero",
            [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }},
        {"link to /dev/null",
            [](const std::string& path) { std::filesystem::create_symlink("/dev/null", path); }},
    };
    for (const auto& [what, make] : cases) {
        TempFolder folder;
        const std::string path = folder / "db.vyx";
        make(path);
        const auto type = std::filesystem::symlink_status(path).type();
        // 10 × loaded + saved packs both results into one number, which is 0 only when Load and
        // Save both return 0.
        const std::optional<int> loadedAndSaved = RunInAChild([&path] {
            CSongDatabase db;
            const int loaded = db.Load(path);
            db.Put(MakeRecord("/m/new.mp3", 128));
            return 10 * loaded + db.Save(path);
        });
        EXPECT_EQ(loadedAndSaved, 0) << what;
        // The entry keeps its type and stays the folder's only entry, so nothing was copied aside
        // and no temporary file remains.
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), type) << what;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1) << what;
    }
}

// What a damaged file holds is kept aside whatever already stands in the way, and each damaged
// file under a name of its own: the saves that follow lose none of them.
TEST(SongDatabase, EveryUnreadableDatabaseIsKeptAsideUnderANameOfItsOwn)
{
    // A directory already sits at path.unreadable, so each copy must go under another name. Two
    // different damaged files pass through Load and Save in turn, and both copies must be found
    // afterwards.
    TempFolder folder;
    const std::string path = folder / "db.vyx";
    std::filesystem::create_directory(path + ".unreadable");
    const std::string damaged[] = {TruncatedDatabase(25, "a"), TruncatedDatabase(25, "b")};
    for (const std::string& bytes : damaged) {
        WriteTextFile(path, bytes);
        CSongDatabase db;
        EXPECT_EQ(db.Load(path), 0);
        ASSERT_EQ(db.Put(MakeRecord("/m/new.mp3", 128)), 1);
        EXPECT_EQ(db.Save(path), 1);
        EXPECT_NE(ReadTextFile(path).find("/m/new.mp3"), std::string::npos);
    }
    EXPECT_TRUE(KeptAside(folder.Path()) == (std::multiset<std::string>{damaged[0], damaged[1]}));
    EXPECT_TRUE(std::filesystem::is_directory(path + ".unreadable"));
}

// While a damaged file cannot be kept aside (here no file may grow to its size), no save
// replaces it; once it can be kept, the save keeps it and goes ahead.
TEST(SongDatabase, ADatabaseThatCannotBeKeptAsideIsNotSavedOver)
{
    // The 200-song file is twice the allowed size, so it cannot be copied aside: Load and Save
    // both return 0, the file is unchanged and nothing else is in the folder. A Load under the
    // limit followed by a Save after the limit is lifted then shows that the need to keep the file
    // aside is carried from Load to Save, and met before the new file replaces it.
    TempFolder folder;
    const std::string path = folder / "db.vyx";
    const std::string damaged = TruncatedDatabase(200, "a");
    WriteTextFile(path, damaged);
    {
        CSongDatabase db;
        const FileSizeLimit limit(damaged.size() / 2);
        EXPECT_EQ(db.Load(path), 0);
        ASSERT_EQ(db.Put(MakeRecord("/m/new.mp3", 128)), 1);
        EXPECT_EQ(db.Save(path), 0);
    }
    EXPECT_TRUE(ReadTextFile(path) == damaged);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);

    CSongDatabase db;
    {
        const FileSizeLimit limit(damaged.size() / 2);
        EXPECT_EQ(db.Load(path), 0);
    }
    ASSERT_EQ(db.Put(MakeRecord("/m/new.mp3", 128)), 1);
    EXPECT_EQ(db.Save(path), 1);
    EXPECT_NE(ReadTextFile(path).find("/m/new.mp3"), std::string::npos);
    EXPECT_TRUE(KeptAside(folder.Path()) == std::multiset<std::string>{damaged});
}

// One bound holds for the file read and the file written, counted in the bytes of the saved file:
// a database that loads can always be saved again. A file that would save larger is not loaded
// but kept aside; one larger than the bound is neither read nor saved over.
TEST(SongDatabase, EveryDatabaseThatLoadsCanBeSavedAgain)
{
    // The bound is 16384 bytes and is passed to the constructor. line is the length of one saved
    // song line. The 10000 offset keeps every number five digits long, so all lines match: fit
    // songs stay within the bound and fit + 1 pass it. compact holds 400 songs in the short form,
    // which fits the bound but would save larger.
    constexpr size_t kBound = 16 << 10;
    const auto savedBy = [](int songs) {
        TempFolder folder;
        CSongDatabase db;
        db.LoadFromMemory("");
        for (int i = 0; i < songs; ++i)
            db.Put(MakeRecord("/m/song" + std::to_string(10000 + i) + ".mp3", 128));
        EXPECT_EQ(db.Save(folder / "db.vyx"), 1);
        return ReadTextFile(folder / "db.vyx");
    };
    const size_t line = savedBy(1).size() - kHead.size() - kTail.size();
    const int fit = static_cast<int>((kBound - kHead.size() - kTail.size()) / line);
    std::string compact;
    for (int i = 0; i < 400; ++i)
        compact += "<song name=\"/m/" + std::to_string(i) + "\" bpm=\"99\"/>";
    compact = Database(compact);
    ASSERT_LE(compact.size(), kBound);

    const struct {
        const char* what;
        std::string bytes;
        int loads;
        int saves;
        bool keptAside;
    } cases[] = {
        {"saved here, at the bound", savedBy(fit), 1, 1, false},
        {"within the bound, saving larger", compact, 0, 1, true},
        {"past the bound", savedBy(fit + 1), 0, 0, false},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const std::string path = folder / "db.vyx";
        WriteTextFile(path, c.bytes);
        CSongDatabase db(kBound);
        EXPECT_EQ(db.Load(path), c.loads) << c.what;
        // A file that does not load leaves an empty database, and one new song gives Save
        // something to write.
        if (!c.loads)
            db.Put(MakeRecord("/m/new.mp3", 128));
        EXPECT_EQ(db.Save(path), c.saves) << c.what;
        const std::string now = ReadTextFile(path);
        EXPECT_EQ(now == c.bytes, c.loads || !c.saves) << c.what; // written again unchanged, or left
        EXPECT_EQ(KeptAside(folder.Path()).count(c.bytes), c.keptAside ? 1u : 0u) << c.what;
    }
}
