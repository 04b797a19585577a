// Signal path: a short mix rendered by mixora-render, checked for where each deck is heard and
// at what level. When it differs, the output is kept beside the test's build folder.
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "codecs/PcmFixtures.h"

namespace {

// A stereo 16-bit tone.
void WriteTone(const std::string& path, double hz, double seconds, double amplitude)
{
    const auto frames = static_cast<size_t>(seconds * 44100);
    std::vector<int16_t> samples(2 * frames);
    for (size_t i = 0; i < frames; ++i)
        samples[2 * i] = samples[2 * i + 1] =
            static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 44100)));
    WavFile(1, 2, 44100, 16, Int16Samples(samples)).WriteTo(path);
}

// The amplitude of one frequency in the left channel over [from, to) seconds (Goertzel).
double ToneLevel(const std::vector<int16_t>& stereo, double hz, double from, double to)
{
    const auto a = static_cast<size_t>(from * 44100);
    const auto b = std::min(static_cast<size_t>(to * 44100), stereo.size() / 2);
    const double w = 2 * M_PI * hz / 44100;
    double s1 = 0, s2 = 0;
    for (size_t i = a; i < b; ++i) {
        const double s = stereo[2 * i] / 32768.0 + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(b - a);
}

}  // namespace

TEST(RenderedMix, DecksAreHeardWhereTheCrossfaderPutsThem)
{
    TempFolder folder;
    WriteTone(folder / "a.wav", 440, 8, 0.5);
    WriteTone(folder / "b.wav", 1000, 8, 0.5);
    WriteTextFile(folder / "mix.txt",
                  "0 load A " + folder / "a.wav" + "\n0 load B " + folder / "b.wav" +
                      "\n0 play A\n2 play B\n3 fade 127 2\n6 stop\n");
    const std::string output = folder / "mix.wav";
    ASSERT_EQ(std::system(("'" MIXORA_RENDER_TOOL "' '" + folder / "mix.txt" + "' '" + output + "'").c_str()), 0);
    const std::string bytes = ReadTextFile(output);
    ASSERT_GT(bytes.size(), 44u);
    std::vector<int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    ASSERT_NEAR(samples.size() / 2.0 / 44100, 6.0, 0.02);

    // Recorded at 30000 of 32768: a 0.5 tone at unity records at 0.458.
    const double unity = 0.5 * 30000 / 32768;
    const struct {
        double from, to, a, b;
    } expected[] = {
        {0.1, 1.9, unity, 0},     // A alone
        {2.1, 2.9, unity, 0},     // B plays but the crossfader is at A
        {5.1, 5.9, 0, unity},     // after the fade: B alone
    };
    bool same = true;
    for (const auto& e : expected) {
        const double a = ToneLevel(samples, 440, e.from, e.to);
        const double b = ToneLevel(samples, 1000, e.from, e.to);
        EXPECT_NEAR(a, e.a, 0.01) << e.from;
        EXPECT_NEAR(b, e.b, 0.01) << e.from;
        same = same && std::fabs(a - e.a) < 0.01 && std::fabs(b - e.b) < 0.01;
    }
    // Halfway through the fade both are heard, neither at full level.
    const double midA = ToneLevel(samples, 440, 3.95, 4.05);
    const double midB = ToneLevel(samples, 1000, 3.95, 4.05);
    EXPECT_GT(midA, 0.2 * unity);
    EXPECT_GT(midB, 0.2 * unity);
    same = same && midA > 0.2 * unity && midB > 0.2 * unity;
    if (!same) {
        std::filesystem::copy_file(output, "rendered-mix-actual.wav", std::filesystem::copy_options::overwrite_existing);
        WriteTextFile("rendered-mix-expected.txt",
                      "0-2 s: 440 Hz at 0.458 only; 2-3 s: the same; 3-5 s: crossfade; 5-6 s: 1000 Hz at 0.458 only\n");
    }
}
