/*
 * Tests for importing an iTunes library. They cover how file URLs decode into local paths, which
 * extensions count as audio, and how ImportITunesLibrary reads a property list into rows given to
 * a sink. They also cover how the music folder, the iTunes folder from the registry and the
 * library file are found. The string helpers build plist text piece by piece, and ImportText
 * writes it to a temporary folder and returns the result together with the recorded rows.
 * ScopedVariable changes HOME and XDG_CONFIG_HOME only for the length of the last test.
 */
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "library/ITunesLibrary.h"
#include "library/ITunesLocation.h"
#include "library/LibraryOperations.h"
#include "platform/base/SafeXml.h"
#include "platform/ipc/Registry.h"

using platform::Registry;
using platform::RegistryRoot;
using platform::RegistryValue;

namespace {

// Both keys are read, and the first one wins while its value is usable: a String "/m/one/" here
// beats "/m/two" under the other key.
constexpr const char* kAppleComputerKey = "Software\\Apple Computer, Inc.\\iTunes";
constexpr const char* kAppleKey = "Software\\Apple\\iTunes";
constexpr const char* kFolderValue = "Win2KMyMusicFolder";

// Keeps rows in the order the import hands them over, so tests can compare both the order and the
// count of tracks added.
class RecordingSink : public ITunesTrackSink {
public:
    void AddTrack(ITunesTrackRow row) override { rows.push_back(std::move(row)); }
    std::vector<ITunesTrackRow> rows;
};

// The caller passes only the contents of the top dictionary, without its dict tags; this adds the
// XML header, the doctype, the plist element and the one dict.
std::string Plist(const std::string& topDictionary)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
        + topDictionary + "</dict>\n</plist>\n";
}

std::string Key(const std::string& name)
{
    return "<key>" + name + "</key>";
}

std::string String(const std::string& name, const std::string& value)
{
    return Key(name) + "<string>" + value + "</string>";
}

// Track(7, keys) gives the key "7" followed by a dict that starts with Track ID 7 and then holds
// the given keys, as a library's track entries do.
std::string Track(int id, const std::string& keys)
{
    return Key(std::to_string(id)) + "<dict>" + Key("Track ID") + "<integer>" + std::to_string(id)
        + "</integer>" + keys + "</dict>\n";
}

// The key parameter lets tests rename the tracks dictionary, for example to "tracks" or "Tracks
// Backup". The Major Version entry puts one other key in front of it.
std::string Tracks(const std::string& tracks, const std::string& key = "Tracks")
{
    return Key("Major Version") + "<integer>1</integer>" + Key(key) + "<dict>\n" + tracks + "</dict>\n";
}

// The location goes in as given, so callers must percent-encode spaces and other bytes themselves;
// the track is named "Song N".
std::string Located(int id, const std::string& location)
{
    return Track(id, String("Name", "Song " + std::to_string(id)) + String("Location", location));
}

struct Imported {
    ITunesImportResult result;
    std::vector<ITunesTrackRow> rows;
};

// Each call overwrites the same file name, so one folder serves a whole loop of cases, and a fresh
// sink keeps the rows of one case apart from the next.
Imported ImportText(const TempFolder& folder, const std::string& xml)
{
    const std::string path = folder / "iTunes Music Library.xml";
    WriteTextFile(path, xml);
    RecordingSink sink;
    const ITunesImportResult result = ImportITunesLibrary(path, sink);
    return {result, std::move(sink.rows)};
}

std::vector<std::string> FileNames(const std::vector<ITunesTrackRow>& rows)
{
    std::vector<std::string> names;
    for (const ITunesTrackRow& row : rows)
        names.push_back(row.columns[ITunesTrackRow::kFileName]);
    return names;
}

// Arguments in order: added, not on this machine, unsupported. For example, Counts(0, 1, 0) is a
// track whose file is missing.
ITunesImportResult Counts(size_t added, size_t notOnThisMachine, size_t unsupported)
{
    return {ITunesImportStatus::Imported, added, notOnThisMachine, unsupported};
}

// An environment variable set for the lifetime of the object, and put back afterwards.
class ScopedVariable {
public:
    // Only the pointer to name is stored, so callers pass string literals that outlive the object.
    // The old value is copied into a string before setenv runs, because setenv may change what
    // getenv returned.
    ScopedVariable(const char* name, const std::string& value)
        : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // Restores the saved value, or removes the variable if it had none. Copying is deleted so that
    // only one object can put the value back.
    ~ScopedVariable()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace

TEST(ITunesLocation, FileUrlsArePercentDecodedAsBytes)
{
    // Escapes decode byte by byte and the hex digits ignore case. A malformed escape stays
    // literal, so "a%2%41" keeps "%2" and turns "%41" into 'A', giving "a%2A". The host localhost
    // is dropped in any letter case, another host stays as "//server", and a NUL byte or a scheme
    // other than file gives no path.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"file://localhost/C:/Music/My%20Song.mp3", "C:/Music/My Song.mp3"},
        {"file://localhost/home/u/a.mp3", "/home/u/a.mp3"},
        {"file:///Users/u/a.mp3", "/Users/u/a.mp3"},
        {"file:/Users/u/a.mp3", "/Users/u/a.mp3"},
        {"FILE://LocalHost/m/a.mp3", "/m/a.mp3"},
        {"file:///m/caf%C3%A9.mp3", "/m/caf\xC3\xA9.mp3"},
        {"file:///m/caf%c3%a9.mp3", "/m/caf\xC3\xA9.mp3"},
        {"file:///m/e%CC%81.mp3", "/m/e\xCC\x81.mp3"},
        {"file:///m/a%zz.mp3", "/m/a%zz.mp3"},
        {"file:///m/a.mp3%4", "/m/a.mp3%4"},
        {"file:///m/a.mp3%", "/m/a.mp3%"},
        {"file:///m/a%2%41", "/m/a%2A"},
        {"file:///m/%FF.mp3", "/m/\xFF.mp3"},
        {"file://server/share/a.mp3", "//server/share/a.mp3"},
        {"file:///m/a%00.mp3", std::nullopt},
        {std::string("file://ho\0st/a.mp3", 18), std::nullopt}, // a NUL in the host
        {"http://localhost/m/a.mp3", std::nullopt},
        {"/m/a.mp3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [location, path] : cases)
        EXPECT_EQ(DecodeITunesLocation(location), path) << location;
}

TEST(ITunesLocation, AudioExtensionsIgnoreLetterCase)
{
    // Only the last dot of the last path component counts, so "/m/x.mp3/a" and "/m/mp3" fail, and
    // so does an empty path.
    const std::pair<const char*, bool> cases[] = {
        {"/m/a.mp3", true},
        {"/m/a.MP3", true},
        {"/m/a.Aiff", true},
        {"/m/a.mpeg", true},
        {"/m/a.au", true},
        {"/m/a.flac", false},
        {"/m/a.mp3x", false},
        {"/m/mp3", false},
        {"/m/x.mp3/a", false},
        {"", false},
    };
    for (const auto& [path, supported] : cases)
        EXPECT_EQ(HasSupportedExtension(path), supported) << path;
}

// One track per library: where its location leads and how the import counts it.
TEST(ITunesImport, EachLocationStyleFindsTheFileOrIsCounted)
{
    TempFolder folder;
    const std::string& dir = folder.Path(); // ASCII, absolute
    // These files are the targets of the cases. Some names are in one Unicode normal form on disk
    // while the library URL uses the other form, and the row must report the name as it stands on
    // disk.
    for (const char* name :
        {"My Song.mp3", "caf\xC3\xA9.mp3", "n\xCC\x83.mp3", "a%zz.mp3", "Loud.MP3", "b.flac", "\xFF.mp3"})
        WriteTextFile(folder / name, "x");
    // A directory with an audio extension must be counted as unsupported rather than added.
    std::filesystem::create_directory(folder / "folder.mp3");

    struct Case {
        std::string location;
        std::optional<std::string> fileName; // the row's file name when added
        ITunesImportResult counts;
    };
    const Case cases[] = {
        {"file://localhost" + dir + "/My%20Song.mp3", dir + "/My Song.mp3", Counts(1, 0, 0)},
        {"file://" + dir + "/My%20Song.mp3", dir + "/My Song.mp3", Counts(1, 0, 0)},
        // Decomposed in the library, composed on disk, and the other way round.
        {"file://localhost" + dir + "/cafe%CC%81.mp3", dir + "/caf\xC3\xA9.mp3", Counts(1, 0, 0)},
        {"file://localhost" + dir + "/%C3%B1.mp3", dir + "/n\xCC\x83.mp3", Counts(1, 0, 0)},
        {"file://localhost" + dir + "/a%zz.mp3", dir + "/a%zz.mp3", Counts(1, 0, 0)},
        {"file://localhost" + dir + "/Loud.MP3", dir + "/Loud.MP3", Counts(1, 0, 0)},
        {"file://localhost" + dir + "/missing.mp3", std::nullopt, Counts(0, 1, 0)},
        {"file://localhost/C:/Music/My%20Song.mp3", std::nullopt, Counts(0, 1, 0)},
        {"file://server" + dir + "/My%20Song.mp3", std::nullopt, Counts(0, 1, 0)},
        {"file://localhost" + dir + "/b.flac", std::nullopt, Counts(0, 0, 1)},
        {"file://localhost" + dir + "/folder.mp3", std::nullopt, Counts(0, 0, 1)},
        {"file://localhost" + dir + "/My%00Song.mp3", std::nullopt, Counts(0, 0, 1)},
        // Present, but no list can hold a name that is not UTF-8.
        {"file://localhost" + dir + "/%FF.mp3", std::nullopt, Counts(0, 0, 1)},
        {"http://example.com/a.mp3", std::nullopt, Counts(0, 0, 1)},
    };
    // Each case is a library with one track, so every location adds exactly one to one of the
    // three counts.
    for (const Case& c : cases) {
        const Imported imported = ImportText(folder, Plist(Tracks(Located(1, c.location))));
        EXPECT_EQ(imported.result, c.counts) << c.location;
        const std::vector<std::string> expected
            = c.fileName ? std::vector<std::string>{*c.fileName} : std::vector<std::string>{};
        EXPECT_EQ(FileNames(imported.rows), expected) << c.location;
    }
    // A track with no Location key counts as unsupported, not as missing.
    const Imported noLocation = ImportText(folder, Plist(Tracks(Track(1, String("Name", "x")))));
    EXPECT_EQ(noLocation.result, Counts(0, 0, 1));
}

TEST(ITunesImport, TrackKeysFillTheirColumnsAsTheyStand)
{
    TempFolder folder;
    WriteTextFile(folder / "a.mp3", "x");
    // Key names match in any letter case ("NAME", "artist"). "&amp;" decodes, the CDATA wrapper is
    // removed, and the integer "07" is kept as written. The Comments text comes out shortened, as
    // the expected column shows.
    const std::string keys = String("NAME", "Lovely Day") + String("artist", "Bill &amp; Co") + Key("BPM")
        + "<integer>128</integer>" + Key("Total Time") + "<integer>245000</integer>" + String("Genre", "Soul")
        + String("Comments", "nice, AG# 1234ABCDkeep CRC : 00000000 DEADBEEFend")
        + String("Album", "<![CDATA[Menagerie <1977>]]>") + Key("Track Number") + "<integer>07</integer>"
        + Key("Year") + "<integer>1977</integer>" + Key("Kind") + "<string>MPEG audio file</string>"
        + String("Location", "file://localhost" + folder.Path() + "/a.mp3");
    const Imported imported = ImportText(folder, Plist(Tracks(Track(7, keys))));
    ASSERT_EQ(imported.rows.size(), 1u);
    // Columns are compared whole, so columns that are not filled must stay empty strings.
    const std::array<std::string, 11> expected = {"", "Lovely Day", "Bill & Co", "128", "", "Soul",
        "nicekeep  end", "Menagerie <1977>", "07", "1977", folder.Path() + "/a.mp3"};
    EXPECT_EQ(imported.rows[0].columns, expected);
}

// Only integers and strings are values; a key waits past other keys for its value, and a value
// of another kind is passed over with its key.
TEST(ITunesImport, OnlyIntegersAndStringsAreTaken)
{
    TempFolder folder;
    WriteTextFile(folder / "a.mp3", "x");
    const std::string location = String("Location", "file://localhost" + folder.Path() + "/a.mp3");
    // A date, a bool, data or a dict is passed over along with its key. A value or key longer than
    // kMaxITunesValueBytes is dropped while the keys after it still work, a value of exactly that
    // length is kept, and a later duplicate Name replaces the earlier one.
    const std::pair<std::string, std::array<std::string, 3>> cases[] = {
        // keys -> title, artist, genre
        {Key("Name") + "<date>2020-01-01T00:00:00Z</date>" + String("Artist", "A"), {"", "A", ""}},
        {Key("Name") + "<true/>" + Key("Artist") + "<false/>" + String("Genre", "G"), {"", "", "G"}},
        {Key("Name") + "<data>AAAA</data>" + Key("Genre") + "<dict/>", {"", "", ""}},
        {Key("Name") + Key("Artist") + "<string>X</string>", {"X", "", ""}},
        {Key("Name") + "<comment-like/><!-- c -->\n <string>X</string>", {"X", "", ""}},
        {"<string>stray</string>" + String("Artist", "A"), {"", "A", ""}},
        {String("Name", std::string(kMaxITunesValueBytes + 1, 'n')) + String("Artist", "A"), {"", "A", ""}},
        {String("Name", std::string(kMaxITunesValueBytes, 'n')),
            {std::string(kMaxITunesValueBytes, 'n'), "", ""}},
        {Key(std::string(kMaxITunesValueBytes + 1, 'k')) + "<string>v</string>" + String("Genre", "G"),
            {"", "", "G"}},
        {String("Name", "one") + String("Name", "two"), {"two", "", ""}},
    };
    for (const auto& [keys, texts] : cases) {
        const Imported imported = ImportText(folder, Plist(Tracks(Track(1, keys + location))));
        // Cutting the message to 200 bytes keeps failures readable when a case holds a string of
        // kMaxITunesValueBytes bytes.
        ASSERT_EQ(imported.rows.size(), 1u) << keys.substr(0, 200);
        const auto& columns = imported.rows[0].columns;
        EXPECT_EQ((std::array<std::string, 3>{columns[ITunesTrackRow::kTitle],
                      columns[ITunesTrackRow::kArtist], columns[ITunesTrackRow::kGenre]}),
            texts)
            << keys.substr(0, 200);
    }
}

// Tracks come from the "Tracks" dictionary of the root's first dictionary, whatever the key's
// letter case; play lists and other dictionaries add nothing.
TEST(ITunesImport, OnlyTheTracksDictionaryAddsRows)
{
    TempFolder folder;
    for (const char* name : {"1.mp3", "2.mp3", "3.mp3"})
        WriteTextFile(folder / name, "x");
    const auto located
        = [&](int id) { return Located(id, "file://" + folder.Path() + "/" + std::to_string(id) + ".mp3"); };
    const std::string playlists = Key("Playlists") + "<array><dict>" + String("Name", "Library")
        + Key("Playlist Items") + "<array><dict>" + Key("Track ID") + "<integer>1</integer></dict></array>"
        + located(3) + "</dict></array>";
    // "Tracks Backup" and a Tracks array add nothing. Comments and stray non-dict children inside
    // Tracks are skipped, and two Tracks dictionaries both add rows, in document order.
    const std::pair<std::string, std::vector<int>> cases[] = {
        {Tracks(located(1) + located(2)), {1, 2}},
        {Tracks(located(2) + located(1), "tracks"), {2, 1}},
        {Tracks(located(1), "TRACKS") + playlists, {1}},
        {playlists, {}},
        {Key("Tracks Backup") + "<dict>" + located(1) + "</dict>", {}},
        {Key("Tracks") + "<array>" + located(1) + "</array>", {}},
        // A key takes the next child of any kind as its value, even another key.
        {Key("Music Folder") + Key("Tracks") + "<dict>" + located(1) + "</dict>", {}},
        {Key("Tracks") + "<!-- note -->\n<dict>" + located(1) + "<string>stray</string><dict/></dict>", {1}},
        {Tracks(located(1)) + Tracks(located(2)), {1, 2}},
    };
    for (const auto& [dictionary, ids] : cases) {
        const Imported imported = ImportText(folder, Plist(dictionary));
        std::vector<std::string> expected;
        for (int id : ids)
            expected.push_back(folder.Path() + "/" + std::to_string(id) + ".mp3");
        EXPECT_EQ(FileNames(imported.rows), expected) << dictionary;
        EXPECT_EQ(imported.result.status, ITunesImportStatus::Imported);
        EXPECT_EQ(imported.result.added, ids.size());
    }
}

TEST(ITunesImport, OnlyTheRootsFirstDictionaryIsRead)
{
    TempFolder folder;
    WriteTextFile(folder / "1.mp3", "x");
    const std::string track = Located(1, "file://" + folder.Path() + "/1.mp3");
    const std::string head = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">";
    // The first dict child of plist is the one read, even after an array. An empty first dict
    // hides the dict after it, and a dict inside an array is not read as the root.
    EXPECT_EQ(
        ImportText(folder, head + "<array/><dict>" + Tracks(track) + "</dict></plist>").rows.size(), 1u);
    EXPECT_EQ(ImportText(folder, head + "<dict/><dict>" + Tracks(track) + "</dict></plist>").rows.size(), 0u);
    EXPECT_EQ(
        ImportText(folder, head + "<array><dict>" + Tracks(track) + "</dict></array></plist>").rows.size(),
        0u);
}

// A file that is not a well-formed property list adds nothing, even tracks read before the fault.
TEST(ITunesImport, DamagedOrForeignFilesAddNothing)
{
    TempFolder folder;
    WriteTextFile(folder / "1.mp3", "x");
    const std::string good = Plist(Tracks(Located(1, "file://" + folder.Path() + "/1.mp3")));
    ASSERT_EQ(ImportText(folder, good).rows.size(), 1u);
    // Cases in order: a cut-off file, closing tags missing, a second root after plist, an extra
    // closing tag, no plist root, "Plist" in the wrong letter case, text that is not XML, an empty
    // file, and a key that is not UTF-8.
    const std::string cases[] = {
        good.substr(0, good.size() - 10),
        good.substr(0, good.find("</dict>\n</dict>") + 7),
        good + "<plist/>",
        good.substr(0, good.rfind("</plist>")) + "</dict></plist>",
        "<dict>" + Tracks(Located(1, "file://" + folder.Path() + "/1.mp3")) + "</dict>",
        "<Plist><dict>" + Tracks(Located(1, "file://" + folder.Path() + "/1.mp3")) + "</dict></Plist>",
        "not xml at all",
        "",
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist><dict><key>\xFF</key></dict></plist>"),
    };
    for (const std::string& text : cases) {
        const Imported imported = ImportText(folder, text);
        // Comparing with a result that has only the status set also checks that every count is
        // zero.
        EXPECT_EQ(imported.result, ITunesImportResult{ITunesImportStatus::NotALibrary}) << text;
        EXPECT_TRUE(imported.rows.empty()) << text;
    }
    RecordingSink sink;
    // A missing path and a path that is a directory give different statuses.
    EXPECT_EQ(ImportITunesLibrary(folder / "absent.xml", sink).status, ITunesImportStatus::LibraryMissing);
    EXPECT_EQ(ImportITunesLibrary(folder.Path(), sink).status, ITunesImportStatus::NotALibrary);
    EXPECT_TRUE(sink.rows.empty());
}

// The parser compares each attribute of a tag with every one before it: a start tag with very
// many attributes is refused before it is parsed, wherever it stands; look-alikes in comments,
// CDATA sections and quoted values are no tags.
TEST(ITunesImport, StartTagsWithTooManyAttributesAreRefused)
{
    TempFolder folder;
    WriteTextFile(folder / "1.mp3", "x");
    // Each attribute gets a distinct name and a quoted value that contains '=', so the count must
    // skip text inside quotes. For example, attributes(2) gives " a0=\"=\" a1=\"=\"".
    const auto attributes = [](size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i)
            text += " a" + std::to_string(i) + "=\"=\"";
        return text;
    };
    const std::string tracks = Tracks(Located(1, "file://" + folder.Path() + "/1.mp3"));
    const std::string many = attributes(platform::kMaxXmlAttributes + 1);
    const std::string allowed = attributes(platform::kMaxXmlAttributes);
    // kMaxXmlAttributes attributes are accepted and one more is refused, whether on plist or on a
    // nested dict. The same text inside a comment, a CDATA section or an entity value does not
    // count.
    const std::pair<std::string, size_t> cases[] = {
        {"<plist" + allowed + "><dict>" + tracks + "</dict></plist>", 1},
        {"<plist><dict>" + tracks + "<dict" + allowed + "/></dict></plist>", 1},
        {"<plist" + many + "><dict>" + tracks + "</dict></plist>", 0},
        {"<plist><dict>" + tracks + "<dict" + many + "/></dict></plist>", 0},
        {"<plist><!-- <a" + many + " --><dict>" + tracks + "</dict></plist>", 1},
        {"<plist><dict>" + tracks + "<key><![CDATA[<a" + many + "]]></key><string/></dict></plist>", 1},
        {"<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e '<a" + many + "'>]><plist><dict>" + tracks
                + "</dict></plist>",
            1},
    };
    for (const auto& [xml, rows] : cases) {
        const Imported imported = ImportText(folder, xml);
        EXPECT_EQ(imported.rows.size(), rows) << xml.substr(0, 80);
        EXPECT_EQ(
            imported.result.status, rows ? ITunesImportStatus::Imported : ITunesImportStatus::NotALibrary);
    }
}

// Entities are neither expanded nor fetched, and the document type is never loaded.
TEST(ITunesImport, EntitiesAreNotExpanded)
{
    TempFolder folder;
    WriteTextFile(folder / "1.mp3", "x");
    // If the external entity were fetched, this file's text would appear in the artist column.
    WriteTextFile(folder / "secret.txt", "SECRET");
    const std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY inner \"INNER\">"
                            "<!ENTITY outer SYSTEM \"file://"
        + folder.Path() + "/secret.txt\">]>\n<plist><dict>"
        + Tracks(Track(1,
            String("Name", "a&inner;b") + String("Artist", "&outer;c")
                + String("Location", "file://" + folder.Path() + "/1.mp3")))
        + "</dict></plist>";
    const Imported imported = ImportText(folder, xml);
    ASSERT_EQ(imported.rows.size(), 1u);
    // The internal entity disappears instead of giving its text, so "a&inner;b" becomes "ab".
    EXPECT_EQ(imported.rows[0].columns[ITunesTrackRow::kTitle], "ab");
    EXPECT_EQ(imported.rows[0].columns[ITunesTrackRow::kArtist], "c");
}

TEST(ITunesFolders, MusicFolderComesFromTheXdgUserDirs)
{
    TempFolder folder;
    const std::string home = folder / "home";
    const std::string config = folder / "config";
    std::filesystem::create_directories(home + "/.config");
    std::filesystem::create_directories(config);
    // Cases in order: an empty file falls back to home/Music. Then $HOME is replaced, spaces
    // around '=' and one trailing slash are dropped, an absolute path is kept as is, and escaped
    // quotes are unescaped. A relative path, "$HOMEx", or an unterminated quote falls back, and
    // the last assignment wins.
    const std::pair<std::string, std::string> cases[] = {
        {"", home + "/Music"},
        {"XDG_MUSIC_DIR=\"$HOME/Tunes\"\n", home + "/Tunes"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\n  XDG_MUSIC_DIR = \"$HOME/My Tunes/\"\n",
            home + "/My Tunes"},
        {"XDG_MUSIC_DIR=\"/srv/music\"\n", "/srv/music"},
        {"XDG_MUSIC_DIR=\"/srv/a \\\"b\\\"\"", "/srv/a \"b\""},
        {"XDG_MUSIC_DIR=\"relative\"\n", home + "/Music"},
        {"XDG_MUSIC_DIR=\"$HOMEx/a\"\n", home + "/Music"},
        {"XDG_MUSIC_DIR=\"/unterminated\n", home + "/Music"},
        {"XDG_MUSIC_DIR=\"/first\"\nXDG_MUSIC_DIR=\"/second\"\n", "/second"},
    };
    // The same text is checked through three routes: an explicit config folder, no config folder
    // (home/.config, with a trailing slash on home), and a relative config folder. The third route
    // is answered like the second, which relies on the file written to home/.config just before.
    for (const auto& [dirs, expected] : cases) {
        WriteTextFile(config + "/user-dirs.dirs", dirs);
        EXPECT_EQ(MusicFolder(home, config.c_str()), expected) << dirs;
        WriteTextFile(home + "/.config/user-dirs.dirs", dirs);
        EXPECT_EQ(MusicFolder(home + "/", nullptr), expected) << dirs;
        EXPECT_EQ(MusicFolder(home, "relative/config"), expected) << dirs;
    }
}

TEST(ITunesFolders, ITunesFolderIsAStringValueOfAtMostAThousandCharacters)
{
    TempFolder folder;
    const Registry registry(folder / "registry");
    ASSERT_EQ(
        registry.CreateKey(RegistryRoot::CurrentUser, kAppleComputerKey), platform::RegistryResult::Success);
    ASSERT_EQ(registry.CreateKey(RegistryRoot::CurrentUser, kAppleKey), platform::RegistryResult::Success);
    // 999 characters, so "/" plus this is exactly 1000 characters, the largest value accepted.
    const std::string thousand(999, 'x');
    struct Case {
        std::optional<RegistryValue> first; // under the older company key
        std::optional<RegistryValue> second;
        std::string expected;
    };
    // The é case has 1000 characters in 1001 bytes and is still accepted, so the limit counts
    // characters, not bytes. "/x" plus this (1001 characters) is refused, and the second key is
    // used. An empty string or a Dword also falls through, and a Binary value with nothing under
    // the second key gives "".
    const Case cases[] = {
        {std::nullopt, std::nullopt, ""},
        {RegistryValue::String("/m/one/"), RegistryValue::String("/m/two"), "/m/one"},
        {std::nullopt, RegistryValue::String("/m/two//"), "/m/two/"},
        {RegistryValue::String(""), RegistryValue::String("/m/two"), "/m/two"},
        {RegistryValue::Dword(7), RegistryValue::String("/m/two"), "/m/two"},
        {RegistryValue::Binary(std::vector<uint8_t>{'/', 'm'}), std::nullopt, ""},
        {RegistryValue::String("/" + thousand), std::nullopt, "/" + thousand},
        {RegistryValue::String("/\xC3\xA9" + thousand.substr(1)), std::nullopt,
            "/\xC3\xA9" + thousand.substr(1)},
        {RegistryValue::String("/x" + thousand), RegistryValue::String("/m/two"), "/m/two"},
    };
    for (const Case& c : cases) {
        for (const auto& [key, value] :
            {std::pair{kAppleComputerKey, c.first}, std::pair{kAppleKey, c.second}}) {
            (void)registry.DeleteValue(RegistryRoot::CurrentUser, key, kFolderValue);
            if (value) {
                ASSERT_EQ(registry.SetValue(RegistryRoot::CurrentUser, key, kFolderValue, *value),
                    platform::RegistryResult::Success);
            }
        }
        EXPECT_EQ(ITunesFolder(registry), c.expected) << c.expected;
    }
}

TEST(ITunesFolders, TheLibraryFileIsChosenInOrder)
{
    TempFolder folder;
    const std::string music = folder / "Music";
    const std::string itunes = folder / "iTunesHome";
    std::filesystem::create_directories(itunes + "/iTunes");
    const std::string inSubFolder = itunes + "/iTunes/iTunes Music Library.xml";
    const std::string inFolder = itunes + "/iTunes Music Library.xml";
    const std::string inMusic = music + "/iTunes/iTunes Music Library.xml";

    // No file exists yet, but the iTunes folder does, so its top-level path is chosen. After the
    // file is written under its iTunes subfolder, that file is preferred.
    EXPECT_EQ(ChooseITunesLibraryFile(music, itunes), inFolder);
    WriteTextFile(inSubFolder, "x");
    EXPECT_EQ(ChooseITunesLibraryFile(music, itunes), inSubFolder);
    // An empty, absent or non-folder iTunes path falls back to the iTunes subfolder of the music
    // folder.
    EXPECT_EQ(ChooseITunesLibraryFile(music, ""), inMusic);
    EXPECT_EQ(ChooseITunesLibraryFile(music, folder / "absent"), inMusic);
    EXPECT_EQ(ChooseITunesLibraryFile(music, inSubFolder), inMusic); // a file, not a folder
}

// The user's library from $HOME, $XDG_CONFIG_HOME (the user dirs and the registry) alone.
TEST(ITunesFolders, TheUsersLibraryIsFoundFromTheEnvironment)
{
    TempFolder folder;
    const ScopedVariable home("HOME", folder / "home");
    const ScopedVariable config("XDG_CONFIG_HOME", folder / "config");
    std::filesystem::create_directories(folder / "config");
    WriteTextFile(folder / "config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Sounds\"\n");
    // HOME points to a folder that was never created, yet the path still comes from the user-dirs
    // file; the music folder is not required to exist.
    EXPECT_EQ(FindITunesLibraryFile(), folder / "home/Sounds/iTunes/iTunes Music Library.xml");

    const Registry registry = Registry::Default();
    // The default registry lives under XDG_CONFIG_HOME, so values set through it are seen by
    // FindITunesLibraryFile.
    ASSERT_EQ(registry.Folder(), folder / "config/mixora");
    ASSERT_EQ(registry.CreateKey(RegistryRoot::CurrentUser, kAppleKey), platform::RegistryResult::Success);
    ASSERT_EQ(registry.SetValue(
                  RegistryRoot::CurrentUser, kAppleKey, kFolderValue, RegistryValue::String(folder / "win/")),
        platform::RegistryResult::Success);
    // The folder named in the registry is ignored while it does not exist. Once it is created, it
    // wins over the music folder, and its trailing slash is dropped.
    EXPECT_EQ(FindITunesLibraryFile(), folder / "home/Sounds/iTunes/iTunes Music Library.xml");
    std::filesystem::create_directories(folder / "win");
    EXPECT_EQ(FindITunesLibraryFile(), folder / "win/iTunes Music Library.xml");
}
