#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The first audio stream of any file FFmpeg can open (libavformat, libavcodec, libswresample),
// decoded to interleaved 32-bit floats at the stream's own rate and channel count, read in
// order or from any frame. Positioning is sample-exact and delivers the same samples as a
// decode from the start: it moves to the key point at least a warm-up span before the frame (or
// to the first packet), decodes from there and discards, placing the decoded frames by the
// timestamps of two packets in a row that agree with the frames between them (a single
// timestamp can be off), counted from where such packets place frame 0. Not thread-safe: one
// caller at a time.
namespace platform::ffmpeg {

// True when the libraries report their versions and a demuxing context can be made and freed.
[[nodiscard]] bool IsAvailable();

struct StreamInfo {
    int rate = 0;
    int channels = 0;
    int bits = 0; // the source's bits per sample, 32 when it declares none
    int64_t frames = 0; // the length the container states or estimates, never negative
    bool seekable = false; // false: only reading on works, and moving back reopens the file
};

class AudioStream {
public:
    AudioStream();
    ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    // Opens the file's first audio stream and decodes its first frame; false when there is
    // none, nothing decodes, or its shape is beyond kMaxChannels or kMaxRate.
    [[nodiscard]] bool Open(const std::string& path);
    void Close();
    [[nodiscard]] bool IsOpen() const;
    // The stream's shape; all zero while closed.
    [[nodiscard]] const StreamInfo& Info() const;

    // The frame that the next Read delivers first.
    [[nodiscard]] int64_t Position() const;
    // Moves so that the next Read starts exactly at `frame`. False when the stream cannot get
    // there (beyond the end, or the file fails); the position is then unspecified.
    [[nodiscard]] bool SeekToFrame(int64_t frame);
    // Decodes up to `frames` frames into `out` (frames × channels floats). Returns the frames
    // delivered: fewer at the end of the stream or after an unrecoverable decoding error.
    int Read(float* out, int frames);

    static constexpr int kMaxChannels = 64;
    static constexpr int kMaxRate = 1536000;

private:
    bool Rewind();

    struct Decoder;
    std::unique_ptr<Decoder> decoder_;
    std::string path_;
};

} // namespace platform::ffmpeg
