/*
 * Keeps a small hierarchical store of keys and typed values (32-bit numbers, text, raw bytes) in
 * one text file per root, inside a folder private to the user. RegistryDocument holds one file's
 * tree in memory: names are looked up by their ASCII-lowercased form, counted against fixed
 * quotas, and parsed from or formatted to a text form of "[path]" headers followed by "name"=data
 * lines. Registry never keeps a document. Each read loads and parses the file anew. Each change
 * goes through Modify, which takes an exclusive lock file, loads, applies the change and rewrites
 * the whole file only when the document counted a change. Malformed lines are skipped and reported
 * rather than failing the load.
 */
#include "platform/ipc/Registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/base/AsciiText.h"
#include "platform/base/AtomicFile.h"
#include "platform/base/DataFile.h"
#include "platform/base/UniqueFd.h"
#include "platform/base/UserFolders.h"

namespace platform {

// One key of the tree, owning its subkeys. `name` keeps the spelling the key was created with, for
// output and enumeration. Both maps are keyed by the folded name, so "Foo" and "FOO" reach the
// same entry and iteration runs in folded-name order.
struct RegistryDocument::Key {
    std::string name;
    std::map<std::string, std::unique_ptr<Key>> subkeys; // by folded name
    std::map<std::string, RegistryNamedValue> values; // by folded name
};

namespace {

using Key = RegistryDocument::Key;

// Names compare without regard to ASCII letter case; the folded form is the lookup key.
std::string Folded(std::string_view name)
{
    return AsciiLower(name);
}

// Bytes from 0x80 up are not control bytes here, so multi-byte text passes through names and
// quoted strings unchanged.
bool IsControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

// Key names are single text lines without backslashes, so that a section header holds a path.
bool IsValidKeyName(std::string_view name)
{
    if (name.empty() || name.size() > kRegistryMaxKeyNameBytes)
        return false;
    for (const char c : name) {
        if (IsControl(static_cast<unsigned char>(c)) || c == '\\')
            return false;
    }
    return true;
}

// Unlike a key name, a value name may be empty (the key's default value, written as @) and may
// hold any byte but zero, since it is always written quoted and escaped.
bool IsValidValueName(std::string_view name)
{
    return name.size() <= kRegistryMaxValueNameBytes && name.find('\0') == std::string_view::npos;
}

// The names of a key path, or nothing when the path breaks a rule. "" is the root.
std::optional<std::vector<std::string_view>> SplitKeyPath(std::string_view path)
{
    // One leading and one trailing backslash are dropped, so "\A\B\" splits as A, B. An empty
    // segment left inside, as in "A\\B", fails IsValidKeyName.
    if (!path.empty() && path.front() == '\\')
        path.remove_prefix(1);
    if (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    std::vector<std::string_view> names;
    while (!path.empty()) {
        const size_t slash = path.find('\\');
        const std::string_view name = path.substr(0, slash);
        // The depth check runs before each push, so a path of exactly kRegistryMaxKeyDepth names
        // is accepted and one more is refused.
        if (!IsValidKeyName(name) || names.size() == kRegistryMaxKeyDepth)
            return std::nullopt;
        names.push_back(name);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
        if (path.empty())
            return std::nullopt; // a doubled trailing backslash
    }
    return names;
}

// Counts every key below `key`, not `key` itself; DeleteKey adds one for the removed key.
// Recursion is bounded because every stored path passed SplitKeyPath's depth limit.
size_t CountKeys(const Key& key)
{
    size_t count = key.subkeys.size();
    for (const auto& [folded, child] : key.subkeys)
        count += CountKeys(*child);
    return count;
}

// Includes the values of `key` itself and of every key below it, so a deleted subtree's values all
// leave valueCount_.
size_t CountValues(const Key& key)
{
    size_t count = key.values.size();
    for (const auto& [folded, child] : key.subkeys)
        count += CountValues(*child);
    return count;
}

// A DWORD holds 4 bytes, a string ends at its first zero, nothing exceeds the value limit.
std::optional<RegistryValue> Normalized(const RegistryValue& value)
{
    // The size limit is checked for every kind first. A Dword of any length other than 4 is
    // refused rather than padded.
    if (value.bytes.size() > kRegistryMaxValueBytes)
        return std::nullopt;
    switch (value.kind) {
    case RegistryKind::Dword:
        return value.bytes.size() == 4 ? std::optional(value) : std::nullopt;
    case RegistryKind::Binary:
        return value;
    case RegistryKind::String: {
        // Cut at the first zero byte: "ab", zero, "cd" is stored as "ab". No stored string ever
        // holds a zero.
        RegistryValue text{RegistryKind::String, value.bytes};
        for (size_t i = 0; i < text.bytes.size(); ++i) {
            if (text.bytes[i] == 0) {
                text.bytes.resize(i);
                break;
            }
        }
        return text;
    }
    }
    // Reached only for a kind outside the enumerators, which is refused.
    return std::nullopt;
}

// ---- Text form ------------------------------------------------------------------------------

std::string_view Trimmed(std::string_view line)
{
    // A trailing '\r' is dropped too, so files with CRLF line ends parse the same as LF files.
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

void AppendHexByte(std::string& out, unsigned char byte)
{
    // High nibble first, lowercase: 0x0c gives "0c", 0xff gives "ff".
    static constexpr char kDigits[] = "0123456789abcdef";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
}

// The characters written as a backslash and a letter; other control bytes become \xHH.
constexpr std::pair<char, char> kEscapes[]
    = {{'\\', '\\'}, {'"', '"'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};

// Quotes text, escaping what would end the quotes or the line.
void AppendQuoted(std::string& out, std::string_view text)
{
    // A tab becomes \t and byte 0x01 becomes \x01, so the quoted text never holds a raw quote or
    // line break. Bytes from 0x80 up are copied as they are.
    out += '"';
    for (const char c : text) {
        const auto* escape = std::find_if(
            std::begin(kEscapes), std::end(kEscapes), [c](const auto& pair) { return pair.first == c; });
        if (escape != std::end(kEscapes)) {
            out += '\\';
            out += escape->second;
        } else if (IsControl(static_cast<unsigned char>(c))) {
            out += "\\x";
            AppendHexByte(out, static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    out += '"';
}

// The character of the escape whose backslash is at line[pos]; pos ends on its last character.
std::optional<char> ReadEscape(std::string_view line, size_t& pos)
{
    // A backslash as the last character has no escape letter, so the read fails.
    if (++pos == line.size())
        return std::nullopt;
    const char letter = line[pos];
    if (letter == 'x') {
        // Both hex digits must lie before the end of the line: "\x4" at the end fails.
        if (pos + 2 >= line.size())
            return std::nullopt;
        const int high = HexDigitValue(line[pos + 1]);
        const int low = HexDigitValue(line[pos + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        pos += 2;
        return static_cast<char>(high * 16 + low);
    }
    const auto* escape = std::find_if(std::begin(kEscapes), std::end(kEscapes),
        [letter](const auto& pair) { return pair.second == letter; });
    // Any other letter after a backslash is unknown and fails the read rather than being taken
    // literally.
    return escape == std::end(kEscapes) ? std::nullopt : std::optional(escape->first);
}

// Reads a quoted text starting at line[pos] == '"'; pos ends after the closing quote.
// Fails on a missing quote, an unknown escape, a zero byte or text longer than maxBytes.
bool ReadQuoted(std::string_view line, size_t& pos, size_t maxBytes, std::string& text)
{
    text.clear();
    for (++pos; pos < line.size(); ++pos) {
        if (line[pos] == '"') {
            ++pos;
            return true;
        }
        const std::optional<char> c = line[pos] == '\\' ? ReadEscape(line, pos) : std::optional(line[pos]);
        // A decoded zero is refused whether it was written raw or as \x00. The length test runs
        // before appending, so text of exactly maxBytes is accepted.
        if (!c || *c == '\0' || text.size() == maxBytes)
            return false;
        text += *c;
    }
    return false;
}

std::optional<uint32_t> ReadDwordDigits(std::string_view digits)
{
    // At most 8 hex digits, so the value fits 32 bits without overflow. Fewer are accepted: "ff"
    // reads as 255.
    if (digits.empty() || digits.size() > 8)
        return std::nullopt;
    uint32_t value = 0;
    for (const char c : digits) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
}

// "0c,ff, 01": two hex digits per byte, commas between, spaces after a comma allowed.
std::optional<std::vector<uint8_t>> ReadHexBytes(std::string_view text)
{
    std::vector<uint8_t> bytes;
    if (text.empty())
        return bytes;
    // Each byte after the first takes at least three characters ("ff,"), so size/3 + 1 bounds the
    // count. "0c,ff, 01" has 9 characters, giving a bound of 4 for its 3 bytes.
    if (text.size() / 3 + 1 > kRegistryMaxValueBytes)
        return std::nullopt; // checked before anything is allocated
    bytes.reserve(text.size() / 3 + 1);
    size_t pos = 0;
    while (true) {
        // Every byte needs two hex digits, so a trailing comma as in "0c," fails here because
        // nothing follows it.
        if (pos + 2 > text.size())
            return std::nullopt;
        const int high = HexDigitValue(text[pos]);
        const int low = HexDigitValue(text[pos + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
        pos += 2;
        if (pos == text.size())
            return bytes;
        if (text[pos] != ',')
            return std::nullopt;
        // Only spaces after a comma are skipped; a space before a comma fails at the comma test.
        for (++pos; pos < text.size() && text[pos] == ' ';)
            ++pos;
    }
}

bool StartsWithTag(std::string_view text, std::string_view tag)
{
    // The tag must be given in lowercase. The text's prefix is folded, so "DWORD:" and "Hex:"
    // match as well.
    return text.size() >= tag.size() && Folded(text.substr(0, tag.size())) == tag;
}

// The data after "name"=: a quoted string, dword:hhhhhhhh or hex:bb,bb,...
std::optional<RegistryValue> ReadValueData(std::string_view data)
{
    if (!data.empty() && data.front() == '"') {
        size_t pos = 0;
        std::string text;
        // The closing quote must end the data, so "a"b is refused.
        if (!ReadQuoted(data, pos, kRegistryMaxValueBytes, text) || pos != data.size())
            return std::nullopt;
        return RegistryValue::String(text);
    }
    if (StartsWithTag(data, "dword:")) {
        // Spaces after the colon are trimmed, so "dword: 0000002a" reads as 42.
        const auto number = ReadDwordDigits(Trimmed(data.substr(6)));
        return number ? std::optional(RegistryValue::Dword(*number)) : std::nullopt;
    }
    if (StartsWithTag(data, "hex:")) {
        auto bytes = ReadHexBytes(Trimmed(data.substr(4)));
        if (!bytes)
            return std::nullopt;
        return RegistryValue{RegistryKind::Binary, std::move(*bytes)};
    }
    return std::nullopt;
}

std::optional<RegistryNamedValue> ReadValueLine(std::string_view line)
{
    RegistryNamedValue named;
    size_t pos = 0;
    // ParseLines passes only non-empty trimmed lines, so front() is defined. @ stores the value
    // under the empty name.
    if (line.front() == '@') {
        pos = 1;
    } else if (line.front() != '"' || !ReadQuoted(line, pos, kRegistryMaxValueNameBytes, named.name)) {
        return std::nullopt;
    }
    const std::string_view rest = Trimmed(line.substr(pos));
    // Spaces around '=' are allowed because both sides are trimmed.
    if (rest.empty() || rest.front() != '=')
        return std::nullopt;
    auto value = ReadValueData(Trimmed(rest.substr(1)));
    if (!value)
        return std::nullopt;
    named.value = std::move(*value);
    return named;
}

void AppendValueLine(std::string& out, const RegistryNamedValue& named)
{
    // An empty name is written as @, which ReadValueLine maps back to the empty name.
    if (named.name.empty())
        out += '@';
    else
        AppendQuoted(out, named.name);
    out += '=';
    const std::vector<uint8_t>& bytes = named.value.bytes;
    switch (named.value.kind) {
    case RegistryKind::Dword: {
        // Always eight hex digits, most significant byte first: Dword(0x12345678) holds bytes 78
        // 56 34 12 and is written as dword:12345678. value_or(0) matters only for a Dword without
        // 4 bytes, which Normalized keeps out of the tree.
        const uint32_t number = named.value.AsDword().value_or(0);
        out += "dword:";
        for (int shift = 24; shift >= 0; shift -= 8)
            AppendHexByte(out, static_cast<unsigned char>(number >> shift));
        break;
    }
    case RegistryKind::String:
        // Written without a terminating zero. Normalized already cut at the first zero, so no \x00
        // escape appears and ReadQuoted can read the text back.
        AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        break;
    case RegistryKind::Binary:
        // Written without spaces, which ReadHexBytes accepts. An empty value gives just "hex:",
        // which reads back as zero bytes.
        out += "hex:";
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (i > 0)
                out += ',';
            AppendHexByte(out, bytes[i]);
        }
        break;
    }
    out += '\n';
}

void AppendKey(std::string& out, const Key& key, const std::string& path)
{
    // The root gets a header only when it has values, written as "[]", which parses back as the
    // root. Every other key gets a header even when empty, so keys without values survive a round
    // trip.
    if (!path.empty() || !key.values.empty()) {
        out += "\n[" + path + "]\n";
        for (const auto& [folded, named] : key.values)
            AppendValueLine(out, named);
    }
    for (const auto& [folded, child] : key.subkeys)
        AppendKey(out, *child, path.empty() ? child->name : path + '\\' + child->name);
}

} // namespace

// ---- Values ---------------------------------------------------------------------------------

RegistryValue RegistryValue::Dword(uint32_t value)
{
    // Little-endian byte order; AsDword reverses it.
    return {RegistryKind::Dword,
        {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)}};
}

RegistryValue RegistryValue::String(std::string_view text)
{
    // Cut at the first zero, as Normalized does. When find returns npos, substr keeps the whole
    // text.
    text = text.substr(0, text.find('\0'));
    return {RegistryKind::String, std::vector<uint8_t>(text.begin(), text.end())};
}

RegistryValue RegistryValue::Binary(std::span<const uint8_t> data)
{
    return {RegistryKind::Binary, std::vector<uint8_t>(data.begin(), data.end())};
}

std::optional<uint32_t> RegistryValue::AsDword() const
{
    if (kind != RegistryKind::Dword || bytes.size() != 4)
        return std::nullopt;
    // Reassembles the little-endian bytes: 78 56 34 12 give 0x12345678.
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

std::optional<std::string> RegistryValue::AsString() const
{
    if (kind != RegistryKind::String)
        return std::nullopt;
    // Strings are stored without a terminating zero, so the result is the bytes exactly as stored.
    return std::string(bytes.begin(), bytes.end());
}

// ---- Document -------------------------------------------------------------------------------

namespace {

// Returns null when the path breaks a rule or any name along it is missing. "" gives the root
// itself.
const Key* FindKey(const Key& root, std::string_view path)
{
    const auto names = SplitKeyPath(path);
    if (!names)
        return nullptr;
    const Key* key = &root;
    for (const std::string_view name : *names) {
        const auto child = key->subkeys.find(Folded(name));
        if (child == key->subkeys.end())
            return nullptr;
        key = child->second.get();
    }
    return key;
}

Key* FindKey(Key& root, std::string_view path)
{
    // Reuses the const walk. Casting const away hands back a pointer into a tree the caller
    // already holds as non-const.
    return const_cast<Key*>(FindKey(static_cast<const Key&>(root), path));
}

} // namespace

// The root key always exists, has no name and is not counted in keyCount_.
RegistryDocument::RegistryDocument()
    : root_(std::make_unique<Key>())
{ }
RegistryDocument::~RegistryDocument() = default;
RegistryDocument::RegistryDocument(RegistryDocument&&) noexcept = default;
RegistryDocument& RegistryDocument::operator=(RegistryDocument&&) noexcept = default;

bool RegistryDocument::HasKey(std::string_view key) const
{
    return FindKey(*root_, key) != nullptr;
}

RegistryResult RegistryDocument::CreateKey(std::string_view key)
{
    const auto names = SplitKeyPath(key);
    if (!names)
        return RegistryResult::InvalidParameter;
    // Count the missing keys first, so that a refused change leaves nothing behind.
    Key* existing = root_.get();
    // `present` ends as the number of leading names that already exist. With A present, creating
    // A\B\C stops at 1 and needs 2 new keys.
    size_t present = 0;
    for (; present < names->size(); ++present) {
        const auto child = existing->subkeys.find(Folded((*names)[present]));
        if (child == existing->subkeys.end())
            break;
        existing = child->second.get();
    }
    // Everything already exists, so changes_ stays untouched and Modify writes no file.
    if (present == names->size())
        return RegistryResult::Success;
    if (keyCount_ + (names->size() - present) > kRegistryMaxKeys)
        return RegistryResult::QuotaExceeded;
    Key* parent = existing;
    for (size_t i = present; i < names->size(); ++i) {
        auto child = std::make_unique<Key>();
        child->name = std::string((*names)[i]);
        Key* created = child.get();
        // Keyed by the folded name while `name` keeps the caller's spelling. An existing key
        // matched without regard to case keeps its first spelling.
        parent->subkeys.emplace(Folded(child->name), std::move(child));
        parent = created;
        ++keyCount_;
    }
    ++changes_;
    return RegistryResult::Success;
}

RegistryResult RegistryDocument::DeleteKey(std::string_view key)
{
    const auto names = SplitKeyPath(key);
    // The root itself cannot be deleted.
    if (!names || names->empty())
        return RegistryResult::InvalidParameter;
    const std::string_view last = names->back();
    Key* parent = root_.get();
    // Walks every name but the last; a missing parent ends the walk with nullptr.
    for (size_t i = 0; i + 1 < names->size() && parent; ++i) {
        const auto child = parent->subkeys.find(Folded((*names)[i]));
        parent = child == parent->subkeys.end() ? nullptr : child->second.get();
    }
    if (!parent)
        return RegistryResult::NotFound;
    const auto victim = parent->subkeys.find(Folded(last));
    if (victim == parent->subkeys.end())
        return RegistryResult::NotFound;
    // Both counters drop by the whole subtree before erase destroys it, counting the key itself as
    // one.
    keyCount_ -= 1 + CountKeys(*victim->second);
    valueCount_ -= CountValues(*victim->second);
    parent->subkeys.erase(victim);
    ++changes_;
    return RegistryResult::Success;
}

const RegistryValue* RegistryDocument::FindValue(std::string_view key, std::string_view name) const
{
    const Key* found = FindKey(*root_, key);
    if (!found)
        return nullptr;
    const auto value = found->values.find(Folded(name));
    // Points into the tree, so it stays usable only while that value and its key remain in this
    // document.
    return value == found->values.end() ? nullptr : &value->second.value;
}

RegistryResult RegistryDocument::SetValue(
    std::string_view key, std::string_view name, const RegistryValue& value)
{
    // The path and name are checked before any lookup, so a malformed path answers
    // InvalidParameter, not NotFound.
    if (!SplitKeyPath(key) || !IsValidValueName(name))
        return RegistryResult::InvalidParameter;
    auto normalized = Normalized(value);
    if (!normalized)
        return RegistryResult::InvalidParameter;
    Key* found = FindKey(*root_, key);
    if (!found)
        return RegistryResult::NotFound;
    const std::string folded = Folded(name);
    const auto existing = found->values.find(folded);
    if (existing != found->values.end()) {
        // Setting an equal value counts no change, so Modify leaves the file untouched. The stored
        // name keeps its first spelling.
        if (existing->second.value != *normalized) {
            existing->second.value = std::move(*normalized);
            ++changes_;
        }
        return RegistryResult::Success;
    }
    // The quota limits only new values; replacing an existing value is never refused by it.
    if (valueCount_ == kRegistryMaxValues)
        return RegistryResult::QuotaExceeded;
    found->values.emplace(folded, RegistryNamedValue{std::string(name), std::move(*normalized)});
    ++valueCount_;
    ++changes_;
    return RegistryResult::Success;
}

RegistryResult RegistryDocument::DeleteValue(std::string_view key, std::string_view name)
{
    if (!SplitKeyPath(key) || !IsValidValueName(name))
        return RegistryResult::InvalidParameter;
    Key* found = FindKey(*root_, key);
    if (!found || found->values.erase(Folded(name)) == 0)
        return RegistryResult::NotFound;
    --valueCount_;
    ++changes_;
    return RegistryResult::Success;
}

// Indices count in folded-name order. An index equal to the count answers NoMoreItems, which ends
// an enumeration.
RegistryResult RegistryDocument::SubkeyAt(std::string_view key, size_t index, std::string& name) const
{
    if (!SplitKeyPath(key))
        return RegistryResult::InvalidParameter;
    const Key* found = FindKey(*root_, key);
    if (!found)
        return RegistryResult::NotFound;
    if (index >= found->subkeys.size())
        return RegistryResult::NoMoreItems;
    name = std::next(found->subkeys.begin(), static_cast<std::ptrdiff_t>(index))->second->name;
    return RegistryResult::Success;
}

RegistryResult RegistryDocument::ValueAt(
    std::string_view key, size_t index, std::string& name, RegistryValue& value) const
{
    if (!SplitKeyPath(key))
        return RegistryResult::InvalidParameter;
    const Key* found = FindKey(*root_, key);
    if (!found)
        return RegistryResult::NotFound;
    if (index >= found->values.size())
        return RegistryResult::NoMoreItems;
    const RegistryNamedValue& named
        = std::next(found->values.begin(), static_cast<std::ptrdiff_t>(index))->second;
    name = named.name;
    value = named.value;
    return RegistryResult::Success;
}

RegistryDocument RegistryDocument::Parse(std::string_view text)
{
    RegistryDocument document;
    if (text.size() > kRegistryMaxFileBytes)
        document.Skip(1);
    else
        document.ParseLines(text);
    // Keys and values created while parsing are not edits. With changes_ at 0, Modify writes only
    // when its own change adds something.
    document.changes_ = 0;
    return document;
}

// Counts every skipped line but remembers only the number of the first.
void RegistryDocument::Skip(size_t lineNumber)
{
    if (skippedLines_++ == 0)
        firstSkippedLine_ = lineNumber;
}

void RegistryDocument::ParseLines(std::string_view text)
{
    std::optional<std::string> section; // the current key's path; empty before any valid header
    for (size_t lineNumber = 1; !text.empty(); ++lineNumber) {
        const size_t end = text.find('\n');
        const std::string_view line = Trimmed(text.substr(0, end));
        // A last line without '\n' is still read; the loop ends once no text remains.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // Any header ends the previous section, even a malformed one. Value lines after a bad
            // header are therefore skipped until a good header comes.
            section.reset();
            if (line.size() >= 2 && line.back() == ']') {
                std::string path(line.substr(1, line.size() - 2));
                // A header may name a key at any depth, and CreateKey also makes its missing
                // parents. A repeated header reopens the same key. A header refused for its path
                // or the key quota is skipped.
                if (CreateKey(path) == RegistryResult::Success)
                    section = std::move(path);
            }
            if (!section)
                Skip(lineNumber);
            continue;
        }
        const auto named = section ? ReadValueLine(line) : std::nullopt;
        // Value lines before any valid header, lines that do not parse, and values SetValue
        // refuses (quota, size) each count as skipped. A later line with the same name replaces an
        // earlier one.
        if (!named || SetValue(*section, named->name, named->value) != RegistryResult::Success)
            Skip(lineNumber);
    }
}

std::string RegistryDocument::Format(std::string_view title) const
{
    // The title goes out as a ';' comment line, which ParseLines ignores on the next load.
    std::string out = "; ";
    out += title;
    out += '\n';
    AppendKey(out, *root_, "");
    return out;
}

// ---- Files ----------------------------------------------------------------------------------

namespace {

const char* FileName(RegistryRoot root)
{
    // Each root has its own file in the same folder.
    return root == RegistryRoot::CurrentUser ? "user.reg" : "machine.reg";
}

const char* Title(RegistryRoot root)
{
    return root == RegistryRoot::CurrentUser ? "Mixora registry: current user"
                                             : "Mixora registry: local machine";
}

// The whole file, refusing anything but a regular file no larger than the limit.
// A missing file reads as empty.
RegistryResult ReadWholeFile(const std::string& path, std::string& text)
{
    // Reads at most kRegistryMaxFileBytes. `text` receives whatever bytes came back, and the
    // caller uses it only on Success.
    DataFile file = ReadDataFile(path, kRegistryMaxFileBytes);
    text = std::move(file.bytes);
    switch (file.status) {
    case DataFileStatus::Read:
    case DataFileStatus::Missing:
        return RegistryResult::Success;
    case DataFileStatus::TooLarge:
        std::fprintf(stderr, "registry: %s; not loaded\n", file.error.c_str());
        return RegistryResult::InvalidData;
    case DataFileStatus::NotRegular:
    case DataFileStatus::Failed:
        break;
    }
    // A non-regular file or a failed read answers AccessDenied, with nothing parsed.
    return RegistryResult::AccessDenied;
}

// Creates the folder and its missing parents private to the user, and takes group and other
// access away from the registry's own folder when it already existed. A folder of another user
// is refused: its owner could read the files written there, or replace them.
bool EnsurePrivateFolder(const std::string& folder)
{
    // Creates each ancestor in turn, starting after the leading '/', so "/a/b/c" makes /a, then
    // /a/b, then /a/b/c. mkdir results are ignored here; only the stat below decides.
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        ::mkdir(folder.substr(0, slash).c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    struct stat info { };
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    if (info.st_uid != ::geteuid()) {
        std::fprintf(stderr, "registry: %s belongs to another user (uid %u); nothing is written there\n",
            folder.c_str(), static_cast<unsigned>(info.st_uid));
        return false;
    }
    // Removes the group and other bits when any of them is set.
    if ((info.st_mode & 077) != 0)
        ::chmod(folder.c_str(), 0700);
    return true;
}

// An exclusive lock on "<file>.lock", held until destruction; released by the system when the
// holder dies, so a crashed writer never blocks the others.
class WriterLock {
public:
    // O_NOFOLLOW refuses a symbolic link in place of the lock file. Mode 0600 applies only when
    // the file is created.
    explicit WriterLock(const std::string& path)
        : file_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
    {
        if (file_.Get() < 0)
            return;
        // flock is retried when a signal interrupts the wait. Any other error leaves the object
        // unlocked, which Modify answers with AccessDenied.
        while (::flock(file_.Get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                return;
        }
        locked_ = true;
    }
    [[nodiscard]] bool Locked() const { return locked_; }

private:
    UniqueFd file_;
    bool locked_ = false;
};

} // namespace

Registry::Registry(std::string folder)
    : folder_(std::move(folder))
{ }

Registry Registry::Default()
{
    // getenv may return null; FolderFor then falls back to the home folder.
    return Registry(FolderFor(std::getenv("XDG_CONFIG_HOME"), HomeFolder()));
}

std::string Registry::FolderFor(const char* xdgConfigHome, const std::string& home)
{
    // Only an absolute XDG_CONFIG_HOME is used; a relative one is treated as unset. With neither
    // variable nor home it returns "", and every operation then answers AccessDenied.
    if (xdgConfigHome && xdgConfigHome[0] == '/')
        return std::string(xdgConfigHome) + "/mixora";
    if (home.empty())
        return {};
    return home + "/.config/mixora";
}

std::string Registry::FilePath(RegistryRoot root) const
{
    return folder_ + '/' + FileName(root);
}

RegistryResult Registry::Load(RegistryRoot root, RegistryDocument& document) const
{
    // Reset first, so a failed load leaves the caller an empty document, never one from an earlier
    // load.
    document = RegistryDocument();
    if (folder_.empty())
        return RegistryResult::AccessDenied;
    const std::string path = FilePath(root);
    std::string text;
    const RegistryResult result = ReadWholeFile(path, text);
    if (result != RegistryResult::Success)
        return result;
    document = RegistryDocument::Parse(text);
    // Malformed lines do not fail the load: the rest of the file is used and the count is
    // reported.
    if (document.SkippedLines() > 0)
        std::fprintf(stderr, "registry: %s: skipped %zu malformed line(s), the first at line %zu\n",
            path.c_str(), document.SkippedLines(), document.FirstSkippedLine());
    return RegistryResult::Success;
}

template <typename Change> RegistryResult Registry::Modify(RegistryRoot root, Change&& change) const
{
    // Read-modify-write runs under the writer lock, so two writers never base their files on the
    // same old text. Readers call Load without taking the lock.
    if (folder_.empty() || !EnsurePrivateFolder(folder_))
        return RegistryResult::AccessDenied;
    const std::string path = FilePath(root);
    const WriterLock lock(path + ".lock");
    if (!lock.Locked())
        return RegistryResult::AccessDenied;
    RegistryDocument document;
    // Loaded only after the lock is held, so the document reflects the last writer's file.
    RegistryResult result = Load(root, document);
    if (result == RegistryResult::Success)
        result = change(document);
    // A failing change, or one that counted nothing, writes no file. If a SetValues change fails
    // partway, the file stays as it was.
    if (result != RegistryResult::Success || document.Changes() == 0)
        return result;
    const std::string text = document.Format(Title(root));
    // The next Load would refuse a file over this limit as too large, so such a file is never
    // written.
    if (text.size() > kRegistryMaxFileBytes)
        return RegistryResult::QuotaExceeded;
    RemoveStaleTemporaries(path); // with the writer lock held, no living writer has one
    if (const std::string error = WriteFileAtomically(path, text, 0600); !error.empty()) {
        std::fprintf(stderr, "registry: %s\n", error.c_str());
        return RegistryResult::WriteFault;
    }
    return RegistryResult::Success;
}

RegistryResult Registry::CreateKey(RegistryRoot root, std::string_view key) const
{
    // Validated before Modify, so a malformed path never creates the folder or takes the lock.
    if (!SplitKeyPath(key))
        return RegistryResult::InvalidParameter;
    return Modify(root, [&](RegistryDocument& document) { return document.CreateKey(key); });
}

// Only checks that the key exists; nothing is created and no lock is taken.
RegistryResult Registry::OpenKey(RegistryRoot root, std::string_view key) const
{
    if (!SplitKeyPath(key))
        return RegistryResult::InvalidParameter;
    RegistryDocument document;
    const RegistryResult result = Load(root, document);
    if (result != RegistryResult::Success)
        return result;
    return document.HasKey(key) ? RegistryResult::Success : RegistryResult::NotFound;
}

RegistryResult Registry::DeleteKey(RegistryRoot root, std::string_view key) const
{
    const auto names = SplitKeyPath(key);
    if (!names || names->empty())
        return RegistryResult::InvalidParameter;
    return Modify(root, [&](RegistryDocument& document) { return document.DeleteKey(key); });
}

RegistryResult Registry::GetValue(
    RegistryRoot root, std::string_view key, std::string_view name, RegistryValue& value) const
{
    if (!SplitKeyPath(key) || !IsValidValueName(name))
        return RegistryResult::InvalidParameter;
    RegistryDocument document;
    const RegistryResult result = Load(root, document);
    if (result != RegistryResult::Success)
        return result;
    const RegistryValue* found = document.FindValue(key, name);
    if (!found)
        return RegistryResult::NotFound;
    value = *found;
    return RegistryResult::Success;
}

RegistryResult Registry::QueryValue(RegistryRoot root, std::string_view key, std::string_view name,
    RegistryKind* kind, void* data, uint32_t* size) const
{
    // Copying needs a size to bound the buffer. A null `data` with `size` set asks for the size
    // only.
    if (data && !size)
        return RegistryResult::InvalidParameter;
    RegistryValue value;
    const RegistryResult result = GetValue(root, key, name, value);
    if (result != RegistryResult::Success)
        return result;
    if (kind)
        *kind = value.kind;
    if (!size)
        return RegistryResult::Success;
    // Strings are handed out with one zero byte after them, counted in the size: "abc" needs 4.
    // When the buffer is smaller, only the needed size is written back, with MoreData.
    const bool terminated = value.kind == RegistryKind::String;
    const auto needed = static_cast<uint32_t>(value.bytes.size() + (terminated ? 1 : 0));
    if (data && *size < needed) {
        *size = needed;
        return RegistryResult::MoreData;
    }
    if (data) {
        if (!value.bytes.empty())
            std::memcpy(data, value.bytes.data(), value.bytes.size());
        if (terminated)
            static_cast<uint8_t*>(data)[value.bytes.size()] = 0;
    }
    *size = needed;
    return RegistryResult::Success;
}

RegistryResult Registry::SetValue(
    RegistryRoot root, std::string_view key, std::string_view name, const RegistryValue& value) const
{
    const RegistryNamedValue named{std::string(name), value};
    return SetValues(root, key, std::span(&named, 1));
}

RegistryResult Registry::SetValues(
    RegistryRoot root, std::string_view key, std::span<const RegistryNamedValue> values) const
{
    if (!SplitKeyPath(key))
        return RegistryResult::InvalidParameter;
    // Every value is checked before the lock is taken; document.SetValue runs the same checks
    // again inside the change.
    for (const RegistryNamedValue& named : values) {
        if (!IsValidValueName(named.name) || !Normalized(named.value))
            return RegistryResult::InvalidParameter;
    }
    return Modify(root, [&](RegistryDocument& document) {
        for (const RegistryNamedValue& named : values) {
            // The first refused value (NotFound for a missing key, or the quota) ends the change.
            // Modify then writes nothing, so the file gets all the values or none.
            if (const RegistryResult result = document.SetValue(key, named.name, named.value);
                result != RegistryResult::Success)
                return result;
        }
        return RegistryResult::Success;
    });
}

RegistryResult Registry::DeleteValue(RegistryRoot root, std::string_view key, std::string_view name) const
{
    if (!SplitKeyPath(key) || !IsValidValueName(name))
        return RegistryResult::InvalidParameter;
    return Modify(root, [&](RegistryDocument& document) { return document.DeleteValue(key, name); });
}

RegistryResult Registry::EnumSubkey(
    RegistryRoot root, std::string_view key, uint32_t index, std::string& name) const
{
    // Each call loads the file anew, so indices refer to the file as it is at that call, and a
    // change between calls may shift them. SubkeyAt checks the path.
    RegistryDocument document;
    const RegistryResult result = Load(root, document);
    return result == RegistryResult::Success ? document.SubkeyAt(key, index, name) : result;
}

RegistryResult Registry::EnumValue(
    RegistryRoot root, std::string_view key, uint32_t index, std::string& name, RegistryValue& value) const
{
    RegistryDocument document;
    const RegistryResult result = Load(root, document);
    return result == RegistryResult::Success ? document.ValueAt(key, index, name, value) : result;
}

std::optional<uint32_t> Registry::ReadDword(
    RegistryRoot root, std::string_view key, std::string_view name) const
{
    RegistryValue value;
    if (GetValue(root, key, name, value) != RegistryResult::Success)
        return std::nullopt;
    // A value of another kind gives nothing, just as a missing one does.
    return value.AsDword();
}

std::optional<std::string> Registry::ReadString(
    RegistryRoot root, std::string_view key, std::string_view name) const
{
    RegistryValue value;
    if (GetValue(root, key, name, value) != RegistryResult::Success)
        return std::nullopt;
    return value.AsString();
}

} // namespace platform
