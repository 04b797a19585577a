// Feeds arbitrary bytes to the reader with Mixora's own codecs and reads them as a deck does,
// at another rate and channel count than the file's. The first byte picks the file name's
// extension, so that the MP3 codec gets its turn.
#include <memory>
#include <vector>

#include "FuzzFile.h"
#include "codecs/CAudioFileReader.h"
#include "codecs/CDecoderAIF.h"
#include "codecs/CDecoderAu.h"
#include "codecs/CDecoderWAV.h"
#include "codecs/CVIMACMDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const FuzzFile file(data + 1, size - 1, data[0] & 1 ? ".mp3" : ".wav");
    std::vector<std::unique_ptr<CBaseCodec>> codecs;
    codecs.push_back(std::make_unique<CVIMACMDecoder>());
    codecs.push_back(std::make_unique<CDecoderWAV>());
    codecs.push_back(std::make_unique<CDecoderAIF>());
    codecs.push_back(std::make_unique<CDecoderAu>());
    CAudioFileReader reader(std::move(codecs));
    SoundFormat format{44100, data[0] & 2 ? 1 : 2, 32, 32, 0, 0};
    if (!reader.Open(file.Path(), format, 0, 4410))
        return 0;
    std::vector<float> out(2 * 4410);
    std::vector<int16_t> pcm(2 * 4410);
    for (const int start : {0, 4410, format.length / 2, format.length})
        reader.Read(out.data(), 4410, start);
    if (format.channels == 2)
        reader.ReadPcm16(pcm.data(), 4410, 0);
    return 0;
}
