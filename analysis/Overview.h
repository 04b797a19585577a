#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/CChebyshevFilter.h"
#include "analysis/CTempoDetector.h"
#include "platform/base/FastLog.h"
#include "codecs/CAudioFileReader.h"

class CSongDatabase;

// The waveform overview of a track is its analysis signal with the beat marks: 441 values per
// second, the last partial second counted as a whole one. It is kept per audio file in the
// Stripes folder as raw little-endian floats, so that a track loaded again skips its analysis.
namespace analysis {

inline constexpr int kMaxAnalysedSeconds = 1200;  // longer files are not analysed
inline constexpr int kCueSlots = 20;

// Whole seconds of a length in frames at 44100 Hz, a partial last second counted as one.
[[nodiscard]] int OverviewSeconds(int64_t frames);
// The cache file of an audio file: data folder + "Stripes/" + the file's name + ".vys". Files of
// one name in different folders share it; only a cache of exactly the expected size is used.
[[nodiscard]] std::string CacheFilePath(const std::string& dataFolder, const std::string& audioPath);
// The n overview floats of a cache file; empty unless the file holds exactly n of them.
[[nodiscard]] std::optional<std::vector<float>> ReadCache(const std::string& cachePath, size_t n);
// Replaces the cache file safely; empty string on success, else the error.
[[nodiscard]] std::string WriteCache(const std::string& cachePath, const float* overview, size_t n);

// The first value of the first half louder than −10 dB, as a frame (0 when none).
[[nodiscard]] int64_t AutoStartPoint(const float* overview, int n);
// The last value of the second half louder than −12 dB, as a frame (the last value's when none).
[[nodiscard]] int64_t AutoEndPoint(const float* overview, int n);

// What a deck takes from the library and the cache when it loads a track.
struct CachedTrack {
    std::vector<float> overview;  // empty when the deck analyses the track itself
    float tempo = 0;
    int32_t currentCue = 0;
    std::array<int32_t, kCueSlots> cues{};
    bool known = false;            // the library holds a record of the track
};
// The overview (n = 441 × chunks values) and tempo from the cache for a library record with a
// tempo of at least 1.0 and a cache of the right size; otherwise no overview, and the deck
// analyses the track. A streamed track never uses the cache: a stored tempo above 10 is taken.
// The cue points of a library record are always taken.
[[nodiscard]] CachedTrack DeckCacheLoad(CSongDatabase* database, const std::string& dataFolder,
                                        const std::string& path, int chunks, bool streaming);

// What a deck stores when it lets a track go.
struct DeckTrackInfo {
    std::string path;
    std::vector<float> overview;
    float tempo = 0;
    int32_t seconds = -1;
    int32_t currentCue = 0;
    std::array<int32_t, kCueSlots> cues{};
    bool analysedHere = false;  // the deck's own whole-track tempo search finished
    bool streaming = false;
};
// Writes the cache when the deck analysed the track itself and stores tempo, length and cue
// points; a track streamed from disk stores them without a cache; otherwise only the cue points
// go into the track's library record, when it has one.
void DeckCacheSave(CSongDatabase* database, const std::string& dataFolder, const DeckTrackInfo& info);

}  // namespace analysis

// The library's analysis of files that are not loaded in a deck: decode, analysis signal,
// whole-track tempo, cache file, and tempo and length in the song database. One instance is shared by
// the background analysis; it is not for use on two threads at once.
class CLibraryAnalyser {
public:
    struct Result {
        bool analysed = false;
        float tempo = 0;
        int seconds = 0;
        std::vector<float> overview;
        int64_t autoStart = 0;
        int64_t autoEnd = 0;
    };
    // Told the tempo of each analysed file, for the open list views.
    using TempoListener = std::function<void(const std::string& path, float tempo)>;

    // `database` may be null (no record is written); the cache goes under `dataFolder` unless it is empty.
    CLibraryAnalyser(CSongDatabase* database, std::string dataFolder);
    void SetTempoListener(TempoListener listener) { listener_ = std::move(listener); }

    Result Analyse(const std::string& path);
    // Analysed: the file exists, the library has its tempo above 10 and its cache file exists.
    [[nodiscard]] bool IsAnalysed(const std::string& path) const;

private:
    CSongDatabase* database_;
    std::string dataFolder_;
    std::unique_ptr<CAudioFileReader> reader_;
    CChebyshevFilter lowPass_;
    CChebyshevFilter highPass_;
    CTempoDetector detector_;
    TempoListener listener_;
};
