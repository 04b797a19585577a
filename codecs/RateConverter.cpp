#include "codecs/RateConverter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numeric>

namespace {

// Kaiser's design rules: this attenuation at the edges of the transition band, and no less beyond.
constexpr double kStopbandDecibels = 100.0;
// Half the transition band, as a fraction of the lower Nyquist frequency: the band runs from
// 91.5 % to 108.5 % of it, so that only the top of the band can fold back, and only into itself.
constexpr double kHalfTransition = 0.085;
// A ratio with more phases than this (a rare rate) interpolates between this many rows.
constexpr int64_t kMaxExactPhases = 1024;
constexpr int kInterpolatedRows = 1024;
// Taps come in pairs of stereo frames: one vector of four floats.
constexpr int kHalfTapsMultiple = 2;
// The largest filter table built: 16 MB, far above a 384 kHz file's (0.4 MB).
constexpr size_t kMaxTableFloats = 4u << 20;

using Float4 = float __attribute__((vector_size(16)));
using Float8 = float __attribute__((vector_size(32)));

// sum += a vector of floats from s times one from c.
template <class Vector>
__attribute__((always_inline)) inline void AddProducts(Vector& sum, const float* s, const float* c)
{
    Vector frames;
    Vector coefficients;
    std::memcpy(&frames, s, sizeof frames);
    std::memcpy(&coefficients, c, sizeof coefficients);
    sum += frames * coefficients;
}

// The sum of interleaved stereo frames times their duplicated coefficients, `length` floats (a
// multiple of the vector's width); four independent sums let the additions overlap.
template <class Vector>
__attribute__((always_inline)) inline void SumStereo(const float* s, const float* c, int length, float* out)
{
    constexpr std::ptrdiff_t kWidth = sizeof(Vector) / sizeof(float);
    Vector a0{}, a1{}, a2{}, a3{};
    std::ptrdiff_t k = 0;
    for (; k + 4 * kWidth <= length; k += 4 * kWidth) {
        AddProducts(a0, s + k, c + k);
        AddProducts(a1, s + k + kWidth, c + k + kWidth);
        AddProducts(a2, s + k + 2 * kWidth, c + k + 2 * kWidth);
        AddProducts(a3, s + k + 3 * kWidth, c + k + 3 * kWidth);
    }
    for (; k < length; k += kWidth)
        AddProducts(a0, s + k, c + k);
    const Vector sum = (a0 + a1) + (a2 + a3);
    float left = 0;
    float right = 0;
    for (std::ptrdiff_t lane = 0; lane < kWidth; lane += 2) {
        left += sum[lane];
        right += sum[lane + 1];
    }
    out[0] = left;
    out[1] = right;
}

void DotStereo(const float* s, const float* c, int length, float* out)
{
    SumStereo<Float4>(s, c, length, out);
}

// Where the processor has them, 256-bit instructions take twice the taps per step. The choice
// is made once per process, so every read of a file still sums the same way.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void DotStereoWide(const float* s, const float* c, int length, float* out)
{
    SumStereo<Float8>(s, c, length, out);
}

bool HasWideVectors()
{
    return __builtin_cpu_supports("avx2");
}
#else
void DotStereoWide(const float* s, const float* c, int length, float* out)
{
    DotStereo(s, c, length, out);
}

bool HasWideVectors()
{
    return false;
}
#endif

// The same for any channel count, one channel at a time (every coefficient is stored twice).
void DotAnyChannels(const float* s, const float* c, int taps, int channels, float* out)
{
    for (int ch = 0; ch < channels; ++ch) {
        float sum = 0;
        for (std::ptrdiff_t m = 0; m < taps; ++m)
            sum += s[m * channels + ch] * c[2 * m];
        out[ch] = sum;
    }
}

// The modified Bessel function of the first kind, order 0, by its power series.
double BesselI0(double x)
{
    const double quarterSquare = x * x / 4;
    double sum = 1;
    double term = 1;
    for (int k = 1; term > 1e-15 * sum; ++k) {
        term *= quarterSquare / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

double Sinc(double x)
{
    return x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
}

} // namespace

bool RateConverter::Prepare(int from, int to)
{
    const int64_t common = std::gcd(from, to);
    step_ = from / common;
    phases_ = to / common;
    const double cutoff = 0.5 * std::min(1.0, static_cast<double>(to) / from); // cycles per source frame
    const double transition = 2 * kHalfTransition * cutoff;
    const auto taps
        = static_cast<int>(std::ceil((kStopbandDecibels - 7.95) / (2.285 * 2 * M_PI * transition)));
    halfTaps_ = ((taps + 1) / 2 + kHalfTapsMultiple - 1) / kHalfTapsMultiple * kHalfTapsMultiple;
    beta_ = 0.1102 * (kStopbandDecibels - 8.7);
    exactPhases_ = phases_ <= kMaxExactPhases;
    tableRows_ = exactPhases_ ? static_cast<int>(phases_) : kInterpolatedRows + 1;
    const size_t rowLength = 4 * static_cast<size_t>(halfTaps_);
    if (rowLength > kMaxTableFloats / static_cast<size_t>(tableRows_ + 1))
        return false;
    table_.assign(static_cast<size_t>(tableRows_) * rowLength, 0.0f);
    mixed_.assign(rowLength, 0.0f);
    for (int r = 0; r < tableRows_; ++r) {
        const double fraction
            = static_cast<double>(r) / (exactPhases_ ? static_cast<double>(phases_) : kInterpolatedRows);
        BuildPhase(fraction, cutoff, &table_[static_cast<size_t>(r) * rowLength]);
    }
    return true;
}

// The coefficients for an output frame `fraction` of a source frame after source frame i, for
// source frames i − SpanBefore() … i + SpanAfter(), scaled to sum to 1 so that a constant stays
// exactly constant.
void RateConverter::BuildPhase(double fraction, double cutoff, float* row) const
{
    const int taps = 2 * halfTaps_;
    std::vector<double> values(static_cast<size_t>(taps));
    for (int m = 0; m < taps; ++m) {
        const double t = m - SpanBefore() - fraction;
        const double u = t / halfTaps_;
        const double window = BesselI0(beta_ * std::sqrt(std::max(0.0, 1 - u * u))) / BesselI0(beta_);
        values[static_cast<size_t>(m)] = 2 * cutoff * Sinc(2 * cutoff * t) * window;
    }
    const double sum = std::accumulate(values.begin(), values.end(), 0.0);
    for (size_t m = 0; m < values.size(); ++m) {
        const auto value = static_cast<float>(values[m] / sum);
        row[2 * m] = value;
        row[2 * m + 1] = value;
    }
}

int64_t RateConverter::SourceFrame(int64_t n) const
{
    return n * step_ / phases_;
}

// The row of phase `phase` (of phases_), or for a rare ratio one interpolated between the two
// nearest rows of the table.
const float* RateConverter::Coefficients(int64_t phase)
{
    const size_t rowLength = mixed_.size();
    if (exactPhases_)
        return &table_[static_cast<size_t>(phase) * rowLength];
    const double at = static_cast<double>(phase) / static_cast<double>(phases_) * kInterpolatedRows;
    const auto row = static_cast<size_t>(at);
    const auto weight = static_cast<float>(at - static_cast<double>(row));
    const float* a = &table_[row * rowLength];
    const float* b = a + rowLength;
    for (size_t k = 0; k < rowLength; ++k)
        mixed_[k] = a[k] + weight * (b[k] - a[k]);
    return mixed_.data();
}

void RateConverter::Convert(
    const float* source, int64_t sourceFirst, int channels, float* out, int64_t first, int frames)
{
    const int64_t whole = step_ / phases_;
    const int64_t part = step_ % phases_;
    int64_t position = SourceFrame(first);
    int64_t phase = first * step_ % phases_;
    static const auto dotStereo = HasWideVectors() ? DotStereoWide : DotStereo;
    for (int i = 0; i < frames; ++i) {
        const float* c = Coefficients(phase);
        const float* s = source + (position - SpanBefore() - sourceFirst) * channels;
        float* o = out + static_cast<std::ptrdiff_t>(i) * channels;
        if (channels == 2)
            dotStereo(s, c, 4 * halfTaps_, o);
        else
            DotAnyChannels(s, c, 2 * halfTaps_, channels, o);
        position += whole;
        phase += part;
        if (phase >= phases_) {
            phase -= phases_;
            ++position;
        }
    }
}
