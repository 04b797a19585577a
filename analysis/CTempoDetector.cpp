#include "analysis/CTempoDetector.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/AnalysisSignal.h"

namespace {

constexpr float kBeatPeriodScale = 26460.0f; // analysis values per minute
constexpr int kMinWholeSeconds = 10;
constexpr int kMinBpm = 76;
constexpr int kMaxBpm = 150;
constexpr int kWindowMinBpm = 120;
constexpr int kWindowMaxBpm = 159;
constexpr int kMultiples[3] = {1, 4, 8};
constexpr int kUnknownMultiple = 16;
constexpr int kTrialStarts = 8;
constexpr int kMinTrackedBeats = 21;
constexpr int kMaxTrackingDepth = 256; // resynchronised segments within segments: never deeper than this
constexpr int kFitPasses = 3;
constexpr double kMinBeatTolerance = 1.0; // analysis values: an onset this near its beat is always kept
constexpr double kMedianResiduals = 4.0; // farther than this many median distances: not a beat
constexpr double kMaxRefinement = 0.02; // the fitted tempo sharpens the tracked one, never moves it more

// Rounded to the nearest integer, halves to even, from single precision.
int Nearest(float value)
{
    return static_cast<int>(std::nearbyint(value));
}

// The sum of env[j]·env[j + lag] for j in [from, from + count), within the buffer.
double Correlation(const float* env, int length, int from, int count, int lag)
{
    double sum = 0;
    const int end = std::min(from + count, length - lag);
    for (int j = std::max(from, 0); j < end; ++j)
        sum += static_cast<double>(env[j]) * env[j + lag];
    return sum;
}

// Where an onset peaks between envelope values: the vertex of the parabola through the peak
// value and its two neighbours.
double PeakPosition(const float* env, int length, int peak)
{
    if (peak <= 0 || peak + 1 >= length)
        return peak;
    const double before = env[peak - 1], at = env[peak], after = env[peak + 1];
    const double curvature = before - 2 * at + after;
    if (curvature >= 0)
        return peak;
    return peak + std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5);
}

struct BeatLine {
    double first = 0; // position of beat number 0
    double period = 0; // analysis values per beat
    int beats = 0; // onsets the line was drawn through
};

// The least-squares line through (beat number, position) of the onsets that are used.
BeatLine FitLine(
    const std::vector<double>& numbers, const std::vector<double>& positions, const std::vector<bool>& used)
{
    double n = 0, sx = 0, sy = 0;
    for (size_t i = 0; i < positions.size(); ++i) {
        if (used[i]) {
            n += 1;
            sx += numbers[i];
            sy += positions[i];
        }
    }
    if (n < 2)
        return {};
    const double mx = sx / n, my = sy / n;
    double sxx = 0, sxy = 0;
    for (size_t i = 0; i < positions.size(); ++i) {
        if (used[i]) {
            sxx += (numbers[i] - mx) * (numbers[i] - mx);
            sxy += (numbers[i] - mx) * (positions[i] - my);
        }
    }
    if (sxx <= 0)
        return {};
    const double period = sxy / sxx;
    return {my - period * mx, period, static_cast<int>(n)};
}

// Beat numbers of sorted onsets, each counted on from its predecessor with the tracked period,
// so that the period's small error never adds up over a long gap.
std::vector<double> CountBeats(const std::vector<double>& onsets, double period)
{
    std::vector<double> numbers(onsets.size());
    for (size_t i = 1; i < onsets.size(); ++i)
        numbers[i] = numbers[i - 1] + std::max(1.0, std::round((onsets[i] - onsets[i - 1]) / period));
    return numbers;
}

// Numbers the onsets by the line and keeps those near it: an onset of a fill, a pushed kick or
// an off-beat the tracker took for a beat lies far from the line and is left out.
std::vector<bool> NearTheLine(
    const std::vector<double>& onsets, std::vector<double>& numbers, const BeatLine& line)
{
    std::vector<double> residuals(onsets.size());
    for (size_t i = 0; i < onsets.size(); ++i) {
        numbers[i] = std::round((onsets[i] - line.first) / line.period);
        residuals[i] = std::fabs(onsets[i] - line.first - numbers[i] * line.period);
    }
    std::vector<double> sorted = residuals;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
    const double tolerance = std::max(kMinBeatTolerance, kMedianResiduals * sorted[sorted.size() / 2]);
    std::vector<bool> used(onsets.size());
    for (size_t i = 0; i < onsets.size(); ++i)
        used[i] = residuals[i] <= tolerance;
    return used;
}

// The beat period of the followed onsets: a line through their positions against their beat
// numbers, drawn again without the onsets far from it. 0 when too few onsets support it.
double FitBeatPeriod(std::vector<double> onsets, double period)
{
    std::sort(onsets.begin(), onsets.end());
    onsets.erase(std::unique(onsets.begin(), onsets.end(),
                     [period](double a, double b) { return b - a < period / 2; }),
        onsets.end());
    if (static_cast<int>(onsets.size()) < kMinTrackedBeats)
        return 0;
    std::vector<double> numbers = CountBeats(onsets, period);
    BeatLine line = FitLine(numbers, onsets, std::vector<bool>(onsets.size(), true));
    for (int pass = 0; pass < kFitPasses && line.period > 0; ++pass)
        line = FitLine(numbers, onsets, NearTheLine(onsets, numbers, line));
    return line.beats >= kMinTrackedBeats ? line.period : 0;
}

} // namespace

CTempoDetector::CTempoDetector()
{
    for (int k = 0; k < kWindowTaps; ++k)
        window_[static_cast<size_t>(k)] = std::pow(1.145, k <= 32 ? k : kWindowTaps - k);
}

int CTempoDetector::LagOf(float bpm)
{
    return Nearest(kBeatPeriodScale / bpm);
}

// |x| smoothed by the rising-then-falling window, differentiated, negative steps dropped.
void CTempoDetector::ComputeEnvelope(const float* x, float* env, int n) const
{
    if (n <= 0)
        return;
    std::vector<double> smooth(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        double s = 0;
        for (int k = 0; k < kWindowTaps && k <= i; ++k)
            s += window_[static_cast<size_t>(k)] * std::fabs(x[i - k]);
        smooth[static_cast<size_t>(i)] = s;
    }
    for (int i = 0; i + 1 < n; ++i)
        env[i] = static_cast<float>(
            std::max(0.0, smooth[static_cast<size_t>(i) + 1] - smooth[static_cast<size_t>(i)]));
    env[n - 1] = 0;
}

float CTempoDetector::WholeTrackTempo(float* signal, float* env, int n, int seconds)
{
    if (seconds < kMinWholeSeconds || n <= 0)
        return 0;
    const int m = std::min(analysis::kValuesPerSecond * (seconds - 1), n);
    ComputeEnvelope(signal, env, m);
    std::fill(env + m, env + n + 1, 0.0f);
    const float peak = *std::max_element(env, env + m);
    if (peak > 0) {
        for (int i = 0; i < m; ++i)
            env[i] /= peak;
    }
    const int length = n + 1;

    // Autocorrelation at the lags of 76 to 150 BPM and their 4th and 8th multiples, over blocks.
    const int blockSeconds = seconds >= 30 ? 30 : 10;
    const int blockValues = blockSeconds * analysis::kValuesPerSecond;
    const int blocks = (seconds - 9) / blockSeconds;
    float bestBpm = 0;
    double bestScore = -1.0;
    double bestC[3] = {};
    for (int bpm = kMinBpm; bpm <= kMaxBpm; ++bpm) {
        const int lag = LagOf(static_cast<float>(bpm));
        double c[3] = {};
        for (int k = 0; k < 3; ++k) {
            for (int b = 0; b < blocks; ++b)
                c[k] += Correlation(env, length, b * blockValues, blockValues - 1, kMultiples[k] * lag);
        }
        const double score = 2 * c[0] + c[1] + c[2];
        if (score >= bestScore) {
            bestScore = score;
            bestBpm = static_cast<float>(bpm);
            std::copy(c, c + 3, bestC);
        }
    }

    int multiple = kUnknownMultiple;
    double threshold = 0;
    for (int k = 0; k < 3; ++k) {
        if (bestC[k] > threshold) {
            threshold = bestC[k];
            multiple = kMultiples[k];
        }
    }

    // Refinement of the lag around the best tempo over the whole track.
    int chosenLag = LagOf(bestBpm);
    const int span = analysis::kValuesPerSecond * (seconds - 9) - 1;
    for (int lag = LagOf(bestBpm + 1); lag <= LagOf(bestBpm - 1) - 1; ++lag) {
        const double r = Correlation(env, length, 0, span, multiple * lag);
        if (r >= threshold) {
            threshold = r;
            chosenLag = lag;
        }
    }
    // A track too short for a single block has no scores to compare: its beat period comes
    // from the window search over all of its audio instead.
    if (blocks == 0)
        chosenLag = CombSearchLag(env, m);
    const float estimate = kBeatPeriodScale / static_cast<float>(chosenLag);
    search_ = {blocks, bestBpm, multiple, chosenLag};

    TrackWhole({signal, env, n}, estimate);
    const float tracked = sum_ > 10.0 && count_ > 0 ? static_cast<float>(sum_ / count_) : estimate;
    return RefinedTempo(tracked);
}

// The tempo of a straight line through the beats the marking runs followed, when enough of
// them support it: the search and the tracker choose the tempo, the line sharpens it.
float CTempoDetector::RefinedTempo(float tracked) const
{
    if (!(tracked > 0))
        return tracked;
    const double period = FitBeatPeriod(followedBeats_, kBeatPeriodScale / static_cast<double>(tracked));
    if (!(period > 0))
        return tracked;
    const double tempo = kBeatPeriodScale / period;
    return std::fabs(tempo / tracked - 1) <= kMaxRefinement ? static_cast<float>(tempo) : tracked;
}

double CTempoDetector::CombEnergy(const float* env, int n, int lag)
{
    if (lag <= 0 || lag > n)
        return 0;
    const double alpha = std::pow(0.5, 386.0 / lag);
    std::vector<double> y(static_cast<size_t>(n));
    double energy = 0;
    for (int i = 0; i < n; ++i) {
        const double p = i >= lag ? y[static_cast<size_t>(i - lag)] : env[n - lag + i];
        y[static_cast<size_t>(i)] = alpha * p + (1.0 - alpha) * env[i];
        energy += y[static_cast<size_t>(i)] * y[static_cast<size_t>(i)];
    }
    return energy;
}

float CTempoDetector::WindowTempo(float* signal, float* env, int n)
{
    ComputeEnvelope(signal, env, n);
    const float tempo = kBeatPeriodScale / static_cast<float>(CombSearchLag(env, n));
    TrackWhole({signal, env, n}, tempo);
    return tempo;
}

// The comb filters of 120 to 159 BPM over the envelope, then the best lag around the winner.
int CTempoDetector::CombSearchLag(const float* env, int n)
{
    int bestBpm = kWindowMinBpm;
    double bestEnergy = -1;
    for (int bpm = kWindowMinBpm; bpm <= kWindowMaxBpm; ++bpm) {
        const double energy = CombEnergy(env, n, LagOf(static_cast<float>(bpm)));
        if (energy > bestEnergy) {
            bestEnergy = energy;
            bestBpm = bpm;
        }
    }
    int chosenLag = LagOf(static_cast<float>(bestBpm));
    double best = 0;
    for (int lag = LagOf(static_cast<float>(bestBpm + 1)) - 1; lag <= LagOf(static_cast<float>(bestBpm - 1));
         ++lag) {
        const double energy = CombEnergy(env, n, lag);
        if (energy >= best) {
            best = energy;
            chosenLag = lag;
        }
    }
    return chosenLag;
}

// Tracks the beats of [start, end]: the best of eight starting phases forwards and backwards
// from the strongest onset, marking runs with the winners, then the parts after a lost beat
// again on their own.
// A fresh tracking run over the whole segment: the runs' tempos and followed beats start empty.
void CTempoDetector::TrackWhole(const Segment& seg, float tempo)
{
    sum_ = 0;
    count_ = 0;
    followedBeats_.clear();
    TrackBeats(seg, 5.0f, static_cast<float>(seg.length - 5), tempo, 0);
}

void CTempoDetector::TrackBeats(const Segment& seg, float start, float end, float tempo, int depth)
{
    if (depth > kMaxTrackingDepth)
        return;
    float period = kBeatPeriodScale / tempo;
    int base = std::clamp(Nearest(start), 0, seg.length - 1);
    float reference = 0;
    for (int i = std::max(Nearest(start), 0); i < std::min(Nearest(end), seg.length); ++i) {
        if (seg.env[i] < analysis::kMarkThreshold && seg.env[i] > reference) {
            reference = seg.env[i];
            base = i;
        }
    }
    const auto bestTrial = [&](int direction, float bound, float& trialStart, float& trialTempo) {
        double bestScore = -1.0;
        trialStart = static_cast<float>(base);
        trialTempo = -1;
        for (int q = 0; q < kTrialStarts; ++q) {
            const float from = static_cast<float>(base) + static_cast<float>(q) * period / kTrialStarts;
            const TrackResult r = Track(seg, from, bound, tempo, reference, false, direction);
            if (r.score > bestScore) {
                bestScore = r.score;
                trialStart = from;
                trialTempo = r.tempo;
            }
        }
        if (trialTempo < 10)
            trialTempo = tempo;
    };
    float forwardStart = 0, forwardTempo = 0;
    bestTrial(+1, end, forwardStart, forwardTempo);
    const TrackResult forward = Track(seg, forwardStart, end, forwardTempo, reference, true, +1);
    if (start < 10 && forward.tempo > 10) {
        tempo = forward.tempo;
        period = kBeatPeriodScale / tempo;
    }
    float backwardStart = 0, backwardTempo = 0;
    bestTrial(-1, start, backwardStart, backwardTempo);
    const TrackResult backward = Track(seg, backwardStart, start, backwardTempo, reference, true, -1);

    const auto f = static_cast<float>(forward.stop);
    if (forward.stop >= 0 && end - f > 2 * period && std::fabs(forwardStart - f) > 2 * period)
        TrackBeats(seg, f, end, tempo, depth + 1);
    const auto g = static_cast<float>(backward.stop);
    if (backward.stop >= 0 && g - start > 2 * period && std::fabs(backwardStart - g) > 2 * period)
        TrackBeats(seg, start, g, tempo, depth + 1);
}

void CTempoDetector::FinishRun(float tempo)
{
    sum_ += tempo;
    ++count_;
}

// Follows beats from `start` towards `bound` (forwards for direction +1, backwards for −1):
// each expected beat looks for the strongest onset within a window of a 18th of a period on
// either side, scores it, marks it when asked, and steps a period on from it. After four or
// more misses a new onset resynchronises: the lost stretch is unmarked and the run stops there.
CTempoDetector::TrackResult CTempoDetector::Track(
    const Segment& seg, float start, float bound, float tempo, float reference, bool mark, int direction)
{
    double period = kBeatPeriodScale / tempo;
    const int half = Nearest(static_cast<float>(period / 18));
    const float limit
        = direction > 0 ? bound - static_cast<float>(half) - 1 : bound + static_cast<float>(half) + 1;
    if (direction > 0 ? start > limit : start < limit)
        return {0, -1, -1};
    double x = start;
    int beats = 0, hits = 0, misses = 0, consecutiveMisses = 0;
    // The period is measured from the first onset found, not from the start: seven of the eight
    // trial starts lie between beats, and measuring from there would skew every trial's tempo.
    int anchor = -1, anchorBeat = 0;
    bool followed = false; // the period was measured from onsets at least once
    double score = 0;
    const auto level = [&](int i) { return i >= 0 && i < seg.length ? std::fabs(seg.env[i]) : 0.0f; };
    for (;;) {
        const int centre = Nearest(static_cast<float>(x));
        int hit = -1;
        float strongest = 0;
        for (int i = std::max(0, centre - half); i <= centre + half - 1 && i < seg.length; ++i) {
            const float v = std::fabs(seg.env[i]);
            if (!(v > strongest && v > 0.3f * reference))
                continue;
            strongest = v;
            hit = i;
            if (misses >= 4 && hits >= 4 && mark) {
                const int at
                    = std::clamp(Nearest(static_cast<float>(x - direction * consecutiveMisses * period)), 0,
                        seg.length - 1);
                const int from = direction > 0 ? at : centre + 1;
                const int to = direction > 0 ? centre - 1 : at;
                for (int k = std::max(from, 0); k <= std::min(to, seg.length - 1); ++k)
                    analysis::ClearMark(seg.signal[k]);
                seg.signal[at] += analysis::kResyncMark;
                return {score, -1, at + direction};
            }
            misses = consecutiveMisses = 0;
            if (beats > 10 && anchor >= 0) {
                period = direction * (x - anchor) / (beats - anchorBeat);
                followed = true;
            }
        }
        const bool onset = hit >= 0;
        if (onset) {
            ++hits;
            if (anchor < 0) {
                anchor = hit;
                anchorBeat = beats;
            }
        } else {
            ++misses;
            ++consecutiveMisses;
            hit = centre;
        }
        const bool afterStart = direction > 0 ? hit > start + 3 : hit < start - 3;
        const bool beforeBound = direction > 0 ? hit < bound - 3 : hit > bound + 3;
        if (afterStart) {
            score += level(hit - 2 * direction) + level(hit - direction);
            if (beforeBound) {
                score += level(hit) + level(hit + direction) + level(hit + 2 * direction);
                if (mark && hit >= 0 && hit < seg.length) {
                    seg.signal[hit] += analysis::kBeatMark;
                    if (onset)
                        followedBeats_.push_back(PeakPosition(seg.env, seg.length, hit));
                }
            }
        }
        ++beats;
        x = hit + direction * period;
        if (direction > 0 ? x >= limit : x <= limit) {
            if (beats < kMinTrackedBeats)
                return {score, -1, -1};
            const auto found = static_cast<float>(kBeatPeriodScale / period);
            if (followed)
                FinishRun(found);
            return {score, found, -1};
        }
    }
}
