#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "codecs/DecoderProbe.h"

// Decodes each file first in a helper process (the mixora-probe program), which opens it with
// the framework codecs in the reader's order and decodes all of it with the one that accepts
// it. A helper that dies (a signal, a failed exit), falls silent for too long or overruns the
// whole limit is killed with its process group and the file is refused. Verdicts are kept per
// file identity, so a file is decoded by a helper once; a helper stopped by a time limit is not
// remembered (a busy machine may have been the cause). The helper is started with posix_spawn,
// safe in a threaded process, with only its standard input (/dev/null), output (the report
// pipe) and error.
class HelperProcessProbe final : public DecoderProbe {
public:
    struct Limits {
        // The helper reports progress at least every few seconds of decoding; this long without
        // a word and it is stopped.
        std::chrono::milliseconds silence{std::chrono::seconds(20)};
        // Any file, however long, is decoded within this.
        std::chrono::milliseconds total{std::chrono::minutes(5)};
    };
    static constexpr size_t kMaxRemembered = 4096;

    // `helper` is the program to run as `helper FILE`; empty when none was found, and then every
    // check refuses the file.
    explicit HelperProcessProbe(std::string helper, Limits limits);

    [[nodiscard]] ProbeVerdict Check(const std::string& path, const FileIdentity& identity) override;

    // The helper program: $MIXORA_PROBE when set, else mixora-probe beside this program, else in
    // the build tree's tools folder beside this program's folder; empty when there is none.
    [[nodiscard]] static std::string FindHelper();

private:
    struct Outcome {
        ProbeVerdict verdict;
        bool lasting = true; // decided by the file itself, so worth remembering
    };
    [[nodiscard]] Outcome Run(const std::string& path) const;

    const std::string helper_;
    const Limits limits_;
    std::mutex mutex_;
    std::map<FileIdentity, ProbeVerdict> known_;
};

// The probe that the readers of this process share (with its memory of checked files).
[[nodiscard]] DecoderProbe& StandardDecoderProbe();
