#pragma once

#include <array>

// A six-pole Chebyshev type I filter (0.5 % pass-band ripple) as three cascaded biquad sections,
// low-pass or high-pass. The analysis runs mono blocks through a pair of them (215 Hz low-pass,
// 132 Hz high-pass); a mixer channel runs its stereo signal through one as its cut-off filter.
// A block whose values all equal the first passes untouched, so digital silence stays silent.
// Processing allocates nothing and takes no lock.
class CChebyshevFilter {
public:
    static constexpr int kMaxBlock = 8824;
    static constexpr int kSections = 3;
    static constexpr float kOutputFactor = 0.1666667f;
    static constexpr float kOff = -1.0f;

    enum Kind { HighPass = 0, LowPass = 1 };

    CChebyshevFilter() = default;

    // New cutoff (Hz at 44100 Hz sampling, or kOff) and kind; the design follows on the next block.
    void SetCutoff(float cutoffHz, int kind);
    [[nodiscard]] float Cutoff() const { return cutoff_; }

    // Filters up to kMaxBlock mono values in place.
    void ProcessMono(float* block, int count);
    // Filters interleaved stereo frames in place, each channel with histories of its own.
    void ProcessStereo(float* frames, int count);

    // The designed coefficients of a section: a0, a1, a2, b1, b2.
    [[nodiscard]] std::array<float, 5> Section(int index);

private:
    struct History {
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    using Channel = std::array<History, kSections>;

    void DesignIfStale();
    bool SwitchedOff();
    void RunBlock(Channel& channel, float* values, int count, int stride) const;

    std::array<std::array<float, 5>, kSections> coefficients_{};
    bool stale_ = true;
    bool wasOff_ = false;
    int kind_ = LowPass;
    float cutoff_ = 19000.0f;
    Channel mono_{};
    std::array<Channel, 2> stereo_{};
};
