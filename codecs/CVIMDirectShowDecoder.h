#pragma once

#include <cstdint>
#include <vector>

#include "codecs/CBaseCodec.h"
#include "platform/media/FfmpegAudio.h"

// Any file with an audio stream, decoded by the multimedia framework (FFmpeg) to interleaved
// 32-bit floats at the stream's own rate and channel count. Read only. A read at another frame
// than the current one repositions half a second early and decodes that half second into a
// scratch buffer before the frames asked for, landing on exactly the frame asked for.
class CVIMDirectShowDecoder final : public CBaseCodec {
public:
    ~CVIMDirectShowDecoder() override;
    // Whether the framework is there: its libraries report a version and a context can be made.
    static bool IsAvailable();

    int Open(const std::string& path, SoundFormat& format, int forWriting) override;
    int Read(void* buffer, int frames, int startFrame) override;
    int Write(const void*, int) override { return 0; }
    int IsBigEndian() override { return 0; }
    float GetPosition() override;
    void Close() override;
    [[nodiscard]] const char* Name() const override { return "CVIMDirectShowDecoder"; }
    [[nodiscard]] bool NeedsIsolation() const override { return true; }

private:
    bool Reposition(int64_t start);
    bool Settle(int64_t frames);

    platform::ffmpeg::AudioStream stream_;
    std::vector<float> scratch_; // one second of frames, where the pre-roll is decoded
    int scratchFrames_ = 0;
};
