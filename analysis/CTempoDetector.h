#pragma once

#include <array>
#include <vector>

// Finds a track's tempo in its analysis signal: the signal becomes an onset envelope, the
// envelope is searched for its beat period (by autocorrelation over the whole track, or by a
// bank of comb filters over ten seconds while the track loads), and a beat tracker follows the
// beats, marks them in the analysis signal and refines the tempo. Positions are indices into
// the analysis signal (441 per second); a beat period is 26460 ÷ BPM of them.
class CTempoDetector {
public:
    static constexpr int kWindowTaps = 66;
    static constexpr int kWindowValues = 4410; // the ten seconds of a window search

    CTempoDetector();

    // The onset envelope of x[0..n-1] into env[0..n-1].
    void ComputeEnvelope(const float* x, float* env, int n) const;

    // The tempo of a whole track: `signal` holds n analysis values (S whole seconds) and gets
    // the beat marks; `env` holds at least n + 1 values. 0 below ten seconds. The searches and
    // the tracker choose the tempo; a line through the followed beats makes it precise.
    float WholeTrackTempo(float* signal, float* env, int n, int seconds);

    // The tempo of a ten-second stretch (n = kWindowValues), which gets the beat marks.
    float WindowTempo(float* signal, float* env, int n = kWindowValues);

    // The tempos of the tracking runs that measured their period on onsets, summed and counted.
    [[nodiscard]] double TempoSum() const { return sum_; }
    [[nodiscard]] int TempoCount() const { return count_; }

    // The beat period in analysis values of a tempo, rounded to the nearest lag.
    [[nodiscard]] static int LagOf(float bpm);

    // For tests: the comb-filter energy of an envelope at a lag.
    [[nodiscard]] static double CombEnergy(const float* env, int n, int lag);
    // The beat period (a lag) that the comb filters of the window search find in an envelope.
    [[nodiscard]] static int CombSearchLag(const float* env, int n);

    // What the last whole-track search found before tracking.
    struct Search {
        int blocks = 0;
        float bestBpm = 0;
        int multiple = 0;
        int lag = 0; // the beat period tracked: the window search's when there is no block
    };
    [[nodiscard]] const Search& LastSearch() const { return search_; }

private:
    struct TrackResult {
        double score = 0;
        float tempo = -1;
        int stop = -1;
    };
    struct Segment {
        float* signal;
        const float* env;
        int length; // values in env and signal
    };

    void TrackWhole(const Segment& seg, float tempo);
    void TrackBeats(const Segment& seg, float start, float end, float tempo, int depth);
    TrackResult Track(
        const Segment& seg, float start, float bound, float tempo, float reference, bool mark, int direction);
    void FinishRun(float tempo);
    [[nodiscard]] float RefinedTempo(float tracked) const;

    std::array<double, kWindowTaps> window_{};
    double sum_ = 0;
    int count_ = 0;
    std::vector<double> followedBeats_; // where the marking runs found their onsets, between values
    Search search_;
};
