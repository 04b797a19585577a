// Feeds arbitrary bytes to the MPEG frame search and VBR header parsing, and opens and reads
// them as an MP3 file.
#include <cstring>
#include <vector>

#include "FuzzFile.h"
#include "codecs/CVIMACMDecoder.h"
#include "codecs/MpegAudio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ByteSource source = [&](uint64_t offset, uint8_t* out, size_t wanted) -> size_t {
        if (offset >= size)
            return 0;
        const size_t n = std::min<size_t>(wanted, size - static_cast<size_t>(offset));
        std::memcpy(out, data + offset, n);
        return n;
    };
    if (const auto first = FindFirstFrame(source)) {
        const auto header = ParseMpegHeader(data + *first);
        (void)ParseVbrHeader(*header, data + *first, size - static_cast<size_t>(*first));
    }
    const FuzzFile file(data, size, ".mp3");
    CVIMACMDecoder codec;
    SoundFormat format;
    if (codec.Open(file.Path(), format, 0)) {
        std::vector<int16_t> buffer(2 * 20000);
        for (const int start : {0, 30000, format.length / 2, 5})
            codec.Read(buffer.data(), 20000, start);
    }
    return 0;
}
