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

}  // namespace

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
        coefficients_[static_cast<size_t>(p - 1)] = DesignSection(p, cutoff_ / kSampleRate, kind_ == HighPass);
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

// y[n] = a0·x[n] + a1·x[n−1] + a2·x[n−2] + b1·y[n−1] + b2·y[n−2], section after section.
float CChebyshevFilter::Run(Channel& channel, float input) const
{
    float value = input;
    for (size_t s = 0; s < kSections; ++s) {
        const auto& c = coefficients_[s];
        History& h = channel[s];
        const float y = c[0] * value + c[1] * h.x1 + c[2] * h.x2 + c[3] * h.y1 + c[4] * h.y2;
        h.x2 = h.x1;
        h.x1 = value;
        h.y2 = h.y1;
        h.y1 = y;
        value = y;
    }
    return value * kOutputFactor;
}

void CChebyshevFilter::ProcessMono(float* block, int count)
{
    count = std::min(count, kMaxBlock);
    if (!block || count <= 0 || SwitchedOff())
        return;
    DesignIfStale();
    if (IsConstant(block, count, 1))
        return;
    for (int i = 0; i < count; ++i)
        block[i] = Run(mono_, block[i]);
}

void CChebyshevFilter::ProcessStereo(float* frames, int count)
{
    if (!frames || count <= 0 || SwitchedOff())
        return;
    DesignIfStale();
    for (int c = 0; c < 2; ++c) {
        if (IsConstant(frames + c, count, 2))
            continue;
        for (int i = 0; i < count; ++i)
            frames[2 * i + c] = Run(stereo_[static_cast<size_t>(c)], frames[2 * i + c]);
    }
}
