// The tag reader on MP3 files made with the lame command at test time and tagged here through
// TagLib, and the comment cleaning on its own.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "TempFolder.h"
#include "codecs/CTagReader.h"

namespace {

namespace fs = std::filesystem;

using CommentFrames = std::vector<std::pair<std::string, std::string>>; // description, text

// Records a non-fatal failure when GetField reports false, with the field number in the message,
// so the test goes on and still compares the returned text.
std::wstring Field(const CTagReader& reader, int field)
{
    std::wstring text;
    EXPECT_TRUE(reader.GetField(field, text)) << "field " << field;
    return text;
}

// Edits the tags of an MP3 through TagLib and saves the given tag types.
void EditTags(const std::string& path, const std::function<void(TagLib::MPEG::File&)>& edit,
    int tags = TagLib::MPEG::File::ID3v2)
{
    // The ASSERTs here sit in a void helper, so on failure they end only this helper and the
    // caller carries on to fail at its own checks.
    TagLib::MPEG::File file(path.c_str());
    ASSERT_TRUE(file.isValid()) << path;
    edit(file);
    // Only the tag types in tags are written; the ID3v1 test passes ID3v1 so that no ID3v2 tag is
    // written.
    ASSERT_TRUE(file.save(tags)) << path;
}

// Appends one COMM frame per pair in list order, so the list order is the frame order the reader
// later walks.
void AddComments(TagLib::MPEG::File& file, const CommentFrames& frames)
{
    for (const auto& [description, text] : frames) {
        // UTF-8 encoding lets descriptions and texts with non-ASCII characters survive the round
        // trip.
        auto frame = std::make_unique<TagLib::ID3v2::CommentsFrame>(TagLib::String::UTF8);
        frame->setLanguage("eng");
        frame->setDescription(TagLib::String(description, TagLib::String::UTF8));
        frame->setText(TagLib::String(text, TagLib::String::UTF8));
        // ID3v2Tag(true) creates the tag when the file has none; release hands the frame over to
        // the tag, which owns it from then on.
        file.ID3v2Tag(true)->addFrame(frame.release());
    }
}

std::string CommentText(const std::string& path, const std::string& description)
{
    TagLib::MPEG::File file(path.c_str());
    for (TagLib::ID3v2::Frame* frame : file.ID3v2Tag(true)->frameList("COMM")) {
        const auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame);
        if (comment && comment->description() == TagLib::String(description, TagLib::String::UTF8))
            return comment->text().to8Bit(true);
    }
    return "<none>";
}

// One untagged MP3 is encoded once per suite and kept in memory; every test copies it into its own
// temporary folder, so no test sees another's tags.
class TagReader : public testing::Test {
protected:
    // One second of a 440 Hz tone, encoded by lame without any tag.
    static void SetUpTestSuite()
    {
        fixtures_ = std::make_unique<TempFolder>();
        std::string pcm;
        // 44100 samples at 44.1 kHz make one second; each sample is written low byte first to
        // match --little-endian, and an amplitude of 10000 stays inside the int16_t range.
        for (int i = 0; i < 44100; ++i) {
            const auto sample = static_cast<int16_t>(10000 * std::sin(2 * 3.14159265 * 440 * i / 44100));
            pcm += static_cast<char>(sample & 0xff);
            pcm += static_cast<char>((sample >> 8) & 0xff);
        }
        WriteTextFile(*fixtures_ / "tone.raw", pcm);
        // -r reads headerless samples whose rate, width, sign and byte order the next flags give,
        // and -m m encodes mono; paths are single-quoted for the shell and all output is
        // discarded, so only the exit status reports failure.
        const std::string command = "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m m '"
            + (*fixtures_ / "tone.raw") + "' '" + (*fixtures_ / "plain.mp3") + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        plainMp3_ = ReadTextFile(*fixtures_ / "plain.mp3");
        // Rejects an empty or cut-short encode before its bytes are reused by every test.
        ASSERT_GT(plainMp3_.size(), 1000u);
    }
    static void TearDownTestSuite() { fixtures_.reset(); }

    // A copy of the untagged MP3 under `name`.
    std::string FreshMp3(const std::string& name)
    {
        // Writing over an existing name restores the untagged bytes, which lets the loops below
        // reuse one name for every case.
        std::string path = folder_ / name;
        WriteTextFile(path, plainMp3_);
        return path;
    }

    // Static so lame runs once per suite; folder_, by contrast, belongs to one test and goes away
    // with it.
    static inline std::unique_ptr<TempFolder> fixtures_;
    static inline std::string plainMp3_;
    TempFolder folder_;
};

// The title is set so that an ID3v2 tag exists even in the case that adds no comment frame.
TEST_F(TagReader, CommentComesFromTheLastUserCommentFrameCleaned)
{
    struct Case {
        const char* name;
        CommentFrames frames;
        std::wstring comment;
    };
    // Frames described iTunNORM, ITUNSMPB or CDDB DiscID are skipped, any other description counts
    // as a user comment, the last such frame wins, and its text is then cleaned as CleanComment is
    // tested below.
    const Case cases[] = {
        {"player data, then the user's", {{"iTunNORM", " 0000021B 00000203"}, {"", "Great track"}},
            L"Great track"},
        {"user's, then player data", {{"", "Mine"}, {"ITUNSMPB", "x"}}, L"Mine"},
        {"disc identifier", {{"", "Mine"}, {"CDDB DiscID", "x"}}, L"Mine"},
        {"a later comment replaces", {{"", "first"}, {"Note", "second"}}, L"second"},
        {"only player data", {{"iTunNORM", "00000001"}}, L""},
        {"CRC text", {{"", "Ripped CRC : 1A2B3C4D ok"}}, L"Ripped  ok"},
        {"disc number in hex", {{"", "Disc 0A1B2C3D"}}, L"Disc "},
        {"AG# text", {{"", "Nice, AG# 12345678 tune"}}, L"Nice tune"},
        {"no comment frame", {}, L""},
    };
    for (const Case& c : cases) {
        const std::string path = FreshMp3("comment.mp3");
        EditTags(path, [&](TagLib::MPEG::File& file) {
            file.ID3v2Tag(true)->setTitle("Has a tag");
            AddComments(file, c.frames);
        });
        CTagReader reader;
        // An ASSERT failure ends the whole test at the first case that cannot be opened; the case
        // name says which one.
        ASSERT_TRUE(reader.Open(path)) << c.name;
        EXPECT_EQ(reader.GetKind(), CTagReader::kMp3);
        EXPECT_EQ(Field(reader, CTagReader::kComment), c.comment) << c.name;
    }
}

// With only an ID3v1 tag, the reader falls back to that tag's comment field and cleans it the same
// way, so the eight-digit hex run goes.
TEST_F(TagReader, WithoutAnId3v2TagTheCommentIsTheTagsComment)
{
    const std::string path = FreshMp3("v1.mp3");
    EditTags(
        path, [](TagLib::MPEG::File& file) { file.ID3v1Tag(true)->setComment("old style DEADBEEF"); },
        TagLib::MPEG::File::ID3v1);
    CTagReader reader;
    ASSERT_TRUE(reader.Open(path));
    EXPECT_EQ(Field(reader, CTagReader::kComment), L"old style ");
}

// Eight consecutive ASCII hex digits are removed at a time from the left, so a shorter leftover
// stays ("DEADBEEF1" keeps "1"). "CRC : " and ", AG# " each remove themselves plus the next eight
// characters, fourteen in all, or everything to the end when fewer remain. Example: "a, AG#
// 12345678b CRC : 87654321c" loses ", AG# 12345678" and "CRC : 87654321", leaving "ab c".
TEST(CleanComment, RemovesMachineWrittenText)
{
    // The last two cases show that non-ASCII letters and fullwidth digits are not taken as hex
    // digits.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"", L""},
        {L"plain words", L"plain words"},
        {L"deadbeef", L""},
        {L"DEADBEEF1", L"1"},
        {L"0123456789abcdef0", L"0"}, // two runs of eight, then one digit
        {L"0123456", L"0123456"},
        {L"g1234567", L"g1234567"},
        {L"abc CRC : 12", L"abc "}, // fewer than 14 characters left: removed to the end
        {L"CRC : ", L""},
        {L"x, AG# 1", L"x"},
        {L"a, AG# 12345678b CRC : 87654321c", L"ab c"},
        {L"two CRC : CRC : 1234567890", L"two "}, // the first occurrence only; then a hex run
        {L"\u00DCber 1234abcd \u266B", L"\u00DCber  \u266B"},
        {L"\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16\uFF17\uFF18",
            L"\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16\uFF17\uFF18"},
    };
    for (const auto& [text, cleaned] : cases)
        EXPECT_EQ(CleanComment(text), cleaned) << std::string(text.begin(), text.end());
}

// A year or track of 0 reads as empty text rather than "0"; other numbers read back as plain
// decimals.
TEST_F(TagReader, YearAndTrackOfZeroAreEmpty)
{
    const std::pair<unsigned, std::wstring> cases[] = {{0, L""}, {1999, L"1999"}, {12, L"12"}};
    for (const auto& [number, text] : cases) {
        const std::string path = FreshMp3("numbers.mp3");
        // An init-capture, since a structured binding cannot be named in a lambda capture before
        // C++20.
        EditTags(path, [value = number](TagLib::MPEG::File& file) {
            file.ID3v2Tag(true)->setTitle("Numbers");
            // The setTitle call above already created the tag, so ID3v2Tag() without true returns
            // it.
            file.ID3v2Tag()->setYear(value);
            file.ID3v2Tag()->setTrack(value);
        });
        CTagReader reader;
        ASSERT_TRUE(reader.Open(path));
        EXPECT_EQ(Field(reader, CTagReader::kYear), text);
        EXPECT_EQ(Field(reader, CTagReader::kTrack), text);
    }
}

TEST_F(TagReader, EverySettableFieldReadsBackAfterSaving)
{
    // The name mixes UTF-8 letters with an upper-case ".Mp3", so Open must take a non-ASCII path
    // and match the extension in any case; the literal is split because the c of "code" would
    // otherwise extend the \xAF escape.
    const std::string path = FreshMp3("\xC3\x9Cn\xC3\xAF"
                                      "code \xE2\x99\xAB.Mp3");
    const std::pair<int, std::wstring> fields[] = {
        {CTagReader::kTitle, L"T\u00EFtle \u266B"},
        {CTagReader::kArtist, L"\u00C4rtist"},
        {CTagReader::kGenre, L"Deep House"},
        {CTagReader::kComment, L"Played at \u00DCn\u00EFcode club"},
        {CTagReader::kAlbum, L"Album \U0001F3A7"},
        {CTagReader::kYear, L"2019"},
        {CTagReader::kTrack, L"12"},
    };
    // Each rejected call must return false and leave earlier values alone: year 2019 and track 12
    // must still read back after the non-digit, empty, negative and too-large attempts, while
    // tempo, time, file name and field 0 cannot be set at all.
    const std::pair<int, std::wstring> ignored[] = {
        {CTagReader::kTempo, L"128"},
        {CTagReader::kTime, L"3:00"},
        {CTagReader::kFileName, L"x"},
        {CTagReader::kYear, L"19x9"},
        {CTagReader::kTrack, L""},
        {CTagReader::kYear, L"-5"},
        {CTagReader::kTrack, L"99999999999"},
        {0, L"x"},
    };
    CTagReader writer;
    ASSERT_TRUE(writer.Open(path));
    for (const auto& [field, text] : fields)
        EXPECT_TRUE(writer.SetField(field, text)) << field;
    for (const auto& [field, text] : ignored)
        EXPECT_FALSE(writer.SetField(field, text)) << field;
    ASSERT_TRUE(writer.Save());

    CTagReader reader;
    ASSERT_TRUE(reader.Open(path));
    for (const auto& [field, text] : fields) {
        EXPECT_EQ(Field(reader, field), text) << field;
        // After Save, the writer too must report the saved values.
        EXPECT_EQ(Field(writer, field), text) << "the writer reads the saved file too, field " << field;
    }
    EXPECT_EQ(Field(reader, CTagReader::kTempo), L"");
    EXPECT_EQ(Field(reader, CTagReader::kTime), L"");
    // The untagged MP3's bytes appear whole inside the saved file, so tagging left the audio
    // untouched.
    EXPECT_NE(ReadTextFile(path).find(plainMp3_), std::string::npos) << "the audio frames are kept";
}

// The file starts with only a player-data comment; each round writes a user comment, first a real
// one and then an empty one, reopening the file as it was saved the round before.
TEST_F(TagReader, WritingTheCommentKeepsPlayerDataFrames)
{
    const std::string path = FreshMp3("keep.mp3");
    EditTags(path, [](TagLib::MPEG::File& file) { AddComments(file, {{"iTunNORM", "0000 1111"}}); });
    for (const std::wstring comment : {L"New comment", L""}) {
        CTagReader reader;
        ASSERT_TRUE(reader.Open(path));
        ASSERT_TRUE(reader.SetField(CTagReader::kComment, comment));
        ASSERT_TRUE(reader.Save());
        EXPECT_EQ(Field(reader, CTagReader::kComment), comment);
        // Neither setting nor emptying the user comment may drop or change the iTunNORM frame.
        EXPECT_EQ(CommentText(path, "iTunNORM"), "0000 1111");
    }
}

TEST_F(TagReader, FailedSaveReportsFalseAndLeavesTheFileAlone)
{
    const std::string readOnly = FreshMp3("read-only.mp3");
    EditTags(readOnly, [](TagLib::MPEG::File& file) { file.ID3v2Tag(true)->setTitle("Before"); });
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    // Kept so that the file after the failed save can be compared byte for byte.
    const std::string before = ReadTextFile(readOnly);
    CTagReader reader;
    ASSERT_TRUE(reader.Open(readOnly));
    ASSERT_TRUE(reader.SetField(CTagReader::kTitle, L"After"));
    EXPECT_FALSE(reader.Save());
    EXPECT_EQ(ReadTextFile(readOnly), before);
    EXPECT_EQ(fs::status(readOnly).permissions(), fs::perms(0444));
    // After the failed save, GetField still gives the file's title, not the unsaved "After".
    EXPECT_EQ(Field(reader, CTagReader::kTitle), L"Before");

    const std::string deleted = FreshMp3("deleted.mp3");
    CTagReader gone;
    ASSERT_TRUE(gone.Open(deleted));
    // The file goes away between Open and Save; Save must fail without creating it again.
    ASSERT_TRUE(fs::remove(deleted));
    ASSERT_TRUE(gone.SetField(CTagReader::kTitle, L"After"));
    EXPECT_FALSE(gone.Save());
    EXPECT_FALSE(fs::exists(deleted)) << "no file appears in its place";
    // Only read-only.mp3 may be listed, so neither failure leaves a temporary copy in the folder.
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_.Path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"read-only.mp3"}) << "no temporary copy is left behind";
}

TEST_F(TagReader, SaveKeepsPermissionsAndLinks)
{
    const std::string target = FreshMp3("target.mp3");
    // The mode is set before tagging, so a save that replaced the file would show up as a changed
    // mode.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const std::string link = folder_ / "link.mp3";
    fs::create_symlink(target, link);
    CTagReader reader;
    ASSERT_TRUE(reader.Open(link));
    ASSERT_TRUE(reader.SetField(CTagReader::kTitle, L"Through a link"));
    ASSERT_TRUE(reader.Save());
    // The link is still a link and a direct reader sees the new title, so the save reached the
    // target through the link.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
    CTagReader direct;
    ASSERT_TRUE(direct.Open(target));
    EXPECT_EQ(Field(direct, CTagReader::kTitle), L"Through a link");
}

TEST_F(TagReader, ExtensionDecidesTheKind)
{
    // These extensions open whatever the content and carry no tags: the title reads as empty, and
    // setting and saving both fail; mixed case matches too.
    const char* noTags[] = {"a.wma", "a.aif", "a.AIFF", "a.wav", "a.Au", "a.m4a", "a.m4p", "a.MP4", "a.avi",
        "a.mov", "a.mpg", "a.mpeg"};
    for (const char* name : noTags) {
        WriteTextFile(folder_ / name, "not looked at");
        CTagReader reader;
        ASSERT_TRUE(reader.Open(folder_ / name)) << name;
        EXPECT_EQ(reader.GetKind(), CTagReader::kNoTags) << name;
        EXPECT_EQ(Field(reader, CTagReader::kTitle), L"") << name;
        EXPECT_FALSE(reader.SetField(CTagReader::kTitle, L"x")) << name;
        EXPECT_FALSE(reader.Save()) << name;
    }
    WriteTextFile(folder_ / "a.flac", "x");
    WriteTextFile(folder_ / "noextension", "x");
    fs::create_directory(folder_ / "folder.wav");
    fs::create_directory(folder_ / "dotted.mp3");
    WriteTextFile(folder_ / "dotted.mp3/file", "x");
    ASSERT_EQ(::mkfifo((folder_ / "pipe.mp3").c_str(), 0600), 0);
    // Refused: an unhandled extension, no extension, directories with media names, a plain file
    // whose own name has no extension though its folder's name has one, a missing path and a named
    // pipe; after a refused Open, GetField fails as well.
    const char* refused[]
        = {"a.flac", "noextension", "folder.wav", "dotted.mp3/file", "missing.wav", "pipe.mp3"};
    for (const char* name : refused) {
        CTagReader reader;
        EXPECT_FALSE(reader.Open(folder_ / name)) << name;
        std::wstring text;
        EXPECT_FALSE(reader.GetField(CTagReader::kTitle, text)) << name;
    }
}

TEST_F(TagReader, CallerTitleAndArtistReplaceTheFilesUntilClose)
{
    const std::string path = FreshMp3("SONG.MP3");
    EditTags(path, [](TagLib::MPEG::File& file) {
        file.ID3v2Tag(true)->setTitle("File title");
        file.ID3v2Tag()->setArtist("File artist");
        file.ID3v2Tag()->setAlbum("File album");
    });
    CTagReader reader;
    ASSERT_TRUE(reader.Open(path));
    // The caller's title and artist stand in for the file's until ClearTitleArtist or Close; other
    // fields such as the album still come from the file.
    reader.SetTitleArtist(L"Caller title", L"Caller artist");
    EXPECT_EQ(Field(reader, CTagReader::kTitle), L"Caller title");
    EXPECT_EQ(Field(reader, CTagReader::kArtist), L"Caller artist");
    EXPECT_EQ(Field(reader, CTagReader::kAlbum), L"File album");
    reader.ClearTitleArtist();
    EXPECT_EQ(Field(reader, CTagReader::kTitle), L"File title");

    reader.SetTitleArtist(L"Caller title", L"Caller artist");
    // Close drops the override as well: GetField fails on a closed reader, and reopening shows the
    // file's own title.
    reader.Close();
    std::wstring text;
    EXPECT_FALSE(reader.GetField(CTagReader::kTitle, text));
    ASSERT_TRUE(reader.Open(path));
    EXPECT_EQ(Field(reader, CTagReader::kTitle), L"File title");
}

} // namespace
