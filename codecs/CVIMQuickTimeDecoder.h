#pragma once

#include <cstdint>
#include <vector>

#include "codecs/CBaseCodec.h"
#include "platform/media/GstAudio.h"

// Any file with an audio stream, decoded by the second multimedia framework (GStreamer) to
// interleaved 32-bit floats at the stream's own rate and channel count. Read only. A read at
// another frame than the current one positions half a second early (at 0 within the first half
// second) and decodes the pre-roll before the frames asked for, landing on exactly the frame
// asked for.
class CVIMQuickTimeDecoder final : public CBaseCodec {
public:
    ~CVIMQuickTimeDecoder() override;
    // Whether the framework is there: it initialises, is version 1 or later and has the
    // elements the pipeline needs.
    static bool IsAvailable();

    int Open(const std::string& path, SoundFormat& format, int forWriting) override;
    int Read(void* buffer, int frames, int startFrame) override;
    int Write(const void*, int) override { return 0; }
    int IsBigEndian() override { return 0; }
    float GetPosition() override;
    void Close() override;
    [[nodiscard]] const char* Name() const override { return "CVIMQuickTimeDecoder"; }
    [[nodiscard]] bool NeedsIsolation() const override { return true; }

private:
    bool Reposition(int64_t start);
    bool PreRoll(int64_t frames);
    void ReportErrors();

    platform::gst::AudioPipeline pipeline_;
    std::vector<float> scratch_; // one second of frames, where the pre-roll is decoded
    int scratchFrames_ = 0;
};
