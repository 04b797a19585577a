// Feeds arbitrary bytes to the WAV, AIFF and AU codecs and reads a few blocks.
#include <memory>
#include <vector>

#include "FuzzFile.h"
#include "codecs/CDecoderAIF.h"
#include "codecs/CDecoderAu.h"
#include "codecs/CDecoderWAV.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzFile file(data, size, ".pcm");
    std::unique_ptr<CBaseCodec> codecs[] = {std::make_unique<CDecoderWAV>(), std::make_unique<CDecoderAIF>(),
                                            std::make_unique<CDecoderAu>()};
    // At 4096 frames per read, these 1,048,576 bytes allow up to 256 bytes per frame.
    std::vector<uint8_t> buffer(4096 * 64 * 4);
    for (auto& codec : codecs) {
        SoundFormat format;
        // A codec that rejects the bytes is skipped without a Close call.
        if (!codec->Open(file.Path(), format, 0))
            continue;
        // Reads at the start, middle and last frame, then kCurrentFrame; a zero length makes the
        // third start -1.
        for (const int start : {0, format.length / 2, format.length - 1, kCurrentFrame})
            codec->Read(buffer.data(), 4096, start);
        codec->Close();
    }
    return 0;
}
