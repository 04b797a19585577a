#pragma once

// One second-order filter section designed with the audio EQ cookbook formulas at 44100 Hz and
// run in direct form I. A new section is a 1700 Hz, quality 1.0 band-pass (gain 6 dB recorded)
// until it is designed. Designing allocates nothing, so it may happen between blocks.
class CBiquad {
public:
    enum Kind { BandPass, Peaking, LowShelf, HighShelf };

    struct Coefficients {
        double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    };

    CBiquad();

    // qualityOrSlope is the quality Q for band-pass and peaking, the shelf slope S for shelves.
    void Design(Kind kind, double frequencyHz, double gainDb, double qualityOrSlope);
    // Filters one sample (audio thread).
    [[nodiscard]] float Run(float x);
    void ClearHistory();

    [[nodiscard]] Kind GetKind() const { return kind_; }
    [[nodiscard]] double Frequency() const { return frequency_; }
    [[nodiscard]] double GainDb() const { return gainDb_; }
    [[nodiscard]] double Quality() const { return quality_; }
    // The designed coefficients, normalised so that a0 is 1.
    [[nodiscard]] const Coefficients& GetCoefficients() const { return c_; }

private:
    Kind kind_ = BandPass;
    double frequency_ = 1700.0;
    double gainDb_ = 6.0;
    double quality_ = 1.0;
    Coefficients c_;
    double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};
