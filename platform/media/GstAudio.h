#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The first audio stream of any file GStreamer 1.x can decode, pulled synchronously from a
// pipeline (file source, automatic decoding, conversion to interleaved 32-bit floats at the
// stream's own rate and channel count, application sink), read in order or from any frame.
// Positioning is sample-exact and delivers the same samples as a decode from the start: an
// accurate seek a warm-up span before the frame, then decoding and discarding by the buffers'
// timestamps; near the start the pipeline is rebuilt and decodes from the beginning. Every
// wait is bounded, so a broken file ends a read instead of hanging it. Not thread-safe: one
// caller at a time.
namespace platform::gst {

// True when GStreamer initialises, reports version 1 or later and has the elements needed.
[[nodiscard]] bool IsAvailable();

struct StreamInfo {
    int rate = 0;
    int channels = 0;
    int bits = 0; // bits per sample of the decoder's output (32 for float decoders)
    int64_t frames = 0; // from the pipeline's duration; 0 when it does not know
};

enum class OpenResult {
    kOpened,
    kRefused, // no audio, not decodable, or no first audio in time
    kCannotStart, // decodable, but the pipeline does not start streaming
};

enum class SeekResult {
    kDone,
    kPastEnd, // the stream ends before the frame
    kCannotStart, // the pipeline refused the seek or could not be rebuilt
};

class AudioPipeline {
public:
    AudioPipeline();
    ~AudioPipeline();
    AudioPipeline(const AudioPipeline&) = delete;
    AudioPipeline& operator=(const AudioPipeline&) = delete;

    [[nodiscard]] OpenResult Open(const std::string& path);
    void Close();
    [[nodiscard]] bool IsOpen() const;
    // The stream's shape; all zero while closed.
    [[nodiscard]] const StreamInfo& Info() const;

    // The frame that the next Read delivers first.
    [[nodiscard]] int64_t Position() const;
    // Moves so that the next Read starts exactly at `frame`.
    [[nodiscard]] SeekResult SeekToFrame(int64_t frame);
    // Decodes up to `frames` frames into `out` (frames × channels floats). Returns the frames
    // delivered: fewer at the end of the stream or when the pipeline fails.
    int Read(float* out, int frames);
    // The code of the pipeline error that ended a read since the last call, else 0.
    [[nodiscard]] int TakeError();

    static constexpr int kMaxChannels = 64;
    static constexpr int kMaxRate = 1536000;

private:
    struct Pipeline;
    static std::unique_ptr<Pipeline> Start(const std::string& path, OpenResult& result);
    SeekResult Rewind();

    std::unique_ptr<Pipeline> pipeline_;
    std::string path_;
};

} // namespace platform::gst
