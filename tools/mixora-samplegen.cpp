// Makes the default sample-pad sounds: an applause and an explosion, synthesised from noise.
//
//   mixora-samplegen FOLDER     writes FOLDER/Applause_V.wav and FOLDER/Explosion_V.wav
//
// The output is the same byte for byte on every run and every machine: the noise comes from a
// fixed-seed integer generator, and only additions, multiplications and divisions are used per
// sample (no library sine or exponential, whose last bits differ between C libraries). The files
// are 16-bit PCM, mono, 44100 Hz, peaking at -1 dBFS. Each file is written to a temporary file
// and renamed into place.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/AtomicFile.h"

namespace {

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

// xorshift64*: the same numbers everywhere.
class Noise {
public:
    explicit Noise(uint64_t seed)
        : state_(seed)
    { }
    uint64_t Next()
    {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }
    // Uniform in [0, 1).
    double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
    // Uniform in [-1, 1).
    double Signed() { return Unit() * 2.0 - 1.0; }
    double Between(double low, double high) { return low + (high - low) * Unit(); }

private:
    uint64_t state_;
};

// sin(x) for |x| <= pi by its Taylor series: arithmetic only, so the same on every machine.
double Sine(double x)
{
    double term = x, sum = x;
    for (int n = 1; n < 12; ++n) {
        term *= -x * x / static_cast<double>((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

// The factor that makes a level fall to 1/e in `seconds` when applied once per sample.
double DecayPerSample(double seconds)
{
    const double perSample = 1.0 / (seconds * kRate);
    // exp(-perSample) by its series; perSample is far below 1.
    return 1.0 - perSample + perSample * perSample / 2.0 - perSample * perSample * perSample / 6.0;
}

// A state-variable filter: band-pass and low-pass outputs.
class StateVariableFilter {
public:
    void Tune(double frequency, double damping)
    {
        f_ = 2.0 * Sine(kPi * std::min(frequency, kRate / 6.0) / kRate);
        q_ = damping;
    }
    void Run(double input)
    {
        low_ += f_ * band_;
        const double high = input - low_ - q_ * band_;
        band_ += f_ * high;
    }
    [[nodiscard]] double Band() const { return band_; }
    [[nodiscard]] double Low() const { return low_; }

private:
    double f_ = 0.1, q_ = 1.0, low_ = 0.0, band_ = 0.0;
};

// Scales to a peak of -1 dBFS and makes 16-bit samples (rounded half away from zero).
std::vector<int16_t> ToPcm(const std::vector<double>& signal)
{
    double peak = 0.0;
    for (const double value : signal)
        peak = std::max(peak, std::fabs(value));
    const double gain = peak > 0.0 ? 0.891250938 * 32767.0 / peak : 0.0;
    std::vector<int16_t> pcm(signal.size());
    for (size_t i = 0; i < signal.size(); ++i) {
        const double scaled = signal[i] * gain;
        pcm[i] = static_cast<int16_t>(scaled < 0.0 ? -static_cast<int>(-scaled + 0.5) : static_cast<int>(scaled + 0.5));
    }
    return pcm;
}

void PutLE(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string WaveFile(const std::vector<int16_t>& pcm)
{
    const auto dataBytes = static_cast<uint32_t>(pcm.size() * 2);
    std::string out = "RIFF";
    PutLE(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    PutLE(out, 16, 4);
    PutLE(out, 1, 2); // PCM
    PutLE(out, 1, 2); // mono
    PutLE(out, kRate, 4);
    PutLE(out, kRate * 2, 4);
    PutLE(out, 2, 2);
    PutLE(out, 16, 2);
    out += "data";
    PutLE(out, dataBytes, 4);
    for (const int16_t sample : pcm)
        PutLE(out, static_cast<uint16_t>(sample), 2);
    return out;
}

// A crowd of 36 people clapping, each at a pace and pitch of their own, swelling in for a
// quarter second and dying away over the last second and a half of four.
std::vector<double> Applause()
{
    constexpr double kSeconds = 4.0;
    const auto length = static_cast<size_t>(kSeconds * kRate);
    std::vector<double> out(length, 0.0);
    Noise noise(0x4D69786F7261A001ULL);
    for (int person = 0; person < 36; ++person) {
        const double pace = noise.Between(0.17, 0.27); // seconds between claps
        const double pitch = noise.Between(900.0, 2600.0);
        const double loudness = noise.Between(0.4, 1.0);
        const double stopsAt = noise.Between(2.4, 3.9);
        double at = noise.Between(0.0, 0.3);
        while (at < stopsAt) {
            StateVariableFilter filter;
            filter.Tune(pitch * noise.Between(0.9, 1.1), 0.5);
            const double decay = DecayPerSample(noise.Between(0.006, 0.016));
            double level = loudness * noise.Between(0.7, 1.0);
            const auto start = static_cast<size_t>(at * kRate);
            const size_t attack = kRate / 1000; // 1 ms
            for (size_t i = 0; i < static_cast<size_t>(0.08 * kRate) && start + i < length; ++i) {
                filter.Run(noise.Signed());
                const double rise = i < attack ? static_cast<double>(i) / attack : 1.0;
                out[start + i] += filter.Band() * level * rise;
                if (i >= attack)
                    level *= decay;
            }
            at += pace * noise.Between(0.85, 1.15);
        }
    }
    for (size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double swell = std::min(1.0, t / 0.25);
        const double fade = t < 2.5 ? 1.0 : std::max(0.0, (kSeconds - t) / (kSeconds - 2.5));
        out[i] *= swell * fade * fade;
    }
    return out;
}

// A crack of bright noise, a rumble whose low-pass closes from 1500 Hz to 60 Hz, and a falling
// sub-bass thump; three seconds.
std::vector<double> Explosion()
{
    constexpr double kSeconds = 3.0;
    const auto length = static_cast<size_t>(kSeconds * kRate);
    std::vector<double> out(length, 0.0);
    Noise noise(0x4D69786F7261B002ULL);
    StateVariableFilter rumble1, rumble2;
    double crack = 1.0, body = 1.0, thump = 1.0;
    const double crackDecay = DecayPerSample(0.012), bodyDecay = DecayPerSample(0.65),
                 thumpDecay = DecayPerSample(0.35);
    double phase = 0.0;
    for (size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double white = noise.Signed();
        const double closing = std::min(1.0, t / 2.0);
        const double cutoff = 1500.0 + (60.0 - 1500.0) * (1.0 - (1.0 - closing) * (1.0 - closing));
        rumble1.Tune(cutoff, 1.2);
        rumble2.Tune(cutoff, 1.2);
        rumble1.Run(white);
        rumble2.Run(rumble1.Low());
        const double attack = std::min(1.0, t / 0.008);
        const double frequency = 35.0 + 25.0 * thump;
        phase += 2.0 * kPi * frequency / kRate;
        if (phase > kPi)
            phase -= 2.0 * kPi;
        double value = 0.35 * white * crack + 1.6 * rumble2.Low() * body * attack + 0.7 * Sine(phase) * thump * attack;
        value = value / (1.0 + std::fabs(value)); // a soft limit, as air and speakers give
        out[i] = value;
        crack *= crackDecay;
        body *= bodyDecay;
        thump *= thumpDecay;
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: mixora-samplegen FOLDER\n", stderr);
        return 2;
    }
    const std::string folder = argv[1];
    const struct {
        const char* name;
        std::vector<double> (*make)();
    } sounds[] = {{"Applause_V.wav", Applause}, {"Explosion_V.wav", Explosion}};
    for (const auto& sound : sounds) {
        const std::string path = folder + "/" + sound.name;
        const std::string error = platform::WriteFileAtomically(path, WaveFile(ToPcm(sound.make())));
        if (!error.empty()) {
            std::fprintf(stderr, "mixora-samplegen: %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
