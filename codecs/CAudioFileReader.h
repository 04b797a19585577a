#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "codecs/CBaseCodec.h"
#include "codecs/DecoderProbe.h"
#include "codecs/RateConverter.h"

// Reads any sound file that one of its codecs accepts and delivers it at the rate and channel
// count its user asks for, as interleaved floats (or 16-bit samples through ReadPcm16). A file
// at another rate goes through a band-limited converter whose output depends only on the frame
// asked for, so any read equals the same frames of a continuous decode of the whole file. Every
// Open, Read and Close of every reader in the process runs under one decoder lock, so no two
// decodes run at the same time. Buffers are allocated at Open only; Read allocates nothing.
// Never to be called on the audio thread: it takes a lock and reads files.
//
// Files are untrusted. Only regular files are opened, never waiting on one; headers that claim
// what nothing here can play are refused before any library sees them; and a codec that hands
// the file to a multimedia framework gets it only after a probe (normally a helper process)
// has decoded it whole with that codec, so that a library's crash on a hostile file ends the
// helper rather than the program. The length such a codec reports is then at most the frames
// the probe decoded.
class CAudioFileReader {
public:
    static constexpr int kMaxCodecs = 10;
    static constexpr int kMinReadFrames = 256;

    // Builds the codec table in its fixed order, with the codecs whose libraries are present,
    // and checks files for the framework codecs with the process's shared probe.
    CAudioFileReader();
    // A reader with a given codec table; at most kMaxCodecs are kept. With no probe, framework
    // codecs are trusted with every file in this process (the probe's helper reads so).
    explicit CAudioFileReader(std::vector<std::unique_ptr<CBaseCodec>> codecs, DecoderProbe* probe = nullptr);
    // The standard codec table, in its order.
    [[nodiscard]] static std::vector<std::unique_ptr<CBaseCodec>> StandardCodecs();
    ~CAudioFileReader();
    CAudioFileReader(const CAudioFileReader&) = delete;
    CAudioFileReader& operator=(const CAudioFileReader&) = delete;

    // Opens `path` with the first codec that accepts it. `format` holds the requested rate,
    // channels and widths; on success its length becomes the file's length at that rate.
    // maxFrames is the most frames one Read will ask for. 1 on success, 0 on failure.
    int Open(const std::string& path, SoundFormat& format, int forWriting, int maxFrames);
    // Reads `frames` frames (at least kMinReadFrames, at most maxFrames) from startFrame, both in
    // requested-rate frames, as interleaved floats. Returns the frames the file delivered; the
    // rest of `out` is silence (after a converted file's last millisecond of filter ring-out).
    int Read(float* out, int frames, int startFrame);
    // The same as 16-bit samples (value × 32767, rounded, clamped); for a stereo request only.
    int ReadPcm16(int16_t* out, int frames, int startFrame);
    void Close();
    // Why the last Open for reading failed, in words for the DJ; empty after a success.
    [[nodiscard]] const std::string& Refusal() const { return refusal_; }

    [[nodiscard]] bool IsOpen() const { return chosen_ >= 0; }
    // The chosen codec's class name, or empty when no file is open.
    [[nodiscard]] const char* CodecName() const;
    [[nodiscard]] const SoundFormat& FileFormat() const { return fileFormat_; }
    [[nodiscard]] int CodecCount() const { return static_cast<int>(codecs_.size()); }
    [[nodiscard]] const CBaseCodec& Codec(int index) const { return *codecs_[static_cast<size_t>(index)]; }

private:
    bool Inspect(const std::string& path, FileIdentity& identity);
    bool MayOffer(const CBaseCodec& codec, const std::string& path, const FileIdentity& identity,
        std::optional<ProbeVerdict>& verdict, std::unique_lock<std::recursive_mutex>& lock);
    bool Adopt(size_t index, SoundFormat& format, int maxFrames, const std::optional<ProbeVerdict>& verdict);
    int ReadLocked(float* out, int frames, int startFrame);
    int ReadConverted(float* out, int frames, int startFrame);
    int64_t FillSource(int64_t first, int64_t end);
    int Decode(float* base, int64_t from, int frames);
    void ConvertToFloat(float* base, int samples) const;
    void MapChannels(float* base, int frames) const;

    SoundFormat fileFormat_;
    SoundFormat requested_;
    int maxFrames_ = 0;
    size_t capacity_ = 0;                 // samples in the conversion buffer
    std::vector<float> conversion_;       // what the codec reads, converted in place
    RateConverter converter_; // prepared at Open when the rates differ
    // Source frames [heldFirst_, heldEnd_) stand complete in the conversion buffer from the
    // last converted read (held_), for the next read to start from.
    int64_t heldFirst_ = 0;
    int64_t heldEnd_ = 0;
    bool held_ = false;
    std::vector<float> staging_;          // ReadPcm16's float stage
    std::vector<std::unique_ptr<CBaseCodec>> codecs_;
    int chosen_ = -1;
    DecoderProbe* probe_ = nullptr; // not owned; null trusts every codec in this process
    std::string refusal_;
};

// a × b ÷ c rounded to the nearest integer, ties to even; 0 when c is 0.
[[nodiscard]] int64_t ScaleRounded(int64_t a, int64_t b, int64_t c);
