// Library operations on real files: MP3s made with the lame command at test time and tagged here
// through TagLib, folders with links and cycles, and the song database's tempos and lengths.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "TempFolder.h"
#include "library/CSongDatabase.h"
#include "library/CSongLists.h"
#include "library/LibraryOperations.h"

namespace {

namespace fs = std::filesystem;

// Fields that Tag writes into the ID3v2 tag. Mp3 tags a file only when the title is non-empty, so
// a Tags value with an empty title leaves the file untagged, whatever the other fields hold.
struct Tags {
    std::string title, artist, album, genre, comment;
    unsigned year = 0, track = 0;
};

// Opens the file through TagLib, creates an ID3v2 tag when the file has none, writes every field
// as UTF-8 text and saves only the ID3v2 tag. A failing ASSERT returns from this function, and the
// caller then goes on with the file as it was.
void Tag(const std::string& path, const Tags& tags)
{
    TagLib::MPEG::File file(path.c_str());
    ASSERT_TRUE(file.isValid()) << path;
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    tag->setTitle(TagLib::String(tags.title, TagLib::String::UTF8));
    tag->setArtist(TagLib::String(tags.artist, TagLib::String::UTF8));
    tag->setAlbum(TagLib::String(tags.album, TagLib::String::UTF8));
    tag->setGenre(TagLib::String(tags.genre, TagLib::String::UTF8));
    tag->setComment(TagLib::String(tags.comment, TagLib::String::UTF8));
    tag->setYear(tags.year);
    tag->setTrack(tags.track);
    ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2));
}

// Collects one column's text from rows 0 to RowCount() - 1 in order, so a test can compare a whole
// column with one vector.
std::vector<std::string> Column(const CSongList& list, SongColumn column)
{
    std::vector<std::string> texts;
    for (size_t i = 0; i < list.RowCount(); ++i)
        texts.push_back(list.Row(i).Text(column));
    return texts;
}

// A row that carries only the path, as both file name and title. It is enough for tests that need
// rows without tagged files behind them.
SongRow RowFor(const std::string& path)
{
    SongRow row;
    row.Text(kColumnFileName) = path;
    row.Text(kColumnTitle) = path;
    return row;
}

// Builds one untagged MP3 for the whole suite and copies it into each test's own folder. lame runs
// once, while every test starts from fresh files.
class LibraryOperations : public testing::Test {
protected:
    // A tenth of a second of a tone, encoded by lame without any tag.
    static void SetUpTestSuite()
    {
        fixtures_ = std::make_unique<TempFolder>();
        std::string pcm;
        // 4410 samples at 44100 Hz make 0.1 s. Each sample is a 440 Hz sine at amplitude 8000,
        // stored as 16-bit little-endian with the low byte first, to match the flags passed to
        // lame.
        for (int i = 0; i < 4410; ++i) {
            const auto sample = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 44100));
            pcm += static_cast<char>(sample & 0xff);
            pcm += static_cast<char>((sample >> 8) & 0xff);
        }
        WriteTextFile(*fixtures_ / "tone.raw", pcm);
        // -r reads raw PCM at 44.1 kHz, 16 bits, signed and little-endian, and -m m writes mono.
        // The paths are single-quoted for the shell and all output is discarded, so only the exit
        // status reports a failure.
        const std::string command = "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m m '"
            + (*fixtures_ / "tone.raw") + "' '" + (*fixtures_ / "plain.mp3") + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        // The encoded bytes stay in memory, and Mp3 writes copies of them instead of running lame
        // again.
        plainMp3_ = ReadTextFile(*fixtures_ / "plain.mp3");
    }
    static void TearDownTestSuite() { fixtures_.reset(); }

    // Writes a copy of the untagged MP3 under the test's folder and returns its full path,
    // creating parent folders for names such as music/deeper/inner.mp3. Without a title nothing is
    // tagged, which is how tests get files whose title must come from the file name.
    std::string Mp3(const std::string& name, const Tags& tags = {})
    {
        const std::string path = folder_ / name;
        fs::create_directories(fs::path(path).parent_path());
        WriteTextFile(path, plainMp3_);
        if (!tags.title.empty())
            Tag(path, tags);
        return path;
    }

    static inline std::unique_ptr<TempFolder> fixtures_;
    static inline std::string plainMp3_;
    TempFolder folder_;
};

// Support depends on the extension, compared without regard to case, and on the entry being a
// regular file or a link to one. A folder and a named pipe with audio extensions are refused, and
// so is a missing path.
TEST_F(LibraryOperations, SupportedFilesByExtensionAndKind)
{
    const std::string song = Mp3("song.MP3");
    WriteTextFile(folder_ / "song.flac", "x");
    WriteTextFile(folder_ / "b.AiFf", "x");
    WriteTextFile(folder_ / "noextension", "x");
    fs::create_directory(folder_ / "x.mp3");
    ASSERT_EQ(::mkfifo((folder_ / "pipe.wav").c_str(), 0600), 0);
    fs::create_symlink(song, folder_ / "link.mp3");
    struct Case {
        std::string name;
        bool supported;
    };
    const Case cases[] = {
        {"song.MP3", true},
        {"b.AiFf", true},
        {"link.mp3", true},
        {"song.flac", false},
        {"noextension", false},
        {"x.mp3", false},
        {"pipe.wav", false},
        {"missing.mp3", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSupportedAudioFile(folder_ / c.name), c.supported) << c.name;
}

// Tempo text keeps one decimal, so 99.96 rounds up to 100.0. Time text is minutes and seconds,
// each at least two digits: 245 s is 4 min 5 s, giving 04:05, and 6000 s gives 100:00.
TEST(LibraryTexts, TempoAndTimeTexts)
{
    EXPECT_EQ(TempoText(98.5f), "098.5");
    EXPECT_EQ(TempoText(128.0f), "128.0");
    EXPECT_EQ(TempoText(5.25f), "05.2");
    EXPECT_EQ(TempoText(99.96f), "100.0");
    EXPECT_EQ(TimeText(245), "04:05");
    EXPECT_EQ(TimeText(59), "00:59");
    EXPECT_EQ(TimeText(6000), "100:00");
}

// MakeRow takes each column from the tag of the same meaning, and takes tempo and length from the
// database: 98.5 and 245 s become 098.5 and 04:05. The number column starts empty and the four
// state words start at zero.
TEST_F(LibraryOperations, RowsComeFromTagsByMeaningAndFromTheDatabase)
{
    const std::string tagged = Mp3("a.mp3", {"Lovely Day", "Bill", "Menagerie", "Soul", "Nice", 1999, 7});
    const std::string slow = Mp3("slow.mp3", {"Slow", "S"});
    const std::string unknown = Mp3("Untagged Song.mp3");
    CSongDatabase database;
    // Even an empty text creates an empty database. Before that, PutAnalysis would store nothing.
    database.LoadFromMemory("");
    database.PutAnalysis(tagged, 98.5f, 245);
    database.PutAnalysis(slow, 0.0f, 0);
    CLibraryOperations operations(&database);

    const SongRow row = operations.MakeRow(tagged);
    EXPECT_EQ(row.Text(kColumnTitle), "Lovely Day");
    EXPECT_EQ(row.Text(kColumnArtist), "Bill");
    EXPECT_EQ(row.Text(kColumnAlbum), "Menagerie");
    EXPECT_EQ(row.Text(kColumnGenre), "Soul");
    EXPECT_EQ(row.Text(kColumnComment), "Nice");
    EXPECT_EQ(row.Text(kColumnYear), "1999");
    EXPECT_EQ(row.Text(kColumnTrack), "7");
    EXPECT_EQ(row.Text(kColumnTempo), "098.5");
    EXPECT_EQ(row.Text(kColumnTime), "04:05");
    EXPECT_EQ(row.Text(kColumnFileName), tagged);
    EXPECT_EQ(row.Text(kColumnNumber), "");
    EXPECT_EQ(row.state, (std::array<int32_t, 4>{}));

    const SongRow unanalysed = operations.MakeRow(slow);
    EXPECT_EQ(unanalysed.Text(kColumnTempo), "") << "a tempo of 0 leaves the tag reader's text";
    EXPECT_EQ(unanalysed.Text(kColumnTime), "");
    EXPECT_EQ(operations.MakeRow(unknown).Text(kColumnTitle), "Untagged Song")
        << "no title tag: the file's name";
}

// Each AddFile call reports its own outcome, and only an added file reaches the list. The other
// extension, the missing path and the name written in single-byte Latin-1 are each refused with a
// different reason.
TEST_F(LibraryOperations, AddFileSaysWhyAFileIsSkipped)
{
    const std::string song = Mp3("song.mp3", {"T", "A"});
    const std::string latin1 = Mp3("caf\xE9.mp3");
    WriteTextFile(folder_ / "cover.jpg", "x");
    CSongList list;
    CLibraryOperations operations;
    EXPECT_EQ(operations.AddFile(list, song), AddOutcome::kAdded);
    EXPECT_EQ(operations.AddFile(list, folder_ / "cover.jpg"), AddOutcome::kUnsupported);
    EXPECT_EQ(operations.AddFile(list, folder_ / "gone.mp3"), AddOutcome::kNotAFile);
    EXPECT_EQ(operations.AddFile(list, latin1), AddOutcome::kUnstorableName);
    EXPECT_EQ(Column(list, kColumnTitle), std::vector<std::string>{"T"});
}

// AddFolder counts what it meets. The four added files are top, inner, bottom.wav and linked.mp3,
// which is a link to a file. The two links to folders, loop and elsewhere, are counted rather than
// entered, so the cycle back to music ends there and outside.mp3 is reached only through
// linked.mp3. notes.txt is the one unsupported file.
TEST_F(LibraryOperations, AddFolderWalksSubFoldersFirstAndEndsOnALinkCycle)
{
    Mp3("music/top.mp3");
    Mp3("music/deeper/inner.mp3");
    Mp3("music/deeper/deepest/bottom.wav");
    Mp3("elsewhere/outside.mp3");
    WriteTextFile(folder_ / "music/notes.txt", "x");
    fs::create_directory(folder_ / "music/folder.mp3");
    ASSERT_EQ(::mkfifo((folder_ / "music/pipe.mp3").c_str(), 0600), 0);
    fs::create_directory_symlink(folder_ / "music", folder_ / "music/deeper/loop"); // a cycle
    fs::create_directory_symlink(folder_ / "elsewhere", folder_ / "music/elsewhere");
    fs::create_symlink(folder_ / "elsewhere/outside.mp3", folder_ / "music/linked.mp3");

    CSongList list;
    CLibraryOperations operations;
    const AddCounts counts = operations.AddFolder(list, folder_ / "music");
    std::vector<std::string> titles = Column(list, kColumnTitle);
    EXPECT_EQ(counts.added, 4u);
    EXPECT_EQ(counts.linkedFolders, 2u);
    EXPECT_EQ(counts.unsupported, 1u);
    EXPECT_EQ(counts.notRegular, 1u);
    ASSERT_EQ(titles.size(), 4u);
    // Rows of deeper folders come before those of their parents. The two files directly in music
    // may come in either order, hence the sort.
    EXPECT_EQ(titles[0], "bottom") << "the deepest folder first";
    EXPECT_EQ(titles[1], "inner");
    std::sort(titles.begin() + 2, titles.end());
    EXPECT_EQ(titles[2], "linked");
    EXPECT_EQ(titles[3], "top");

    // A folder that cannot be read is counted and adds no row, so the four rows from before
    // remain.
    EXPECT_EQ(operations.AddFolder(list, folder_ / "missing").unreadableFolders, 1u);
    EXPECT_EQ(list.RowCount(), 4u);
}

// Three rows are dead: a missing file, a directory and an empty path. The search for alive hides
// them, yet RemoveDeadFiles still finds and removes them, and a second pass has nothing left to
// count.
TEST_F(LibraryOperations, RemoveDeadFilesCountsAndLooksBehindASearch)
{
    const std::string alive = Mp3("alive.mp3");
    fs::create_directory(folder_ / "folder.mp3");
    CSongList list;
    for (const std::string& path : {alive, folder_ / "gone.mp3", folder_ / "folder.mp3", std::string()})
        list.AppendRow(RowFor(path));
    list.Search("alive");
    EXPECT_EQ(RemoveDeadFiles(list), 3u);
    list.StopSearch();
    EXPECT_EQ(Column(list, kColumnFileName), std::vector<std::string>{alive});
    EXPECT_EQ(RemoveDeadFiles(list), 0u);
}

// Rows match on the last path component, compared without regard to case. So /a/Song.mp3 and
// /b/SONG.MP3 take the analysis of /x/song.mp3, while other.mp3 and Song.mp3.bak do not. Row 1 is
// updated and its old tempo text replaced, even though the search for /c/ hides it. The last
// argument goes into state word 3.
TEST(AnalysisUpdate, RowsOfTheSameFileNameAreUpdatedEvenWhenHidden)
{
    CSongList list;
    for (const char* path : {"/a/Song.mp3", "/b/SONG.MP3", "/c/other.mp3", "/d/Song.mp3.bak"})
        list.AppendRow(RowFor(path));
    list.Row(1).Text(kColumnTempo) = "old";
    list.Search("/c/");
    UpdateAfterAnalysis(list, "/x/song.mp3", 128.0f, 245, 3);
    list.StopSearch();
    EXPECT_EQ(Column(list, kColumnTempo), (std::vector<std::string>{"128.0", "128.0", "", ""}));
    EXPECT_EQ(Column(list, kColumnTime), (std::vector<std::string>{"04:05", "04:05", "", ""}));
    EXPECT_EQ(list.Row(1).state[3], 3);
    EXPECT_EQ(list.Row(2).state[3], 0);

    UpdateAfterAnalysis(list, "/a/Song.mp3", 1.0f, 0, -1);
    EXPECT_EQ(list.Row(0).Text(kColumnTempo), "128.0") << "no tempo found: the text stays";
    EXPECT_EQ(list.Row(0).Text(kColumnTime), "04:05");
    EXPECT_EQ(list.Row(0).state[3], 3) << "a state of -1 leaves the state word";
}

// PostAnalysisUpdate only queues work through runOnInterfaceThread. Running the queued item
// updates matching rows in every list, here a.mp3 in two different folders, and reports each
// changed list slot once, in order. 61 s shows as 01:01.
TEST(AnalysisUpdate, RunsOnTheInterfaceThreadOnly)
{
    TempFolder folder;
    CSongLists lists(folder.Path());
    lists.List(lists.CreateList("one"))->AppendRow(RowFor("/m/a.mp3"));
    lists.List(lists.CreateList("two"))->AppendRow(RowFor("/n/a.mp3"));
    std::deque<std::function<void()>> queue;
    std::vector<int> changed;
    AnalysisUpdateHooks hooks;
    hooks.runOnInterfaceThread = [&](std::function<void()> work) { queue.push_back(std::move(work)); };
    hooks.rowsChanged = [&](int slot) { changed.push_back(slot); };

    PostAnalysisUpdate(hooks, lists, "/m/a.mp3", 120.0f, 61, -1);
    EXPECT_EQ(lists.List(0)->Row(0).Text(kColumnTempo), "") << "nothing changes on the analysis thread";
    ASSERT_EQ(queue.size(), 1u);
    queue.front()();
    EXPECT_EQ(lists.List(0)->Row(0).Text(kColumnTempo), "120.0");
    EXPECT_EQ(lists.List(1)->Row(0).Text(kColumnTime), "01:01");
    EXPECT_EQ(changed, (std::vector<int>{0, 1}));
}

// The first entry counts all eight rows, empty and one-letter genres included. The other entries
// trim spaces, so " Rock " joins Rock for a count of 2. They leave out A and the empty genre, and
// sort without regard to case, with the accented genre last.
TEST(GenreList, CountsTrimsDropsShortGenresAndSortsIgnoringCase)
{
    CSongList list;
    for (const char* genre : {" Rock ", "Rock", "pop", "Ambient", "A", "", "\xC3\x89lectro", "jazz"}) {
        SongRow row;
        row.Text(kColumnGenre) = genre;
        list.AppendRow(row);
    }
    const std::vector<std::u16string> expected
        = {u"All Genres (8)", u"Ambient (1)", u"jazz (1)", u"pop (1)", u"Rock (2)", u"\u00C9lectro (1)"};
    EXPECT_EQ(GenreList(list), expected);
}

} // namespace
