#include "codecs/CAudioFileReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

#include "codecs/CDecoderAIF.h"
#include "codecs/CDecoderAu.h"
#include "codecs/CDecoderOGG.h"
#include "codecs/CDecoderWAV.h"
#include "codecs/CVIMACMDecoder.h"
#include "codecs/CVIMDirectShowDecoder.h"
#include "codecs/CVIMQuickTimeDecoder.h"
#include "platform/RealtimeCheck.h"

namespace {

// No file needs more than this many samples per read (a deck's two seconds of 32 channels at
// 192 kHz stay well below); a header that would need more is refused, not allocated.
constexpr size_t kMaxCapacitySamples = 16u << 20;

// Serialises every Open, Read and Close of every reader in the process.
std::recursive_mutex& DecoderLock()
{
    static std::recursive_mutex lock;
    return lock;
}

std::unique_lock<std::recursive_mutex> TakeDecoderLock()
{
    platform::CheckMayBlock("decoder lock");
    return std::unique_lock(DecoderLock());
}

bool IsRegularFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void SwapBytes(uint8_t* data, size_t samples, int width)
{
    for (size_t i = 0; i < samples; ++i, data += width) {
        if (width == 2) {
            std::swap(data[0], data[1]);
        } else if (width == 3) {
            std::swap(data[0], data[2]);
        } else if (width == 4) {
            std::swap(data[0], data[3]);
            std::swap(data[1], data[2]);
        }
    }
}

// The fixed order in which files are offered: the library-backed codecs first, each only when
// its library answers, then our own.
std::vector<std::unique_ptr<CBaseCodec>> StandardCodecs()
{
    std::vector<std::unique_ptr<CBaseCodec>> codecs;
    if (CVIMACMDecoder::IsAvailable())
        codecs.push_back(std::make_unique<CVIMACMDecoder>());
    if (CVIMDirectShowDecoder::IsAvailable())
        codecs.push_back(std::make_unique<CVIMDirectShowDecoder>());
    if (CVIMQuickTimeDecoder::IsAvailable())
        codecs.push_back(std::make_unique<CVIMQuickTimeDecoder>());
    codecs.push_back(std::make_unique<CDecoderWAV>());
    codecs.push_back(std::make_unique<CDecoderAIF>());
    codecs.push_back(std::make_unique<CDecoderAu>());
    codecs.push_back(std::make_unique<CDecoderOGG>());
    return codecs;
}

}  // namespace

int64_t ScaleRounded(int64_t a, int64_t b, int64_t c)
{
    if (c == 0)
        return 0;
    const __int128 product = static_cast<__int128>(a) * b;
    __int128 quotient = product / c;
    const __int128 remainder = product % c;
    const __int128 twice = remainder < 0 ? -2 * remainder : 2 * remainder;
    const __int128 divisor = c < 0 ? -c : c;
    const bool negative = (product < 0) != (c < 0);
    if (twice > divisor || (twice == divisor && quotient % 2 != 0))
        quotient += negative ? -1 : 1;
    return static_cast<int64_t>(quotient);
}

CAudioFileReader::CAudioFileReader() : CAudioFileReader(StandardCodecs()) {}

CAudioFileReader::CAudioFileReader(std::vector<std::unique_ptr<CBaseCodec>> codecs) : codecs_(std::move(codecs))
{
    if (codecs_.size() > kMaxCodecs)
        codecs_.resize(kMaxCodecs);
}

CAudioFileReader::~CAudioFileReader()
{
    Close();
    while (!codecs_.empty())
        codecs_.pop_back();
}

int CAudioFileReader::Open(const std::string& path, SoundFormat& format, int forWriting, int maxFrames)
{
    if (chosen_ >= 0 || (!forWriting && !IsRegularFile(path)) || format.rate <= 0 || format.channels <= 0 ||
        maxFrames < kMinReadFrames)
        return 0;
    requested_ = format;
    fileFormat_ = format;
    auto lock = TakeDecoderLock();
    for (size_t i = 0; i < codecs_.size(); ++i) {
        if (!codecs_[i]->Open(path, fileFormat_, forWriting))
            continue;
        const int64_t sourceFrames = ScaleRounded(maxFrames, fileFormat_.rate, requested_.rate);
        const auto channels = static_cast<size_t>(std::max(fileFormat_.channels, requested_.channels));
        const size_t capacity = channels * static_cast<size_t>(sourceFrames + 1);
        if (fileFormat_.rate <= 0 || fileFormat_.channels <= 0 || capacity > kMaxCapacitySamples) {
            codecs_[i]->Close();  // a layout no buffer should be sized for
            continue;
        }
        format.length = static_cast<int32_t>(
            std::clamp<int64_t>(ScaleRounded(fileFormat_.length, requested_.rate, fileFormat_.rate), 0, INT32_MAX));
        requested_.length = format.length;
        maxFrames_ = maxFrames;
        capacity_ = capacity;
        conversion_.assign(capacity_, 0.0f);
        // The stage holds a whole request at the requested rate, which for a file at a lower
        // rate is more than twice the source capacity.
        staging_.assign(std::max(2 * capacity_, static_cast<size_t>(maxFrames) * static_cast<size_t>(requested_.channels)), 0.0f);
        chosen_ = static_cast<int>(i);
        return 1;
    }
    return 0;
}

int CAudioFileReader::Read(float* out, int frames, int startFrame)
{
    if (!out || frames < kMinReadFrames || startFrame < 0 || chosen_ < 0)
        return 0;
    auto lock = TakeDecoderLock();
    return ReadLocked(out, std::min(frames, maxFrames_), startFrame);
}

// Reads the source frames that make up the request, converts them to floats in place, maps
// the channels and converts the rate into `out`. Only what the codec delivered is converted;
// the rest is silence.
int CAudioFileReader::ReadLocked(float* out, int frames, int startFrame)
{
    const auto sourceFrames = static_cast<int>(ScaleRounded(frames, fileFormat_.rate, requested_.rate));
    const auto sourceStart = static_cast<int>(
        std::min<int64_t>(ScaleRounded(startFrame, fileFormat_.rate, requested_.rate), INT32_MAX));
    std::memset(conversion_.data(), 0, capacity_ * sizeof(float));
    CBaseCodec& codec = *codecs_[static_cast<size_t>(chosen_)];
    const int delivered = std::clamp(codec.Read(conversion_.data(), sourceFrames, sourceStart), 0, sourceFrames);
    const int samples = delivered * fileFormat_.channels;
    const int width = fileFormat_.containerBits / 8;
    if (codec.IsBigEndian() == 1)
        SwapBytes(reinterpret_cast<uint8_t*>(conversion_.data()), static_cast<size_t>(samples), width);
    ConvertToFloat(samples);
    MapChannels(sourceFrames);
    ConvertRate(out, frames, sourceFrames);
    return static_cast<int>(ScaleRounded(delivered, requested_.rate, fileFormat_.rate));
}

// Works from the last sample to the first so that the wider floats never overwrite unread input.
void CAudioFileReader::ConvertToFloat(int samples)
{
    auto* bytes = reinterpret_cast<const uint8_t*>(conversion_.data());
    float* floats = conversion_.data();
    switch (fileFormat_.containerBits) {
    case 8:
        for (int i = samples - 1; i >= 0; --i)
            floats[i] = static_cast<float>(bytes[i] - 128) * 0.0078125f;
        break;
    case 16:
        for (int i = samples - 1; i >= 0; --i) {
            int16_t value;
            std::memcpy(&value, bytes + 2 * i, 2);
            floats[i] = static_cast<float>(value) * 3.0517578e-05f;
        }
        break;
    case 24:
        for (int i = samples - 1; i >= 0; --i) {
            const uint8_t* p = bytes + 3 * i;
            const int32_t value = static_cast<int32_t>((uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 24)) >> 8;
            floats[i] = static_cast<float>(value) / 8388608.0f;
        }
        break;
    default:  // 32 bits are floats as they stand
        break;
    }
}

// Mono becomes the same signal on every requested channel; extra source channels are dropped.
void CAudioFileReader::MapChannels(int frames)
{
    const int from = fileFormat_.channels;
    const int to = requested_.channels;
    float* s = conversion_.data();
    if (to > from) {
        for (int f = frames - 1; f >= 0; --f) {
            for (int c = to - 1; c >= 0; --c)
                s[f * to + c] = s[f * from + std::min(c, from - 1)];
        }
    } else if (to < from) {
        for (int f = 0; f < frames; ++f) {
            for (int c = 0; c < to; ++c)
                s[f * to + c] = s[f * from + c];
        }
    }
}

// Linear interpolation across the whole requested span; the last output frame is the last
// source frame.
void CAudioFileReader::ConvertRate(float* out, int frames, int sourceFrames) const
{
    const int channels = requested_.channels;
    const float* s = conversion_.data();
    if (fileFormat_.rate == requested_.rate) {
        std::memcpy(out, s, static_cast<size_t>(frames) * static_cast<size_t>(channels) * sizeof(float));
        return;
    }
    const double ratio = static_cast<double>(sourceFrames) / frames;
    for (int i = 0; i + 1 < frames; ++i) {
        const double x = i * ratio;
        const auto k = static_cast<int>(x);
        const auto f = static_cast<float>(x - k);
        const float* a = s + static_cast<size_t>(k) * static_cast<size_t>(channels);
        for (int c = 0; c < channels; ++c)
            out[i * channels + c] = a[c] * (1.0f - f) + a[channels + c] * f;
    }
    const int last = std::max(sourceFrames - 1, 0);
    for (int c = 0; c < channels; ++c)
        out[(frames - 1) * channels + c] = s[last * channels + c];
}

int CAudioFileReader::ReadPcm16(int16_t* out, int frames, int startFrame)
{
    if (!out || requested_.channels != 2 || frames < kMinReadFrames || startFrame < 0 || chosen_ < 0)
        return 0;
    const int read = Read(staging_.data(), frames, startFrame);
    const int samples = 2 * std::min(frames, maxFrames_);
    for (int i = 0; i < samples; ++i) {
        const long value = std::lrint(staging_[static_cast<size_t>(i)] * 32767.0f);
        out[i] = static_cast<int16_t>(std::clamp<long>(value, -32768, 32767));
    }
    return read;
}

void CAudioFileReader::Close()
{
    if (chosen_ < 0)
        return;
    auto lock = TakeDecoderLock();
    codecs_[static_cast<size_t>(chosen_)]->Close();
    chosen_ = -1;
    conversion_ = {};
    staging_ = {};
    capacity_ = 0;
}

const char* CAudioFileReader::CodecName() const
{
    return chosen_ >= 0 ? codecs_[static_cast<size_t>(chosen_)]->Name() : "";
}
