#include "effects/CBiquad.h"

#include <cmath>
#include <numbers>

#include "effects/EffectMath.h"

namespace {

// The cookbook's intermediate values for one design.
struct Terms {
    double a; // amplitude, 10^(gain/40)
    double cosW0; // cos(w0)
    double alpha;
};

// At the defaults (1700 Hz, Q 1): w0 ≈ 0.2422 rad, cos ≈ 0.9708, alpha ≈ 0.1199. The shelf alpha
// uses slope S in place of Q.
Terms MakeTerms(CBiquad::Kind kind, double frequencyHz, double gainDb, double q)
{
    const double w0 = 2.0 * std::numbers::pi * frequencyHz / effects::kSampleRate;
    // A is the square root of the linear gain: 6 dB gives about 1.413; band-pass ignores it.
    const double a = std::pow(10.0, gainDb / 40.0);
    const bool shelf = kind == CBiquad::LowShelf || kind == CBiquad::HighShelf;
    const double alpha = shelf ? std::sin(w0) / 2.0 * std::sqrt((a + 1.0 / a) * (1.0 / q - 1.0) + 2.0)
                               : std::sin(w0) / (2.0 * q);
    return {a, std::cos(w0), alpha};
}

CBiquad::Coefficients DesignBandPass(const Terms& t)
{
    return {t.alpha, 0.0, -t.alpha, 1.0 + t.alpha, -2.0 * t.cosW0, 1.0 - t.alpha};
}

CBiquad::Coefficients DesignPeaking(const Terms& t)
{
    return {1.0 + t.alpha * t.a, -2.0 * t.cosW0, 1.0 - t.alpha * t.a, 1.0 + t.alpha / t.a, -2.0 * t.cosW0,
        1.0 - t.alpha / t.a};
}

CBiquad::Coefficients DesignLowShelf(const Terms& t)
{
    const double a = t.a;
    const double k = 2.0 * std::sqrt(a) * t.alpha;
    return {a * ((a + 1) - (a - 1) * t.cosW0 + k), 2 * a * ((a - 1) - (a + 1) * t.cosW0),
        a * ((a + 1) - (a - 1) * t.cosW0 - k), (a + 1) + (a - 1) * t.cosW0 + k,
        -2 * ((a - 1) + (a + 1) * t.cosW0), (a + 1) + (a - 1) * t.cosW0 - k};
}

CBiquad::Coefficients DesignHighShelf(const Terms& t)
{
    const double a = t.a;
    const double k = 2.0 * std::sqrt(a) * t.alpha;
    return {a * ((a + 1) + (a - 1) * t.cosW0 + k), -2 * a * ((a - 1) + (a + 1) * t.cosW0),
        a * ((a + 1) + (a - 1) * t.cosW0 - k), (a + 1) - (a - 1) * t.cosW0 + k,
        2 * ((a - 1) - (a + 1) * t.cosW0), (a + 1) - (a - 1) * t.cosW0 - k};
}

// Dividing by a0 lets Run skip it; a0 stays 1 so the stored set reads as normalised.
CBiquad::Coefficients Normalised(CBiquad::Coefficients c)
{
    return {c.b0 / c.a0, c.b1 / c.a0, c.b2 / c.a0, 1.0, c.a1 / c.a0, c.a2 / c.a0};
}

} // namespace

CBiquad::CBiquad()
{
    // Builds the default coefficients from the member defaults, so a section filters before any
    // Design call.
    Design(BandPass, frequency_, gainDb_, quality_);
}

void CBiquad::Design(Kind kind, double frequencyHz, double gainDb, double qualityOrSlope)
{
    kind_ = kind;
    frequency_ = frequencyHz;
    gainDb_ = gainDb;
    quality_ = qualityOrSlope;
    const Terms t = MakeTerms(kind, frequencyHz, gainDb, qualityOrSlope);
    switch (kind) {
    case BandPass:
        c_ = Normalised(DesignBandPass(t));
        break;
    case Peaking:
        c_ = Normalised(DesignPeaking(t));
        break;
    case LowShelf:
        c_ = Normalised(DesignLowShelf(t));
        break;
    case HighShelf:
        c_ = Normalised(DesignHighShelf(t));
        break;
    }
}

float CBiquad::Run(float x)
{
    const double in = x;
    // Difference equation with a0 = 1 over the two previous inputs and outputs, shifted after each
    // sample.
    const double y = c_.b0 * in + c_.b1 * x1_ + c_.b2 * x2_ - c_.a1 * y1_ - c_.a2 * y2_;
    x2_ = x1_;
    x1_ = in;
    y2_ = y1_;
    y1_ = y;
    return static_cast<float>(y);
}

void CBiquad::ClearHistory()
{
    x1_ = x2_ = y1_ = y2_ = 0.0;
}
