#pragma once

#include <cstdint>
#include <vector>

// Band-limited sample-rate conversion by a Kaiser-windowed sinc filter in polyphase form.
//
// Output frame n lies at source position n × from ÷ to, computed in integers, and its value
// depends only on the source frames around that position. A conversion of any stretch of
// output therefore equals the same stretch of a conversion of the whole stream: blocks join
// exactly and a positioned read equals the continuous decode, provided the caller hands over
// every source frame the filter reaches (SpanBefore before the first position, SpanAfter
// after the last).
//
// Images and aliases stay about 100 dB down; the passband reaches 91.5 % of the lower of the two
// Nyquist frequencies (20.2 kHz at 44.1 kHz), and only what lies in the top 8.5 % of it can fold
// back, into the band above that.
class RateConverter {
public:
    // Builds the filter tables for `from` → `to` Hz (both positive). Allocates; Convert does not.
    // False, with nothing allocated, for a ratio whose filter would outgrow any real file's.
    [[nodiscard]] bool Prepare(int from, int to);

    // The source frame at or before output frame `n`.
    [[nodiscard]] int64_t SourceFrame(int64_t n) const;
    // Source frames the filter reads before the source frame of an output frame, and after it.
    [[nodiscard]] int SpanBefore() const { return halfTaps_ - 1; }
    [[nodiscard]] int SpanAfter() const { return halfTaps_; }

    // Writes output frames first … first + frames − 1, interleaved with `channels` channels, to
    // `out`. `source` holds interleaved frames from source frame `sourceFirst` on, at least
    // SourceFrame(first) − SpanBefore() to SourceFrame(first + frames − 1) + SpanAfter().
    void Convert(
        const float* source, int64_t sourceFirst, int channels, float* out, int64_t first, int frames);

private:
    [[nodiscard]] const float* Coefficients(int64_t phase);
    void BuildPhase(double fraction, double cutoff, float* row) const;

    int64_t step_ = 1; // source frames per output frame, as step_ ÷ phases_ in lowest terms
    int64_t phases_ = 1;
    int halfTaps_ = 1;
    int tableRows_ = 0; // phases_ when each phase has its own row, else rows to interpolate
    bool exactPhases_ = true;
    double beta_ = 0;
    std::vector<float> table_; // per row, each coefficient twice (for a stereo pair)
    std::vector<float> mixed_; // an interpolated row
};
