#pragma once

#include "codecs/CBaseCodec.h"
#include "codecs/PcmFile.h"

// AIFF files: uncompressed big-endian PCM, read and written. The reader swaps the bytes.
class CDecoderAIF final : public CBaseCodec {
public:
    ~CDecoderAIF() override;
    int Open(const std::string& path, SoundFormat& format, int forWriting) override;
    int Read(void* buffer, int frames, int startFrame) override;
    // Takes samples as Read delivers them: in the file's byte order, 32-bit ones as floats.
    int Write(const void* buffer, int frames) override;
    int IsBigEndian() override { return 1; }
    float GetPosition() override { return file_.PositionSeconds(); }
    void Close() override;
    [[nodiscard]] const char* Name() const override { return "CDecoderAIF"; }

    static constexpr int kHeaderBytes = 54;

private:
    struct CommonChunk {
        int channels = 0;
        int bits = 0;
        double rate = 0;
    };
    bool OpenForReading(const std::string& path, SoundFormat& format);
    bool OpenForWriting(const std::string& path, const SoundFormat& format);
    bool ReadCommonChunk(uint64_t offset, CommonChunk& common);
    int WriteFloatsAsIntegers(const uint8_t* samples, int frames);

    PcmFile file_;
    int sampleBits_ = 16; // of the file being read or written
};

// An IEEE 754 80-bit extended value (big-endian) as a double; 0 for a zero mantissa.
[[nodiscard]] double ExtendedToDouble(const uint8_t bytes[10]);
// A rate as an 80-bit extended value (big-endian).
void DoubleToExtended(double value, uint8_t bytes[10]);
