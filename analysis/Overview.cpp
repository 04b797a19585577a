/*
 * Turns audio files into the per-second analysis signal and keeps it as an on-disk cache of
 * little-endian floats, one file per track name under the data folder. CLibraryAnalyser::Analyse
 * decodes, filters and tempo-tracks a file, derives its auto start and end points, then writes the
 * cache and stores tempo and length in the song database. DeckCacheLoad and DeckCacheSave exchange
 * a deck's cue points, tempo and cached signal with that database and cache. ReadCache and
 * WriteCache share one byte layout.
 */
#include "analysis/Overview.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "analysis/AnalysisSignal.h"
#include "library/CSongDatabase.h"
#include "platform/base/AtomicFile.h"

namespace analysis {
namespace {

constexpr float kMinCachedTempo = 1.0f;    // a deck trusts a cache with any found tempo
constexpr float kMinAnalysedTempo = 10.0f;  // the library counts a file as analysed above this
// Two seconds of frames: the stereo buffer is sized from this, though each read asks for one
// second.
constexpr int kReadFrames = 88200;

// Only a regular file counts: a directory or a failing stat gives false.
bool FileExists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The text after the last '/', or the whole path when there is none: "dir/song.mp3" gives
// "song.mp3".
std::string FileName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void CopyCues(const SongRecord& record, CachedTrack& track)
{
    track.currentCue = record.currentCue;
    for (int i = 0; i < kCueSlots; ++i)
        track.cues[static_cast<size_t>(i)] = record.cues[i];
}

}  // namespace

// Rounds up to whole seconds: 44100 frames give 1, 44101 give 2, and zero or negative give 0.
int OverviewSeconds(int64_t frames)
{
    if (frames <= 0)
        return 0;
    return static_cast<int>((frames + kFramesPerSecond - 1) / kFramesPerSecond);
}

// The data folder is joined as it is, so it must already end in a separator.
std::string CacheFilePath(const std::string& dataFolder, const std::string& audioPath)
{
    return dataFolder + "Stripes/" + FileName(audioPath) + ".vys";
}

// A file is taken only when its size is exactly n × 4 bytes, so a cache from a track of another
// length is rejected.
std::optional<std::vector<float>> ReadCache(const std::string& cachePath, size_t n)
{
    struct stat info {};
    if (n == 0 || ::stat(cachePath.c_str(), &info) != 0 || static_cast<uint64_t>(info.st_size) != n * 4)
        return std::nullopt;
    std::ifstream in(cachePath, std::ios::binary);
    std::vector<char> bytes(n * 4);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        return std::nullopt;
    std::vector<float> overview(n);
    for (size_t i = 0; i < n; ++i) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + 4 * i);
        // Builds the value least-significant byte first, whatever the host byte order. The top
        // byte is widened to uint32 before its shift so that it cannot reach the sign bit of an
        // int.
        const uint32_t bits = p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
        std::memcpy(&overview[i], &bits, 4);
    }
    return overview;
}

// Mirrors ReadCache's layout, least-significant byte first. The returned string is
// WriteFileAtomically's, and the callers here discard it.
std::string WriteCache(const std::string& cachePath, const float* overview, size_t n)
{
    std::string bytes(n * 4, '\0');
    for (size_t i = 0; i < n; ++i) {
        uint32_t bits = 0;
        std::memcpy(&bits, &overview[i], 4);
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + static_cast<size_t>(b)] = static_cast<char>(bits >> (8 * b));
    }
    return platform::WriteFileAtomically(cachePath, bytes);
}

// The first value in the first half, with its beat mark removed, whose level 20·FastLog10 exceeds
// −10, as a frame position. For example, index 441 gives 44100. Values of zero or below are
// skipped before the logarithm.
int64_t AutoStartPoint(const float* overview, int n)
{
    for (int i = 0; i < n / 2; ++i) {
        const float value = WithoutMark(overview[i]);
        if (value > 0 && 20.0f * platform::FastLog10(value) > -10.0f)
            return int64_t{kFramesPerValue} * i;
    }
    return 0;
}

// Scans back from the last value to just past the middle, with a −12 threshold. When nothing
// qualifies, it falls back to the last value's frame, and to 0 when n is 0.
int64_t AutoEndPoint(const float* overview, int n)
{
    for (int i = n - 1; i > n / 2; --i) {
        const float value = WithoutMark(overview[i]);
        if (value > 0 && 20.0f * platform::FastLog10(value) > -12.0f)
            return int64_t{kFramesPerValue} * i;
    }
    return int64_t{kFramesPerValue} * std::max(n - 1, 0);
}

// Without a database record, the default track comes back with known unset. Streamed tracks get
// only a tempo above 10, never an overview. Other tracks need a tempo of at least 1 and a cache
// holding exactly `chunks` seconds of values.
CachedTrack DeckCacheLoad(CSongDatabase* database, const std::string& dataFolder, const std::string& path,
                          int chunks, bool streaming)
{
    CachedTrack track;
    SongRecord record;
    if (!database || !database->Get(path, record))
        return track;
    track.known = true;
    CopyCues(record, track);  // the DJ's cue points, whether or not the overview is cached
    if (streaming) {
        if (record.tempo > kMinAnalysedTempo)
            track.tempo = record.tempo;
        return track;
    }
    if (record.tempo < kMinCachedTempo)
        return track;
    // A negative chunks count becomes 0, which ReadCache refuses.
    auto overview = ReadCache(CacheFilePath(dataFolder, path), static_cast<size_t>(kValuesPerSecond) * static_cast<size_t>(std::max(chunks, 0)));
    if (!overview)
        return track;
    track.overview = std::move(*overview);
    track.tempo = record.tempo;
    return track;
}

// A deck that neither analysed nor streamed its track stores only the cue points, into the
// record it loaded them from: the tempo and length there are the analysis's.
void DeckCacheSave(CSongDatabase* database, const std::string& dataFolder, const DeckTrackInfo& info)
{
    // The overview is written only by a deck that analysed the track itself and does not stream
    // it.
    const bool storesAll = info.streaming || info.analysedHere;
    if (storesAll && !info.streaming && !info.overview.empty())
        (void)WriteCache(CacheFilePath(dataFolder, info.path), info.overview.data(), info.overview.size());
    if (!database)
        return;
    SongRecord record;
    record.path = info.path;
    record.tempo = info.tempo;
    record.duration = info.seconds;
    record.currentCue = info.currentCue;
    for (int i = 0; i < kCueSlots; ++i)
        record.cues[i] = info.cues[static_cast<size_t>(i)];
    if (storesAll)
        database->Put(record);
    else
        database->PutCues(record);
}

}  // namespace analysis

// The filter pair is set up once here, and its histories carry on from one analysed file to the
// next.
CLibraryAnalyser::CLibraryAnalyser(CSongDatabase* database, std::string dataFolder)
    : database_(database), dataFolder_(std::move(dataFolder)), reader_(std::make_unique<CAudioFileReader>())
{
    lowPass_.SetCutoff(analysis::kLowPassHz, CChebyshevFilter::LowPass);
    highPass_.SetCutoff(analysis::kHighPassHz, CChebyshevFilter::HighPass);
}

// Decodes the file a second at a time into the analysis signal, finds the tempo, writes the
// cache and stores the tempo. Files of no length or longer than 20 minutes are left alone.
CLibraryAnalyser::Result CLibraryAnalyser::Analyse(const std::string& path)
{
    using namespace analysis;
    Result result;
    SoundFormat format{kFramesPerSecond, 2, 32, 32, 0, 0};
    // The frame count is read from format.length after Open returns.
    if (!reader_->Open(path, format, 0, kReadFrames))
        return result;
    const int64_t frames = format.length;
    if (frames <= 0 || frames / kFramesPerSecond > kMaxAnalysedSeconds) {
        reader_->Close();
        return result;
    }
    const int seconds = OverviewSeconds(frames);
    const int n = kValuesPerSecond * seconds;
    // Zeroed before each read, so a short read at the end of the file leaves silence.
    std::vector<float> stereo(2 * static_cast<size_t>(kReadFrames));
    std::vector<float> mono(kFramesPerSecond);
    // Both buffers get n + 1 values because WholeTrackTempo needs an envelope of at least n + 1.
    // The extra overview value is dropped after tracking.
    result.overview.assign(static_cast<size_t>(n) + 1, 0.0f);
    std::vector<float> envelope(static_cast<size_t>(n) + 1, 0.0f);
    for (int k = 0; k < seconds; ++k) {
        std::fill(stereo.begin(), stereo.end(), 0.0f);
        reader_->Read(stereo.data(), kFramesPerSecond, kFramesPerSecond * k);
        for (int i = 0; i < kFramesPerSecond; ++i)
            mono[static_cast<size_t>(i)] = (stereo[2 * static_cast<size_t>(i)] + stereo[2 * static_cast<size_t>(i) + 1]) * 0.5f;
        FilterSecond(mono.data(), lowPass_, highPass_, result.overview.data() + static_cast<size_t>(kValuesPerSecond) * static_cast<size_t>(k));
    }
    reader_->Close();

    // WholeTrackTempo adds beat marks to the overview, so the auto points and the cache see marked
    // values. The clamp keeps a negative tempo out of the result.
    result.tempo = std::max(detector_.WholeTrackTempo(result.overview.data(), envelope.data(), n, seconds), 0.0f);
    result.overview.resize(static_cast<size_t>(n));
    result.seconds = seconds;
    result.autoStart = AutoStartPoint(result.overview.data(), n);
    result.autoEnd = AutoEndPoint(result.overview.data(), n);
    result.analysed = true;
    if (listener_)
        listener_(path, result.tempo);
    if (!dataFolder_.empty())
        (void)WriteCache(CacheFilePath(dataFolder_, path), result.overview.data(), result.overview.size());
    if (database_)  // a song already in the library keeps the cue points the DJ set
        database_->PutAnalysis(path, result.tempo, static_cast<int32_t>(frames / kFramesPerSecond));
    return result;
}

// The cache file must exist, but its size is not checked here.
bool CLibraryAnalyser::IsAnalysed(const std::string& path) const
{
    SongRecord record;
    return analysis::FileExists(path) && database_ && database_->Get(path, record) &&
           record.tempo > analysis::kMinAnalysedTempo && analysis::FileExists(analysis::CacheFilePath(dataFolder_, path));
}
