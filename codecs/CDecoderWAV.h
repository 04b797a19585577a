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
    // While writing: puts the current RIFF and data sizes into the header and pushes everything
    // written so far to the file, so that the file plays up to here even if Close never runs.
    // Non-zero on success, 0 when not writing or the file refused the bytes.
    int UpdateHeaderSizes();
    [[nodiscard]] const char* Name() const override { return "CDecoderWAV"; }

    static constexpr int kHeaderBytes = 44;

private:
    bool OpenForReading(const std::string& path, SoundFormat& format);
    bool OpenForWriting(const std::string& path, const SoundFormat& format);
    bool FindDataChunk(uint64_t& dataOffset, uint64_t& dataBytes);

    PcmFile file_;
    bool integer32_ = false;  // 32-bit integer samples, turned into floats on reading
};
