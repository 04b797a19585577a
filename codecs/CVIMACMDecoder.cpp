#include "codecs/CVIMACMDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include "platform/base/DataFile.h"

namespace {

constexpr size_t kMinFrameBytes = 24;  // no valid frame is shorter
constexpr size_t kSeekTableReserve = 1024;


bool HasMp3Extension(const std::string& path)
{
    const auto dot = path.find_last_of("./");
    return dot != std::string::npos && path[dot] == '.' && ::strcasecmp(path.c_str() + dot + 1, "mp3") == 0;
}

// The length of a frame with the header's version, layer and rate at the lowest bit rate,
// without padding.
uint64_t ShortestFrameLength(const uint8_t header[4])
{
    const uint8_t lowest[4] = {header[0], header[1], static_cast<uint8_t>(0x10 | (header[2] & 0x0C)), header[3]};
    const std::optional<MpegHeader> parsed = ParseMpegHeader(lowest);
    return parsed && parsed->frameLength > 0 ? static_cast<uint64_t>(parsed->frameLength) : kMinFrameBytes;
}

}  // namespace

CVIMACMDecoder::CVIMACMDecoder() = default;

CVIMACMDecoder::~CVIMACMDecoder()
{
    Close();
}

bool CVIMACMDecoder::IsAvailable()
{
    return (platform::acm::GetVersion() >> 24) > 2;
}

int CVIMACMDecoder::Open(const std::string& path, SoundFormat& format, int forWriting)
{
    if (open_ || forWriting || !HasMp3Extension(path) || !OpenFile(path) || !ReadFirstFrame() || !OpenConverter()) {
        if (!open_)
            Close();
        return 0;
    }
    format = {destination_.rate, destination_.channels, destination_.bitsPerSample,
              destination_.blockAlign / destination_.channels * 8, 0,
              static_cast<int32_t>(std::min<int64_t>(totalSamples_, INT32_MAX))};
    open_ = true;
    return 1;
}

bool CVIMACMDecoder::OpenFile(const std::string& path)
{
    file_.reset(platform::OpenRegularFile(path));
    struct stat info {};
    if (!file_ || ::fstat(::fileno(file_.get()), &info) != 0)
        return false;
    fileSize_ = static_cast<uint64_t>(info.st_size);
    return true;
}

// Finds the first of three matching frames, reads its VBR header and works out the length.
bool CVIMACMDecoder::ReadFirstFrame()
{
    const auto found = FindFirstFrame([this](uint64_t at, uint8_t* out, size_t size) { return ReadBytes(at, out, size); });
    if (!found)
        return false;
    firstFrameOffset_ = *found;
    uint8_t bytes[4];
    ReadBytes(firstFrameOffset_, bytes, 4);
    first_ = *ParseMpegHeader(bytes);
    std::vector<uint8_t> frame(static_cast<size_t>(first_.frameLength) + 4);
    frame.resize(ReadBytes(firstFrameOffset_, frame.data(), frame.size()));
    vbr_ = ParseVbrHeader(first_, frame.data(), frame.size());
    if (vbr_.frameCount > 0) {
        // A stated frame count is believed only as far as the file can hold frames of the
        // shortest length the first frame's version, layer and rate allow.
        const uint64_t room = (fileSize_ - firstFrameOffset_) / ShortestFrameLength(bytes) + 1;
        totalSamples_ = int64_t{first_.samplesPerFrame} * static_cast<int64_t>(std::min<uint64_t>(vbr_.frameCount, room));
    } else if (first_.bitRate > 1000) {
        const double seconds = static_cast<double>(fileSize_ - firstFrameOffset_) / (first_.bitRate / 8.0);
        totalSamples_ = std::llrint(seconds * first_.sampleRate);
    } else {
        return false;
    }
    // The table grows on demand; its first reservation never exceeds what the file can hold.
    const auto expected = static_cast<uint64_t>(3 * totalSamples_ / first_.samplesPerFrame);
    seekTable_.reserve(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(kSeekTableReserve, expected),
                                                              fileSize_ / kMinFrameBytes + 2)));
    seekTable_.assign(1, firstFrameOffset_);
    return true;
}

bool CVIMACMDecoder::OpenConverter()
{
    source_ = {first_.Channels(), first_.sampleRate, vbr_.frameCount == 0 ? first_.bitRate / 8 : 16000};
    if (!platform::acm::FormatSuggest(source_, destination_) || destination_.blockAlign <= 0 ||
        !stream_.Open(source_, destination_))
        return false;
    input_.assign(kInputBlockBytes, 0);
    output_.assign(stream_.OutputSize(kInputBlockBytes), 0);
    fifo_.assign(std::max(kFifoBytes, output_.size()), 0);
    fifoStart_ = fifoBytes_ = inputBytes_ = 0;
    readOffset_ = firstFrameOffset_;
    position_ = 0;
    return true;
}

size_t CVIMACMDecoder::ReadBytes(uint64_t offset, uint8_t* out, size_t size)
{
    if (!file_ || offset >= fileSize_ || ::fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0)
        return 0;
    return std::fread(out, 1, size, file_.get());
}

// Scans frame headers from the last known frame until `frame` is known: each next frame is
// one frame length further, or, past damaged data, at the next valid header that matches the
// first frame. False when the file ends first.
bool CVIMACMDecoder::ExtendSeekTable(size_t frame)
{
    std::vector<uint8_t> window(64 * 1024);
    uint64_t windowStart = 0;
    size_t windowSize = 0;
    const auto headerAt = [&](uint64_t offset) -> std::optional<MpegHeader> {
        if (offset < windowStart || offset + 4 > windowStart + windowSize) {
            windowStart = offset;
            windowSize = ReadBytes(offset, window.data(), window.size());
            if (windowSize < 4)
                return std::nullopt;
        }
        auto header = ParseMpegHeader(window.data() + (offset - windowStart));
        if (!header || !header->Matches(first_) || offset + static_cast<uint64_t>(header->frameLength) > fileSize_)
            return std::nullopt;
        return header;
    };
    while (seekTable_.size() <= frame) {
        const uint64_t last = seekTable_.back();
        const auto current = headerAt(last);
        uint64_t next = last + (current ? static_cast<uint64_t>(current->frameLength) : 1);
        while (next + 4 <= fileSize_ && !headerAt(next))
            ++next;
        if (next + 4 > fileSize_)
            return false;
        seekTable_.push_back(next);
    }
    return true;
}

int64_t CVIMACMDecoder::SeekToSample(int64_t sample)
{
    auto frame = static_cast<size_t>(std::max<int64_t>(sample, 0) / first_.samplesPerFrame);
    if (!ExtendSeekTable(frame))
        frame = seekTable_.size() - 1;
    readOffset_ = seekTable_[frame];
    return static_cast<int64_t>(frame) * first_.samplesPerFrame;
}

// Feeds the next compressed block to the converter and appends what it made to the FIFO.
// False when the file and the converter have nothing more.
bool CVIMACMDecoder::Refill()
{
    const size_t got = ReadBytes(readOffset_, input_.data() + inputBytes_, kInputBlockBytes - inputBytes_);
    readOffset_ += got;
    inputBytes_ += got;
    const auto result = stream_.Convert(input_.data(), inputBytes_, output_.data(), output_.size());
    std::memmove(input_.data(), input_.data() + result.sourceUsed, inputBytes_ - result.sourceUsed);
    inputBytes_ -= result.sourceUsed;
    if (fifoStart_ + fifoBytes_ + result.produced > fifo_.size()) {
        std::memmove(fifo_.data(), fifo_.data() + fifoStart_, fifoBytes_);
        fifoStart_ = 0;
    }
    const size_t room = fifo_.size() - fifoStart_ - fifoBytes_;
    const size_t kept = std::min(room, result.produced);
    std::memcpy(fifo_.data() + fifoStart_ + fifoBytes_, output_.data(), kept);
    fifoBytes_ += kept;
    return got > 0 || result.produced > 0 || result.sourceUsed > 0;
}

size_t CVIMACMDecoder::TakeFromFifo(uint8_t* out, size_t size)
{
    const size_t taken = std::min(size, fifoBytes_);
    if (out)
        std::memcpy(out, fifo_.data() + fifoStart_, taken);
    fifoStart_ += taken;
    fifoBytes_ -= taken;
    if (fifoBytes_ == 0)
        fifoStart_ = 0;
    return taken;
}

// A read at another place than where the last one ended starts a fresh converter ten frames
// early and throws the decoded lead-in away, so the samples are exactly those of a decode
// from the start.
int CVIMACMDecoder::Read(void* buffer, int frames, int startFrame)
{
    if (!open_ || !buffer || frames <= 0)
        return 0;
    const int64_t start = startFrame == kCurrentFrame ? position_ : startFrame;
    const auto bytesPerFrame = static_cast<size_t>(destination_.blockAlign);
    size_t skipBytes = 0;
    if (start != position_) {
        if (!stream_.Open(source_, destination_))
            return 0;
        fifoStart_ = fifoBytes_ = inputBytes_ = 0;
        const int64_t reached = SeekToSample(start < kPreRollSamples ? 0 : start - kPreRollSamples);
        skipBytes = static_cast<size_t>(std::max<int64_t>(start - reached, 0)) * bytesPerFrame;
    }
    position_ = start + frames;
    auto* out = static_cast<uint8_t*>(buffer);
    const size_t wanted = static_cast<size_t>(frames) * bytesPerFrame;
    size_t delivered = 0;
    while (delivered < wanted) {
        if (fifoBytes_ == 0 && !Refill())
            break;
        if (skipBytes > 0)
            skipBytes -= TakeFromFifo(nullptr, skipBytes);
        else
            delivered += TakeFromFifo(out + delivered, wanted - delivered);
    }
    return static_cast<int>(delivered / bytesPerFrame);
}

float CVIMACMDecoder::GetPosition()
{
    return open_ && destination_.rate > 0 ? static_cast<float>(position_) / static_cast<float>(destination_.rate) : 0.0f;
}

void CVIMACMDecoder::Close()
{
    stream_.Close();
    file_.reset();
    seekTable_.clear();
    input_.clear();
    output_.clear();
    fifo_.clear();
    fifoStart_ = fifoBytes_ = inputBytes_ = 0;
    totalSamples_ = position_ = 0;
    vbr_ = {};
    open_ = false;
}
