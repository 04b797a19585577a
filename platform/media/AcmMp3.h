#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// A small compression-manager layer that turns MPEG audio frames into 16-bit PCM: the caller
// describes the compressed source, asks for a PCM destination, opens a stream and converts
// blocks of compressed bytes. The caller parses the frames itself; this layer only decodes.
namespace platform::acm {

// The converter's version, major number in the top byte; 0 when the decoding library cannot
// be initialised or offers no decoder.
[[nodiscard]] uint32_t GetVersion();

struct Mp3SourceFormat {
    int channels = 0;
    int rate = 0;
    int averageBytesPerSecond = 0;
};

struct PcmFormat {
    int channels = 0;
    int rate = 0;
    int bitsPerSample = 0;
    int blockAlign = 0;
};

// The PCM destination for a source, with the same channels and rate: 16-bit samples.
[[nodiscard]] bool FormatSuggest(const Mp3SourceFormat& source, PcmFormat& destination);

class Stream {
public:
    Stream();
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Opens a fresh decoder for the source; any earlier stream is closed first.
    [[nodiscard]] bool Open(const Mp3SourceFormat& source, const PcmFormat& destination);
    void Close();
    [[nodiscard]] bool IsOpen() const;
    // Bytes of PCM one conversion of `sourceBytes` compressed bytes produces at most at once.
    [[nodiscard]] size_t OutputSize(size_t sourceBytes) const;

    struct Result {
        size_t sourceUsed = 0; // compressed bytes taken; the rest is to be offered again
        size_t produced = 0; // PCM bytes written
    };
    // Converts whole frames: takes the compressed bytes, writes up to `capacity` PCM bytes.
    // Decoded PCM that did not fit is delivered by the next call, which may bring no input.
    Result Convert(const uint8_t* source, size_t sourceBytes, uint8_t* output, size_t capacity);

private:
    struct Decoder;
    std::unique_ptr<Decoder> decoder_;
};

} // namespace platform::acm
