#pragma once

#include <compare>
#include <cstdint>
#include <string>

// Who a file is: the same inode on the same device with the same size and modification time.
// A file rewritten in place, or another file under the same path, is someone else.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;

    auto operator<=>(const FileIdentity&) const = default;
};

// What decoding a file with the multimedia-framework codecs, away from this process, found.
struct ProbeVerdict {
    enum class Kind {
        kDecoded, // `codec` opened the file and decoded all of it: `frames` frames
        kNotDecodable, // no framework codec opens the file; the other codecs may
        kRefused, // the decoding crashed, failed or took too long: `reason` says which
    };
    Kind kind = Kind::kRefused;
    std::string codec; // the codec's class name (CBaseCodec::Name)
    int64_t frames = 0;
    std::string reason; // for the DJ
};

// Decides whether the codecs that hand files to a multimedia framework may be trusted with a
// file in this process: a library that crashes on a hostile file would take the whole program
// with it. The reader asks before the first such codec sees a file, without its decoder lock.
class DecoderProbe {
public:
    virtual ~DecoderProbe() = default;
    // May take as long as decoding the file; safe to call from several threads at once.
    [[nodiscard]] virtual ProbeVerdict Check(const std::string& path, const FileIdentity& identity) = 0;
};
