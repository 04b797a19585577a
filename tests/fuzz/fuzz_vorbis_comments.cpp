// Feeds arbitrary bytes to the Vorbis comment reader, both as the start of an Ogg file (pages,
// CRCs, lacing, packet reassembly) and as a bare comment header packet, so that the fuzzer
// reaches the packet fields without having to find valid CRCs first.
//
// Seeds in corpus/fuzz_vorbis_comments:
//   pages.ogg   the first pages of a tiny file:
//               head -c 800 /dev/zero | oggenc -Q -r -B 16 -C 1 -R 8000 -t Seed -a Mixora -o - - \
//                   | head -c 4096 > pages.ogg
//   packet.bin  a comment header packet with one entry:
//               printf '\003vorbis\006\000\000\000Mixora\001\000\000\000\012\000\000\000TITLE=Seed\001' \
//                   > packet.bin
#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/VorbisComments.h"

namespace {

// What a parsed header must satisfy whatever the input: it holds no more text than was given,
// its keys hold no '=', and the first entry of each key is the one found.
void Check(const VorbisCommentHeader& header, size_t inputSize)
{
    size_t textBytes = header.vendor.size();
    for (const VorbisComment& comment : header.comments) {
        textBytes += comment.key.size() + comment.value.size();
        if (comment.key.find('=') != std::string::npos)
            __builtin_trap();
    }
    if (textBytes > inputSize)
        __builtin_trap();
    if (!header.comments.empty()
        && FindVorbisComment(header, header.comments.front().key) != &header.comments.front().value)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    if (const auto header = ParseOggVorbisComments(bytes))
        Check(*header, size);
    if (const auto header = ParseVorbisCommentPacket(bytes))
        Check(*header, size);
    return 0;
}
