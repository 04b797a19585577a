#include "library/ITunesLibrary.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <libxml/xmlreader.h>

#include "codecs/CTagReader.h"
#include "library/ITunesLocation.h"
#include "library/LibraryOperations.h"
#include "library/LibraryText.h"
#include "platform/base/AsciiText.h"
#include "platform/base/DataFile.h"
#include "platform/base/SafeXml.h"
#include "platform/base/UniqueFd.h"
#include "platform/base/Utf8.h"

namespace {

// No network, no DTD, no entity expansion, no messages on the terminal.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;

// What a property-list element is, by its exact name; text and unknown elements are None.
enum class NodeKind { None, Root, Key, Integer, String, Dictionary, Array, Date, Data, Boolean };

struct NamedKind {
    const char* name;
    NodeKind kind;
};
constexpr std::array<NamedKind, 10> kNodeKinds = {{
    {"plist", NodeKind::Root},
    {"key", NodeKind::Key},
    {"integer", NodeKind::Integer},
    {"string", NodeKind::String},
    {"dict", NodeKind::Dictionary},
    {"array", NodeKind::Array},
    {"date", NodeKind::Date},
    {"data", NodeKind::Data},
    {"true", NodeKind::Boolean},
    {"false", NodeKind::Boolean},
}};

constexpr std::string_view kTracksKey = "tracks"; // compared in lower case

// The keys of a track that fill a column, in lower case (keys compare without regard to case).
struct TrackKey {
    std::string_view name;
    size_t column;
};
constexpr std::array<TrackKey, 9> kTrackKeys = {{
    {"name", ITunesTrackRow::kTitle},
    {"artist", ITunesTrackRow::kArtist},
    {"bpm", ITunesTrackRow::kTempo},
    {"genre", ITunesTrackRow::kGenre},
    {"comments", ITunesTrackRow::kComment},
    {"album", ITunesTrackRow::kAlbum},
    {"track number", ITunesTrackRow::kTrack},
    {"year", ITunesTrackRow::kYear},
    {"location", ITunesTrackRow::kFileName},
}};
constexpr size_t kNoColumn = ITunesTrackRow::kColumns;

struct ReaderFree {
    void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
};

void IgnoreError(void*, xmlErrorPtr)
{ }

bool IsText(int type)
{
    return type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA || type == XML_READER_TYPE_WHITESPACE
        || type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE;
}

// ---- Reading the file ----

// Watches the bytes of the file on their way to the parser for start tags with more than
// platform::kMaxXmlAttributes attributes: the parser compares each attribute of an element with
// every one before it, so a tag with a huge number of them would take quadratic time. Zero bytes
// are passed over, so that UTF-16 markup is watched too. Comments, CDATA sections, processing
// instructions, declarations and end tags are passed over as such; a property list has no
// element with more than one attribute.
class AttributeGuard {
public:
    // False once a start tag has too many attributes.
    [[nodiscard]] bool Accept(const char* bytes, size_t size)
    {
        for (size_t i = 0; i < size && !refused_; ++i) {
            if (bytes[i] != '\0')
                Step(bytes[i]);
        }
        return !refused_;
    }

private:
    enum class State { Text, Open, Bang, Comment, CData, Markup, Tag, Quoted };

    static bool IsNameStart(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'
            || static_cast<unsigned char>(c) >= 0x80;
    }

    void Step(char c)
    {
        switch (state_) {
        case State::Text:
            state_ = c == '<' ? State::Open : State::Text;
            break;
        case State::Open:
            Open(c);
            break;
        case State::Bang:
            Bang(c);
            break;
        case State::Comment:
        case State::CData:
            Until(c, state_ == State::Comment ? '-' : ']');
            break;
        case State::Markup:
            state_ = c == '>' ? State::Text : State::Markup;
            break;
        case State::Tag:
            InTag(c);
            break;
        case State::Quoted:
            state_ = c == quote_ ? State::Tag : State::Quoted;
            break;
        }
    }

    void Open(char c)
    {
        seen_ = 0;
        attributes_ = 0;
        if (c == '!')
            state_ = State::Bang;
        else
            state_ = IsNameStart(c) ? State::Tag : (c == '?' || c == '/' ? State::Markup : State::Text);
    }

    // After "<!": a comment ("--"), a CDATA section ("[CDATA[") or another declaration.
    void Bang(char c)
    {
        static constexpr std::string_view kComment = "--";
        static constexpr std::string_view kCData = "[CDATA[";
        const std::string_view opening = seen_ < kComment.size() && kComment[seen_] == c ? kComment : kCData;
        if (seen_ >= opening.size() || opening[seen_] != c) {
            state_ = c == '>' ? State::Text : State::Markup;
            return;
        }
        if (++seen_ < opening.size())
            return;
        state_ = opening == kComment ? State::Comment : State::CData;
        seen_ = 0;
    }

    // Inside a comment or CDATA section: ends at two `closing` characters and '>'.
    void Until(char c, char closing)
    {
        if (c == '>' && seen_ >= 2)
            state_ = State::Text;
        seen_ = c == closing ? seen_ + 1 : 0;
    }

    void InTag(char c)
    {
        if (c == '>') {
            state_ = State::Text;
        } else if (c == '"' || c == '\'') {
            quote_ = c;
            state_ = State::Quoted;
        } else if (c == '=') {
            refused_ = ++attributes_ > platform::kMaxXmlAttributes;
        }
    }

    State state_ = State::Text;
    size_t seen_ = 0; // characters of an opening or closing matched so far
    size_t attributes_ = 0;
    char quote_ = '"';
    bool refused_ = false;
};

// The library file as the parser reads it: through the attribute guard, whose refusal is a read
// error (and so a malformed file).
class GuardedInput {
public:
    explicit GuardedInput(int fd)
        : fd_(fd)
    { }

    static int Read(void* context, char* buffer, int length)
    {
        auto* input = static_cast<GuardedInput*>(context);
        ssize_t got;
        do {
            got = ::read(input->fd_, buffer, static_cast<size_t>(length));
        } while (got < 0 && errno == EINTR);
        if (got < 0 || !input->guard_.Accept(buffer, static_cast<size_t>(got)))
            return -1;
        return static_cast<int>(got);
    }
    static int Close(void*) { return 0; }

private:
    int fd_;
    AttributeGuard guard_;
};

// A property-list file read node by node, in document order, keeping only the current node.
// Whoever looks at an element consumes it whole (Text or Skip), so that the next Read lands on
// the element's next sibling or its parent's end.
class PlistStream {
public:
    // `input` outlives the stream.
    explicit PlistStream(GuardedInput& input)
        : reader_(
            xmlReaderForIO(GuardedInput::Read, GuardedInput::Close, &input, nullptr, nullptr, kParseOptions))
    {
        if (reader_)
            xmlTextReaderSetStructuredErrorHandler(reader_.get(), IgnoreError, nullptr);
        else
            status_ = -1;
    }

    // Moves to the next node; false at the end of the document or on the first error.
    bool Read()
    {
        if (status_ == 1)
            status_ = xmlTextReaderRead(reader_.get());
        return status_ == 1;
    }
    // Reads what is left; true when the whole document was well-formed.
    [[nodiscard]] bool Finish()
    {
        while (Read()) { }
        return status_ == 0;
    }

    [[nodiscard]] int Type() const { return xmlTextReaderNodeType(reader_.get()); }
    [[nodiscard]] int Depth() const { return xmlTextReaderDepth(reader_.get()); }
    [[nodiscard]] bool IsEndOf(int depth) const
    {
        return Type() == XML_READER_TYPE_END_ELEMENT && Depth() == depth;
    }
    [[nodiscard]] bool HasChildren() const
    {
        return Type() == XML_READER_TYPE_ELEMENT && xmlTextReaderIsEmptyElement(reader_.get()) == 0;
    }
    [[nodiscard]] NodeKind Kind() const
    {
        if (Type() != XML_READER_TYPE_ELEMENT)
            return NodeKind::None;
        const char* name = reinterpret_cast<const char*>(xmlTextReaderConstName(reader_.get()));
        for (const NamedKind& known : kNodeKinds) {
            if (name && std::strcmp(name, known.name) == 0)
                return known.kind;
        }
        return NodeKind::None;
    }

    // Passes over the current node and, for an element, everything in it.
    void Skip()
    {
        if (!HasChildren())
            return;
        const int depth = Depth();
        while (Read() && !IsEndOf(depth)) { }
    }
    // The whole text content of the current element, which is consumed; nothing when it is
    // longer than kMaxITunesValueBytes. Valid until the next call.
    [[nodiscard]] std::optional<std::string_view> Text()
    {
        text_.clear();
        bool tooLong = false;
        const int depth = Depth();
        const bool empty = !HasChildren();
        while (!empty && Read() && !IsEndOf(depth)) {
            if (tooLong || !IsText(Type()))
                continue;
            const char* value = reinterpret_cast<const char*>(xmlTextReaderConstValue(reader_.get()));
            const size_t length = value ? std::strlen(value) : 0;
            tooLong = length > kMaxITunesValueBytes - text_.size();
            if (!tooLong)
                text_.append(value, length);
        }
        if (tooLong)
            return std::nullopt;
        return text_;
    }

private:
    std::unique_ptr<xmlTextReader, ReaderFree> reader_;
    int status_ = 1; // of the last read: 1 on a node, 0 at the end, -1 after an error
    std::string text_;
};

// Calls `visit` on each child node of the current element in order; `visit` consumes it.
template <typename Visit> void ForEachChild(PlistStream& stream, Visit&& visit)
{
    if (!stream.HasChildren())
        return;
    const int depth = stream.Depth();
    while (stream.Read() && !stream.IsEndOf(depth))
        visit();
}

// The column a track key fills; kNoColumn for any other key (and one too long to be read).
size_t ColumnOfKey(std::optional<std::string_view> key)
{
    if (!key)
        return kNoColumn;
    const std::string lower = platform::AsciiLower(*key);
    for (const TrackKey& known : kTrackKeys) {
        if (lower == known.name)
            return known.column;
    }
    return kNoColumn;
}

void StoreValue(ITunesTrackRow& row, size_t column, std::string_view text)
{
    std::string& cell = row.columns[column];
    if (column == ITunesTrackRow::kComment)
        cell = platform::Utf8FromWide(CleanComment(platform::WideFromUtf8(text)));
    else if (column == ITunesTrackRow::kFileName)
        cell = DecodeITunesLocation(text).value_or(std::string());
    else
        cell = text;
}

// One track dictionary. Each key takes the next child that is neither a key nor of no kind as
// its value; only integers and strings are stored.
ITunesTrackRow ReadTrack(PlistStream& stream)
{
    ITunesTrackRow row;
    bool awaitingValue = false;
    size_t column = kNoColumn;
    ForEachChild(stream, [&] {
        const NodeKind kind = stream.Kind();
        if (kind == NodeKind::None || (kind == NodeKind::Key && awaitingValue)) {
            stream.Skip();
        } else if (kind == NodeKind::Key) {
            column = ColumnOfKey(stream.Text());
            awaitingValue = true;
        } else if (awaitingValue && column != kNoColumn
            && (kind == NodeKind::Integer || kind == NodeKind::String)) {
            if (const std::optional<std::string_view> text = stream.Text())
                StoreValue(row, column, *text);
            awaitingValue = false;
        } else {
            stream.Skip();
            awaitingValue = false;
        }
    });
    return row;
}

// The rows of the importable tracks and the counts of the others, kept until the whole file
// has been found well-formed.
struct Import {
    ITunesImportResult result{ITunesImportStatus::Imported};
    std::vector<ITunesTrackRow> rows;

    void Add(ITunesTrackRow row)
    {
        std::string& path = row.columns[ITunesTrackRow::kFileName];
        if (path.empty() || !HasSupportedExtension(path) || !IsStorablePath(path)) {
            ++result.unsupported;
            return;
        }
        std::optional<std::string> found = FindOnThisMachine(path);
        if (!found) {
            ++result.notOnThisMachine;
            return;
        }
        if (!platform::IsRegularFile(*found)) {
            ++result.unsupported;
            return;
        }
        path = std::move(*found);
        rows.push_back(std::move(row));
        ++result.added;
    }
};

// The "Tracks" dictionary: every child dictionary is a track (the keys between them are ids).
void ReadTracks(PlistStream& stream, Import& import)
{
    ForEachChild(stream, [&] {
        if (stream.Kind() == NodeKind::Dictionary)
            import.Add(ReadTrack(stream));
        else
            stream.Skip();
    });
}

// The library's top dictionary. Each key takes the next child of some kind as its value; only
// the dictionary under "Tracks" is read, play lists and every other value are passed over.
void ReadLibrary(PlistStream& stream, Import& import)
{
    bool awaitingValue = false;
    bool tracksKey = false;
    ForEachChild(stream, [&] {
        const NodeKind kind = stream.Kind();
        if (kind == NodeKind::None) {
            stream.Skip();
        } else if (!awaitingValue && kind == NodeKind::Key) {
            const std::optional<std::string_view> key = stream.Text();
            tracksKey = key && platform::AsciiLower(*key) == kTracksKey;
            awaitingValue = true;
        } else if (awaitingValue && kind == NodeKind::Dictionary && tracksKey) {
            ReadTracks(stream, import);
            awaitingValue = false;
        } else {
            stream.Skip();
            awaitingValue = false;
        }
    });
}

// Moves to the root element; true when it is a property list.
bool ReadRoot(PlistStream& stream)
{
    while (stream.Read()) {
        if (stream.Type() == XML_READER_TYPE_ELEMENT)
            return stream.Depth() == 0 && stream.Kind() == NodeKind::Root;
    }
    return false;
}

// Reads the library from the root's first dictionary. Nothing when the file is malformed
// anywhere or its root is not a property list.
std::optional<Import> ReadPlist(PlistStream& stream)
{
    if (!ReadRoot(stream))
        return std::nullopt;
    Import import;
    bool found = false;
    ForEachChild(stream, [&] {
        if (!found && stream.Kind() == NodeKind::Dictionary) {
            found = true;
            ReadLibrary(stream, import);
        } else {
            stream.Skip();
        }
    });
    if (!stream.Finish())
        return std::nullopt;
    return import;
}

bool Exists(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

} // namespace

ITunesImportResult ImportITunesLibrary(const std::string& path, ITunesTrackSink& sink)
{
    if (!Exists(path))
        return {ITunesImportStatus::LibraryMissing};
    const platform::UniqueFd fd(platform::OpenRegularFileDescriptor(path));
    if (fd.Get() < 0)
        return {ITunesImportStatus::NotALibrary};
    GuardedInput input(fd.Get());
    PlistStream stream(input);
    std::optional<Import> import = ReadPlist(stream);
    if (!import)
        return {ITunesImportStatus::NotALibrary};
    for (ITunesTrackRow& row : import->rows)
        sink.AddTrack(std::move(row));
    return import->result;
}
