#include "engine/CKeyLock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

int Sign(double v)
{
    return (v > 0) - (v < 0);
}

// Transients are found in chunks of 32 frames (0.7 ms) by the energy of the frame-to-frame
// difference: it leaps at a drum hit or a click, while steady tones and bass barely move it.
constexpr int kChunk = 32;
// A chunk is compared with the level of the chunks before it (about 6 ms, smoothed).
constexpr int kHistoryChunks = 8;
constexpr double kHistoryWeight = 1.0 / kHistoryChunks;
// A transient rises 6 dB above that level and is not lost in near-silence.
constexpr double kRise = 4.0;
constexpr double kQuietFlux = 1e-6 * kChunk;
// A splice ends this far before a transient's chunk, so that its first frames play whole.
constexpr int kLeadIn = 2 * kChunk;
// A transient that plays inside a segment keeps this much of its attack (10 ms) before the
// segment's crossfade begins.
constexpr int kAttack = 441;
// How far the search may move a jump from the expected one.
constexpr int kSearchReach = CKeyLock::kSearch + CKeyLock::kFineSearch;
// The track buffer's 16-bit samples read as ×1/32768: the product of two is scaled by this.
constexpr double kProductScale = 1.0 / (32768.0 * 32768.0);

// Energy of the differences between consecutive frames among the `frames` frames from `first`.
// Frames within one resident block are read straight; others frame by frame (silence where
// nothing is resident). Sums of products of 16-bit samples are exact either way.
double Flux(const track::BlockTable& blocks, int64_t first, int frames)
{
    if (const int16_t* x = blocks.Samples(first, frames)) {
        int64_t sum = 0;
        for (int i = 2; i < 2 * frames; ++i) {
            const int64_t d = int64_t{x[i]} - x[i - 2];
            sum += d * d;
        }
        return static_cast<double>(sum) * kProductScale;
    }
    float lastLeft, lastRight;
    blocks.Frame(first, lastLeft, lastRight);
    double sum = 0;
    for (int i = 1; i < frames; ++i) {
        float left, right;
        blocks.Frame(first + i, left, right);
        const double dl = static_cast<double>(left) - lastLeft;
        const double dr = static_cast<double>(right) - lastRight;
        sum += dl * dl + dr * dr;
        lastLeft = left;
        lastRight = right;
    }
    return sum;
}

} // namespace

void CKeyLock::Reset()
{
    counter_ = jump_ = 0;
    segmentLength_ = kSegment;
    drift_ = 0;
}

double CKeyLock::Correlation(const track::BlockTable& blocks, int64_t a, int64_t b)
{
    const int16_t* x = blocks.Samples(a, kCrossfade);
    const int16_t* y = blocks.Samples(b, kCrossfade);
    if (x && y) {
        int64_t products = 0;
        for (int i = 0; i < 2 * kCrossfade; ++i)
            products += int64_t{x[i]} * y[i];
        return static_cast<double>(products) * kProductScale;
    }
    double sum = 0;
    for (int i = 0; i < kCrossfade; ++i) {
        float l1, r1, l2, r2;
        blocks.Frame(a + i, l1, r1);
        blocks.Frame(b + i, l2, r2);
        sum += static_cast<double>(l1) * l2 + static_cast<double>(r1) * r2;
    }
    return sum;
}

// The offset around the stretch the speed asks to skip (or repeat) where the audio best
// continues the current segment: every 4th offset within ±150 frames, then ±3 around the best.
int CKeyLock::Search(int64_t candidate, int base, const track::BlockTable& blocks) const
{
    int best = 0;
    double bestScore = -1e300;
    for (int k = -kSearch; k <= kSearch; k += kCoarseStep) {
        const double score = Correlation(blocks, candidate, candidate + (k - base));
        if (score > bestScore) {
            bestScore = score;
            best = k;
        }
    }
    const int coarse = best;
    for (int k = coarse - kFineSearch; k <= coarse + kFineSearch; ++k) {
        const double score = Correlation(blocks, candidate, candidate + (k - base));
        if (score > bestScore) {
            bestScore = score;
            best = k;
        }
    }
    return best;
}

// The jump a segment of `length` frames needs before the search adjusts it: what the speed asks
// for, less what the position has already run ahead.
int CKeyLock::ExpectedJump(const Segment& s, int length) const
{
    return static_cast<int>(std::lround(s.stretchPerFrame * length - drift_));
}

// Energy of the frame-to-frame difference over the chunk at `offset` (and into it from the frame
// before): the same frames, whichever way the deck plays.
double CKeyLock::ChunkFlux(const Segment& s, int offset, const track::BlockTable& blocks)
{
    const int64_t first = s.direction > 0 ? s.start + offset - 1 : s.start - offset - kChunk + 1;
    return Flux(blocks, first, kChunk + 1);
}

// The offset of the first chunk in from..to (in the playing direction) where a transient starts.
std::optional<int> CKeyLock::FirstTransient(
    const Segment& s, int from, int to, const track::BlockTable& blocks)
{
    const int history = kHistoryChunks * kChunk;
    double level = ChunkFlux(s, from - history, blocks);
    for (int at = from - history + kChunk; at < to; at += kChunk) {
        const double flux = ChunkFlux(s, at, blocks);
        if (at >= from && flux > kQuietFlux && flux > kRise * level)
            return at;
        level += (flux - level) * kHistoryWeight;
    }
    return std::nullopt;
}

// The segment length whose splice, with the expected jump, lands just before `transient`.
int CKeyLock::LengthBefore(const Segment& s, int transient) const
{
    int length = transient - kLeadIn - std::max(ExpectedJump(s, kSegment), 0);
    for (int refine = 0; refine < 2; ++refine)
        length = transient - kLeadIn - std::max(ExpectedJump(s, length), 0);
    return length;
}

// The transient this segment should end just before, if any. Every transient far enough from the
// segment's start to leave it a useful length gets a splice just before it: it is then neither cut
// nor repeated, and it plays at its time, because a segment's start is where the position is
// closest to where the speed alone would put it. A transient beyond this segment is left to the
// next one, unless the next would start too near it to splice before it; then this one runs on.
std::optional<int> CKeyLock::TransientToSpliceBefore(const Segment& s, const track::BlockTable& blocks) const
{
    const int nominalJump = ExpectedJump(s, kSegment);
    const int after = std::max(nominalJump, 0) + kSearchReach;
    const int nextStart = kSegment + nominalJump;
    const int reach = std::min(nextStart + kMinSegment, kMaxSegment) + kLeadIn + after;
    int from = 0;
    while (const std::optional<int> transient = FirstTransient(s, from, reach, blocks)) {
        const int length = LengthBefore(s, *transient);
        if (length < kMinSegment) {
            from = *transient + kChunk; // too near the start: it plays inside this segment
            continue;
        }
        if (length <= kSegment)
            return transient;
        const bool nextReachesIt = *transient - nextStart - kLeadIn - after >= kMinSegment;
        return !nextReachesIt && length <= kMaxSegment ? transient : std::nullopt;
    }
    return std::nullopt;
}

// True when no transient lies where a splice at `length` with `jump` would cut, drop or repeat
// it: from a little before the crossfade (and the stretch a backward jump repeats) to where the
// jump lands.
bool CKeyLock::SpliceIsClear(const Segment& s, int length, int jump, const track::BlockTable& blocks) const
{
    const int from = length - kCrossfade + std::min(jump, 0) - kAttack;
    const int to = length + std::max(jump, 0);
    return !FirstTransient(s, from, to, blocks);
}

// Plans the segment that starts at `position`: its length (where its splice falls) and the jump
// at its end. The search looks where the next stretch of audio best continues this one; the
// drift carries whatever the jump could not take back into the next segment.
void CKeyLock::PlanJump(double position, double speed, const track::BlockTable& blocks)
{
    const Segment s{static_cast<int64_t>(std::floor(position)), Sign(speed), std::fabs(speed) - 1.0};
    const std::optional<int> transient = s.direction != 0 ? TransientToSpliceBefore(s, blocks) : std::nullopt;
    int length = transient ? LengthBefore(s, *transient) : kSegment;
    const int base = ExpectedJump(s, length);
    const int64_t candidate = int64_t{Sign(base)} * kCrossfade + std::llround(position) + length;
    const int best = Search(candidate, base, blocks);
    const int jump = base - best;
    if (transient) {
        // Land just before the transient with the jump the search found; should that splice fall
        // short or cut another transient, the segment keeps its usual length.
        const int landing = *transient - kLeadIn - std::max(jump, 0);
        length = landing >= kMinSegment && SpliceIsClear(s, landing, jump, blocks) ? landing : kSegment;
    }
    jump_ = jump;
    segmentLength_ = length;
    drift_ += jump - s.stretchPerFrame * length;
}

void CKeyLock::Advance(double& position, double speed, const track::BlockTable& blocks)
{
    position += Sign(speed);
    ++counter_;
    if (counter_ >= segmentLength_) {
        counter_ = 0;
        position += jump_ * Sign(speed);
        PlanJump(position, speed, blocks);
    }
}

void CKeyLock::Read(
    double position, double speed, const track::BlockTable& blocks, float& left, float& right) const
{
    const auto frame = static_cast<int64_t>(std::floor(position));
    blocks.Frame(frame, left, right);
    const int into = counter_ - (segmentLength_ - kCrossfade);
    if (into < 0)
        return;
    float jumpedLeft, jumpedRight;
    blocks.Frame(frame + int64_t{jump_} * Sign(speed), jumpedLeft, jumpedRight);
    const double x = M_PI / 2 * into / kCrossfade;
    const auto keep = static_cast<float>(std::cos(x) * std::cos(x));
    const auto take = static_cast<float>(std::sin(x) * std::sin(x));
    left = keep * left + take * jumpedLeft;
    right = keep * right + take * jumpedRight;
}
