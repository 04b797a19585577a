#include "codecs/VorbisComments.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace {

using vorbis_comments::kMaxPacketBytes;
using vorbis_comments::kMaxScanBytes;

constexpr size_t kPageHeaderBytes = 27;
constexpr size_t kCrcOffset = 22;
constexpr uint8_t kContinuedPacket = 0x01;
constexpr uint8_t kFirstPage = 0x02;
constexpr uint8_t kLastPage = 0x04;
constexpr uint8_t kLastLacing = 255; // a lacing value of 255 means the packet goes on
constexpr uint8_t kCommentPacketType = 3;
constexpr std::string_view kVorbisIdStart{"\x01vorbis", 7};

// The Ogg page checksum: CRC-32 with polynomial 0x04c11db7, most significant bit first,
// initial value 0 and no final inversion.
constexpr std::array<uint32_t, 256> MakeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
        table[i] = r;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

uint32_t UpdateCrc(uint32_t crc, std::span<const uint8_t> bytes)
{
    for (const uint8_t b : bytes)
        crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ b) & 0xffu];
    return crc;
}

uint32_t ReadLE32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Where the pages come from: a byte buffer (tests, fuzzing) or a file.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads exactly `size` bytes; false when the data ends first.
    virtual bool ReadExactly(uint8_t* out, size_t size) = 0;
};

class SpanSource final : public ByteSource {
public:
    explicit SpanSource(std::span<const uint8_t> bytes)
        : bytes_(bytes)
    { }
    bool ReadExactly(uint8_t* out, size_t size) override
    {
        if (size > bytes_.size())
            return false;
        if (size > 0)
            std::memcpy(out, bytes_.data(), size);
        bytes_ = bytes_.subspan(size);
        return true;
    }

private:
    std::span<const uint8_t> bytes_;
};

class FileSource final : public ByteSource {
public:
    explicit FileSource(std::FILE* file)
        : file_(file)
    { }
    bool ReadExactly(uint8_t* out, size_t size) override { return std::fread(out, 1, size, file_) == size; }

private:
    std::FILE* file_;
};

struct OggPage {
    uint8_t headerType = 0;
    uint32_t serial = 0;
    uint32_t sequence = 0;
    std::vector<uint8_t> lacing;
    std::vector<uint8_t> body;
};

// Reads the next page and checks its capture pattern, version and CRC. Adds the bytes taken to
// `scanned`. Nothing at the end of the data or for a malformed page.
std::optional<OggPage> ReadPage(ByteSource& source, size_t& scanned)
{
    uint8_t header[kPageHeaderBytes];
    if (!source.ReadExactly(header, sizeof header) || std::memcmp(header, "OggS", 4) != 0 || header[4] != 0)
        return std::nullopt;
    OggPage page;
    page.headerType = header[5];
    page.serial = ReadLE32(header + 14);
    page.sequence = ReadLE32(header + 18);
    const uint32_t storedCrc = ReadLE32(header + kCrcOffset);
    page.lacing.resize(header[26]);
    if (!source.ReadExactly(page.lacing.data(), page.lacing.size()))
        return std::nullopt;
    size_t bodyBytes = 0;
    for (const uint8_t lace : page.lacing)
        bodyBytes += lace;
    page.body.resize(bodyBytes);
    if (!source.ReadExactly(page.body.data(), page.body.size()))
        return std::nullopt;
    std::memset(header + kCrcOffset, 0, 4);
    const uint32_t crc = UpdateCrc(UpdateCrc(UpdateCrc(0, header), page.lacing), page.body);
    if (crc != storedCrc)
        return std::nullopt;
    scanned += sizeof header + page.lacing.size() + page.body.size();
    return page;
}

// The packets of one logical stream, rebuilt from its pages' lacing values. Only the first two
// packets (identification and comment headers) are kept.
class PacketStream {
public:
    // Adds the stream's next page; false when the stream is broken: a page missing, a
    // continuation that does not match, a packet too large, or the stream's end too early.
    bool AddPage(const OggPage& page)
    {
        if (started_ && page.sequence != nextSequence_)
            return false;
        started_ = true;
        nextSequence_ = page.sequence + 1;
        if (page.lacing.empty())
            return true;
        if (((page.headerType & kContinuedPacket) != 0) != inPacket_)
            return false;
        size_t offset = 0;
        for (const uint8_t lace : page.lacing) {
            if (partial_.size() + lace > kMaxPacketBytes)
                return false;
            partial_.insert(partial_.end(), page.body.begin() + static_cast<std::ptrdiff_t>(offset),
                page.body.begin() + static_cast<std::ptrdiff_t>(offset + lace));
            offset += lace;
            if (lace < kLastLacing)
                FinishPacket();
        }
        inPacket_ = page.lacing.back() == kLastLacing;
        return (page.headerType & kLastPage) == 0 || packets_.size() >= 2;
    }

    [[nodiscard]] size_t PacketCount() const { return packets_.size(); }
    [[nodiscard]] const std::vector<uint8_t>& Packet(size_t index) const { return packets_[index]; }

private:
    void FinishPacket()
    {
        if (packets_.size() < 2)
            packets_.push_back(std::move(partial_));
        partial_.clear();
    }

    bool started_ = false;
    uint32_t nextSequence_ = 0;
    bool inPacket_ = false;
    std::vector<uint8_t> partial_;
    std::vector<std::vector<uint8_t>> packets_;
};

bool StartsWith(std::span<const uint8_t> bytes, std::string_view prefix)
{
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// A first page that opens a Vorbis stream: its first packet is a Vorbis identification header.
bool OpensVorbisStream(const OggPage& page)
{
    return (page.headerType & kFirstPage) != 0 && StartsWith(page.body, kVorbisIdStart);
}

// Walks the pages: the first pages of all streams come first, and the first of them that opens
// a Vorbis stream chooses the stream; pages of other streams are passed over.
std::optional<VorbisCommentHeader> FindCommentHeader(ByteSource& source)
{
    size_t scanned = 0;
    std::optional<uint32_t> serial;
    PacketStream stream;
    while (scanned <= kMaxScanBytes) {
        const std::optional<OggPage> page = ReadPage(source, scanned);
        if (!page)
            return std::nullopt;
        if (!serial) {
            if ((page->headerType & kFirstPage) == 0)
                return std::nullopt;
            if (!OpensVorbisStream(*page))
                continue;
            serial = page->serial;
        }
        if (page->serial != *serial)
            continue;
        if (!stream.AddPage(*page))
            return std::nullopt;
        if (stream.PacketCount() >= 2) {
            if (!StartsWith(stream.Packet(0), kVorbisIdStart))
                return std::nullopt;
            return ParseVorbisCommentPacket(stream.Packet(1));
        }
    }
    return std::nullopt;
}

// Reads little-endian lengths and byte runs from a packet, never past its end.
class PacketCursor {
public:
    explicit PacketCursor(std::span<const uint8_t> bytes)
        : bytes_(bytes)
    { }

    [[nodiscard]] size_t Remaining() const { return bytes_.size(); }

    bool ReadLength(uint32_t& value)
    {
        if (bytes_.size() < 4)
            return false;
        value = ReadLE32(bytes_.data());
        bytes_ = bytes_.subspan(4);
        return true;
    }

    // A 32-bit length followed by that many bytes.
    bool ReadText(std::string& text)
    {
        uint32_t length = 0;
        if (!ReadLength(length) || length > bytes_.size())
            return false;
        text.assign(reinterpret_cast<const char*>(bytes_.data()), length);
        bytes_ = bytes_.subspan(length);
        return true;
    }

private:
    std::span<const uint8_t> bytes_;
};

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

std::optional<VorbisCommentHeader> ParseVorbisCommentPacket(std::span<const uint8_t> packet)
{
    if (packet.empty() || packet[0] != kCommentPacketType || !StartsWith(packet.subspan(1), "vorbis"))
        return std::nullopt;
    PacketCursor cursor(packet.subspan(7));
    VorbisCommentHeader header;
    uint32_t count = 0;
    // Every entry takes at least its 4-byte length, so a count that cannot fit is refused at once.
    if (!cursor.ReadText(header.vendor) || !cursor.ReadLength(count) || count > cursor.Remaining() / 4
        || count > vorbis_comments::kMaxComments)
        return std::nullopt;
    std::string entry;
    for (uint32_t i = 0; i < count; ++i) {
        if (!cursor.ReadText(entry))
            return std::nullopt;
        const size_t equals = entry.find('=');
        if (equals != std::string::npos)
            header.comments.push_back({entry.substr(0, equals), entry.substr(equals + 1)});
    }
    // The framing bit that follows is not needed to read the tags, so a missing one is allowed.
    return header;
}

std::optional<VorbisCommentHeader> ParseOggVorbisComments(std::span<const uint8_t> ogg)
{
    SpanSource source(ogg);
    return FindCommentHeader(source);
}

std::optional<VorbisCommentHeader> ReadOggVorbisComments(const std::string& path)
{
    // Only regular files: opening a FIFO would wait for a writer.
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return std::nullopt;
    FileSource source(file.get());
    return FindCommentHeader(source);
}

const std::string* FindVorbisComment(const VorbisCommentHeader& header, std::string_view key)
{
    for (const VorbisComment& comment : header.comments) {
        if (EqualsIgnoringAsciiCase(comment.key, key))
            return &comment.value;
    }
    return nullptr;
}
