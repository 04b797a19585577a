#include "codecs/CVIMDirectShowDecoder.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

// The scratch buffer holds one second, but never more than this many samples (a file with many
// channels at a high rate settles in several steps).
constexpr int kMaxScratchSamples = 1 << 20;

} // namespace

CVIMDirectShowDecoder::~CVIMDirectShowDecoder()
{
    Close();
}

bool CVIMDirectShowDecoder::IsAvailable()
{
    return platform::ffmpeg::IsAvailable();
}

int CVIMDirectShowDecoder::Open(const std::string& path, SoundFormat& format, int forWriting)
{
    if (stream_.IsOpen() || forWriting || !stream_.Open(path))
        return 0;
    const platform::ffmpeg::StreamInfo& info = stream_.Info();
    if (!info.seekable)
        std::fputs("seek format NOT supported\n", stdout);
    scratchFrames_ = std::max(1, std::min(info.rate, kMaxScratchSamples / info.channels));
    scratch_.assign(static_cast<size_t>(scratchFrames_) * static_cast<size_t>(info.channels), 0.0f);
    const auto length = static_cast<int32_t>(std::clamp<int64_t>(info.frames, 0, INT32_MAX));
    format = {info.rate, info.channels, info.bits, 32, 0, length};
    return 1;
}

// Consecutive reads go straight on; any other start repositions first.
int CVIMDirectShowDecoder::Read(void* buffer, int frames, int startFrame)
{
    if (!stream_.IsOpen() || !buffer || frames <= 0 || startFrame < kCurrentFrame)
        return 0;
    const int64_t start = startFrame == kCurrentFrame ? stream_.Position() : startFrame;
    if (start != stream_.Position() && !Reposition(start))
        return 0;
    return stream_.Read(static_cast<float*>(buffer), frames);
}

// Positions half a second before the start (at 0 for a start within the first half second)
// and decodes up to the start. A stream already within that distance before the start simply
// decodes on.
bool CVIMDirectShowDecoder::Reposition(int64_t start)
{
    const int64_t halfSecond = stream_.Info().rate / 2;
    const int64_t current = stream_.Position();
    int64_t from = start >= halfSecond ? start - halfSecond : 0;
    if (current < start && current >= from)
        from = current;
    if (from != current && !stream_.SeekToFrame(from))
        return false;
    return Settle(start - from);
}

// Decodes `frames` frames into the scratch buffer; false when the stream ends first.
bool CVIMDirectShowDecoder::Settle(int64_t frames)
{
    while (frames > 0) {
        const int step = static_cast<int>(std::min<int64_t>(frames, scratchFrames_));
        if (stream_.Read(scratch_.data(), step) != step)
            return false;
        frames -= step;
    }
    return true;
}

float CVIMDirectShowDecoder::GetPosition()
{
    const int rate = stream_.Info().rate;
    return rate > 0 ? static_cast<float>(static_cast<double>(stream_.Position()) / rate) : 0.0f;
}

void CVIMDirectShowDecoder::Close()
{
    stream_.Close();
    scratch_.clear();
    scratch_.shrink_to_fit();
    scratchFrames_ = 0;
}
