#include "codecs/CTagReader.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/apetag.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>

#include "platform/base/AtomicFile.h"
#include "platform/base/DataFile.h"
#include "platform/base/Utf8.h"

namespace {

constexpr size_t kMachineTextLength = 14; // ", AG# " or "CRC : " and what follows them
constexpr size_t kHexRunLength = 8;
// Saving holds the whole file in memory; no song file comes near this.
constexpr off_t kMaxSaveBytes = off_t{1} << 30;

constexpr std::array<const char*, 12> kNoTagExtensions
    = {"wma", "aif", "aiff", "wav", "au", "m4a", "m4p", "mp4", "avi", "mov", "mpg", "mpeg"};

char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerExtension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = path.substr(dot + 1);
    for (char& c : extension)
        c = AsciiLower(c);
    return extension;
}

std::optional<CTagReader::Kind> KindOfPath(const std::string& path)
{
    const std::string extension = LowerExtension(path);
    if (extension == "mp3")
        return CTagReader::kMp3;
    if (extension == "ogg")
        return CTagReader::kOggVorbis;
    for (const char* known : kNoTagExtensions) {
        if (extension == known)
            return CTagReader::kNoTags;
    }
    return std::nullopt;
}

std::wstring Wide(const TagLib::String& text)
{
    return platform::WideFromUtf8(text.to8Bit(true));
}

std::wstring NumberText(unsigned int number)
{
    return number == 0 ? std::wstring() : std::to_wstring(number);
}

// A non-empty run of ASCII digits that fits TagLib's unsigned numbers.
std::optional<unsigned int> DecimalNumber(const std::string& text)
{
    unsigned int number = 0;
    const char* end = text.data() + text.size();
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return number;
}

// Comment frames whose description names player data (normalisation, disc identifiers) are
// not the user's comment.
bool IsUserComment(const TagLib::ID3v2::CommentsFrame& frame)
{
    std::string description = frame.description().to8Bit(true);
    for (char& c : description)
        c = AsciiLower(c);
    return description.find("itun") == std::string::npos && description.find("cddb") == std::string::npos;
}

std::vector<TagLib::ID3v2::CommentsFrame*> UserCommentFrames(TagLib::ID3v2::Tag& tag)
{
    std::vector<TagLib::ID3v2::CommentsFrame*> frames;
    for (TagLib::ID3v2::Frame* frame : tag.frameList("COMM")) {
        auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame);
        if (comment && IsUserComment(*comment))
            frames.push_back(comment);
    }
    return frames;
}

// With an ID3v2 tag the last user comment frame is the comment; without one, the tag's comment.
TagLib::String Mp3Comment(TagLib::MPEG::File& file)
{
    if (!file.hasID3v2Tag() || !file.ID3v2Tag())
        return file.tag() ? file.tag()->comment() : TagLib::String();
    const auto frames = UserCommentFrames(*file.ID3v2Tag());
    return frames.empty() ? TagLib::String() : frames.back()->text();
}

// Writes the comment where Mp3Comment reads it (the last user comment frame, added when there
// is none), so that player data frames keep their contents; the other tags take it as well.
void SetMp3Comment(TagLib::MPEG::File& file, const TagLib::String& text)
{
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    const auto frames = UserCommentFrames(*tag);
    if (text.isEmpty()) {
        for (TagLib::ID3v2::CommentsFrame* frame : frames)
            tag->removeFrame(frame);
    } else if (!frames.empty()) {
        frames.back()->setText(text);
    } else {
        auto frame = std::make_unique<TagLib::ID3v2::CommentsFrame>(
            TagLib::ID3v2::FrameFactory::instance()->defaultTextEncoding());
        frame->setLanguage("eng");
        frame->setText(text);
        tag->addFrame(frame.release()); // the tag owns its frames
    }
    if (TagLib::ID3v1::Tag* v1 = file.ID3v1Tag())
        v1->setComment(text);
    if (TagLib::APE::Tag* ape = file.APETag())
        ape->setComment(text);
}

void ApplyChange(TagLib::MPEG::File& file, int field, const std::string& utf8)
{
    TagLib::Tag* tag = file.tag();
    const TagLib::String text(utf8, TagLib::String::UTF8);
    switch (field) {
    case CTagReader::kTitle:
        tag->setTitle(text);
        break;
    case CTagReader::kArtist:
        tag->setArtist(text);
        break;
    case CTagReader::kGenre:
        tag->setGenre(text);
        break;
    case CTagReader::kComment:
        SetMp3Comment(file, text);
        break;
    case CTagReader::kAlbum:
        tag->setAlbum(text);
        break;
    case CTagReader::kYear:
        tag->setYear(DecimalNumber(utf8).value_or(0));
        break;
    case CTagReader::kTrack:
        tag->setTrack(DecimalNumber(utf8).value_or(0));
        break;
    default:
        break;
    }
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The song file as it is on disk now, with its permissions; nothing when it is gone, not a
// regular file, marked read-only (no write permission for anyone), or not writable by us.
struct SongBytes {
    TagLib::ByteVector bytes;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

std::optional<SongBytes> ReadWritableSong(const std::string& path)
{
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    struct stat info { };
    if (!file || ::fstat(::fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)
        || (info.st_mode & 0222) == 0 || info.st_size > kMaxSaveBytes
        || ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return std::nullopt;
    SongBytes song{
        TagLib::ByteVector(static_cast<unsigned int>(info.st_size)), info.st_mode, info.st_uid, info.st_gid};
    const auto size = static_cast<size_t>(info.st_size);
    if (size > 0 && std::fread(song.bytes.data(), 1, size, file.get()) != size)
        return std::nullopt;
    return song;
}

// The new copy starts with default permissions; give it those of the file it replaced.
void RestoreOwnerAndMode(const std::string& path, const SongBytes& song)
{
    if (::chown(path.c_str(), song.owner, song.group) != 0) {
        // Only the superuser may give a file away; a file we own stays ours.
    }
    ::chmod(path.c_str(), song.mode & 07777);
}

} // namespace

// TagLib's view of an MP3 file, opened read-only: saving never writes through it.
struct CTagReader::Mp3File {
    TagLib::FileStream stream;
    TagLib::MPEG::File file;

    explicit Mp3File(const std::string& path)
        : stream(path.c_str(), true)
        , file(&stream, TagLib::ID3v2::FrameFactory::instance(), false)
    { }
};

CTagReader::CTagReader() = default;

CTagReader::~CTagReader() = default;

bool CTagReader::Open(const std::string& path)
{
    if (open_)
        Close();
    const std::optional<Kind> kind = KindOfPath(path);
    if (!kind || !platform::IsRegularFile(path))
        return false;
    kind_ = *kind;
    path_ = path;
    const bool opened = kind_ == kMp3 ? OpenMp3() : kind_ == kOggVorbis ? OpenOgg() : true;
    if (!opened) {
        mp3_.reset();
        oggComments_ = {};
        path_.clear();
        kind_ = kNoTags;
        return false;
    }
    open_ = true;
    return true;
}

bool CTagReader::OpenMp3()
{
    try {
        mp3_ = std::make_unique<Mp3File>(path_);
        return mp3_->file.isValid();
    } catch (...) {
        return false;
    }
}

bool CTagReader::OpenOgg()
{
    try {
        std::optional<VorbisCommentHeader> header = ReadOggVorbisComments(path_);
        if (!header)
            return false;
        oggComments_ = std::move(*header);
        return true;
    } catch (...) {
        return false;
    }
}

void CTagReader::Close()
{
    open_ = false;
    kind_ = kNoTags;
    path_.clear();
    mp3_.reset();
    oggComments_ = {};
    pendingChanges_.clear();
    ClearTitleArtist();
}

bool CTagReader::GetField(int field, std::wstring& text) const
{
    text.clear();
    if (!open_)
        return false;
    try {
        if (callerTitleArtist_ && (field == kTitle || field == kArtist))
            text = field == kTitle ? callerTitle_ : callerArtist_;
        else if (kind_ == kMp3)
            text = Mp3Field(field);
        else if (kind_ == kOggVorbis)
            text = OggField(field);
    } catch (...) {
        text.clear();
    }
    return true;
}

std::wstring CTagReader::Mp3Field(int field) const
{
    const TagLib::Tag* tag = mp3_->file.tag();
    if (!tag)
        return {};
    switch (field) {
    case kTitle:
        return Wide(tag->title());
    case kArtist:
        return Wide(tag->artist());
    case kGenre:
        return Wide(tag->genre());
    case kComment:
        return CleanComment(Wide(Mp3Comment(mp3_->file)));
    case kAlbum:
        return Wide(tag->album());
    case kYear:
        return NumberText(tag->year());
    case kTrack:
        return NumberText(tag->track());
    default:
        return {};
    }
}

std::wstring CTagReader::OggField(int field) const
{
    static constexpr std::array<std::pair<int, const char*>, 7> kKeys
        = {{{kTitle, "TITLE"}, {kArtist, "ARTIST"}, {kGenre, "GENRE"}, {kComment, "COMMENT"},
            {kAlbum, "ALBUM"}, {kYear, "DATE"}, {kTrack, "TRACKNUMBER"}}};
    for (const auto& [number, key] : kKeys) {
        if (number != field)
            continue;
        const std::string* value = FindVorbisComment(oggComments_, key);
        return value ? platform::WideFromUtf8(*value) : std::wstring();
    }
    return {};
}

void CTagReader::SetTitleArtist(std::wstring title, std::wstring artist)
{
    callerTitleArtist_ = true;
    callerTitle_ = std::move(title);
    callerArtist_ = std::move(artist);
}

void CTagReader::ClearTitleArtist()
{
    callerTitleArtist_ = false;
    callerTitle_.clear();
    callerArtist_.clear();
}

bool CTagReader::SetField(int field, const std::wstring& text)
{
    if (!open_ || kind_ != kMp3)
        return false;
    try {
        std::string utf8 = platform::Utf8FromWide(text);
        const bool isText
            = field == kTitle || field == kArtist || field == kGenre || field == kComment || field == kAlbum;
        const bool isNumber = (field == kYear || field == kTrack) && DecimalNumber(utf8).has_value();
        if (!isText && !isNumber)
            return false;
        pendingChanges_.emplace_back(field, std::move(utf8));
        return true;
    } catch (...) {
        return false;
    }
}

// TagLib edits a copy of the file in memory; the result replaces the file through a new file
// and a rename. TagLib's own in-place writing does not report failed writes and moves the audio
// in place when the tag grows, so a full disk could leave a damaged song behind.
bool CTagReader::Save()
{
    if (!open_ || kind_ != kMp3)
        return false;
    if (pendingChanges_.empty())
        return true;
    try {
        std::error_code error;
        // A link stays a link: the file it points to is the one replaced.
        const std::string target = std::filesystem::canonical(path_, error).string();
        std::optional<SongBytes> song = error ? std::nullopt : ReadWritableSong(target);
        if (!song)
            return false;
        TagLib::ByteVectorStream memory(song->bytes);
        TagLib::MPEG::File edited(&memory, TagLib::ID3v2::FrameFactory::instance(), false);
        if (!edited.isValid())
            return false;
        for (const auto& [field, text] : pendingChanges_)
            ApplyChange(edited, field, text);
        if (!edited.save())
            return false;
        const TagLib::ByteVector& result = *memory.data();
        if (!platform::WriteFileAtomically(target, std::string_view(result.data(), result.size())).empty())
            return false;
        RestoreOwnerAndMode(target, *song);
        pendingChanges_.clear();
        mp3_.reset();
        if (!OpenMp3())
            Close(); // saved, but no longer readable as an MP3: answer nothing rather than stale tags
        return true;
    } catch (...) {
        return false;
    }
}

namespace {

void RemoveMachineText(std::wstring& text, std::wstring_view marker)
{
    const size_t at = text.find(marker);
    if (at != std::wstring::npos)
        text.erase(at, kMachineTextLength); // erase stops at the end of the text
}

bool IsHexDigit(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

bool HexRunAt(std::wstring_view text, size_t at)
{
    if (text.size() - at < kHexRunLength)
        return false;
    for (size_t i = at; i < at + kHexRunLength; ++i) {
        if (!IsHexDigit(text[i]))
            return false;
    }
    return true;
}

} // namespace

// Runs of eight hexadecimal digits are taken from left to right without overlapping, as a
// global regular-expression replacement of ([[:xdigit:]]{8}) would: seventeen digits in a row
// leave the last one.
std::wstring CleanComment(std::wstring_view comment)
{
    std::wstring text(comment);
    RemoveMachineText(text, L", AG# ");
    RemoveMachineText(text, L"CRC : ");
    std::wstring cleaned;
    cleaned.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (HexRunAt(text, i)) {
            i += kHexRunLength;
            continue;
        }
        cleaned.push_back(text[i++]);
    }
    return cleaned;
}
