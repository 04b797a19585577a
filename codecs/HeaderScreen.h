#pragma once

#include <cstdint>
#include <string>

// A look at a sound file's headers by our own parsing, before any decoding library sees the
// file: libraries have crashed on headers that claim more channels than anything here plays,
// a sample rate of 0 or one beyond any real rate, or a tag larger than the file that holds it.
// Knows the headers of WAV (RIFF, RF64), AIFF and AIFF-C, AU, FLAC, Ogg (Vorbis, Opus, FLAC)
// and APE tags at either end; other files pass untouched.
namespace header_screen {

constexpr int kMaxChannels = 64;
constexpr int64_t kMaxRate = 1536000;

// Why the file open on `fd` (of `fileSize` bytes) must not be decoded, in words for the DJ; empty
// when its headers claim nothing impossible (which does not mean that any codec reads it).
// Reads with pread only: the file position is left alone.
[[nodiscard]] std::string ScreenHeaders(int fd, uint64_t fileSize);

} // namespace header_screen
