#pragma once

#include "codecs/CBaseCodec.h"
#include "codecs/PcmFile.h"

// RIFF/WAVE files with integer PCM or IEEE float samples, read and written (the mix recorder
// writes through it). Only the plain 16-byte format chunk is read here; extended formats are
// left to the multimedia codecs.
class CDecoderWAV final : public CBaseCodec {
public:
    ~CDecoderWAV() override;
    int Open(const std::string& path, SoundFormat& format, int forWriting) override;
    int Read(void* buffer, int frames, int startFrame) override;
    int Write(const void* buffer, int frames) override;
    int IsBigEndian() override { return 0; }
    float GetPosition() override { return file_.PositionSeconds(); }
    void Close() override;
    [[nodiscard]] const char* Name() const override { return "CDecoderWAV"; }

    static constexpr int kHeaderBytes = 44;

private:
    bool OpenForReading(const std::string& path, SoundFormat& format);
    bool OpenForWriting(const std::string& path, const SoundFormat& format);
    bool FindDataChunk(uint64_t& dataOffset, uint64_t& dataBytes);

    PcmFile file_;
    bool integer32_ = false;  // 32-bit integer samples, turned into floats on reading
};
