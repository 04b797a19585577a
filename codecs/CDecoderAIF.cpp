/*
 * Reads and writes AIFF sound files on top of PcmFile, which does the byte-level I/O and frame
 * counting. Opening either walks the chunks for COMM and SSND, or writes a fixed 54-byte header
 * whose size fields Close fills in once the data length is known. Reading converts 8-bit samples
 * (signed to unsigned) and 32-bit samples (integers to floats). Writing turns 32-bit floats back
 * into integers a batch at a time. sampleBits_ holds the open file's sample width and picks both
 * conversions.
 */
#include "codecs/CDecoderAIF.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// Bounds the chunk walk, so a file of endless small chunks cannot keep Open looping.
constexpr int kMaxChunks = 4096;
// Samples converted at a time when writing 32-bit files: a small buffer on the stack.
constexpr int kConvertSamples = 4096;
constexpr double kInt32Scale = 2147483648.0;

bool HasTag(const uint8_t* bytes, const char* tag)
{
    return std::memcmp(bytes, tag, 4) == 0;
}

// Big-endian floats to big-endian 32-bit integers, full scale at ±1. Out-of-range values clip;
// a value that is no number becomes 0.
void FloatsToInt32(const uint8_t* from, uint8_t* to, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const uint32_t bits = ReadBE32(from + 4 * i);
        float value = 0.0f;
        std::memcpy(&value, &bits, 4);
        // Example: 0.5 becomes 1073741824. 1.0 would give 2^31, one past the largest int32, so it
        // clamps to 2147483647, while -1.0 gives -2147483648 exactly.
        const double scaled
            = std::isnan(value) ? 0.0 : std::clamp(value * kInt32Scale, -kInt32Scale, kInt32Scale - 1);
        WriteBE32(to + 4 * i, static_cast<uint32_t>(static_cast<int32_t>(std::lrint(scaled))));
    }
}

} // namespace

double ExtendedToDouble(const uint8_t bytes[10])
{
    // Layout: a sign bit, a 15-bit exponent biased by 16383, then a 64-bit mantissa whose top bit
    // is the integer bit, so the value is mantissa × 2^(exponent − 16383 − 63).
    const int exponent = ((bytes[0] & 0x7F) << 8) | bytes[1];
    const uint64_t mantissa = (uint64_t{ReadBE32(bytes + 2)} << 32) | ReadBE32(bytes + 6);
    // An infinity or NaN exponent also yields 0, which the rate check in OpenForReading refuses.
    if (mantissa == 0 || exponent == 0x7FFF)
        return 0.0;
    const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return (bytes[0] & 0x80) ? -value : value;
}

void DoubleToExtended(double value, uint8_t bytes[10])
{
    std::memset(bytes, 0, 10);
    // Zero, negative and NaN rates leave all ten bytes zero, which ExtendedToDouble reads back as
    // 0.
    if (!(value > 0))
        return;
    int exponent = 0;
    const double fraction
        = std::frexp(value, &exponent); // value = fraction * 2^exponent, fraction in [0.5, 1)
    // fraction × 2^64 lies in [2^63, 2^64), so the top mantissa bit is the integer bit and the
    // stored exponent is exponent − 1. Example: 44100 gives fraction 0.6729… and exponent 16,
    // stored as 16398. Reading it back gives mantissa × 2^(16398 − 16383 − 63) = 0.6729… × 2^16 =
    // 44100.
    const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 64));
    WriteBE16(bytes, static_cast<uint16_t>(exponent - 1 + 16383));
    WriteBE32(bytes + 2, static_cast<uint32_t>(mantissa >> 32));
    WriteBE32(bytes + 6, static_cast<uint32_t>(mantissa));
}

CDecoderAIF::~CDecoderAIF()
{
    Close();
}

int CDecoderAIF::Open(const std::string& path, SoundFormat& format, int forWriting)
{
    // A second Open on an open codec fails without touching the current file.
    if (file_.IsOpen())
        return 0;
    const bool opened = forWriting ? OpenForWriting(path, format) : OpenForReading(path, format);
    // On failure the half-opened file is closed so the codec is free for the next Open; Close is
    // not used, so no header is patched.
    if (!opened)
        file_.CloseFile();
    return opened ? 1 : 0;
}

bool CDecoderAIF::ReadCommonChunk(uint64_t offset, CommonChunk& common)
{
    // COMM body: channels at 0, a frame count at 2 that is not used (the length comes from the
    // SSND size), bits at 6 and the 80-bit rate at 8.
    uint8_t body[18];
    if (!file_.ReadAt(offset, body, sizeof body))
        return false;
    common.channels = ReadBE16(body);
    common.bits = ReadBE16(body + 6);
    common.rate = ExtendedToDouble(body + 8);
    return true;
}

// "FORM" + "AIFF", then chunks in any order: "COMM" (exactly 18 bytes) must come before
// "SSND", whose data is the samples. Chunks are padded to even sizes.
bool CDecoderAIF::OpenForReading(const std::string& path, SoundFormat& format)
{
    uint8_t header[12];
    if (!file_.OpenForReading(path) || !file_.ReadAt(0, header, sizeof header) || !HasTag(header, "FORM")
        || !HasTag(header + 8, "AIFF"))
        return false;
    // CommonChunk starts with zero bits, so an SSND met before any COMM fails the bits check.
    CommonChunk common;
    uint64_t offset = 12;
    for (int chunks = 0; chunks < kMaxChunks; ++chunks) {
        uint8_t chunk[16];
        if (!file_.ReadAt(offset, chunk, 8))
            return false;
        const uint32_t size = ReadBE32(chunk + 4);
        offset += 8;
        if (HasTag(chunk, "COMM") && (size != 18 || !ReadCommonChunk(offset, common)))
            return false;
        if (HasTag(chunk, "SSND")) {
            // The SSND body starts with an offset and a block size, read into chunk + 8; the
            // samples begin that offset after those 8 bytes.
            if (size < 8 || !file_.ReadAt(offset, chunk + 8, 8) || common.bits < 1 || common.bits > 32
                || !(common.rate >= 1 && common.rate <= PcmFile::kMaxRate))
                return false;
            const auto rate = static_cast<int>(std::lround(common.rate));
            if (!file_.SetLayout(offset + 8 + ReadBE32(chunk + 8), size - 8, common.channels,
                    BytesPerSample(common.bits), rate))
                return false;
            sampleBits_ = common.bits;
            format = {
                rate, common.channels, common.bits, BytesPerSample(common.bits) * 8, 0, file_.LengthFrames()};
            return true;
        }
        // Example: a 5-byte chunk is followed by one pad byte, so the next chunk starts 6 bytes
        // on.
        offset += size + (size & 1);
    }
    return false;
}

bool CDecoderAIF::OpenForWriting(const std::string& path, const SoundFormat& format)
{
    const int sampleBytes = BytesPerSample(format.containerBits);
    if (!PcmFile::CanWrite(format) || !file_.OpenForWriting(path))
        return false;
    uint8_t header[kHeaderBytes] = {};
    std::memcpy(header, "FORM", 4);
    // 46 is the FORM size of the header alone (54 minus the 8-byte FORM header). Close overwrites
    // it, the COMM field at 22 and the SSND size at 42 with the real values.
    WriteBE32(header + 4, 46);
    std::memcpy(header + 8, "AIFFCOMM", 8);
    WriteBE32(header + 16, 18);
    WriteBE16(header + 20, static_cast<uint16_t>(format.channels));
    WriteBE32(header + 22,
        static_cast<uint32_t>(format.channels) * static_cast<uint32_t>(std::max(format.length, 0)));
    WriteBE16(header + 26, static_cast<uint16_t>(format.containerBits));
    DoubleToExtended(format.rate, header + 28);
    std::memcpy(header + 38, "SSND", 4);
    WriteBE32(header + 42, 8);
    if (!file_.WriteAt(0, header, sizeof header))
        return false;
    file_.StartWriting(kHeaderBytes, sampleBytes * format.channels, format.rate);
    sampleBits_ = format.containerBits;
    return true;
}

// A 32-bit AIFF holds integers, and this codec's Read (like every other program) takes them
// so: the floats given are stored as integers, a stack buffer's worth at a time.
int CDecoderAIF::Write(const void* buffer, int frames)
{
    // Up to 24 bits, and for null or empty input, the bytes go to PcmFile unchanged.
    if (sampleBits_ <= 24 || !buffer || frames <= 0)
        return file_.WriteFrames(buffer, frames);
    return WriteFloatsAsIntegers(static_cast<const uint8_t*>(buffer), frames);
}

int CDecoderAIF::WriteFloatsAsIntegers(const uint8_t* samples, int frames)
{
    const int frameBytes = file_.BytesPerFrame();
    // One batch fills the 16384-byte buffer. Example: stereo 32-bit frames are 8 bytes each, so a
    // batch is 2048 frames.
    const int chunkFrames = std::max(1, kConvertSamples * 4 / frameBytes);
    std::array<uint8_t, 4 * kConvertSamples> converted;
    int written = 0;
    while (written < frames) {
        const int count = std::min(chunkFrames, frames - written);
        const uint8_t* from = samples + static_cast<size_t>(written) * static_cast<size_t>(frameBytes);
        FloatsToInt32(
            from, converted.data(), static_cast<size_t>(count) * static_cast<size_t>(frameBytes) / 4);
        const int done = file_.WriteFrames(converted.data(), count);
        written += done;
        // A short write ends the loop, and the frames written so far are returned.
        if (done < count)
            break;
    }
    return written;
}

// 8-bit AIFF samples are signed and 32-bit ones integers: both are turned into what the
// reader converts (unsigned bytes, big-endian floats).
int CDecoderAIF::Read(void* buffer, int frames, int startFrame)
{
    if (file_.IsWriting())
        return 0;
    const int read = file_.ReadFrames(buffer, frames, startFrame);
    const size_t bytes = static_cast<size_t>(read) * static_cast<size_t>(file_.BytesPerFrame());
    if (sampleBits_ <= 8)
        SignedToUnsigned8(buffer, bytes);
    else if (sampleBits_ > 24)
        Int32SamplesToFloat(buffer, bytes / 4, true);
    return read;
}

void CDecoderAIF::Close()
{
    if (file_.IsWriting()) {
        uint8_t field[4];
        const auto dataBytes = static_cast<uint32_t>(file_.DataBytes());
        // Example: 4000 data bytes give a FORM size of 4046 and an SSND size of 4008 (the data
        // plus its 8-byte offset and block size). Write failures are ignored, since Close cannot
        // report them.
        WriteBE32(field, dataBytes + 46);
        (void)file_.WriteAt(4, field, 4);
        WriteBE32(field, static_cast<uint32_t>(file_.Position()));
        (void)file_.WriteAt(22, field, 4);
        WriteBE32(field, dataBytes + 8);
        (void)file_.WriteAt(42, field, 4);
    }
    file_.CloseFile();
    // Back to the initial width, so the next Open starts like a new codec.
    sampleBits_ = 16;
}
