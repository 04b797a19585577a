// Our Vorbis comment reader on Ogg data built here page by page with libogg: well-formed
// headers, headers spread over many pages, other streams in the way, and hostile bytes.
#include <cstring>
#include <ogg/ogg.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "codecs/VorbisComments.h"

namespace {

// Vorbis comment fields store their lengths as 32-bit little-endian numbers, so the low byte comes
// first: 300 becomes the bytes 0x2c, 0x01, 0x00, 0x00.
std::string LE32(uint32_t v)
{
    return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
        static_cast<char>((v >> 16) & 0xff), static_cast<char>(v >> 24)};
}

// An identification header; only its first seven bytes matter to the comment reader.
std::string IdPacket()
{
    // Packet type 1 and the six-letter signature, padded with 23 zero bytes to 30 bytes in all.
    return std::string("\x01vorbis", 7) + std::string(23, '\0');
}

// Lays out a comment packet: type 3 and the signature, the vendor's length and bytes, the entry
// count, each entry with its own length, then a framing byte. For vendor "v" and one entry
// "TITLE=x" that makes 7 + 4 + 1 + 4 + 4 + 7 + 1 = 28 bytes.
std::string CommentPacket(const std::string& vendor, const std::vector<std::string>& entries)
{
    std::string packet = "\x03vorbis" + LE32(static_cast<uint32_t>(vendor.size())) + vendor;
    packet += LE32(static_cast<uint32_t>(entries.size()));
    for (const std::string& entry : entries)
        packet += LE32(static_cast<uint32_t>(entry.size())) + entry;
    // A set framing bit ends the packet; the parser also accepts a packet without it, as the
    // hostile-packet test checks.
    return packet + '\x01';
}

// The pages of one logical stream holding `packets`; the first packet gets a page of its own.
std::vector<std::string> StreamPages(const std::vector<std::string>& packets, int serial)
{
    ogg_stream_state stream;
    ogg_stream_init(&stream, serial);
    std::vector<std::string> pages;
    ogg_page page;
    const auto take = [&] {
        pages.push_back(std::string(reinterpret_cast<char*>(page.header), page.header_len)
            + std::string(reinterpret_cast<char*>(page.body), page.body_len));
    };
    // b_o_s is set only on the first packet, which gives the first page its first-page flag.
    for (size_t i = 0; i < packets.size(); ++i) {
        ogg_packet packet{};
        packet.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(packets[i].data()));
        packet.bytes = static_cast<long>(packets[i].size());
        packet.b_o_s = i == 0;
        packet.packetno = static_cast<ogg_int64_t>(i);
        ogg_stream_packetin(&stream, &packet);
        // Flushing forces the identification packet onto a page at once. Later packets go through
        // pageout, which emits a page only once libogg judges it full, so a long comment packet
        // runs across several pages.
        while (i == 0 ? ogg_stream_flush(&stream, &page) != 0 : ogg_stream_pageout(&stream, &page) != 0)
            take();
    }
    // Flushes what pageout held back, so the last packets still reach a page.
    while (ogg_stream_flush(&stream, &page) != 0)
        take();
    ogg_stream_clear(&stream);
    return pages;
}

std::string Join(const std::vector<std::string>& pages)
{
    std::string bytes;
    for (const std::string& page : pages)
        bytes += page;
    return bytes;
}

// Sets a page's CRC again after a test changed its bytes.
void Rechecksum(std::string& page)
{
    ogg_page view{};
    view.header = reinterpret_cast<unsigned char*>(page.data());
    // The fixed page header is 27 bytes, and byte 26 counts the segment-table bytes that follow
    // it: a page with 3 segments has a 30-byte header.
    view.header_len = 27 + static_cast<uint8_t>(page[26]);
    view.body = view.header + view.header_len;
    view.body_len = static_cast<long>(page.size()) - view.header_len;
    // Without a fresh CRC, a page whose flag or version byte was changed would be refused for its
    // checksum alone. The test would then not reach the case it means to check.
    ogg_page_checksum_set(&view);
}

// Parses a whole Ogg byte stream, pages and all.
std::optional<VorbisCommentHeader> Parse(const std::string& bytes)
{
    return ParseOggVorbisComments({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// Parses one bare comment packet, with no page framing around it.
std::optional<VorbisCommentHeader> ParsePacket(const std::string& bytes)
{
    return ParseVorbisCommentPacket({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// A third header packet (type 5) after the comments, so the comment packet is not the last one in
// the stream.
const std::string kSetupPacket = "\x05vorbis" + std::string(3000, 'c');

TEST(VorbisComments, ReadsVendorAndEntriesInOrder)
{
    // The entries cover an entry without '=', an '=' inside a value, a lower-case repeat of a key,
    // and an empty value.
    const std::string comments
        = CommentPacket("Xiph.Org libVorbis", {"TITLE=One", "noequals", "ARTIST=A=B", "title=Two", "EMPTY="});
    const auto header = Parse(Join(StreamPages({IdPacket(), comments, kSetupPacket}, 7)));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->vendor, "Xiph.Org libVorbis");
    ASSERT_EQ(header->comments.size(), 4u) << "the entry without '=' is dropped";
    EXPECT_EQ(header->comments[1].key, "ARTIST");
    EXPECT_EQ(header->comments[1].value, "A=B");
    EXPECT_EQ(header->comments[3].value, "");
    // "Title" must find "One" and not "Two", so keys match regardless of case and the first match
    // wins. A null value means no entry should be found.
    const std::pair<const char*, const char*> lookups[]
        = {{"TITLE", "One"}, {"Title", "One"}, {"artist", "A=B"}, {"empty", ""}, {"ALBUM", nullptr}};
    for (const auto& [key, value] : lookups) {
        const std::string* found = FindVorbisComment(*header, key);
        ASSERT_EQ(found != nullptr, value != nullptr) << key;
        if (found) {
            EXPECT_EQ(*found, value) << key;
        }
    }
}

TEST(VorbisComments, ReadsAHeaderSpreadOverManyPages)
{
    const std::string longValue(300000, 'x'); // about five pages
    const auto pages
        = StreamPages({IdPacket(), CommentPacket("v", {"COMMENT=" + longValue}), kSetupPacket}, 3);
    ASSERT_GT(pages.size(), 5u);
    const auto header = Parse(Join(pages));
    ASSERT_TRUE(header);
    ASSERT_EQ(header->comments.size(), 1u);
    EXPECT_EQ(header->comments[0].value, longValue);
}

TEST(VorbisComments, PassesOverOtherStreams)
{
    // A video stream's first page comes first, then the Vorbis stream's; their later pages mix.
    const auto video = StreamPages({"\x80theora" + std::string(40, 't'), std::string(5000, 'v')}, 100);
    const auto audio = StreamPages({IdPacket(), CommentPacket("v", {"TITLE=Mixed"}), kSetupPacket}, 200);
    ASSERT_GE(video.size(), 2u);
    // The audio stream's pages come between the video pages, and its later pages come before the
    // video's later pages.
    const std::string bytes = video[0] + audio[0] + video[1] + audio[1]
        + Join({audio.begin() + 2, audio.end()}) + Join({video.begin() + 2, video.end()});
    const auto header = Parse(bytes);
    ASSERT_TRUE(header);
    EXPECT_EQ(*FindVorbisComment(*header, "TITLE"), "Mixed");
}

// Packets whose fields do not fit the bytes that are there.
TEST(VorbisComments, RefusesHostileCommentPackets)
{
    const std::string start = "\x03vorbis";
    // In each case a length or count claims more bytes than follow it, or the type or signature is
    // wrong.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"wrong packet type", "\x01vorbis" + LE32(0) + LE32(0)},
        {"wrong signature", "\x03vorbiz" + LE32(0) + LE32(0)},
        {"no vendor length", start + std::string("\x01\x00", 2)},
        {"vendor past the end", start + LE32(100) + "short"},
        {"vendor length huge", start + LE32(0xffffffff) + "x"},
        {"no count", start + LE32(1) + "v"},
        {"count huge", start + LE32(1) + "v" + LE32(0xffffffff)},
        {"count beyond the bytes", start + LE32(1) + "v" + LE32(3) + LE32(1) + "a" + LE32(1)},
        {"entry past the end", start + LE32(1) + "v" + LE32(1) + LE32(50) + "A=b"},
        {"entry length huge", start + LE32(1) + "v" + LE32(1) + LE32(0xfffffffe) + "A=b"},
        {"second entry cut", start + LE32(0) + LE32(2) + LE32(3) + "A=b" + LE32(9) + "B="},
    };
    for (const auto& [name, packet] : cases)
        EXPECT_FALSE(ParsePacket(packet)) << name;

    EXPECT_TRUE(ParsePacket(start + LE32(0) + LE32(0))) << "no vendor, no entries, no framing bit";
}

TEST(VorbisComments, RefusesBrokenPages)
{
    const auto good = StreamPages({IdPacket(), CommentPacket("v", {"TITLE=x"}), kSetupPacket}, 9);
    ASSERT_TRUE(Parse(Join(good)));
    const auto bigComment = CommentPacket("v", {"COMMENT=" + std::string(200000, 'y')});
    const auto spread = StreamPages({IdPacket(), bigComment, kSetupPacket}, 9);

    auto badCrc = good;
    // Flips one bit inside page 1, after its header, without recomputing the CRC.
    badCrc[1][40] ^= 1;
    auto badVersion = good;
    // Byte 4 of an Ogg page is the stream structure version, which must be 0.
    badVersion[1][4] = 1;
    Rechecksum(badVersion[1]);
    auto notFirst = good; // the first page without its first-page flag
    // Byte 5 holds the header flags: 0x01 continued packet, 0x02 first page, 0x04 last page.
    notFirst[0][5] = 0;
    Rechecksum(notFirst[0]);
    auto notContinued = spread; // a page that goes on with a packet but says it does not
    // The third page of the spread stream carries on the comment packet, so clearing its
    // continuation flag breaks the packet.
    notContinued[2][5] = 0;
    Rechecksum(notContinued[2]);
    auto missingPage = spread;
    // Removing a middle page leaves a gap in the page sequence numbers.
    missingPage.erase(missingPage.begin() + 2);
    auto endsEarly = good; // the stream's last page before the comments
    endsEarly[0][5] |= 0x04;
    Rechecksum(endsEarly[0]);
    // A stream whose first packet is not a Vorbis identification header, so the file holds no
    // Vorbis stream.
    auto notVorbis = StreamPages({"\x80theora" + std::string(40, 't'), CommentPacket("v", {})}, 4);

    const std::pair<const char*, std::string> cases[] = {
        {"nothing", ""},
        {"not Ogg", "RIFF" + std::string(100, '\0')},
        {"only the first page", good[0]},
        {"cut inside a page", Join(good).substr(0, good[0].size() + 30)},
        {"bad CRC", Join(badCrc)},
        {"version 1", Join(badVersion)},
        {"no first-page flag", Join(notFirst)},
        {"continuation flag missing", Join(notContinued)},
        {"page missing", Join(missingPage)},
        {"stream ends before the comments", Join(endsEarly)},
        {"no Vorbis stream", Join(notVorbis)},
        {"garbage before the first page", "x" + Join(good)},
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_FALSE(Parse(bytes)) << name;
}

TEST(VorbisComments, RefusesPacketsAboveTheLimit)
{
    // The entry alone is already longer than the limit, by the length of its "COMMENT=" prefix.
    const std::string huge
        = CommentPacket("v", {"COMMENT=" + std::string(vorbis_comments::kMaxPacketBytes, 'z')});
    EXPECT_FALSE(Parse(Join(StreamPages({IdPacket(), huge}, 1))));
}

TEST(VorbisComments, ReadsFilesOnlyWhenTheyAreRegularFiles)
{
    TempFolder folder;
    WriteTextFile(
        folder / "a.ogg", Join(StreamPages({IdPacket(), CommentPacket("v", {"TITLE=f"}), kSetupPacket}, 5)));
    const auto header = ReadOggVorbisComments(folder / "a.ogg");
    ASSERT_TRUE(header);
    EXPECT_EQ(*FindVorbisComment(*header, "title"), "f");
    EXPECT_FALSE(ReadOggVorbisComments(folder / "missing.ogg"));
    // A folder path must be refused as well as a missing path.
    EXPECT_FALSE(ReadOggVorbisComments(folder.Path()));
}

} // namespace
