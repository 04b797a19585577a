#include "analysis/CChebyshevFilter.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kPoles = 6;
constexpr double kSampleRate = 44100.0;

// One pole pair of the design, through the bilinear transform, as (a0, a1, a2, b1, b2).
std::array<float, 5> DesignSection(int p, double fc, bool highPass)
{
    const double angle = M_PI / (2.0 * kPoles) + (p - 1) * M_PI / kPoles;
    double rp = -std::cos(angle);
    double ip = std::sin(angle);
    const double es = std::sqrt(std::pow(100.0 / 99.5, 2) - 1.0);
    const double vx = (1.0 / kPoles) * std::log(1.0 / es + std::sqrt(1.0 / (es * es) + 1.0));
    const double kx = std::cosh((1.0 / kPoles) * std::log(1.0 / es + std::sqrt(1.0 / (es * es) - 1.0)));
    rp = rp * std::sinh(vx) / kx;
    ip = ip * std::cosh(vx) / kx;

    const double t = 2.0 * std::tan(0.5);
    const double w = 2.0 * M_PI * fc;
    const double m = rp * rp + ip * ip;
    const double d = 4.0 - 4.0 * rp * t + m * t * t;
    const double x0 = t * t / d;
    const double x1 = 2.0 * t * t / d;
    const double x2 = x0;
    const double y1 = (8.0 - 2.0 * m * t * t) / d;
    const double y2 = (-4.0 - 4.0 * rp * t - m * t * t) / d;

    const double k = highPass ? -std::cos(w / 2.0 + 0.5) / std::cos(w / 2.0 - 0.5)
                              : std::sin(0.5 - w / 2.0) / std::sin(0.5 + w / 2.0);
    const double e = 1.0 + y1 * k - y2 * k * k;
    const double a0 = (x0 - x1 * k + x2 * k * k) / e;
    double a1 = (-2.0 * x0 * k + x1 + x1 * k * k - 2.0 * x2 * k) / e;
    const double a2 = (x0 * k * k - x1 * k + x2) / e;
    double b1 = (2.0 * k + y1 + y1 * k * k - 2.0 * y2 * k) / e;
    const double b2 = (-k * k - y1 * k + y2) / e;
    if (highPass) {
        a1 = -a1;
        b1 = -b1;
    }
    return {static_cast<float>(a0), static_cast<float>(a1), static_cast<float>(a2), static_cast<float>(b1),
        static_cast<float>(b2)};
}

bool IsConstant(const float* values, int count, int stride)
{
    for (int i = stride; i < count * stride; i += stride) {
        if (values[i] != values[0])
            return false;
    }
    return true;
}

template <typename Histories> bool AllFinite(const Histories& channel)
{
    return std::all_of(channel.begin(), channel.end(), [](const auto& h) {
        return std::isfinite(h.x1) && std::isfinite(h.x2) && std::isfinite(h.y1) && std::isfinite(h.y2);
    });
}

} // namespace

void CChebyshevFilter::SetCutoff(float cutoffHz, int kind)
{
    cutoff_ = cutoffHz;
    kind_ = kind;
    stale_ = true;
}

std::array<float, 5> CChebyshevFilter::Section(int index)
{
    DesignIfStale();
    return coefficients_[static_cast<size_t>(std::clamp(index, 0, kSections - 1))];
}

void CChebyshevFilter::DesignIfStale()
{
    if (!stale_)
        return;
    for (int p = 1; p <= kSections; ++p)
        coefficients_[static_cast<size_t>(p - 1)]
            = DesignSection(p, cutoff_ / kSampleRate, kind_ == HighPass);
    stale_ = false;
}

// While off, blocks pass unchanged; the first block after switching off forgets every history,
// so that switching on again starts from silence instead of a stale state.
bool CChebyshevFilter::SwitchedOff()
{
    const bool off = cutoff_ == kOff;
    if (off && !wasOff_) {
        mono_ = {};
        stereo_ = {};
    }
    wasOff_ = off;
    return off;
}

void CChebyshevFilter::ProcessMono(float* block, int count)
{
    count = std::min(count, kMaxBlock);
    if (!block || count <= 0 || SwitchedOff())
        return;
    DesignIfStale();
    if (IsConstant(block, count, 1))
        return;
    RunBlock(mono_, block, count, 1);
}

// The three sections over a block, sample by sample with the histories held in locals, so
// that the sections of neighbouring samples overlap in the processor's pipeline.
void CChebyshevFilter::RunBlock(Channel& channel, float* values, int count, int stride) const
{
    const auto& c0 = coefficients_[0];
    const auto& c1 = coefficients_[1];
    const auto& c2 = coefficients_[2];
    History h0 = channel[0], h1 = channel[1], h2 = channel[2];
    for (int i = 0; i < count; ++i) {
        float& value = values[i * stride];
        const float x = value;
        const float y0 = c0[0] * x + c0[1] * h0.x1 + c0[2] * h0.x2 + c0[3] * h0.y1 + c0[4] * h0.y2;
        h0 = {x, h0.x1, y0, h0.y1};
        const float y1 = c1[0] * y0 + c1[1] * h1.x1 + c1[2] * h1.x2 + c1[3] * h1.y1 + c1[4] * h1.y2;
        h1 = {y0, h1.x1, y1, h1.y1};
        const float y2 = c2[0] * y1 + c2[1] * h2.x1 + c2[2] * h2.x2 + c2[3] * h2.y1 + c2[4] * h2.y2;
        h2 = {y1, h2.x1, y2, h2.y1};
        value = y2 * kOutputFactor;
    }
    channel = {h0, h1, h2};
    // A value that is no number (or infinite) would stay in the recursion for good and turn every
    // later block into NaN: such a history starts again from silence.
    if (!AllFinite(channel))
        channel = {};
}

void CChebyshevFilter::ProcessStereo(float* frames, int count)
{
    if (!frames || count <= 0 || SwitchedOff())
        return;
    DesignIfStale();
    for (int c = 0; c < 2; ++c) {
        if (!IsConstant(frames + c, count, 2))
            RunBlock(stereo_[static_cast<size_t>(c)], frames + c, count, 2);
    }
}
