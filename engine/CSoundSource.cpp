#include "engine/CSoundSource.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "analysis/AnalysisSignal.h"
#include "analysis/Overview.h"
#include "app/CPeriodicThread.h"
#include "app/CWorkerThread.h"
#include "library/CSongDatabase.h"

namespace {

constexpr unsigned kPagingPeriodMs = 250;
constexpr int kIdlePriority = 0;
constexpr int kBlockKB = (track::kBlockFrames * 4) / 1024;  // 172
constexpr int kStreamAhead = 20;
constexpr int kStreamKeep = 21;
constexpr int kTempoGroup = 10;
constexpr double kMovingSpeed = 0.1;

}  // namespace

CSoundSource::CSoundSource(int deckIndex, Environment environment)
    : deckIndex_(deckIndex), environment_(std::move(environment)), reader_(std::make_unique<CAudioFileReader>()),
      decodeScratch_(2 * static_cast<size_t>(kReadFrames)),
      overviewBuilder_(std::make_unique<OverviewBuilder>([this](int block, const float* values) { StoreOverview(block, values); }))
{
    for (auto& slot : cueSlots_)
        slot = 0;
    if (environment_.startPagingThread)
        paging_ = std::make_unique<CPeriodicThread>(&PagingThunk, this, kIdlePriority, kPagingPeriodMs);
}

// Stops the paging thread first, so nothing decodes while the track is closed and freed.
CSoundSource::~CSoundSource()
{
    exit_ = true;
    if (paging_)
        paging_->Stop();
    paging_.reset();
    JoinAnalysis();
    exit_ = false;  // let close release the blocks
    CloseTrack();
}

void CSoundSource::PagingThunk(void* self)
{
    static_cast<CSoundSource*>(self)->PagingRun();
}

void CSoundSource::AnalysisThunk(void* self)
{
    static_cast<CSoundSource*>(self)->RunAnalysis();
}

void CSoundSource::WakePaging()
{
    if (paging_)
        paging_->Wake();
}

void CSoundSource::JoinAnalysis()
{
    if (analysis_)
        analysis_->Join();
    analysis_.reset();
}

int CSoundSource::RequestLoad(const std::string& path, bool playAfterLoad)
{
    if (loadRequested_.load(std::memory_order_acquire))
        return 0;
    playing_ = false;
    scratchMode_ = false;
    ready_ = false;
    loadState_ = kLoadRequested;
    loadPath_ = path;
    seekPending_ = false;
    playAfterLoad_ = playAfterLoad;
    loadRequested_.store(true, std::memory_order_release);
    WakePaging();
    return 1;
}

bool CSoundSource::RequestSeek(double targetFrame)
{
    if (seekPending_ || scratchActive_ || !ready_ || loadRequested_)
        return false;
    seekTarget_ = targetFrame;
    seekPending_.store(true, std::memory_order_release);
    WakePaging();
    return true;
}

int CSoundSource::DecodedPercentage() const
{
    if (streaming_)
        return 100;
    const int count = blocks_.Count();
    return count == 0 ? 0 : blocks_.ResidentCount() * 100 / count;
}

float CSoundSource::OverviewValue(int index) const
{
    if (index < 0 || index >= overviewLength_.load(std::memory_order_acquire))
        return 0.0f;
    return overview_[static_cast<size_t>(index)].load(std::memory_order_relaxed);
}

int CSoundSource::CueSlot(int slot) const
{
    return slot >= 0 && slot < kCueSlots ? cueSlots_[static_cast<size_t>(slot)].load() : 0;
}

// Opens the requested file: the memory rule decides whether the track is held whole, the
// overview comes from the cache when it can, and block 0 is decoded before the deck is ready.
void CSoundSource::OpenTrack()
{
    CloseTrack();
    trackPath_ = loadPath_;
    SoundFormat format{track::kBlockFrames, 2, 32, 32, 0, 0};
    if (!reader_->Open(trackPath_, format, 0, kReadFrames)) {
        std::fprintf(stderr, "deck %d: cannot load '%s': %s\n", deckIndex_ + 1, trackPath_.c_str(),
            reader_->Refusal().c_str());
        loadState_ = kFileNotLoaded;
        return;
    }
    if (format.length <= 0) {
        std::fprintf(stderr, "deck %d: cannot load '%s': it holds no audio\n", deckIndex_ + 1, trackPath_.c_str());
        reader_->Close();
        loadState_ = kFileNotLoaded;
        return;
    }
    const int blockCount = track::BlockCountOf(format.length);
    const auto fitting = static_cast<int64_t>(environment_.allowanceKB / kBlockKB);
    streaming_ = !(2 * int64_t{blockCount} < fitting);
    trackTempo_ = 0;
    totalFrames_ = format.length;
    blocks_.Reset(blockCount, epoch_);
    everDecoded_.assign(static_cast<size_t>(blockCount), 0);

    const int overviewLength = static_cast<int>(std::lround(int64_t{blockCount} * track::kBlockFrames * 0.01));
    overview_ = std::make_unique<std::atomic<float>[]>(static_cast<size_t>(overviewLength) + 1);
    for (int i = 0; i <= overviewLength; ++i)
        overview_[static_cast<size_t>(i)].store(0.0f, std::memory_order_relaxed);
    overviewLength_.store(overviewLength, std::memory_order_release);

    for (auto& slot : cueSlots_)
        slot = 0;
    currentSlot_ = 0;
    cue_ = 0;
    cueSlots_[kCueOutSlot] = static_cast<int>(std::min<int64_t>(format.length, INT32_MAX));
    LoopExit(true); // a loop, or a loop-in waiting for its end, belongs to the track that is gone
    tempoKnown_ = false;
    analysisStarted_ = false;
    analysedHere_ = false;

    const analysis::CachedTrack cached =
        analysis::DeckCacheLoad(environment_.database, environment_.dataFolder, trackPath_, blockCount, streaming_);
    overviewFromCache_ = !cached.overview.empty();
    if (overviewFromCache_) {
        for (int i = 0; i < overviewLength && static_cast<size_t>(i) < cached.overview.size(); ++i)
            overview_[static_cast<size_t>(i)].store(cached.overview[static_cast<size_t>(i)], std::memory_order_relaxed);
        trackTempo_ = cached.tempo;
    }
    if (cached.known) {  // the cue points the DJ set, whether or not the overview was cached
        for (int i = 0; i < kCueSlots; ++i) {
            if (cached.cues[static_cast<size_t>(i)] >= 0)
                cueSlots_[static_cast<size_t>(i)] = cached.cues[static_cast<size_t>(i)];
        }
        if (streaming_)
            trackTempo_ = cached.tempo;
    }

    position_ = 0;
    jumpPending_ = false;
    targetSpeed_ = pitchSpeed_.load();
    speed_ = 1.0;
    speedMemo_ = 1.0;
    EnsureBlock(0);
    if (overviewFromCache_) {
        ApplyTempoToBlocks(trackTempo_);
        if (autoCue_)
            ComputeAutomaticCuePoints();
    }
    loaded_ = true;
    ready_ = true;
    loadState_ = kFileOpened;
    if (overviewFromCache_ && !playing_)
        GoToCueSlot(kCueInSlot);
    if (streaming_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        loadState_ = kReady;
    }
    if (playAfterLoad_.exchange(false))
        SetPlaying(1);
}

// Stores the track's information, then frees the reader, the blocks and the overview.
void CSoundSource::CloseTrack()
{
    if (!loaded_)
        return;
    playing_ = false;
    JoinAnalysis();
    overviewBuilder_->Cancel();
    analysis::DeckTrackInfo info;
    info.path = trackPath_;
    info.tempo = trackTempo_;
    info.seconds = static_cast<int32_t>(totalFrames_ / track::kBlockFrames);
    info.currentCue = currentSlot_;
    for (int i = 0; i < kCueSlots; ++i)
        info.cues[static_cast<size_t>(i)] = cueSlots_[static_cast<size_t>(i)];
    info.cues[static_cast<size_t>(currentSlot_.load())] = cue_;
    info.analysedHere = analysedHere_;
    info.streaming = streaming_;
    if (analysedHere_) {
        const int n = overviewLength_;
        info.overview.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            info.overview[static_cast<size_t>(i)] = overview_[static_cast<size_t>(i)].load(std::memory_order_relaxed);
    }
    loaded_ = false;
    ready_ = false;
    analysis::DeckCacheSave(environment_.database, environment_.dataFolder, info);
    reader_->Close();
    blocks_.Reset(0, epoch_);
    overviewLength_.store(0, std::memory_order_release);
    epoch_.Synchronise();
    overview_.reset();
    totalFrames_ = 0;
}

// Decodes block `index` through the reader unless it is resident, and adds its share of the
// overview the first time (or every time when streaming, whose released blocks lose theirs).
void CSoundSource::EnsureBlock(int index)
{
    if (index < 0 || index >= blocks_.Count() || blocks_.IsResident(index))
        return;
    auto block = std::make_unique<track::Block>();
    const int64_t start = int64_t{index} * track::kBlockFrames;
    const auto wanted = static_cast<int>(std::min<int64_t>(track::kBlockFrames, totalFrames_ - start));
    // The reader refuses very short reads; a whole block is read and the part past the end dropped.
    const int got = reader_->ReadPcm16(decodeScratch_.data(), track::kBlockFrames, static_cast<int>(start));
    std::copy_n(decodeScratch_.data(), 2 * static_cast<size_t>(track::kBlockFrames), block->samples);
    block->validFrames = static_cast<uint32_t>(std::clamp(std::min(got, wanted), 0, wanted));
    if ((tempoKnown_ || overviewFromCache_) && !streaming_) {
        block->tempo = trackTempo_.load();
        block->tempoKnown = 1;
    }
    const int count = blocks_.Count();
    block->pinned = (index == 0 || index == count - 1 || index == count - 2) ? 1 : 0;
    const bool firstTime = everDecoded_[static_cast<size_t>(index)] == 0;
    if ((firstTime || streaming_) && (!overviewFromCache_ || streaming_))
        ComputeBlockOverview(index, *block);
    everDecoded_[static_cast<size_t>(index)] = 1;
    blocks_.Install(index, std::move(block));
    int expected = 0;
    loadState_.compare_exchange_strong(expected, kBlockDecoded);
}

// The block's mono mix goes to the overview builder: beside the paging thread for a track held
// whole, at once when streaming (whose released blocks clear their values again).
void CSoundSource::ComputeBlockOverview(int index, const track::Block& block)
{
    constexpr float kScale = (1.0f / 32768.0f) * 0.5f;
    std::vector<float> mono(track::kBlockFrames);
    for (int i = 0; i < track::kBlockFrames; ++i)
        mono[static_cast<size_t>(i)] = static_cast<float>(block.samples[2 * i] + block.samples[2 * i + 1]) * kScale;
    if (streaming_)
        overviewBuilder_->FilterNow(index, mono);
    else
        overviewBuilder_->Submit(index, std::move(mono));
}

void CSoundSource::StoreOverview(int index, const float* values)
{
    const int base = index * analysis::kValuesPerSecond;
    const int length = overviewLength_.load(std::memory_order_acquire);
    for (int i = 0; i < analysis::kValuesPerSecond && base + i < length; ++i)
        overview_[static_cast<size_t>(base + i)].store(values[i], std::memory_order_relaxed);
}

// Without force a pinned block, or any block of a track held whole, stays. A streamed block
// gives its overview values back to 0 until it is decoded again.
void CSoundSource::ReleaseBlock(int index, bool force)
{
    const track::Block* block = blocks_.Find(index);
    if (!block || exit_)
        return;
    if (!force && (block->pinned || !streaming_))
        return;
    if (streaming_) {
        const int base = index * analysis::kValuesPerSecond;
        for (int i = 0; i < analysis::kValuesPerSecond && base + i < overviewLength_; ++i)
            overview_[static_cast<size_t>(base + i)].store(0.0f, std::memory_order_relaxed);
    }
    blocks_.Release(index, epoch_);
}

void CSoundSource::PagingRun()
{
    if (loadRequested_.load(std::memory_order_acquire)) {
        OpenTrack();
        loadRequested_.store(false, std::memory_order_release);
    }
    if (!loaded_ || exit_)
        return;
    if (streaming_)
        PageStreaming();
    else
        PageWholeTrack();
}

bool CSoundSource::PlayingFast() const
{
    return std::fabs(speed_.load()) >= kMovingSpeed && !scratchActive_ && !searching_;
}

// Serves a seek: the target block and the next one in the playing direction are decoded
// first, a loop ends, the position moves (unless the target lies beyond the track) and the
// blocks away from it may go.
void CSoundSource::ServeSeek()
{
    const double target = seekTarget_.load();
    const int block = static_cast<int>(std::floor(std::max(target, 0.0)) / track::kBlockFrames);
    EnsureBlock(block);
    EnsureBlock(speed_ > 0 ? block + 1 : block - 1);
    LoopExit(true);
    if (target >= 0 && target < static_cast<double>(totalFrames_)) {
        jumpTarget_ = target;
        jumpPending_.store(true, std::memory_order_release);
    }
    seekPending_ = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 1; i <= blocks_.Count() - 4; ++i) {
        if (i < block - 1 || i > block + 1)
            ReleaseBlock(i, false);
    }
}

void CSoundSource::PageWholeTrack()
{
    if (seekPending_) {
        ServeSeek();
        return;
    }
    const int block = static_cast<int>(std::floor(std::max(position_.load(), 0.0)) / track::kBlockFrames);
    const int ahead = speed_ >= 0 ? 1 : -1;
    EnsureBlock(block);
    if (PlayingFast())
        ReleaseBlock(block - 2 * ahead, false);
    EnsureBlock(block + ahead);
    FillAround(block);
    StartAnalysisIfComplete();
}

// Decodes the rest of the track forwards from the play position, then backwards from the start,
// giving way at once to a request or to the play position's own blocks.
void CSoundSource::FillAround(int block)
{
    const auto interrupted = [this] {
        if (loadRequested_ || seekPending_ || exit_)
            return true;
        if (!playing_ || std::fabs(speed_.load()) < kMovingSpeed)
            return false;
        const int here = static_cast<int>(std::floor(std::max(position_.load(), 0.0)) / track::kBlockFrames);
        for (int b = here - 1; b <= here + 1; ++b) {
            if (b >= 0 && b < blocks_.Count() && !blocks_.IsResident(b))
                return true;
        }
        return false;
    };
    for (int b = block; b < blocks_.Count(); ++b) {
        if (interrupted())
            return;
        EnsureBlock(b);
    }
    for (int b = 0; b < block; ++b) {
        if (interrupted())
            return;
        EnsureBlock(b);
    }
}

void CSoundSource::StartAnalysisIfComplete()
{
    if (tempoKnown_ || loadRequested_ || seekPending_ || DecodedPercentage() != 100 || analysisStarted_)
        return;
    if (overviewFromCache_) {
        tempoKnown_ = true;
        loadState_ = kReady;
        return;
    }
    analysisStarted_ = true;
    analysis_ = std::make_unique<CWorkerThread>(&AnalysisThunk, this, kIdlePriority);
}

// The whole-track tempo from the overview; the marks it leaves are the beat grid.
void CSoundSource::RunAnalysis()
{
    loadState_ = kAnalysing;
    overviewBuilder_->Drain();
    const int n = overviewLength_;
    const int seconds = blocks_.Count();
    std::vector<float> signal(static_cast<size_t>(n) + 1), envelope(static_cast<size_t>(n) + 1);
    for (int i = 0; i < n; ++i)
        signal[static_cast<size_t>(i)] = overview_[static_cast<size_t>(i)].load(std::memory_order_relaxed);
    float tempo = detector_.WholeTrackTempo(signal.data(), envelope.data(), n, seconds);
    if (!(tempo > 0) || exit_)
        tempo = 0;
    for (int i = 0; i < n; ++i)
        overview_[static_cast<size_t>(i)].store(signal[static_cast<size_t>(i)], std::memory_order_relaxed);
    trackTempo_ = tempo;
    ApplyTempoToBlocks(tempo);
    tempoKnown_ = true;
    analysedHere_ = true;
    if (autoCue_)
        ComputeAutomaticCuePoints();
    if (!playing_)
        GoToCueSlot(kCueInSlot);
    loadState_ = kReady;
}

void CSoundSource::ApplyTempoToBlocks(float tempo)
{
    for (int b = 0; b < blocks_.Count(); ++b) {
        if (track::Block* block = blocks_.FindMutable(b)) {
            block->tempo = tempo;
            block->tempoKnown = 1;
        }
    }
}

// Streaming keeps 20 blocks ahead and 21 behind the play position in the playing direction.
void CSoundSource::PageStreaming()
{
    if (seekPending_) {
        ServeSeek();
        return;
    }
    const int block = static_cast<int>(std::floor(std::max(position_.load(), 0.0)) / track::kBlockFrames);
    EnsureBlock(block);
    const bool forward = speed_ > 0;
    const int ahead = forward ? 1 : -1;
    if (!scratchActive_ && !searching_ && !seekPending_)
        ReleaseBlock(block - kStreamKeep * ahead, false);
    for (int k = 1; k <= kStreamAhead && !seekPending_ && !loadRequested_ && !exit_; ++k)
        EnsureBlock(block + k * ahead);
    ComputeLocalTempo();
}

// The tempo of the first group of ten resident blocks without one, from their overview.
void CSoundSource::ComputeLocalTempo()
{
    const int groups = blocks_.Count() / kTempoGroup;
    for (int g = 0; g < groups; ++g) {
        bool complete = true;
        bool unknown = true;
        for (int b = g * kTempoGroup; b < (g + 1) * kTempoGroup; ++b) {
            const track::Block* block = blocks_.Find(b);
            complete = complete && block;
            unknown = unknown && block && !block->tempoKnown;
        }
        if (!complete || !unknown)
            continue;
        const int base = g * kTempoGroup * analysis::kValuesPerSecond;
        std::vector<float> signal(CTempoDetector::kWindowValues + 1), envelope(CTempoDetector::kWindowValues + 1);
        for (int i = 0; i < CTempoDetector::kWindowValues; ++i)
            signal[static_cast<size_t>(i)] = analysis::WithoutMark(OverviewValue(base + i));
        const float tempo = detector_.WindowTempo(signal.data(), envelope.data());
        for (int b = g * kTempoGroup; b < (g + 1) * kTempoGroup; ++b) {
            if (track::Block* block = blocks_.FindMutable(b)) {
                block->tempo = tempo;
                block->tempoKnown = 1;
            }
        }
        return;
    }
}

// Cue-in and cue-out from the overview, for slots not set yet (below 10 frames).
void CSoundSource::ComputeAutomaticCuePoints()
{
    const int n = overviewLength_;
    std::vector<float> values(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        values[static_cast<size_t>(i)] = overview_[static_cast<size_t>(i)].load(std::memory_order_relaxed);
    if (cueSlots_[kCueInSlot] < 10)
        cueSlots_[kCueInSlot] = static_cast<int>(analysis::AutoStartPoint(values.data(), n));
    if (cueSlots_[kCueOutSlot] < 10)
        cueSlots_[kCueOutSlot] = static_cast<int>(analysis::AutoEndPoint(values.data(), n));
    if (currentSlot_ == kCueInSlot || currentSlot_ == kCueOutSlot)
        cue_ = cueSlots_[static_cast<size_t>(currentSlot_.load())].load();
}

void CSoundSource::GoToCueSlot(int slot)
{
    SelectCueSlot(slot);
    goToCue_.store(true, std::memory_order_release);
}
