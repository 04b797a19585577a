#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Our own reader of the Vorbis comment header ("KEY=value" tags) of Ogg Vorbis files. It reads
// only the first pages of a file, checks every page's CRC and refuses anything that does not
// fit the bytes that are there, so any file from a music folder can be handed to it.

struct VorbisComment {
    std::string key; // as stored; keys compare without regard to ASCII case
    std::string value; // UTF-8 as stored (not validated)
};

struct VorbisCommentHeader {
    std::string vendor;
    std::vector<VorbisComment> comments; // in file order; entries without '=' are dropped
};

namespace vorbis_comments {

// Packets above this size are refused (cover art in a comment is a few MiB at most).
inline constexpr size_t kMaxPacketBytes = 16u << 20;
// Headers with more entries are refused (real files carry a few dozen).
inline constexpr uint32_t kMaxComments = 65536;
// Reading gives up after this many bytes without finding the comment header.
inline constexpr size_t kMaxScanBytes = 64u << 20;

} // namespace vorbis_comments

// Parses one comment header packet: type 3, "vorbis", vendor, then the entries.
[[nodiscard]] std::optional<VorbisCommentHeader> ParseVorbisCommentPacket(std::span<const uint8_t> packet);

// Finds the comment header (the second packet) of the first Vorbis stream in Ogg data that
// starts with the file's first page.
[[nodiscard]] std::optional<VorbisCommentHeader> ParseOggVorbisComments(std::span<const uint8_t> ogg);

// The same for a file, read only as far as the comment header.
[[nodiscard]] std::optional<VorbisCommentHeader> ReadOggVorbisComments(const std::string& path);

// The value of the first entry whose key equals `key` without regard to ASCII case; null if none.
[[nodiscard]] const std::string* FindVorbisComment(const VorbisCommentHeader& header, std::string_view key);
