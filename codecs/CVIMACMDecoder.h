#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "codecs/CBaseCodec.h"
#include "codecs/MpegAudio.h"
#include "platform/media/AcmMp3.h"

// MP3 files (by the extension "mp3"): our own frame search, VBR headers and seek table; the
// frames are turned into 16-bit PCM by the frame converter in blocks of 1920 bytes. Every
// positioned read starts on the right sample: frames are located through the table of frame
// offsets, and decoding starts ten frames early so that the bit reservoir and filters are
// filled (the converter's float rounding may still differ from a decode from the start by one
// step of the last bit in a few samples).
class CVIMACMDecoder final : public CBaseCodec {
public:
    static constexpr int kPreRollSamples = 11520;
    static constexpr size_t kInputBlockBytes = 1920;
    static constexpr size_t kFifoBytes = 384000;

    CVIMACMDecoder();
    ~CVIMACMDecoder() override;
    int Open(const std::string& path, SoundFormat& format, int forWriting) override;
    int Read(void* buffer, int frames, int startFrame) override;
    int Write(const void*, int) override { return 0; }
    int IsBigEndian() override { return 0; }
    float GetPosition() override;
    void Close() override;
    [[nodiscard]] const char* Name() const override { return "CVIMACMDecoder"; }

    // Whether the frame converter is present (its version's major number above 2).
    static bool IsAvailable();

    // For tests: the sample a seek to `sample` lands on, and the frames the table knows.
    int64_t SeekForTest(int64_t sample) { return SeekToSample(sample); }
    [[nodiscard]] size_t KnownFrames() const { return seekTable_.size(); }
    [[nodiscard]] uint64_t FrameOffset(size_t frame) const { return seekTable_[frame]; }

private:
    bool OpenFile(const std::string& path);
    bool ReadFirstFrame();
    bool OpenConverter();
    int64_t SeekToSample(int64_t sample);
    bool ExtendSeekTable(size_t frame);
    size_t ReadBytes(uint64_t offset, uint8_t* out, size_t size);
    bool Refill();
    size_t TakeFromFifo(uint8_t* out, size_t size);

    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, FileCloser> file_;
    uint64_t fileSize_ = 0;
    uint64_t firstFrameOffset_ = 0;
    MpegHeader first_;
    VbrInfo vbr_;
    int64_t totalSamples_ = 0;
    std::vector<uint64_t> seekTable_;  // byte offset of each frame found so far
    platform::acm::Mp3SourceFormat source_;
    platform::acm::PcmFormat destination_;
    platform::acm::Stream stream_;
    std::vector<uint8_t> input_;       // compressed bytes waiting for the converter
    size_t inputBytes_ = 0;
    uint64_t readOffset_ = 0;          // where the next compressed bytes come from
    std::vector<uint8_t> output_;      // one conversion's PCM
    std::vector<uint8_t> fifo_;        // decoded PCM not yet delivered
    size_t fifoStart_ = 0;
    size_t fifoBytes_ = 0;
    int64_t position_ = 0;             // the sample after the last one delivered
    bool open_ = false;
};
