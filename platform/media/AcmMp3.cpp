#include "platform/media/AcmMp3.h"

#include <mpg123.h>
#include <mutex>

namespace platform::acm {
namespace {

// The most PCM one MPEG frame makes: 1152 samples of two 16-bit channels.
constexpr size_t kMaxFrameOutputBytes = 1152 * 2 * 2;
// Compressed bytes per frame are at least this many (the lowest bit rate at the highest rate).
constexpr size_t kMinFrameBytes = 24;

bool LibraryReady()
{
    static const bool ready = [] {
        if (mpg123_init() != MPG123_OK)
            return false;
        const char** decoders = mpg123_supported_decoders();
        return decoders && decoders[0];
    }();
    return ready;
}

} // namespace

struct Stream::Decoder {
    mpg123_handle* handle = nullptr;
    ~Decoder()
    {
        if (handle)
            mpg123_delete(handle);
    }
};

uint32_t GetVersion()
{
    if (!LibraryReady())
        return 0;
    int error = 0;
    mpg123_handle* probe = mpg123_new(nullptr, &error);
    if (!probe)
        return 0;
    mpg123_delete(probe);
    return static_cast<uint32_t>(MPG123_API_VERSION) << 24;
}

bool FormatSuggest(const Mp3SourceFormat& source, PcmFormat& destination)
{
    if ((source.channels != 1 && source.channels != 2) || source.rate <= 0)
        return false;
    destination = {source.channels, source.rate, 16, 2 * source.channels};
    return true;
}

Stream::Stream() = default;
Stream::~Stream() = default;

// Plain frame decoding: every frame fed, the info frame included, gives its samples; no
// gapless trimming, since the caller counts samples by frames.
bool Stream::Open(const Mp3SourceFormat& source, const PcmFormat& destination)
{
    Close();
    if (!LibraryReady() || destination.bitsPerSample != 16 || destination.channels != source.channels)
        return false;
    auto decoder = std::make_unique<Decoder>();
    int error = 0;
    decoder->handle = mpg123_new(nullptr, &error);
    if (!decoder->handle)
        return false;
    mpg123_handle* h = decoder->handle;
    const long flags = MPG123_QUIET | MPG123_IGNORE_INFOFRAME;
    if (mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0) != MPG123_OK
        || mpg123_param(h, MPG123_ADD_FLAGS, flags, 0) != MPG123_OK || mpg123_format_none(h) != MPG123_OK
        || mpg123_format(h, destination.rate, destination.channels == 1 ? MPG123_MONO : MPG123_STEREO,
               MPG123_ENC_SIGNED_16)
            != MPG123_OK
        || mpg123_open_feed(h) != MPG123_OK)
        return false;
    decoder_ = std::move(decoder);
    return true;
}

void Stream::Close()
{
    decoder_.reset();
}

bool Stream::IsOpen() const
{
    return decoder_ != nullptr;
}

size_t Stream::OutputSize(size_t sourceBytes) const
{
    return (sourceBytes / kMinFrameBytes + 2) * kMaxFrameOutputBytes;
}

Stream::Result Stream::Convert(const uint8_t* source, size_t sourceBytes, uint8_t* output, size_t capacity)
{
    Result result;
    if (!decoder_)
        return result;
    mpg123_handle* h = decoder_->handle;
    if (sourceBytes > 0 && mpg123_feed(h, source, sourceBytes) == MPG123_OK)
        result.sourceUsed = sourceBytes;
    while (result.produced < capacity) {
        size_t done = 0;
        const int status = mpg123_read(h, output + result.produced, capacity - result.produced, &done);
        result.produced += done;
        if (status == MPG123_NEW_FORMAT || (status == MPG123_OK && done > 0))
            continue;
        break; // needs more input, or the data is broken: the caller goes on with the next block
    }
    return result;
}

} // namespace platform::acm
