#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A file-backed registry of keys and typed values, with one tree for the current user and one for
// the local machine.
//
// Keys are paths of names joined by backslashes ("Software\Brevik Technologies\ConsoleSeries");
// a leading or trailing backslash is ignored, "" is the root itself. Key and value names match
// without regard to ASCII letter case and keep the case they were first stored with. The empty
// value name is the key's default value.
//
// Every operation answers with a 32-bit result code in the system's convention: 0 is success,
// anything else names the error. Subkeys and values enumerate in name order (ignoring case).

enum class RegistryRoot { CurrentUser, LocalMachine };

// Value kinds, numbered as the system numbers them.
enum class RegistryKind : uint32_t { String = 1, Binary = 3, Dword = 4 };

enum class RegistryResult : uint32_t {
    Success = 0,
    NotFound = 2, // no such key or value
    AccessDenied = 5, // the file or its folder cannot be read or written
    InvalidData = 13, // the file exists but is too large to load, so it is neither read nor replaced
    WriteFault = 29, // the new file could not be written; the old one is unchanged
    InvalidParameter = 87, // a malformed path or name, a value too large, a DWORD not 4 bytes long
    MoreData = 234, // the caller's buffer is too small; the needed size was reported
    NoMoreItems = 259, // an enumeration index past the last item
    QuotaExceeded = 1816, // the change would make the file exceed its limits
};

// Limits that hold for every file read and every change made. A line or item beyond them is
// dropped when read and refused when written.
inline constexpr size_t kRegistryMaxFileBytes = 16u << 20;
inline constexpr size_t kRegistryMaxValueBytes = 1u << 20;
inline constexpr size_t kRegistryMaxKeyNameBytes = 255;
inline constexpr size_t kRegistryMaxKeyDepth = 64;
inline constexpr size_t kRegistryMaxValueNameBytes = 16383;
inline constexpr size_t kRegistryMaxKeys = 65536;
inline constexpr size_t kRegistryMaxValues = 262144;

// A typed value. A DWORD is 4 little-endian bytes; a string is its UTF-8 bytes without a
// terminating zero (a string ends at its first zero byte).
struct RegistryValue {
    RegistryKind kind = RegistryKind::Binary;
    std::vector<uint8_t> bytes;

    [[nodiscard]] static RegistryValue Dword(uint32_t value);
    [[nodiscard]] static RegistryValue String(std::string_view text);
    [[nodiscard]] static RegistryValue Binary(std::span<const uint8_t> data);
    [[nodiscard]] std::optional<uint32_t> AsDword() const;
    [[nodiscard]] std::optional<std::string> AsString() const;
    friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

struct RegistryNamedValue {
    std::string name;
    RegistryValue value;
};

// The contents of one registry file in memory: parsed from text and formatted back, never
// touching the disk. Parsing is defensive: a line that does not read as a key header or a value,
// or that breaks a limit above, is skipped and counted, and the rest still loads.
class RegistryDocument {
public:
    RegistryDocument();
    ~RegistryDocument();
    RegistryDocument(RegistryDocument&&) noexcept;
    RegistryDocument& operator=(RegistryDocument&&) noexcept;

    [[nodiscard]] static RegistryDocument Parse(std::string_view text);
    // The text form: a comment line, then one "[key]" section per key (parents before children),
    // each followed by its values: "name"=dword:0000002a, "name"="text", "name"=hex:0c,ff.
    [[nodiscard]] std::string Format(std::string_view title) const;
    [[nodiscard]] size_t SkippedLines() const { return skippedLines_; }
    [[nodiscard]] size_t FirstSkippedLine() const { return firstSkippedLine_; }
    // Counts every change made through the operations below; unchanged documents are not saved.
    [[nodiscard]] uint64_t Changes() const { return changes_; }

    [[nodiscard]] bool HasKey(std::string_view key) const;
    [[nodiscard]] RegistryResult CreateKey(std::string_view key);
    // Removes the key with all its subkeys and values. The root cannot be deleted.
    [[nodiscard]] RegistryResult DeleteKey(std::string_view key);
    // The value, or null when the key or value is missing. Valid until the next change.
    [[nodiscard]] const RegistryValue* FindValue(std::string_view key, std::string_view name) const;
    // The key must exist; a value of another case-variant of the name keeps its stored name.
    [[nodiscard]] RegistryResult SetValue(
        std::string_view key, std::string_view name, const RegistryValue& value);
    [[nodiscard]] RegistryResult DeleteValue(std::string_view key, std::string_view name);
    [[nodiscard]] RegistryResult SubkeyAt(std::string_view key, size_t index, std::string& name) const;
    [[nodiscard]] RegistryResult ValueAt(
        std::string_view key, size_t index, std::string& name, RegistryValue& value) const;

    struct Key;

private:
    void ParseLines(std::string_view text);
    void Skip(size_t lineNumber);

    std::unique_ptr<Key> root_;
    size_t keyCount_ = 0;
    size_t valueCount_ = 0;
    size_t skippedLines_ = 0;
    size_t firstSkippedLine_ = 0;
    uint64_t changes_ = 0;
};

// The registry on disk: "user.reg" for the current user and "machine.reg" for the local machine,
// both in one folder private to the user (0700, files 0600); a folder that belongs to another user
// is never written into (AccessDenied). The machine-wide tree lives beside
// the user's because a system-wide file would not be writable by the user on this platform.
//
// Every change takes an exclusive lock on "<file>.lock", re-reads the file, applies the change and
// replaces the file atomically (temporary file, flush, rename), so concurrent writers in several
// processes or threads never lose each other's changes and a crash never leaves a partial file.
// Reads take no lock: the file is only ever replaced whole by rename, so a reader sees either the
// old or the new contents. A malformed line is reported once per load on standard error and
// dropped when the file is next written (comments are not kept either).
//
// Nothing is cached: every call reads and parses the file, so any thread may call, and a change
// made by another process is seen at once. Not for the audio thread (file I/O); set many values
// of one key with SetValues, which writes the file once.
class Registry {
public:
    explicit Registry(std::string folder);
    // The registry in $XDG_CONFIG_HOME/mixora (an absolute path), else $HOME/.config/mixora.
    [[nodiscard]] static Registry Default();
    [[nodiscard]] static std::string FolderFor(const char* xdgConfigHome, const std::string& home);

    [[nodiscard]] const std::string& Folder() const { return folder_; }
    [[nodiscard]] std::string FilePath(RegistryRoot root) const;

    // Creates the key and its missing parents; success when it already exists.
    [[nodiscard]] RegistryResult CreateKey(RegistryRoot root, std::string_view key) const;
    // Success when the key exists, NotFound otherwise.
    [[nodiscard]] RegistryResult OpenKey(RegistryRoot root, std::string_view key) const;
    // Removes the key with all its subkeys and values.
    [[nodiscard]] RegistryResult DeleteKey(RegistryRoot root, std::string_view key) const;

    // Reads a value into a caller's buffer. `kind` may be null. With `data` null, reports the size
    // in *size. A string is given with a terminating zero, counted in the size. When *size is too
    // small, answers MoreData with the needed size in *size and leaves the buffer untouched.
    [[nodiscard]] RegistryResult QueryValue(RegistryRoot root, std::string_view key, std::string_view name,
        RegistryKind* kind, void* data, uint32_t* size) const;
    [[nodiscard]] RegistryResult GetValue(
        RegistryRoot root, std::string_view key, std::string_view name, RegistryValue& value) const;
    // The key must exist (NotFound otherwise).
    [[nodiscard]] RegistryResult SetValue(
        RegistryRoot root, std::string_view key, std::string_view name, const RegistryValue& value) const;
    // Sets several values of one key in one change: all of them or, on error, none.
    [[nodiscard]] RegistryResult SetValues(
        RegistryRoot root, std::string_view key, std::span<const RegistryNamedValue> values) const;
    [[nodiscard]] RegistryResult DeleteValue(
        RegistryRoot root, std::string_view key, std::string_view name) const;

    // The index-th subkey or value in name order; NoMoreItems past the last one.
    [[nodiscard]] RegistryResult EnumSubkey(
        RegistryRoot root, std::string_view key, uint32_t index, std::string& name) const;
    [[nodiscard]] RegistryResult EnumValue(RegistryRoot root, std::string_view key, uint32_t index,
        std::string& name, RegistryValue& value) const;

    // Typed reads: empty when the value is missing or of another kind.
    [[nodiscard]] std::optional<uint32_t> ReadDword(
        RegistryRoot root, std::string_view key, std::string_view name) const;
    [[nodiscard]] std::optional<std::string> ReadString(
        RegistryRoot root, std::string_view key, std::string_view name) const;

    // Loads a root's file as it stands (no lock); an empty document when there is none.
    [[nodiscard]] RegistryResult Load(RegistryRoot root, RegistryDocument& document) const;

private:
    template <typename Change> RegistryResult Modify(RegistryRoot root, Change&& change) const;

    std::string folder_;
};

} // namespace platform
