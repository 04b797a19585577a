#include "codecs/CVIMQuickTimeDecoder.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

// The scratch buffer holds one second, but never more than this many samples (a file with many
// channels at a high rate pre-rolls in several steps).
constexpr int kMaxScratchSamples = 1 << 20;

} // namespace

CVIMQuickTimeDecoder::~CVIMQuickTimeDecoder()
{
    Close();
}

bool CVIMQuickTimeDecoder::IsAvailable()
{
    return platform::gst::IsAvailable();
}

int CVIMQuickTimeDecoder::Open(const std::string& path, SoundFormat& format, int forWriting)
{
    if (pipeline_.IsOpen() || forWriting)
        return 0;
    const platform::gst::OpenResult opened = pipeline_.Open(path);
    if (opened == platform::gst::OpenResult::kCannotStart)
        std::fputs("error -- SoundConverterBeginConversion\n", stdout);
    if (opened != platform::gst::OpenResult::kOpened)
        return 0;
    const platform::gst::StreamInfo& info = pipeline_.Info();
    scratchFrames_ = std::max(1, std::min(info.rate, kMaxScratchSamples / info.channels));
    scratch_.assign(static_cast<size_t>(scratchFrames_) * static_cast<size_t>(info.channels), 0.0f);
    const auto length = static_cast<int32_t>(std::clamp<int64_t>(info.frames, 0, INT32_MAX));
    format = {info.rate, info.channels, info.bits, 32, 0, length};
    return 1;
}

// Consecutive reads go straight on; any other start repositions first.
int CVIMQuickTimeDecoder::Read(void* buffer, int frames, int startFrame)
{
    if (!pipeline_.IsOpen() || !buffer || frames <= 0 || startFrame < kCurrentFrame)
        return 0;
    const int64_t start = startFrame == kCurrentFrame ? pipeline_.Position() : startFrame;
    if (start != pipeline_.Position() && !Reposition(start))
        return 0;
    const int read = pipeline_.Read(static_cast<float*>(buffer), frames);
    ReportErrors();
    return read;
}

// Positions half a second before the start (at 0 for a start within the first half second)
// and decodes up to the start. A stream already within that distance before the start simply
// decodes on.
bool CVIMQuickTimeDecoder::Reposition(int64_t start)
{
    const int64_t halfSecond = pipeline_.Info().rate / 2;
    const int64_t current = pipeline_.Position();
    int64_t from = start >= halfSecond ? start - halfSecond : 0;
    if (current < start && current >= from)
        from = current;
    if (from != current) {
        const platform::gst::SeekResult moved = pipeline_.SeekToFrame(from);
        if (moved == platform::gst::SeekResult::kCannotStart)
            std::fputs("error -- SoundConverterBeginConversion\n", stdout);
        if (moved != platform::gst::SeekResult::kDone)
            return false;
    }
    return PreRoll(start - from);
}

// Decodes `frames` frames into the scratch buffer and throws them away.
bool CVIMQuickTimeDecoder::PreRoll(int64_t frames)
{
    int64_t done = 0;
    while (done < frames) {
        const int step = static_cast<int>(std::min<int64_t>(frames - done, scratchFrames_));
        const int read = pipeline_.Read(scratch_.data(), step);
        done += read;
        if (read != step)
            break;
    }
    ReportErrors();
    if (done == frames)
        return true;
    std::printf("wrong skip size for the PRE-ROLL, outputFrames=%d, preroll_size=%d\n",
        static_cast<int>(std::min<int64_t>(done, INT_MAX)),
        static_cast<int>(std::min<int64_t>(frames, INT_MAX)));
    return false;
}

void CVIMQuickTimeDecoder::ReportErrors()
{
    if (const int code = pipeline_.TakeError())
        std::printf("error %d -- SoundConverterFillBuffer\n", code);
}

float CVIMQuickTimeDecoder::GetPosition()
{
    const int rate = pipeline_.Info().rate;
    return rate > 0 ? static_cast<float>(static_cast<double>(pipeline_.Position()) / rate) : 0.0f;
}

void CVIMQuickTimeDecoder::Close()
{
    pipeline_.Close();
    scratch_.clear();
    scratch_.shrink_to_fit();
    scratchFrames_ = 0;
}
