#include "codecs/CAudioFileReader.h"

#include <algorithm>
#include <cerrno>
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
#include "codecs/HeaderScreen.h"
#include "codecs/HelperProcessProbe.h"
#include "platform/base/DataFile.h"
#include "platform/base/RealtimeCheck.h"
#include "platform/base/UniqueFd.h"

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

FileIdentity IdentityOf(const struct stat& info)
{
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), static_cast<int64_t>(info.st_size),
        static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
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

// value × 32767 rounded to the nearest integer, ties to even, within 16 bits (NaN at the
// bottom). Clamped first so that the rounding works inline on small numbers: adding 1.5 × 2^23
// leaves a float no fraction bits, and the processor rounds that addition to even.
int16_t ToPcm16(float value)
{
    constexpr float kRoundingShift = 12582912.0f;
    float scaled = value * 32767.0f;
    if (!(scaled >= -32768.0f))
        scaled = -32768.0f;
    else if (scaled > 32767.0f)
        scaled = 32767.0f;
    return static_cast<int16_t>((scaled + kRoundingShift) - kRoundingShift);
}

}  // namespace

// The fixed order in which files are offered: the library-backed codecs first, each only when
// its library answers, then our own.
std::vector<std::unique_ptr<CBaseCodec>> CAudioFileReader::StandardCodecs()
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

CAudioFileReader::CAudioFileReader() : CAudioFileReader(StandardCodecs(), &StandardDecoderProbe()) {}

CAudioFileReader::CAudioFileReader(std::vector<std::unique_ptr<CBaseCodec>> codecs, DecoderProbe* probe)
    : codecs_(std::move(codecs)), probe_(probe)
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
    refusal_.clear();
    if (chosen_ >= 0 || format.rate <= 0 || format.channels <= 0 || maxFrames < kMinReadFrames)
        return 0;
    FileIdentity identity;
    if (!forWriting && !Inspect(path, identity))
        return 0;
    requested_ = format;
    fileFormat_ = format;
    std::optional<ProbeVerdict> verdict;
    auto lock = TakeDecoderLock();
    for (size_t i = 0; i < codecs_.size(); ++i) {
        if (!forWriting && !MayOffer(*codecs_[i], path, identity, verdict, lock)) {
            if (!refusal_.empty())
                return 0;
            continue;
        }
        if (codecs_[i]->Open(path, fileFormat_, forWriting) && Adopt(i, format, maxFrames, verdict))
            return 1;
    }
    if (!forWriting)
        refusal_ = "no codec can read it";
    return 0;
}

// Only a regular file, opened without waiting, whose headers claim nothing impossible.
bool CAudioFileReader::Inspect(const std::string& path, FileIdentity& identity)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        refusal_ = std::string("cannot open it: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        refusal_ = std::string("it is ") + platform::FileKindName(info.st_mode) + ", not a regular file";
        return false;
    }
    const platform::UniqueFd file(platform::OpenRegularFileDescriptor(path));
    if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0) {
        refusal_ = "cannot open it as a regular file";
        return false;
    }
    refusal_ = header_screen::ScreenHeaders(file.Get(), static_cast<uint64_t>(info.st_size));
    identity = IdentityOf(info);
    return refusal_.empty();
}

// Whether `codec` may be offered the file. A codec that hands it to a framework may only when
// the probe decoded the file with that very codec; the probe runs at most once per Open, with
// the decoder lock released (it may take seconds, and the other readers go on meanwhile). A
// file the probe refused, or one that changed while it was probed, sets the refusal.
bool CAudioFileReader::MayOffer(const CBaseCodec& codec, const std::string& path, const FileIdentity& identity,
    std::optional<ProbeVerdict>& verdict, std::unique_lock<std::recursive_mutex>& lock)
{
    if (!probe_ || !codec.NeedsIsolation())
        return true;
    if (!verdict) {
        lock.unlock();
        verdict = probe_->Check(path, identity);
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || IdentityOf(info) != identity) {
            verdict->kind = ProbeVerdict::Kind::kRefused;
            verdict->reason = "it changed while it was being checked";
        }
        lock.lock();
    }
    if (verdict->kind == ProbeVerdict::Kind::kRefused)
        refusal_ = verdict->reason;
    return verdict->kind == ProbeVerdict::Kind::kDecoded && verdict->codec == codec.Name();
}

// Takes the codec at `index`, just opened, as the chosen one: sizes the buffers for its format
// and sets the caller's length. A format no buffer should be sized for closes it again (false).
bool CAudioFileReader::Adopt(size_t index, SoundFormat& format, int maxFrames, const std::optional<ProbeVerdict>& verdict)
{
    CBaseCodec& codec = *codecs_[index];
    if (verdict && codec.NeedsIsolation())  // the frames that were there when the probe decoded it all
        fileFormat_.length = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(verdict->frames, 0), fileFormat_.length));
    const bool converting = fileFormat_.rate != requested_.rate;
    if (fileFormat_.rate <= 0 || fileFormat_.channels <= 0
        || (converting && !converter_.Prepare(fileFormat_.rate, requested_.rate))) {
        codec.Close();
        return false;
    }
    // A converted read also reaches the source frames the filter needs on either side.
    const int64_t margin = converting ? converter_.SpanBefore() + converter_.SpanAfter() + 1 : 0;
    const int64_t sourceFrames = ScaleRounded(maxFrames, fileFormat_.rate, requested_.rate) + margin;
    const auto channels = static_cast<size_t>(std::max(fileFormat_.channels, requested_.channels));
    const size_t capacity = channels * static_cast<size_t>(sourceFrames + 1);
    if (capacity > kMaxCapacitySamples) {
        codec.Close();
        return false;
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
    held_ = false;
    chosen_ = static_cast<int>(index);
    return true;
}

int CAudioFileReader::Read(float* out, int frames, int startFrame)
{
    if (!out || frames < kMinReadFrames || startFrame < 0 || chosen_ < 0)
        return 0;
    auto lock = TakeDecoderLock();
    return ReadLocked(out, std::min(frames, maxFrames_), startFrame);
}

// A file at the requested rate is read as it stands; what the codec does not deliver is silence.
int CAudioFileReader::ReadLocked(float* out, int frames, int startFrame)
{
    if (fileFormat_.rate != requested_.rate)
        return ReadConverted(out, frames, startFrame);
    const int delivered = Decode(conversion_.data(), startFrame, frames);
    std::memcpy(out, conversion_.data(),
        static_cast<size_t>(frames) * static_cast<size_t>(requested_.channels) * sizeof(float));
    return delivered;
}

// Converts output frames startFrame … startFrame + frames − 1 from the source frames their
// filter reaches, so that each block joins its neighbours as in a continuous decode. Returns
// the frames the file delivered, counted as the source frames of the request's span.
int CAudioFileReader::ReadConverted(float* out, int frames, int startFrame)
{
    const int64_t first = converter_.SourceFrame(startFrame) - converter_.SpanBefore();
    const int64_t end = converter_.SourceFrame(int64_t{startFrame} + frames - 1) + converter_.SpanAfter() + 1;
    const int64_t dataEnd = FillSource(first, end);
    converter_.Convert(conversion_.data(), first, requested_.channels, out, startFrame, frames);
    const int64_t sourceStart = ScaleRounded(startFrame, fileFormat_.rate, requested_.rate);
    const int64_t sourceFrames = ScaleRounded(frames, fileFormat_.rate, requested_.rate);
    const int64_t delivered = std::clamp<int64_t>(dataEnd - sourceStart, 0, sourceFrames);
    return static_cast<int>(ScaleRounded(delivered, requested_.rate, fileFormat_.rate));
}

// Puts source frames first … end − 1 in the conversion buffer as floats with the requested
// channels. Frames still held from the last read move to the front and the codec decodes on
// after them, so reads in order never reposition it (a repositioned decode of a compressed
// file is dearer and not always identical). Frames before the file's start, and those the
// codec does not deliver, are silence. Returns the source frame where the file's data ended,
// or `end`.
int64_t CAudioFileReader::FillSource(int64_t first, int64_t end)
{
    const int channels = requested_.channels;
    float* buffer = conversion_.data();
    int64_t from = first;
    if (held_ && heldFirst_ <= first && first <= heldEnd_) {
        from = std::min(end, heldEnd_);
        std::memmove(buffer, buffer + (first - heldFirst_) * channels,
            static_cast<size_t>((from - first) * channels) * sizeof(float));
    }
    const int64_t silentUntil = std::clamp<int64_t>(0, from, end);
    std::fill(buffer + (from - first) * channels, buffer + (silentUntil - first) * channels, 0.0f);
    int64_t dataEnd = end;
    if (silentUntil < end) {
        const auto count = static_cast<int>(end - silentUntil);
        const int delivered = Decode(buffer + (silentUntil - first) * channels, silentUntil, count);
        if (delivered < count)
            dataEnd = silentUntil + delivered;
    }
    held_ = dataEnd == end;
    heldFirst_ = first;
    heldEnd_ = end;
    return dataEnd;
}

// Has the codec read `frames` source frames from `from` into `base` and turns them in place
// into floats with the requested channels; the rest of the frames are silence. Returns the
// frames the codec delivered.
int CAudioFileReader::Decode(float* base, int64_t from, int frames)
{
    CBaseCodec& codec = *codecs_[static_cast<size_t>(chosen_)];
    const int delivered
        = from > INT32_MAX ? 0 : std::clamp(codec.Read(base, frames, static_cast<int>(from)), 0, frames);
    const int samples = delivered * fileFormat_.channels;
    if (codec.IsBigEndian() == 1)
        SwapBytes(
            reinterpret_cast<uint8_t*>(base), static_cast<size_t>(samples), fileFormat_.containerBits / 8);
    ConvertToFloat(base, samples);
    MapChannels(base, delivered);
    std::fill(base + static_cast<ptrdiff_t>(delivered) * requested_.channels,
        base + static_cast<ptrdiff_t>(frames) * requested_.channels, 0.0f);
    return delivered;
}

// Works from the last sample to the first so that the wider floats never overwrite unread input.
void CAudioFileReader::ConvertToFloat(float* base, int samples) const
{
    auto* bytes = reinterpret_cast<const uint8_t*>(base);
    float* floats = base;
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
void CAudioFileReader::MapChannels(float* base, int frames) const
{
    const int from = fileFormat_.channels;
    const int to = requested_.channels;
    float* s = base;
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

int CAudioFileReader::ReadPcm16(int16_t* out, int frames, int startFrame)
{
    if (!out || requested_.channels != 2 || frames < kMinReadFrames || startFrame < 0 || chosen_ < 0)
        return 0;
    const int read = Read(staging_.data(), frames, startFrame);
    const int samples = 2 * std::min(frames, maxFrames_);
    for (int i = 0; i < samples; ++i)
        out[i] = ToPcm16(staging_[static_cast<size_t>(i)]);
    return read;
}

void CAudioFileReader::Close()
{
    if (chosen_ < 0)
        return;
    auto lock = TakeDecoderLock();
    codecs_[static_cast<size_t>(chosen_)]->Close();
    chosen_ = -1;
    held_ = false;
    conversion_ = {};
    staging_ = {};
    capacity_ = 0;
}

const char* CAudioFileReader::CodecName() const
{
    return chosen_ >= 0 ? codecs_[static_cast<size_t>(chosen_)]->Name() : "";
}
