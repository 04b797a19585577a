#include "codecs/CDecoderOGG.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/base/DataFile.h"

// Our own callbacks below; the header's static ones would go unused.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

namespace {

constexpr int kLittleEndian = 0;
constexpr int kSampleBytes = 2;
constexpr int kSigned = 1;
// A damaged file reports each gap once and then goes on; this many gaps in a row with no
// audio between them means there is nothing left worth decoding.
constexpr int kMaxHolesInARow = 64;

size_t ReadFromFile(void* out, size_t size, size_t count, void* file)
{
    return std::fread(out, size, count, static_cast<std::FILE*>(file));
}

// -1 on a pipe, which vorbisfile takes as "not seekable".
int SeekInFile(void* file, ogg_int64_t offset, int whence)
{
    return ::fseeko(static_cast<std::FILE*>(file), static_cast<off_t>(offset), whence);
}

long TellInFile(void* file)
{
    return static_cast<long>(::ftello(static_cast<std::FILE*>(file)));
}

// No close callback: the file belongs to the decoder and is closed after the stream is cleared.
constexpr ov_callbacks kFileCallbacks{ReadFromFile, SeekInFile, nullptr, TellInFile};

} // namespace

// vorbisfile's state; cleared only when ov_open_callbacks succeeded (it clears itself on failure).
struct CDecoderOGG::VorbisStream {
    OggVorbis_File file{};
    bool opened = false;

    VorbisStream() = default;
    VorbisStream(const VorbisStream&) = delete;
    VorbisStream& operator=(const VorbisStream&) = delete;
    ~VorbisStream()
    {
        if (opened)
            ov_clear(&file);
    }
};

CDecoderOGG::CDecoderOGG() = default;

CDecoderOGG::~CDecoderOGG()
{
    Close();
}

int CDecoderOGG::Open(const std::string& path, SoundFormat& format, int forWriting)
{
    if (file_ || forWriting)
        return 0;
    file_.reset(platform::OpenRegularFile(path));
    if (!file_)
        return 0;
    auto stream = std::make_unique<VorbisStream>();
    stream->opened = ov_open_callbacks(file_.get(), &stream->file, nullptr, 0, kFileCallbacks) == 0;
    const vorbis_info* info = stream->opened ? ov_info(&stream->file, 0) : nullptr;
    // vorbisfile knows the total only for seekable streams; without it the open fails.
    const ogg_int64_t total = info ? ov_pcm_total(&stream->file, -1) : OV_EINVAL;
    if (!info || info->channels < 1 || info->rate < 1 || info->rate > INT32_MAX || total < 0) {
        stream.reset();
        Close();
        return 0;
    }
    // Not always 0: when a chained file's first link holds a single page of audio, vorbisfile
    // opens at the second link. A read from frame 0 then seeks, which finds the first link.
    const ogg_int64_t opening = ov_pcm_tell(&stream->file);
    stream_ = std::move(stream);
    rate_ = static_cast<int>(info->rate);
    channels_ = info->channels;
    bytesPerFrame_ = kSampleBytes * channels_;
    position_ = opening;
    positionKnown_ = opening >= 0;
    format = {rate_, channels_, 16, 16, 0, static_cast<int32_t>(std::min<ogg_int64_t>(total, INT32_MAX))};
    return 1;
}

int CDecoderOGG::Read(void* buffer, int frames, int startFrame)
{
    if (!stream_ || !buffer || frames <= 0 || startFrame < kCurrentFrame)
        return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    const auto wantedBytes = static_cast<size_t>(frames) * static_cast<size_t>(bytesPerFrame_);
    int64_t decoded = 0;
    if (startFrame == kCurrentFrame || MoveTo(startFrame))
        decoded = Decode(out, frames);
    const auto filledBytes = static_cast<size_t>(decoded) * static_cast<size_t>(bytesPerFrame_);
    std::memset(out + filledBytes, 0, wantedBytes - filledBytes);
    return static_cast<int>(decoded);
}

// A read that starts where the last one ended does not reposition: decoding on is cheaper and
// gives the same samples, since vorbisfile's seek is exact to the sample.
bool CDecoderOGG::MoveTo(int64_t frame)
{
    if (positionKnown_ && frame == position_)
        return true;
    if (!ov_seekable(&stream_->file) || ov_pcm_seek(&stream_->file, frame) != 0) {
        positionKnown_ = false;
        return false;
    }
    position_ = frame;
    positionKnown_ = true;
    return true;
}

// Decodes up to `frames` frames in chunks of at most kChunkBytes. A gap in the stream (a hole)
// is passed over; any other error, the end, or a link whose format differs from the first ends
// the read. Each chunk asks for no more than the bytes still free, so vorbisfile never writes
// past the request even when a later link has more channels.
int64_t CDecoderOGG::Decode(uint8_t* out, int64_t frames)
{
    const int64_t wantedBytes = frames * bytesPerFrame_;
    int64_t filled = 0;
    int holesInARow = 0;
    while (filled < wantedBytes) {
        const auto chunk = static_cast<int>(std::min<int64_t>(kChunkBytes, wantedBytes - filled));
        int link = 0;
        const long got = ov_read(&stream_->file, reinterpret_cast<char*>(out + filled), chunk, kLittleEndian,
            kSampleBytes, kSigned, &link);
        if (got == OV_HOLE && ++holesInARow <= kMaxHolesInARow)
            continue;
        if (got <= 0)
            break;
        const vorbis_info* info = ov_info(&stream_->file, link);
        if (!info || info->channels != channels_ || info->rate != rate_) {
            positionKnown_ = false; // those samples were taken from the stream and dropped
            break;
        }
        filled += got;
        holesInARow = 0;
    }
    const int64_t decoded = filled / bytesPerFrame_;
    position_ += decoded;
    return decoded;
}

float CDecoderOGG::GetPosition()
{
    if (!stream_ || rate_ <= 0)
        return 0.0f;
    return static_cast<float>(static_cast<double>(position_) / rate_);
}

void CDecoderOGG::Close()
{
    stream_.reset();
    file_.reset();
    rate_ = 0;
    channels_ = 0;
    bytesPerFrame_ = 1;
    position_ = 0;
    positionKnown_ = false;
}
