#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "codecs/SoundFormat.h"

// The state and file handling that the uncompressed codecs (WAV, AIFF, AU) share: an open
// file for reading or writing, where the samples start and end, the bytes per frame, the
// frames read or written since Open, and the rate.
class PcmFile {
public:
    static constexpr int kMaxChannels = 64;
    static constexpr int kMaxRate = 1536000;

    [[nodiscard]] bool IsOpen() const { return file_ != nullptr; }
    [[nodiscard]] bool IsWriting() const { return writing_; }

    // Whether a format can be written: 1 to 64 channels of 8 to 32-bit samples at a positive rate.
    [[nodiscard]] static bool CanWrite(const SoundFormat& format);

    // Opens for reading; false when the file cannot be opened.
    bool OpenForReading(const std::string& path);
    // Creates (replaces) the file for writing.
    bool OpenForWriting(const std::string& path);
    void CloseFile();

    // Header access. Reads and writes are all-or-nothing.
    [[nodiscard]] bool ReadAt(uint64_t offset, void* data, size_t size);
    [[nodiscard]] bool WriteAt(uint64_t offset, const void* data, size_t size);
    [[nodiscard]] uint64_t FileSize() const { return fileSize_; }

    // Sets the sample data's place and the frame layout after a header was read. Refuses
    // (false) a layout no reader can use: no channels, no bytes per sample, too many of either,
    // or no rate. The data is clamped to what the file holds; returns the frames it holds.
    [[nodiscard]] bool SetLayout(uint64_t dataOffset, uint64_t dataBytes, int channels, int bytesPerSample, int rate);
    [[nodiscard]] int32_t LengthFrames() const;

    // Reads up to `frames` frames from `startFrame` (or the current frame for kCurrentFrame),
    // never past the end of the sample data; returns the frames read.
    int ReadFrames(void* buffer, int frames, int startFrame);
    // Appends frames, never growing the data beyond what a 32-bit size field can describe.
    int WriteFrames(const void* buffer, int frames);

    [[nodiscard]] int BytesPerFrame() const { return bytesPerFrame_; }
    [[nodiscard]] uint64_t DataBytes() const { return dataBytes_; }
    [[nodiscard]] int64_t Position() const { return position_; }
    [[nodiscard]] float PositionSeconds() const;
    // Marks where written samples start; the header before it is written by the codec.
    void StartWriting(uint64_t dataOffset, int bytesPerFrame, int rate);

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileCloser> file_;
    bool writing_ = false;
    uint64_t fileSize_ = 0;
    uint64_t dataOffset_ = 0;
    uint64_t dataBytes_ = 0;
    int bytesPerFrame_ = 1;
    int rate_ = 0;
    int64_t position_ = 0;
};

// Bytes of one sample in its container: ceil(bits / 8).
[[nodiscard]] inline int BytesPerSample(int bits)
{
    return (bits + 7) / 8;
}

// Converts 32-bit signed integer samples to 32-bit floats in place, in the given byte order,
// so that the reader's 32-bit path (IEEE floats) reads them right.
void Int32SamplesToFloat(void* samples, size_t count, bool bigEndian);

// Flips the sign bit of 8-bit samples: signed bytes become the unsigned ones the reader converts.
void SignedToUnsigned8(void* samples, size_t count);

// Little- and big-endian field access for headers.
[[nodiscard]] uint32_t ReadLE32(const uint8_t* p);
[[nodiscard]] uint16_t ReadLE16(const uint8_t* p);
[[nodiscard]] uint32_t ReadBE32(const uint8_t* p);
[[nodiscard]] uint16_t ReadBE16(const uint8_t* p);
void WriteLE32(uint8_t* p, uint32_t v);
void WriteLE16(uint8_t* p, uint16_t v);
void WriteBE32(uint8_t* p, uint32_t v);
void WriteBE16(uint8_t* p, uint16_t v);

// Whether four bytes look like a chunk identifier (printable ASCII).
[[nodiscard]] bool IsChunkId(const uint8_t* id);
