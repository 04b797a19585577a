/*
 * Exercises a registry kept as text files: each root has its own file in a configuration folder,
 * keys are backslash-separated paths, and values are Dword, String or Binary. Most tests change a
 * key through Registry, then check what a fresh Registry or a parsed RegistryDocument reads back,
 * or the file text itself. Others cover case-insensitive names, limits on sizes, depths and
 * counts, damaged and hand-written input, private permissions, and whole-file replacement. The
 * last group forks writers, holds or kills them at the lock file, and checks that no value is lost
 * and no temporary file is left behind.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "platform/ipc/Registry.h"

using namespace std::string_literals;
using platform::Registry;
using platform::RegistryDocument;
using platform::RegistryKind;
using platform::RegistryResult;
using platform::RegistryRoot;
using platform::RegistryValue;

namespace {

constexpr RegistryRoot kUser = RegistryRoot::CurrentUser;
constexpr RegistryRoot kMachine = RegistryRoot::LocalMachine;
// The key most tests use; each doubled backslash in the source is one level separator in the path.
constexpr const char* kConsoleKey = "Software\\Brevik Technologies\\ConsoleSeries";

// Builds a Binary value from a brace list, so byte tables in the tests stay short.
RegistryValue Bytes(std::initializer_list<uint8_t> bytes)
{
    return RegistryValue::Binary(std::vector<uint8_t>(bytes));
}

// Collects bare names of the folder's direct entries into a set, so comparisons ignore order; the
// tests use it to prove no stray or temporary file is left.
std::set<std::string> FolderEntries(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Masking with 07777 keeps the permission bits and drops the file-type bits; a failed stat records
// a test failure and returns 0, since info starts zeroed.
mode_t Permissions(const std::string& path)
{
    struct stat info { };
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A registry in a folder of its own, so that tests running in parallel never share files.
class RegistryTest : public ::testing::Test {
protected:
    // Declared before registry so the folder object exists when registry takes its path, and
    // outlives it on teardown.
    TempFolder temp;
    // The folder below temp does not exist yet; the Registry's first change has to create it.
    Registry registry{temp / "config/mixora"};
};

} // namespace

// Values are written through one instance and read through a second one on the same folder, so
// they must have come through the file rather than from memory.
TEST_F(RegistryTest, EveryValueKindAndNameReadsBackFromAFreshInstance)
{
    // Bytes 0 through 255 in order, so every two-digit hex form is written and parsed.
    std::vector<uint8_t> everyByte(256);
    for (size_t i = 0; i < everyByte.size(); ++i)
        everyByte[i] = static_cast<uint8_t>(i);
    // The names hold what the file syntax itself uses: an empty name, "@", quotes, a backslash,
    // "=", brackets, a newline and multibyte UTF-8.
    const std::vector<std::pair<std::string, RegistryValue>> cases = {
        {"tavapi_trace", RegistryValue::Dword(1)},
        {"zero", RegistryValue::Dword(0)},
        {"all ones", RegistryValue::Dword(0xFFFFFFFF)},
        {"empty text", RegistryValue::String("")},
        {"cplFullPath", RegistryValue::String("C:\\Program Files\\Brevik\\panel.exe")},
        {"odd text", RegistryValue::String("say \"hi\"\\ = [x] ; # \n\r\t\x01\x7f end")},
        {"non-ASCII text", RegistryValue::String("Zo\xc3\xab \xe2\x99\xab Bj\xc3\xb6rk")},
        {"CADTable_00", Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xFF})},
        {"no bytes", RegistryValue::Binary({})},
        {"every byte", RegistryValue::Binary(everyByte)},
        {"", RegistryValue::String("the default value")},
        {"@", RegistryValue::Dword(64)},
        {"with \"quotes\"", RegistryValue::Dword(2)},
        {"back\\slash", RegistryValue::Dword(3)},
        {"a=b", RegistryValue::Dword(4)},
        {"[section]", RegistryValue::Dword(5)},
        {"line\nbreak", RegistryValue::Dword(6)},
        {"\xc3\x9cn\xc3\xaf"
         "c\xc3\xb6"
         "de",
            RegistryValue::Dword(7)},
    };
    ASSERT_EQ(registry.CreateKey(kUser, kConsoleKey), RegistryResult::Success);
    for (const auto& [name, value] : cases)
        ASSERT_EQ(registry.SetValue(kUser, kConsoleKey, name, value), RegistryResult::Success) << name;

    const Registry reopened(registry.Folder());
    for (const auto& [name, value] : cases) {
        RegistryValue read;
        ASSERT_EQ(reopened.GetValue(kUser, kConsoleKey, name, read), RegistryResult::Success) << name;
        EXPECT_EQ(read, value) << name;
    }
    // Zero skipped lines means the parser accepts every line the writer produced.
    const auto document = RegistryDocument::Parse(ReadTextFile(registry.FilePath(kUser)));
    EXPECT_EQ(document.SkippedLines(), 0u);
    std::string name;
    RegistryValue value;
    // There are 18 cases, so index 17 must exist and index 18 must not; this proves no two names
    // (such as "" and "@") landed on the same entry.
    EXPECT_EQ(document.ValueAt(kConsoleKey, cases.size() - 1, name, value), RegistryResult::Success);
    EXPECT_EQ(document.ValueAt(kConsoleKey, cases.size(), name, value), RegistryResult::NoMoreItems);
    EXPECT_EQ(reopened.ReadDword(kUser, kConsoleKey, "all ones"), 0xFFFFFFFFu);
    EXPECT_EQ(reopened.ReadString(kUser, kConsoleKey, "empty text"), "");
    // A Dword asked for as a string gives nothing; kinds are not converted.
    EXPECT_EQ(reopened.ReadString(kUser, kConsoleKey, "zero"), std::nullopt); // another kind
}

TEST_F(RegistryTest, TheFileIsTextAPersonCanRead)
{
    const std::string padKey = "Software\\Brevik Technologies\\RadioDongle\\iTunesRemote\\NAD_12AB3F";
    ASSERT_EQ(registry.CreateKey(kUser, padKey), RegistryResult::Success);
    ASSERT_EQ(registry.CreateKey(kUser, kConsoleKey), RegistryResult::Success);
    ASSERT_EQ(registry.SetValue(kUser, kConsoleKey, "tavapi_trace", RegistryValue::Dword(1)),
        RegistryResult::Success);
    ASSERT_EQ(
        registry.SetValue(kUser, kConsoleKey, "cplFullPath", RegistryValue::String("C:\\cpl \"x\".exe")),
        RegistryResult::Success);
    ASSERT_EQ(
        registry.SetValue(kUser, padKey, "CADTable_00", Bytes({1, 0x0c, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 9})),
        RegistryResult::Success);
    ASSERT_EQ(registry.SetValue(kUser, "Software", "", RegistryValue::Binary({})), RegistryResult::Success);

    const std::string text = ReadTextFile(registry.FilePath(kUser));
    // Each block is searched as one substring, so it also fixes the order: cplFullPath comes
    // before tavapi_trace though it was set second, the empty name is written as @, an empty
    // binary as "hex:" with nothing after, and quotes and backslashes are escaped.
    for (const std::string line : {"[Software]\n@=hex:\n",
             "[Software\\Brevik Technologies\\ConsoleSeries]\n"
             "\"cplFullPath\"=\"C:\\\\cpl \\\"x\\\".exe\"\n"
             "\"tavapi_trace\"=dword:00000001\n",
             "[Software\\Brevik Technologies\\RadioDongle\\iTunesRemote\\NAD_12AB3F]\n"
             "\"CADTable_00\"=hex:01,0c,ff,00,00,00,00,00,00,00,00,09\n"})
        EXPECT_NE(text.find(line), std::string::npos) << "missing:\n" << line << "\nin:\n" << text;
}

// The text mixes both comment markers, a blank line, CRLF endings, padding around the header and
// the "=", upper-case kind words, a hex dword without leading zeros and spaces after commas; all
// of it must load.
TEST_F(RegistryTest, AHandWrittenFileLoads)
{
    std::filesystem::create_directories(registry.Folder());
    WriteTextFile(registry.FilePath(kUser),
        "; written by hand\r\n"
        "# another comment\n"
        "\n"
        "  [Software\\Apple Computer, Inc.\\iTunes]  \r\n"
        "\"Win2KMyMusicFolder\" = \"/home/dj/Music\\\\\"\r\n"
        "\"Count\"=DWORD:2a\n"
        "\"Blob\"=HEX:0A, 0b,0C\n");
    // Key and value are asked for in lower case; the stored text ends in an escaped backslash,
    // which reads back as a single one.
    EXPECT_EQ(registry.ReadString(kUser, "software\\apple computer, inc.\\itunes", "win2kmymusicfolder"),
        "/home/dj/Music\\");
    // "2a" is read as hex: 2 times 16 plus 10 is 42.
    EXPECT_EQ(registry.ReadDword(kUser, "Software\\Apple Computer, Inc.\\iTunes", "Count"), 42u);
    RegistryValue blob;
    ASSERT_EQ(registry.GetValue(kUser, "Software\\Apple Computer, Inc.\\iTunes", "Blob", blob),
        RegistryResult::Success);
    EXPECT_EQ(blob, Bytes({10, 11, 12}));
}

TEST_F(RegistryTest, NamesMatchWithoutRegardToCaseAndKeepTheCaseFirstStored)
{
    ASSERT_EQ(registry.CreateKey(kUser, kConsoleKey), RegistryResult::Success);
    EXPECT_EQ(
        registry.OpenKey(kUser, "SOFTWARE\\brevik technologies\\consoleSERIES"), RegistryResult::Success);
    // Creating a key that exists under another spelling succeeds and leaves the stored spelling as
    // it was.
    EXPECT_EQ(registry.CreateKey(kUser, "software\\BREVIK TECHNOLOGIES"), RegistryResult::Success);
    ASSERT_EQ(registry.SetValue(kUser, kConsoleKey, "tavapi_trace", RegistryValue::Dword(0)),
        RegistryResult::Success);
    // The second name differs only in case, so it replaces the first value rather than adding one.
    ASSERT_EQ(registry.SetValue(kUser, "software\\brevik technologies\\consoleseries", "TAVAPI_Trace",
                  RegistryValue::Dword(1)),
        RegistryResult::Success);

    EXPECT_EQ(registry.ReadDword(kUser, kConsoleKey, "TAVAPI_TRACE"), 1u);
    std::string name;
    RegistryValue value;
    // Only one value remains, and it keeps the spelling of its first creation even after the value
    // was replaced.
    ASSERT_EQ(registry.EnumValue(kUser, kConsoleKey, 0, name, value), RegistryResult::Success);
    EXPECT_EQ(name, "tavapi_trace");
    EXPECT_EQ(registry.EnumValue(kUser, kConsoleKey, 1, name, value), RegistryResult::NoMoreItems);
    ASSERT_EQ(registry.EnumSubkey(kUser, "SOFTWARE", 0, name), RegistryResult::Success);
    EXPECT_EQ(name, "Brevik Technologies");
}

// Opening or writing a missing key fails; creating a key makes every missing ancestor.
TEST_F(RegistryTest, KeysMustExistToBeOpenedOrWrittenAndCreationMakesTheParents)
{
    EXPECT_EQ(registry.OpenKey(kUser, kConsoleKey), RegistryResult::NotFound);
    EXPECT_EQ(registry.SetValue(kUser, kConsoleKey, "x", RegistryValue::Dword(1)), RegistryResult::NotFound);
    // A change that failed leaves the registry file unwritten, not even created empty.
    EXPECT_FALSE(std::filesystem::exists(registry.FilePath(kUser))); // nothing changed, nothing written

    // A leading and a trailing backslash are accepted and ignored, and the four missing levels are
    // made at once.
    ASSERT_EQ(registry.CreateKey(kUser, "\\Software\\Brevik Technologies\\ConsoleSeries\\ControlPad\\"),
        RegistryResult::Success);
    // The empty path is the root key and opens like any other.
    for (const char* key : {"", "Software", "Software\\Brevik Technologies", kConsoleKey,
             "Software\\Brevik Technologies\\ConsoleSeries\\ControlPad"})
        EXPECT_EQ(registry.OpenKey(kUser, key), RegistryResult::Success) << key;
    // Creating a key that already exists reports success.
    EXPECT_EQ(registry.CreateKey(kUser, kConsoleKey), RegistryResult::Success);
}

TEST_F(RegistryTest, MalformedPathsNamesAndValuesAreRefused)
{
    std::string tooDeep;
    // The loop writes one more segment than kRegistryMaxKeyDepth, each followed by a backslash; a
    // trailing backslash alone is accepted, so only the depth is at fault.
    for (size_t i = 0; i <= platform::kRegistryMaxKeyDepth; ++i)
        tooDeep += "k\\";
    // Refused: an empty segment in the middle or at the end, a newline, and a single segment of
    // 256 characters.
    for (const std::string& key : {std::string("a\\\\b"), std::string("line\nbreak"), std::string(256, 'k'),
             tooDeep, std::string("a\\\\")})
        EXPECT_EQ(registry.CreateKey(kUser, key), RegistryResult::InvalidParameter) << key;
    // The root key cannot be deleted.
    EXPECT_EQ(registry.DeleteKey(kUser, ""), RegistryResult::InvalidParameter);

    ASSERT_EQ(registry.CreateKey(kUser, "k"), RegistryResult::Success);
    // Each entry breaks one rule: a zero byte in the name, a name one byte over the limit, a
    // 3-byte Dword, a kind number no kind has, and a binary one byte over the limit.
    const std::vector<std::pair<std::string, RegistryValue>> refused = {
        {std::string("zero\0byte", 9), RegistryValue::Dword(1)},
        {std::string(platform::kRegistryMaxValueNameBytes + 1, 'n'), RegistryValue::Dword(1)},
        {"short dword", {RegistryKind::Dword, {1, 2, 3}}},
        {"unknown kind", {static_cast<RegistryKind>(7), {1}}},
        {"too large", RegistryValue::Binary(std::vector<uint8_t>(platform::kRegistryMaxValueBytes + 1))},
    };
    for (const auto& [name, value] : refused)
        EXPECT_EQ(registry.SetValue(kUser, "k", name, value), RegistryResult::InvalidParameter) << name;
    // A binary of exactly kRegistryMaxValueBytes is accepted, so the limit is inclusive.
    EXPECT_EQ(registry.SetValue(kUser, "k", "largest",
                  RegistryValue::Binary(std::vector<uint8_t>(platform::kRegistryMaxValueBytes, 0xAB))),
        RegistryResult::Success);
    // A string ends at its first zero byte.
    ASSERT_EQ(registry.SetValue(kUser, "k", "text", {RegistryKind::String, {'a', 'b', 0, 'c'}}),
        RegistryResult::Success);
    // The stored bytes are a, b, 0, c; the read stops at the zero and gives "ab".
    EXPECT_EQ(registry.ReadString(kUser, "k", "text"), "ab");
}

TEST_F(RegistryTest, QueryReportsKindAndTheSizeNeededWhenTheBufferIsTooSmall)
{
    ASSERT_EQ(registry.CreateKey(kUser, kConsoleKey), RegistryResult::Success);
    ASSERT_EQ(registry.SetValue(kUser, kConsoleKey, "package", RegistryValue::String("1.2.3")),
        RegistryResult::Success);
    ASSERT_EQ(registry.SetValue(kUser, kConsoleKey, "ASIOBufSize_44100", RegistryValue::Dword(882)),
        RegistryResult::Success);

    // QueryValue reports kind and size through pointers, and both may be asked for without any
    // data buffer.
    RegistryKind kind{};
    uint32_t size = 0;
    EXPECT_EQ(
        registry.QueryValue(kUser, kConsoleKey, "package", &kind, nullptr, &size), RegistryResult::Success);
    EXPECT_EQ(kind, RegistryKind::String);
    // "1.2.3" is 5 bytes, plus the terminating zero makes 6.
    EXPECT_EQ(size, 6u); // with the terminating zero

    // A 5-byte buffer is one byte short: the call reports MoreData, sets size to the 6 needed,
    // still reports the kind, and leaves the buffer untouched rather than part-filled.
    char small[5] = {'u', 'u', 'u', 'u', 'u'};
    size = sizeof small;
    kind = RegistryKind::Binary;
    EXPECT_EQ(
        registry.QueryValue(kUser, kConsoleKey, "package", &kind, small, &size), RegistryResult::MoreData);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(kind, RegistryKind::String);
    EXPECT_EQ(std::string(small, 5), "uuuuu");

    char text[8192];
    size = sizeof text;
    ASSERT_EQ(
        registry.QueryValue(kUser, kConsoleKey, "package", nullptr, text, &size), RegistryResult::Success);
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(text, "1.2.3");

    uint32_t number = 0;
    size = sizeof number;
    // The name is given in lower case; a Dword fills exactly 4 bytes.
    ASSERT_EQ(registry.QueryValue(kUser, kConsoleKey, "asiobufsize_44100", &kind, &number, &size),
        RegistryResult::Success);
    EXPECT_EQ(kind, RegistryKind::Dword);
    EXPECT_EQ(number, 882u);
    EXPECT_EQ(size, 4u);

    // A data buffer without a size pointer is refused, since its length cannot be known.
    EXPECT_EQ(registry.QueryValue(kUser, kConsoleKey, "package", nullptr, text, nullptr),
        RegistryResult::InvalidParameter);
    // A missing value and a missing key both report NotFound.
    EXPECT_EQ(registry.QueryValue(kUser, kConsoleKey, "missing", nullptr, nullptr, &size),
        RegistryResult::NotFound);
    EXPECT_EQ(registry.QueryValue(kUser, "Software\\Missing", "package", nullptr, nullptr, &size),
        RegistryResult::NotFound);
}

TEST_F(RegistryTest, EnumerationGoesByIndexInNameOrder)
{
    // Root\Alpha\inner is a grandchild of Root, so it must not show up among Root's subkeys.
    for (const char* key : {"Root\\beta", "Root\\Alpha", "Root\\gamma", "Root\\Alpha\\inner"})
        ASSERT_EQ(registry.CreateKey(kUser, key), RegistryResult::Success);
    const std::vector<platform::RegistryNamedValue> values = {{"CADTable_01", RegistryValue::Dword(1)},
        {"b", RegistryValue::Dword(2)}, {"cadtable_00", RegistryValue::Dword(0)}};
    ASSERT_EQ(registry.SetValues(kUser, "Root", values), RegistryResult::Success);

    std::vector<std::string> subkeys;
    std::string name;
    for (uint32_t i = 0; registry.EnumSubkey(kUser, "Root", i, name) == RegistryResult::Success; ++i)
        subkeys.push_back(name);
    // Names are ordered without regard to case, so "Alpha" comes before "beta" whatever order they
    // were created in.
    EXPECT_EQ(subkeys, (std::vector<std::string>{"Alpha", "beta", "gamma"}));

    std::vector<std::string> names;
    RegistryValue value;
    for (uint32_t i = 0; registry.EnumValue(kUser, "Root", i, name, value) == RegistryResult::Success; ++i)
        names.push_back(name);
    // "cadtable_00" comes before "CADTable_01" because case is ignored in the comparison; compared
    // byte by byte, both upper-case names would come first.
    EXPECT_EQ(names, (std::vector<std::string>{"b", "cadtable_00", "CADTable_01"}));

    // Root has three direct subkeys, so index 3 ends enumeration; a leaf key ends at 0, while a
    // missing key is NotFound instead.
    EXPECT_EQ(registry.EnumSubkey(kUser, "Root", 3, name), RegistryResult::NoMoreItems);
    EXPECT_EQ(registry.EnumSubkey(kUser, "Root\\gamma", 0, name), RegistryResult::NoMoreItems);
    EXPECT_EQ(registry.EnumSubkey(kUser, "Missing", 0, name), RegistryResult::NotFound);
    EXPECT_EQ(registry.EnumValue(kUser, "Missing", 0, name, value), RegistryResult::NotFound);
}

TEST_F(RegistryTest, DeletingAValueOrAKeyWithItsSubkeys)
{
    const std::string nad = "Software\\Brevik Technologies\\RadioDongle\\iTunesRemote";
    for (const std::string& key : {nad + "\\NAD_000001\\deeper", nad + "\\NAD_000002"})
        ASSERT_EQ(registry.CreateKey(kUser, key), RegistryResult::Success);
    ASSERT_EQ(
        registry.SetValue(kUser, nad, "BaseNAD", RegistryValue::Dword(0x12345)), RegistryResult::Success);
    ASSERT_EQ(
        registry.SetValue(kUser, nad + "\\NAD_000001", "CADTable_00", Bytes({1})), RegistryResult::Success);

    // Deleting a value matches its name without regard to case; a second delete of the same name
    // reports NotFound.
    EXPECT_EQ(registry.DeleteValue(kUser, nad, "basenad"), RegistryResult::Success);
    EXPECT_EQ(registry.ReadDword(kUser, nad, "BaseNAD"), std::nullopt);
    EXPECT_EQ(registry.DeleteValue(kUser, nad, "BaseNAD"), RegistryResult::NotFound);

    // Deleting a key removes its whole subtree and leaves sibling keys in place.
    EXPECT_EQ(registry.DeleteKey(kUser, nad + "\\nad_000001"), RegistryResult::Success);
    EXPECT_EQ(registry.OpenKey(kUser, nad + "\\NAD_000001\\deeper"), RegistryResult::NotFound);
    EXPECT_EQ(registry.OpenKey(kUser, nad + "\\NAD_000001"), RegistryResult::NotFound);
    EXPECT_EQ(registry.OpenKey(kUser, nad + "\\NAD_000002"), RegistryResult::Success);
    EXPECT_EQ(registry.DeleteKey(kUser, nad + "\\NAD_000001"), RegistryResult::NotFound);
    EXPECT_EQ(registry.DeleteKey(kUser, "Nowhere\\At\\All"), RegistryResult::NotFound);
    // After the deletions the file still parses without a skipped line.
    EXPECT_EQ(RegistryDocument::Parse(ReadTextFile(registry.FilePath(kUser))).SkippedLines(), 0u);
}

TEST_F(RegistryTest, TheTwoRootsAreKeptApart)
{
    ASSERT_EQ(registry.CreateKey(kUser, "Software\\ASIO"), RegistryResult::Success);
    ASSERT_EQ(registry.SetValue(kUser, "Software\\ASIO", "where", RegistryValue::String("user")),
        RegistryResult::Success);
    // A key made under the user root does not appear under the machine root.
    EXPECT_EQ(registry.OpenKey(kMachine, "Software\\ASIO"), RegistryResult::NotFound);
    ASSERT_EQ(registry.CreateKey(kMachine, "SOFTWARE\\ASIO"), RegistryResult::Success);
    ASSERT_EQ(registry.SetValue(kMachine, "software\\asio", "where", RegistryValue::String("machine")),
        RegistryResult::Success);

    EXPECT_EQ(registry.ReadString(kUser, "Software\\ASIO", "where"), "user");
    EXPECT_EQ(registry.ReadString(kMachine, "Software\\ASIO", "where"), "machine");
    EXPECT_NE(registry.FilePath(kUser), registry.FilePath(kMachine));
    // Deleting the machine root's subtree leaves the user's value readable, as the two roots live
    // in separate files.
    EXPECT_EQ(registry.DeleteKey(kMachine, "Software"), RegistryResult::Success);
    EXPECT_EQ(registry.ReadString(kUser, "Software\\ASIO", "where"), "user");
}

// SetValues applies the whole list as one change, or nothing of it if any entry is refused.
TEST_F(RegistryTest, SeveralValuesAreSetInOneChangeOrNotAtAll)
{
    const std::string table = "Software\\Brevik Technologies\\RadioDongle\\iTunesRemote\\NAD_0ABCDE";
    ASSERT_EQ(registry.CreateKey(kUser, table), RegistryResult::Success);
    std::vector<platform::RegistryNamedValue> entries;
    for (int i = 0; i < 256; ++i) {
        char name[16];
        // Names run from CADTable_00 to CADTable_FF; with %02X, 255 becomes "FF".
        std::snprintf(name, sizeof name, "CADTable_%02X", i);
        entries.push_back({name, Bytes({static_cast<uint8_t>(i), 26, 12, 12, 18, 30, 0, 0, 0, 0, 0, 0})});
    }
    ASSERT_EQ(registry.SetValues(kUser, table, entries), RegistryResult::Success);
    RegistryValue last;
    ASSERT_EQ(registry.GetValue(kUser, table, "CADTable_FF", last), RegistryResult::Success);
    EXPECT_EQ(last, entries.back().value);

    const std::string before = ReadTextFile(registry.FilePath(kUser));
    entries[0].value = RegistryValue::Dword(9);
    // Entry 1 becomes a 1-byte Dword, which is malformed, so the whole batch fails even though
    // entry 0 alone would be valid.
    entries[1].value = {RegistryKind::Dword, {1}};
    EXPECT_EQ(registry.SetValues(kUser, table, entries), RegistryResult::InvalidParameter);
    // The file is unchanged byte for byte, so entry 0 was not written either.
    EXPECT_EQ(ReadTextFile(registry.FilePath(kUser)), before);
}

TEST(RegistryDocumentTest, ADamagedFileLoadsWhatIsGood)
{
    // One byte more than a value may hold, in valid form.
    std::string hugeHex = "\"huge\"=hex:";
    // Writes kRegistryMaxValueBytes plus one bytes in valid hex, so only its size can be refused.
    for (size_t i = 0; i <= platform::kRegistryMaxValueBytes; ++i)
        hugeHex += i == 0 ? "00" : ",00";
    const std::string text = "[Good]\n"
                             "\"one\"=dword:00000001\n"
                             "garbage without form\n" // 3
                             "\"truncated\"=hex:01,0\n" // 4
                             "\"too long dword\"=dword:123456789\n" // 5
                             "\"unterminated\"=\"abc\n" // 6
                             "\"bad escape\"=\"a\\qb\"\n" // 7
                             "\"zero\"=\"a\\x00b\"\n" // 8
                             "\"after the quote\"=\"x\" y\n" // 9
                             "\"unknown\"=qword:1\n" // 10
        + hugeHex
        + "\n" // 11
          "\"two\"=\"2\"\n"
          "[Bad\\\\Header]\n" // 13
          "\"lost\"=dword:1\n" // 14: its section was refused
          "[Unclosed\n" // 15
          "[Good\\Child]\n"
          "\"three\"=hex:03\n"
          "\"binary \x00 zero\"=dword:1\n"s // 18
          "["
        + std::string(300, 'k')
        + "]\n" // 19
          "\"last\"=dword:4";
    const auto document = RegistryDocument::Parse(text);
    // The 14 marked lines are skipped, plus the final "last" line, which falls under the refused
    // header before it: 15 in all. The line with a zero byte keeps that byte because the s suffix
    // builds a std::string of full length.
    EXPECT_EQ(document.SkippedLines(), 15u);
    // Lines of the text are counted from one, so the first unreadable line is the third.
    EXPECT_EQ(document.FirstSkippedLine(), 3u);
    ASSERT_NE(document.FindValue("Good", "one"), nullptr);
    EXPECT_EQ(document.FindValue("Good", "one")->AsDword(), 1u);
    EXPECT_EQ(document.FindValue("Good", "two")->AsString(), "2");
    EXPECT_EQ(*document.FindValue("Good\\Child", "three"), Bytes({3}));
    EXPECT_EQ(document.FindValue("Good\\Child", "last"), nullptr); // the refused header ended the section
    EXPECT_EQ(document.FindValue("Good", "huge"), nullptr);
    EXPECT_FALSE(document.HasKey("Bad"));
    // Loading a document does not count as a change, even when lines were dropped.
    EXPECT_EQ(document.Changes(), 0u);
}

TEST(RegistryDocumentTest, FormattedTextParsesBackToTheSameText)
{
    RegistryDocument document;
    // The middle segment " b ]" has a leading space and a closing bracket; both must survive the
    // header syntax.
    ASSERT_EQ(document.CreateKey("A\\ b ]\\c"), RegistryResult::Success);
    // The empty key path is the root, so a value can be set there directly.
    ASSERT_EQ(document.SetValue("", "at the root", RegistryValue::Dword(5)), RegistryResult::Success);
    // The string holds bytes that are not UTF-8; they must come back unchanged.
    ASSERT_EQ(document.SetValue("a\\ B ]", "x", RegistryValue::String("\xff\xfe not UTF-8")),
        RegistryResult::Success);
    ASSERT_EQ(document.SetValue("A", "", RegistryValue::Binary({})), RegistryResult::Success);
    const std::string text = document.Format("title");
    const auto reread = RegistryDocument::Parse(text);
    EXPECT_EQ(reread.SkippedLines(), 0u);
    // Formatting the reparsed document gives identical text, so formatting and parsing are each
    // other's inverse.
    EXPECT_EQ(reread.Format("title"), text);
    // Both the key path and the value name are given in another case than stored.
    EXPECT_EQ(reread.FindValue("a\\ b ]", "X")->AsString(), "\xff\xfe not UTF-8");
}

TEST_F(RegistryTest, AFileAboveTheSizeLimitIsNeitherLoadedNorReplaced)
{
    std::filesystem::create_directories(registry.Folder());
    const std::string path = registry.FilePath(kUser);
    std::string text = "[Key]\n\"value\"=dword:1\n";
    // The padding is ";" comment characters, so only the size is wrong with the file.
    text.resize(platform::kRegistryMaxFileBytes + 1, ';');
    WriteTextFile(path, text);
    // An oversized file is reported as InvalidData to readers and writers alike.
    EXPECT_EQ(registry.OpenKey(kUser, "Key"), RegistryResult::InvalidData);
    EXPECT_EQ(registry.CreateKey(kUser, "Other"), RegistryResult::InvalidData);
    // The file keeps its length, so the refused write did not replace it.
    EXPECT_EQ(std::filesystem::file_size(path), text.size());
}

TEST_F(RegistryTest, FilesAreReplacedWholeAndPrivate)
{
    // A folder that existed with open permissions is closed; a writer's leftover temporary goes,
    // the user's own files beside the registry stay, whatever their names.
    std::filesystem::create_directories(registry.Folder());
    ::chmod(registry.Folder().c_str(), 0755);
    // A hidden file in the writer's temporary-file pattern must be removed; the user files below
    // carry similar names and must stay.
    WriteTextFile(registry.Folder() + "/.user.reg.mixora-tmp-Ab12Z9", "left by a writer that died");
    const std::set<std::string> users = {"notes.txt", "user.reg.backup", "user.reg.Ab12Z9", "user.reg.old"};
    for (const std::string& name : users)
        WriteTextFile(registry.Folder() + "/" + name, "the user's own");

    ASSERT_EQ(registry.CreateKey(kUser, kConsoleKey), RegistryResult::Success);
    for (uint32_t i = 0; i < 20; ++i)
        ASSERT_EQ(registry.SetValue(kUser, kConsoleKey, "v" + std::to_string(i), RegistryValue::Dword(i)),
            RegistryResult::Success);
    ASSERT_EQ(registry.CreateKey(kMachine, "Software"), RegistryResult::Success);

    // Besides the user's files, only each root's file and its lock file exist afterwards.
    std::set<std::string> expected = {"user.reg", "user.reg.lock", "machine.reg", "machine.reg.lock"};
    expected.insert(users.begin(), users.end());
    EXPECT_EQ(FolderEntries(registry.Folder()), expected);
    // The folder was opened to 0755 above; a write narrows it back to 0700, and the files are
    // 0600.
    EXPECT_EQ(Permissions(registry.Folder()), 0700u);
    for (const char* file : {"user.reg", "user.reg.lock", "machine.reg", "machine.reg.lock"})
        EXPECT_EQ(Permissions(registry.Folder() + "/" + file), 0600u) << file;

    // Missing parents are made private too.
    const Registry fresh(temp / "fresh/deeper/mixora");
    ASSERT_EQ(fresh.CreateKey(kUser, "Software"), RegistryResult::Success);
    for (const char* folder : {"fresh", "fresh/deeper", "fresh/deeper/mixora"})
        EXPECT_EQ(Permissions(temp / folder), 0700u) << folder;
}

TEST_F(RegistryTest, ConcurrentWritersInTwoProcessesLoseNothing)
{
    const std::string key
        = "Software\\Brevik Technologies\\RadioDongle\\iTunesRemote\\NAD_" + std::to_string(::getpid());
    ASSERT_EQ(registry.CreateKey(kUser, key), RegistryResult::Success);
    constexpr uint32_t kPerWriter = 200;
    std::vector<pid_t> writers;
    // Each forked child inherits registry and writes 200 names of its own; all 400 surviving is
    // only possible if every SetValue builds on what the other process saved.
    for (uint32_t writer = 0; writer < 2; ++writer) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (uint32_t i = 0; i < kPerWriter; ++i) {
                const std::string name = "writer" + std::to_string(writer) + "_" + std::to_string(i);
                failures += registry.SetValue(kUser, key, name, RegistryValue::Dword(writer * 1000 + i))
                    != RegistryResult::Success;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        writers.push_back(pid);
    }
    for (const pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    RegistryDocument document;
    ASSERT_EQ(registry.Load(kUser, document), RegistryResult::Success);
    EXPECT_EQ(document.SkippedLines(), 0u);
    for (uint32_t writer = 0; writer < 2; ++writer) {
        for (uint32_t i = 0; i < kPerWriter; ++i) {
            const std::string name = "writer" + std::to_string(writer) + "_" + std::to_string(i);
            const RegistryValue* value = document.FindValue(key, name);
            ASSERT_NE(value, nullptr) << name;
            EXPECT_EQ(value->AsDword(), writer * 1000 + i);
        }
    }
    std::string name;
    RegistryValue value;
    // With 400 values the index 400 is past the end, so nothing beyond the written values was
    // added.
    EXPECT_EQ(document.ValueAt(key, 2 * kPerWriter, name, value), RegistryResult::NoMoreItems);
    EXPECT_EQ(FolderEntries(registry.Folder()), (std::set<std::string>{"user.reg", "user.reg.lock"}));
}

TEST_F(RegistryTest, AWriterKilledWhileHoldingTheLockBlocksNobody)
{
    ASSERT_EQ(registry.CreateKey(kUser, "Held"), RegistryResult::Success);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // The child takes the exclusive flock on the lock file beside user.reg, reports through
        // the pipe and then waits until killed.
        const int lock = ::open((registry.FilePath(kUser) + ".lock").c_str(), O_RDWR);
        const bool locked = lock >= 0 && ::flock(lock, LOCK_EX) == 0;
        const char byte = locked ? 1 : 0;
        (void)!::write(ready[1], &byte, 1);
        while (true)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // A byte of 1 confirms the lock is held before the parent goes on.
    EXPECT_EQ(byte, 1);
    // Readers take no lock, so they go on while a writer holds it.
    EXPECT_EQ(registry.OpenKey(kUser, "Held"), RegistryResult::Success);

    ::kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    // The kernel releases a flock when the holding process dies, so this write gets the lock and
    // succeeds.
    EXPECT_EQ(registry.SetValue(kUser, "Held", "after", RegistryValue::Dword(1)), RegistryResult::Success);
    EXPECT_EQ(registry.ReadDword(kUser, "Held", "after"), 1u);
}

TEST(RegistryFolderTest, TheFolderFollowsTheConfigurationHome)
{
    struct Case {
        const char* xdgConfigHome;
        std::string home;
        std::string folder;
    };
    // An absolute XDG_CONFIG_HOME is used as the configuration home; a null, empty or relative one
    // falls back to home plus ".config", and an empty home gives an empty folder.
    for (const Case& c : {Case{"/x/config", "/home/dj", "/x/config/mixora"},
             Case{nullptr, "/home/dj", "/home/dj/.config/mixora"},
             Case{"", "/home/dj", "/home/dj/.config/mixora"},
             Case{"relative/config", "/home/dj", "/home/dj/.config/mixora"}, Case{nullptr, "", ""}})
        EXPECT_EQ(Registry::FolderFor(c.xdgConfigHome, c.home), c.folder) << c.home;

    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    // Registry::Default follows the same rule on this process's environment.
    EXPECT_EQ(Registry::Default().Folder(),
        configHome && *configHome == '/' ? std::string(configHome) + "/mixora"
                                         : std::string(home) + "/.config/mixora");
    // A Registry with an empty folder refuses every access rather than working in the current
    // directory.
    EXPECT_EQ(Registry(std::string()).OpenKey(kUser, "Software"), RegistryResult::AccessDenied);
}

TEST_F(RegistryTest, AWriterKilledAtAnyMomentLeavesAWholeFile)
{
    ASSERT_EQ(registry.CreateKey(kUser, "Crash"), RegistryResult::Success);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // The child never returns; it cycles through 500 names until killed.
        for (uint32_t i = 0;; ++i)
            (void)registry.SetValue(kUser, "Crash", "v" + std::to_string(i % 500), RegistryValue::Dword(i));
    }
    // Kill the writer once it has been writing for a while, wherever it is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string name;
    RegistryValue value;
    // The loop waits until index 100 exists, that is until at least 101 values were written, or 60
    // seconds pass.
    while (registry.EnumValue(kUser, "Crash", 100, name, value) != RegistryResult::Success
        && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);

    RegistryDocument document;
    // Whatever moment the kill came at, the file must load in full with no skipped line.
    ASSERT_EQ(registry.Load(kUser, document), RegistryResult::Success);
    EXPECT_EQ(document.SkippedLines(), 0u);
    EXPECT_EQ(document.ValueAt("Crash", 100, name, value), RegistryResult::Success);
    // A temporary file the writer may have left is removed by the next change.
    ASSERT_EQ(registry.SetValue(kUser, "Crash", "after", RegistryValue::Dword(1)), RegistryResult::Success);
    // The only entries left are the file and its lock.
    EXPECT_EQ(FolderEntries(registry.Folder()), (std::set<std::string>{"user.reg", "user.reg.lock"}));
}

TEST_F(RegistryTest, AChangeThatWouldMakeTheFileTooLargeIsRefused)
{
    ASSERT_EQ(registry.CreateKey(kUser, "Big"), RegistryResult::Success);
    const std::vector<uint8_t> largest(platform::kRegistryMaxValueBytes, 0x5A);
    std::vector<platform::RegistryNamedValue> values;
    // Each value alone is within the value limit; only their sum would push the file over
    // kRegistryMaxFileBytes.
    for (int i = 0; i < 6; ++i) // 3 characters a byte: 18 MiB of text
        values.push_back({"part" + std::to_string(i), RegistryValue::Binary(largest)});
    const std::string before = ReadTextFile(registry.FilePath(kUser));
    // A change that would make the file too large reports QuotaExceeded, and the file is left as
    // it was.
    EXPECT_EQ(registry.SetValues(kUser, "Big", values), RegistryResult::QuotaExceeded);
    EXPECT_EQ(ReadTextFile(registry.FilePath(kUser)), before);
}

TEST(RegistryDocumentTest, KeyAndValueCountsAreBounded)
{
    RegistryDocument document;
    // The document is filled to kRegistryMaxKeys; one more is refused until a key is deleted.
    for (size_t i = 0; i < platform::kRegistryMaxKeys; ++i)
        ASSERT_EQ(document.CreateKey("k" + std::to_string(i)), RegistryResult::Success);
    EXPECT_EQ(document.CreateKey("one more"), RegistryResult::QuotaExceeded);
    EXPECT_EQ(document.DeleteKey("k0"), RegistryResult::Success);
    EXPECT_EQ(document.CreateKey("one more"), RegistryResult::Success);

    // The value limit counts across the whole document: with k1 full, a new value under k2 is
    // refused.
    for (size_t i = 0; i < platform::kRegistryMaxValues; ++i)
        ASSERT_EQ(document.SetValue("k1", "v" + std::to_string(i), RegistryValue::Dword(0)),
            RegistryResult::Success);
    EXPECT_EQ(document.SetValue("k2", "one more", RegistryValue::Dword(0)), RegistryResult::QuotaExceeded);
    // Replacing an existing value adds nothing to the count, so it is allowed at the limit.
    EXPECT_EQ(
        document.SetValue("k1", "v0", RegistryValue::Dword(1)), RegistryResult::Success); // replacing is fine
    EXPECT_EQ(document.DeleteKey("k1"), RegistryResult::Success); // its values no longer count
    EXPECT_EQ(document.SetValue("k2", "one more", RegistryValue::Dword(0)), RegistryResult::Success);
}

// A configuration folder that belongs to another user is never written into: that user could
// read or replace whatever is stored there.
TEST_F(RegistryTest, AFolderOfAnotherUserIsNotWrittenInto)
{
    // chown to another user needs the superuser, so the test only runs as root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the superuser can give a folder to another user";
    std::filesystem::create_directories(registry.Folder());
    ASSERT_EQ(::chown(registry.Folder().c_str(), 4242, 4242), 0);
    // Both roots refuse writes while the folder belongs to uid 4242.
    EXPECT_EQ(registry.CreateKey(kUser, "Software"), RegistryResult::AccessDenied);
    EXPECT_EQ(registry.SetValue(kMachine, "", "x", RegistryValue::Dword(1)), RegistryResult::AccessDenied);
    // The folder stays empty: neither a registry file nor a lock file was created in it.
    EXPECT_EQ(FolderEntries(registry.Folder()), std::set<std::string>{});
}
