/*
 * Shared file handling for the uncompressed codecs. To read, OpenForReading records the file size,
 * the codec reads its header through ReadAt, and SetLayout fixes where the samples lie and how
 * wide a frame is; ReadFrames then reads whole frames within that span. To write, OpenForWriting
 * truncates the file, the codec writes its header with WriteAt, StartWriting marks where samples
 * begin, and WriteFrames appends them. position_ counts frames for both paths. The free functions
 * convert sample encodings in place and read or write header fields in either byte order.
 */
#include "codecs/PcmFile.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <sys/stat.h>

#include "platform/base/DataFile.h"

namespace {

constexpr uint64_t kMaxDataBytes = UINT32_MAX - 64;  // what every 32-bit size field of a header can still describe

}  // namespace

bool PcmFile::CanWrite(const SoundFormat& format)
{
    const int sampleBytes = BytesPerSample(format.containerBits);
    return format.channels >= 1 && format.channels <= kMaxChannels && sampleBytes >= 1 && sampleBytes <= 4 &&
           format.rate >= 1;
}

bool PcmFile::OpenForReading(const std::string& path)
{
    file_.reset(platform::OpenRegularFile(path));
    struct stat info {};
    // The size from fstat bounds every later ReadAt and SetLayout; on failure the handle is
    // dropped so IsOpen reports false.
    if (!file_ || ::fstat(::fileno(file_.get()), &info) != 0) {
        file_.reset();
        return false;
    }
    writing_ = false;
    fileSize_ = static_cast<uint64_t>(info.st_size);
    position_ = 0;
    return true;
}

bool PcmFile::OpenForWriting(const std::string& path)
{
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_)
        return false;
    writing_ = true;
    fileSize_ = 0;
    position_ = 0;
    dataBytes_ = 0;
    return true;
}

void PcmFile::CloseFile()
{
    file_.reset();
    writing_ = false;
    fileSize_ = dataOffset_ = dataBytes_ = 0;
    // Reset to 1, not 0, because LengthFrames and ReadFrames divide by it.
    bytesPerFrame_ = 1;
    rate_ = 0;
    position_ = 0;
}

bool PcmFile::ReadAt(uint64_t offset, void* data, size_t size)
{
    // Comparing against fileSize_ - offset avoids overflow in offset + size; e.g. offset 100, size
    // 30 in a 120-byte file fails because 30 > 20.
    if (!file_ || offset > fileSize_ || size > fileSize_ - offset)
        return false;
    return ::fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) == 0 &&
           std::fread(data, 1, size, file_.get()) == size;
}

bool PcmFile::WriteAt(uint64_t offset, const void* data, size_t size)
{
    return file_ && ::fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) == 0 &&
           std::fwrite(data, 1, size, file_.get()) == size;
}

bool PcmFile::SetLayout(uint64_t dataOffset, uint64_t dataBytes, int channels, int bytesPerSample, int rate)
{
    if (channels < 1 || channels > kMaxChannels || bytesPerSample < 1 || bytesPerSample > 4 || rate < 1 ||
        rate > kMaxRate || dataOffset > fileSize_)
        return false;
    dataOffset_ = dataOffset;
    // A header claiming more data than the file holds is cut short: with a 1000-byte file, offset
    // 44 and 4000 declared bytes, 956 remain.
    dataBytes_ = std::min(dataBytes, fileSize_ - dataOffset);
    bytesPerFrame_ = channels * bytesPerSample;
    rate_ = rate;
    position_ = 0;
    return true;
}

int32_t PcmFile::LengthFrames() const
{
    // Capped because frame counts travel as int32.
    return static_cast<int32_t>(std::min<uint64_t>(dataBytes_ / static_cast<uint64_t>(bytesPerFrame_), INT32_MAX));
}

int PcmFile::ReadFrames(void* buffer, int frames, int startFrame)
{
    if (!file_ || writing_ || frames <= 0)
        return 0;
    // Any negative start other than kCurrentFrame reads from frame 0.
    if (startFrame != kCurrentFrame)
        position_ = std::max(startFrame, 0);
    const uint64_t available = dataBytes_ / static_cast<uint64_t>(bytesPerFrame_);
    if (static_cast<uint64_t>(position_) >= available)
        return 0;
    // E.g. 100 frames available, position 90, 64 asked: 10 are read.
    const auto wanted = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(frames), available - static_cast<uint64_t>(position_)));
    const uint64_t offset = dataOffset_ + static_cast<uint64_t>(position_) * static_cast<uint64_t>(bytesPerFrame_);
    if (::fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0)
        return 0;
    const size_t bytes = std::fread(buffer, 1, wanted * static_cast<size_t>(bytesPerFrame_), file_.get());
    // A short read's trailing partial frame is dropped and not counted, so the next call seeks
    // back and reads it again.
    const auto read = static_cast<int>(bytes / static_cast<size_t>(bytesPerFrame_));
    position_ += read;
    return read;
}

int PcmFile::WriteFrames(const void* buffer, int frames)
{
    if (!file_ || !writing_ || frames <= 0 || !buffer)
        return 0;
    const auto frameBytes = static_cast<uint64_t>(bytesPerFrame_);
    // The min keeps the subtraction from wrapping; with 4-byte frames and 10 bytes left below the
    // cap, room is 2 frames.
    const uint64_t room = (kMaxDataBytes - std::min(dataBytes_, kMaxDataBytes)) / frameBytes;
    const auto count = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(frames), room));
    // Seeks to the end of the data on every call because header writes through WriteAt may have
    // moved the file position.
    if (::fseeko(file_.get(), static_cast<off_t>(dataOffset_ + dataBytes_), SEEK_SET) != 0)
        return 0;
    const size_t bytes = std::fwrite(buffer, 1, count * frameBytes, file_.get());
    const auto written = static_cast<int>(bytes / frameBytes);
    position_ += written;
    dataBytes_ += static_cast<uint64_t>(written) * frameBytes;
    return written;
}

void PcmFile::StartWriting(uint64_t dataOffset, int bytesPerFrame, int rate)
{
    dataOffset_ = dataOffset;
    dataBytes_ = 0;
    // Kept at least 1 so WriteFrames never divides by zero.
    bytesPerFrame_ = std::max(bytesPerFrame, 1);
    rate_ = rate;
    position_ = 0;
}

float PcmFile::PositionSeconds() const
{
    return file_ && rate_ > 0 ? static_cast<float>(position_) / static_cast<float>(rate_) : 0.0f;
}

void Int32SamplesToFloat(void* samples, size_t count, bool bigEndian)
{
    auto* bytes = static_cast<uint8_t*>(samples);
    for (size_t i = 0; i < count; ++i, bytes += 4) {
        const uint32_t raw = bigEndian ? ReadBE32(bytes) : ReadLE32(bytes);
        // Scaling by 2^-31 maps the integer range onto [-1, 1): 0x40000000 becomes 0.5.
        const float value = static_cast<float>(static_cast<int32_t>(raw)) * (1.0f / 2147483648.0f);
        uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        if (bigEndian)
            WriteBE32(bytes, bits);
        else
            WriteLE32(bytes, bits);
    }
}

void SignedToUnsigned8(void* samples, size_t count)
{
    auto* bytes = static_cast<uint8_t*>(samples);
    for (size_t i = 0; i < count; ++i)
        bytes[i] ^= 0x80;
}

uint32_t ReadLE32(const uint8_t* p)
{
    // p[3] is widened first because shifting a promoted int left by 24 would overflow for bytes of
    // 0x80 or more.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t ReadLE16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t ReadBE32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

uint16_t ReadBE16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void WriteLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void WriteLE16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void WriteBE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void WriteBE16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

bool IsChunkId(const uint8_t* id)
{
    return std::all_of(id, id + 4, [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}
