#include "codecs/CDecoderWAV.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint64_t kFirstChunkOffset = 36;
constexpr int kMaxChunks = 4096;  // no real file has more chunks before its samples

bool HasTag(const uint8_t* header, size_t offset, const char* tag)
{
    return std::memcmp(header + offset, tag, 4) == 0;
}

}  // namespace

CDecoderWAV::~CDecoderWAV()
{
    Close();
}

int CDecoderWAV::Open(const std::string& path, SoundFormat& format, int forWriting)
{
    if (file_.IsOpen())
        return 0;
    const bool opened = forWriting ? OpenForWriting(path, format) : OpenForReading(path, format);
    if (!opened)
        file_.CloseFile();
    return opened ? 1 : 0;
}

// Accepts "RIFF" + "WAVE" with a 16-byte "fmt " chunk of integer PCM or float samples, then
// finds the "data" chunk. Anything else is refused so that the next codec can try.
bool CDecoderWAV::OpenForReading(const std::string& path, SoundFormat& format)
{
    uint8_t header[36];
    if (!file_.OpenForReading(path) || !file_.ReadAt(0, header, sizeof header))
        return false;
    const uint16_t formatTag = ReadLE16(header + 20);
    if (!HasTag(header, 0, "RIFF") || !HasTag(header, 8, "WAVE") || !HasTag(header, 12, "fmt ") ||
        ReadLE32(header + 16) != 16 || (formatTag != kFormatPcm && formatTag != kFormatFloat))
        return false;
    const int channels = ReadLE16(header + 22);
    const auto rate = static_cast<int>(std::min<uint32_t>(ReadLE32(header + 24), INT32_MAX));
    const int bits = ReadLE16(header + 34);
    if (bits > 32 || (formatTag == kFormatFloat && bits != 32))
        return false;
    uint64_t dataOffset = 0;
    uint64_t dataBytes = 0;
    if (!FindDataChunk(dataOffset, dataBytes) ||
        !file_.SetLayout(dataOffset, dataBytes, channels, BytesPerSample(bits), rate))
        return false;
    integer32_ = formatTag == kFormatPcm && bits > 24;
    format = {rate, channels, bits, BytesPerSample(bits) * 8, 0, file_.LengthFrames()};
    return true;
}

// Walks the chunks after the format chunk to the first "data" chunk. Chunk sizes are taken as
// they stand; after an odd size the pad byte that the format asks for is skipped only when the
// unpadded position does not hold a chunk name and the padded one does.
bool CDecoderWAV::FindDataChunk(uint64_t& dataOffset, uint64_t& dataBytes)
{
    uint64_t offset = kFirstChunkOffset;
    for (int chunks = 0; chunks < kMaxChunks; ++chunks) {
        uint8_t chunk[9];
        if (!file_.ReadAt(offset, chunk, 8))
            return false;
        const uint32_t size = ReadLE32(chunk + 4);
        if (HasTag(chunk, 0, "data")) {
            dataOffset = offset + 8;
            dataBytes = size;
            return true;
        }
        offset += 8 + uint64_t{size};
        if (size % 2 == 1 && file_.ReadAt(offset, chunk, 5) && !IsChunkId(chunk) && IsChunkId(chunk + 1))
            ++offset;
    }
    return false;
}

bool CDecoderWAV::OpenForWriting(const std::string& path, const SoundFormat& format)
{
    const int sampleBytes = BytesPerSample(format.containerBits);
    if (!PcmFile::CanWrite(format) || !file_.OpenForWriting(path))
        return false;
    const auto blockAlign = static_cast<uint32_t>(sampleBytes * format.channels);
    uint8_t header[kHeaderBytes];
    std::memcpy(header, "RIFF", 4);
    WriteLE32(header + 4, kHeaderBytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    WriteLE32(header + 16, 16);
    WriteLE16(header + 20, format.containerBits == 32 ? kFormatFloat : kFormatPcm);
    WriteLE16(header + 22, static_cast<uint16_t>(format.channels));
    WriteLE32(header + 24, static_cast<uint32_t>(format.rate));
    WriteLE32(header + 28, blockAlign * static_cast<uint32_t>(format.rate));
    WriteLE16(header + 32, static_cast<uint16_t>(blockAlign));
    WriteLE16(header + 34, static_cast<uint16_t>(format.containerBits));
    std::memcpy(header + 36, "data", 4);
    WriteLE32(header + 40, 0);
    if (!file_.WriteAt(0, header, sizeof header))
        return false;
    file_.StartWriting(kHeaderBytes, static_cast<int>(blockAlign), format.rate);
    return true;
}

int CDecoderWAV::Read(void* buffer, int frames, int startFrame)
{
    if (file_.IsWriting())
        return 0;
    const int read = file_.ReadFrames(buffer, frames, startFrame);
    if (integer32_)
        Int32SamplesToFloat(buffer, static_cast<size_t>(read) * static_cast<size_t>(file_.BytesPerFrame()) / 4, false);
    return read;
}

int CDecoderWAV::Write(const void* buffer, int frames)
{
    return file_.WriteFrames(buffer, frames);
}

int CDecoderWAV::UpdateHeaderSizes()
{
    if (!file_.IsWriting())
        return 0;
    uint8_t size[4];
    const auto dataBytes = static_cast<uint32_t>(file_.DataBytes());
    WriteLE32(size, dataBytes + 36);
    bool written = file_.WriteAt(4, size, 4);
    WriteLE32(size, dataBytes);
    written = file_.WriteAt(40, size, 4) && written;
    // An empty write at the end seeks there, and the seek hands the buffered header bytes to the file.
    written = file_.WriteAt(kHeaderBytes + uint64_t{dataBytes}, size, 0) && written;
    return written ? 1 : 0;
}

void CDecoderWAV::Close()
{
    if (file_.IsWriting())
        (void)UpdateHeaderSizes();
    file_.CloseFile();
    integer32_ = false;
}
