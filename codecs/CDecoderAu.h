/*
 * Declares the AU codec: Open, Read and Close work over a PcmFile, and Write passes samples
 * straight to it.
 */
#pragma once

#include "codecs/CBaseCodec.h"
#include "codecs/PcmFile.h"

// AU (".snd") files with linear PCM or float samples, big-endian, read and written.
class CDecoderAu final : public CBaseCodec {
public:
    ~CDecoderAu() override;
    int Open(const std::string& path, SoundFormat& format, int forWriting) override;
    int Read(void* buffer, int frames, int startFrame) override;
    // Samples go out as given; 32-bit ones are floats, matching the float encoding that
    // OpenForWriting puts in the header.
    int Write(const void* buffer, int frames) override { return file_.WriteFrames(buffer, frames); }
    int IsBigEndian() override { return 1; }
    float GetPosition() override { return file_.PositionSeconds(); }
    void Close() override;
    [[nodiscard]] const char* Name() const override { return "CDecoderAu"; }

    static constexpr int kHeaderBytes = 24;

private:
    bool OpenForReading(const std::string& path, SoundFormat& format);
    bool OpenForWriting(const std::string& path, const SoundFormat& format);

    PcmFile file_;
    // The open file's encoding value, 0 when closed; Read picks its conversion from it.
    uint32_t encoding_ = 0;
};
