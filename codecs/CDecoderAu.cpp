/*
 * Reads and writes Sun AU (".snd") files over PcmFile. The 24-byte big-endian header holds the
 * magic, data offset, data size, encoding, rate and channels, and the samples follow it. On
 * reading, the encoding sets the sample width and is kept in encoding_, so Read can turn signed
 * 8-bit samples into unsigned ones and 32-bit integers into floats. On writing, the header carries
 * a zero data size, which Close overwrites with the bytes written.
 */
#include "codecs/CDecoderAu.h"

#include <climits>
#include <cstring>

namespace {

// Encodings: 2 signed 8-bit, 3 16-bit, 4 24-bit, 5 32-bit integer, 6 32-bit float.
// 64-bit float (7) and the companded encodings are refused: the reader cannot convert them.
constexpr uint32_t kSigned8 = 2;
constexpr uint32_t kInteger32 = 5;
constexpr uint32_t kFloat32 = 6;

// Zero for any encoding not listed, which makes OpenForReading refuse the file.
int BitsOfEncoding(uint32_t encoding)
{
    switch (encoding) {
    case 2: return 8;
    case 3: return 16;
    case 4: return 24;
    case 5:
    case 6: return 32;
    default: return 0;
    }
}

// Zero for any other width; a file written with it would be refused by BitsOfEncoding on reading.
uint32_t EncodingOfBits(int containerBits)
{
    switch (containerBits) {
    case 8: return kSigned8;
    case 16: return 3;
    case 24: return 4;
    case 32: return kFloat32;  // the engine's 32-bit samples are floats
    default: return 0;
    }
}

}  // namespace

CDecoderAu::~CDecoderAu()
{
    Close();
}

int CDecoderAu::Open(const std::string& path, SoundFormat& format, int forWriting)
{
    if (file_.IsOpen())
        return 0;
    const bool opened = forWriting ? OpenForWriting(path, format) : OpenForReading(path, format);
    if (!opened)
        file_.CloseFile();
    return opened ? 1 : 0;
}

bool CDecoderAu::OpenForReading(const std::string& path, SoundFormat& format)
{
    uint8_t header[kHeaderBytes];
    if (!file_.OpenForReading(path) || !file_.ReadAt(0, header, sizeof header) || std::memcmp(header, ".snd", 4) != 0)
        return false;
    uint32_t dataOffset = ReadBE32(header + 4);
    const uint32_t dataBytes = ReadBE32(header + 8);
    encoding_ = ReadBE32(header + 12);
    const uint32_t rate = ReadBE32(header + 16);
    const uint32_t channels = ReadBE32(header + 20);
    const int bits = BitsOfEncoding(encoding_);
    // A zero offset means the data follows the header. An offset below 24 would overlap the header
    // and is refused, as are rate and channel values that do not fit an int.
    if (dataOffset == 0)
        dataOffset = kHeaderBytes;
    // An unknown size (all bits set) means "to the end of the file"; SetLayout clamps it.
    if (bits == 0 || rate > INT_MAX || channels > INT_MAX || dataOffset < kHeaderBytes ||
        !file_.SetLayout(dataOffset, dataBytes, static_cast<int>(channels), bits / 8, static_cast<int>(rate)))
        return false;
    // Bits and container bits are equal, since every accepted encoding is a whole number of bytes:
    // 8, 16, 24 or 32.
    format = {static_cast<int>(rate), static_cast<int>(channels), bits, bits, 0, file_.LengthFrames()};
    return true;
}

bool CDecoderAu::OpenForWriting(const std::string& path, const SoundFormat& format)
{
    const int sampleBytes = BytesPerSample(format.containerBits);
    if (!PcmFile::CanWrite(format) || !file_.OpenForWriting(path))
        return false;
    uint8_t header[kHeaderBytes];
    std::memcpy(header, ".snd", 4);
    WriteBE32(header + 4, kHeaderBytes);
    // The data size stays 0 until Close writes the real count.
    WriteBE32(header + 8, 0);
    // Example: mono 16-bit at 8000 Hz gives a header of .snd, 24, 0, 3, 8000, 1.
    WriteBE32(header + 12, EncodingOfBits(format.containerBits));
    WriteBE32(header + 16, static_cast<uint32_t>(format.rate));
    WriteBE32(header + 20, static_cast<uint32_t>(format.channels));
    if (!file_.WriteAt(0, header, sizeof header))
        return false;
    file_.StartWriting(kHeaderBytes, sampleBytes * format.channels, format.rate);
    return true;
}

// Signed 8-bit and 32-bit integer samples are turned into what the reader converts.
int CDecoderAu::Read(void* buffer, int frames, int startFrame)
{
    if (file_.IsWriting())
        return 0;
    const int read = file_.ReadFrames(buffer, frames, startFrame);
    const size_t bytes = static_cast<size_t>(read) * static_cast<size_t>(file_.BytesPerFrame());
    if (encoding_ == kSigned8)
        SignedToUnsigned8(buffer, bytes);
    else if (encoding_ == kInteger32)
        Int32SamplesToFloat(buffer, bytes / 4, true);
    return read;
}

void CDecoderAu::Close()
{
    if (file_.IsWriting()) {
        uint8_t field[4];
        // Example: 8000 mono 16-bit frames leave 16000 in the size field. A failed write is
        // ignored, since Close reports nothing.
        WriteBE32(field, static_cast<uint32_t>(file_.DataBytes()));
        (void)file_.WriteAt(8, field, 4);
    }
    file_.CloseFile();
    // Zero matches neither conversion, so a closed codec converts nothing.
    encoding_ = 0;
}
