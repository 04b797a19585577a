#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "codecs/CBaseCodec.h"

// Ogg Vorbis files, read through vorbisfile as signed 16-bit little-endian samples. Read only.
// Only regular files open (vorbisfile knows the length of seekable streams only, and a FIFO
// would block the decoder lock). Each read keeps its place so that consecutive blocks decode
// without repositioning. A gap in a damaged stream is closed up, as the reference decoder does.
class CDecoderOGG final : public CBaseCodec {
public:
    CDecoderOGG();
    ~CDecoderOGG() override;
    CDecoderOGG(const CDecoderOGG&) = delete;
    CDecoderOGG& operator=(const CDecoderOGG&) = delete;

    int Open(const std::string& path, SoundFormat& format, int forWriting) override;
    // Frames of the first link's channel count; a later link with another channel count or
    // rate ends the data (it cannot be delivered in the format Open reported).
    int Read(void* buffer, int frames, int startFrame) override;
    int Write(const void*, int) override { return 0; }
    int IsBigEndian() override { return 0; }
    float GetPosition() override;
    void Close() override;
    [[nodiscard]] const char* Name() const override { return "CDecoderOGG"; }

    // The most bytes asked of vorbisfile in one call.
    static constexpr int kChunkBytes = 4096;

private:
    struct VorbisStream;
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    bool MoveTo(int64_t frame);
    int64_t Decode(uint8_t* out, int64_t frames);

    // Declared before the stream: the stream reads from the file, so it goes first.
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::unique_ptr<VorbisStream> stream_;
    int rate_ = 0;
    int channels_ = 0;
    int bytesPerFrame_ = 1;
    int64_t position_ = 0; // the frame after the last one delivered
    bool positionKnown_ = false; // false after data was dropped: the next positioned read seeks
};
