#include "skin/LevelMeterModel.h"

#include <algorithm>
#include <cmath>

#include "skin/SliderModel.h"

namespace skin {

namespace {

Colour Blend(const Colour& from, const Colour& to, double fraction)
{
    const auto channel = [fraction](uint8_t a, uint8_t b) {
        return static_cast<uint8_t>(std::clamp(RoundHalfEven(a + (b - a) * fraction), 0, 255));
    };
    return {channel(from.red, to.red), channel(from.green, to.green), channel(from.blue, to.blue), true};
}

// `count` thresholds from `first` up by `step` each, written from `at`; returns the next index.
int Rise(std::array<float, LevelMeterModel::kMaxLength>& thresholds, int at, int count, double first, double step)
{
    for (int i = 0; i < count && at < LevelMeterModel::kMaxLength; ++i, ++at)
        thresholds[static_cast<size_t>(at)] = static_cast<float>(first + step * i);
    return at;
}

// The step that spreads `count` pixels evenly from `first` to `last`; 0 for a single pixel.
double Even(double first, double last, int count)
{
    return count > 1 ? (last - first) / (count - 1) : 0.0;
}

} // namespace

void LevelMeterModel::Configure(const LevelMeterLook& look)
{
    length_ = std::clamp(look.horizontal ? look.bounds.width : look.bounds.height, 0, kMaxLength);
    const int L = length_, split = 3 * L / 4, t = L / 3, u = L / 6;
    for (int i = 0; i < L; ++i) {
        colours_[static_cast<size_t>(i)] = i < split
            ? Blend(look.colourLow, look.colourMid, static_cast<double>(i) / split)
            : Blend(look.colourMid, look.colourHigh, static_cast<double>(i - split) / std::max(L - split, 1));
    }
    int at = Rise(thresholds_, 0, t, -45.0, Even(-45.0, -10.0, t));
    at = Rise(thresholds_, at, u, -8.5, Even(-8.5, -4.0, u));
    at = Rise(thresholds_, at, t, -3.0, Even(-3.0, 4.0, t));
    // A meter under 12 pixels has a top band of one pixel: its steps are spread as for two.
    Rise(thresholds_, at, L - at, 5.5, 4.5 / std::max(u - 1, 1));
    displayed_ = std::min(displayed_, L);
    peak_ = std::min(peak_, L);
}

void LevelMeterModel::SetLevel(float level)
{
    const float shown = level + 9.0f;
    // Thresholds rise along the meter: every pixel at or below the level is lit, in either
    // orientation, so a level above the top lights the whole length.
    int lit = 0;
    if (length_ > 0 && shown > thresholds_[0])
        while (lit < length_ && thresholds_[static_cast<size_t>(lit)] <= shown)
            ++lit;
    if (lit >= peak_) {
        peak_ = lit;
        hold_ = 0;
    }
    if (hold_ > kPeakHold) {
        peak_ = std::max(peak_ - 1, 0);
        hold_ = kPeakHold - 2;
    }
    ++hold_;
    displayed_ = lit < displayed_ ? std::max(displayed_ - 2, lit) : lit;
}

float LevelMeterModel::Threshold(int pixel) const
{
    return pixel >= 0 && pixel < length_ ? thresholds_[static_cast<size_t>(pixel)] : 0.0f;
}

Colour LevelMeterModel::LitColour(int pixel) const
{
    return pixel >= 0 && pixel < length_ ? colours_[static_cast<size_t>(pixel)] : Colour{};
}

} // namespace skin
