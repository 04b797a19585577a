#pragma once

#include <array>

#include "skin/ControlLooks.h"

namespace skin {

// The logic of a level meter, without drawing: one colour and one threshold per pixel of its
// length (at most kMaxLength), and the lit length, its fall and the peak hold at each level.
class LevelMeterModel {
public:
    static constexpr int kMaxLength = 300;
    static constexpr int kPeakHold = 45;

    // Lays out colours and thresholds for the meter's length (width when horizontal, else height).
    void Configure(const LevelMeterLook& look);
    // A new level (the mixer's meter reading; the scale is offset by +9): updates the lit length,
    // the displayed length and the peak.
    void SetLevel(float level);

    [[nodiscard]] int Length() const { return length_; }
    [[nodiscard]] int Displayed() const { return displayed_; }
    [[nodiscard]] int Peak() const { return peak_; }
    [[nodiscard]] float Threshold(int pixel) const;
    [[nodiscard]] Colour LitColour(int pixel) const;

private:
    int length_ = 0;
    std::array<float, kMaxLength> thresholds_{};
    std::array<Colour, kMaxLength> colours_{};
    int displayed_ = 0, peak_ = 0, hold_ = 0;
};

} // namespace skin
