/*
 * Tests the mixer channel through its public calls: source switching, the equaliser and its kills,
 * the knob-to-filter laws, built-in effects and plugins, registration, and rendering with no heap
 * allocation and no data race against the setters. Most checks feed the channel a sine and compare
 * its output with a second, identical sine rendered outside it, so any difference comes from the
 * channel alone. SetSource and the setters take effect at the next Render, which is why the
 * helpers render once more after switching.
 */
#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "effects/CEffectEqualizerIIR.h"
#include "AllocationCounter.h"
#include "engine/CVIMMixerChannel.h"
#include "platform/base/RealtimeCheck.h"

namespace {

// 4410 frames is 0.1 s at 44100 Hz, so the ten buffers GainDb renders make one second.
constexpr int kFrames = 4410;
constexpr double kRate = 44100.0;
constexpr int kReverbPosition = 9;
constexpr int kEqualizerPosition = CVIMMixerChannel::kEqualizerPosition;

// Writes the same value to every sample and counts its renders.
class ConstantSource : public CAudioSignalSource {
public:
    ConstantSource(float value, float bpm)
        : value_(value)
        , bpm_(bpm)
    { }
    // Fills interleaved stereo, so 2 * frames floats.
    void Render(float* out, int frames) override
    {
        // The source-switch test reads this to see which source each Render actually pulled from.
        ++renders;
        std::fill(out, out + 2 * frames, value_);
    }
    float GetBPM() override { return bpm_; }
    int renders = 0;

private:
    float value_;
    float bpm_;
};

// A stereo sine with a continuous phase across renders.
class SineSource : public CAudioSignalSource {
public:
    // Radians per frame: at 440 Hz this is 2π·440/44100 ≈ 0.0627.
    explicit SineSource(double hz, float amplitude = 0.5f)
        : step_(2.0 * std::numbers::pi * hz / kRate)
        , amplitude_(amplitude)
    { }
    void Render(float* out, int frames) override
    {
        // The phase persists across calls, so consecutive buffers join without a jump, and two
        // sources built with the same hz produce identical samples buffer for buffer.
        for (int i = 0; i < frames; ++i, phase_ += step_) {
            out[2 * i] = amplitude_ * static_cast<float>(std::sin(phase_));
            out[2 * i + 1] = out[2 * i];
        }
    }
    float GetBPM() override { return 128.0f; }

private:
    double step_;
    float amplitude_;
    double phase_ = 0.0;
};

// Doubles the signal while active.
class DoublingEffect : public CEffect {
public:
    DoublingEffect()
        : CEffect(nullptr)
    { }
    void Process(float* frames, int count, float) override
    {
        // The plugin tests call Enable() before adding the effect so that the doubling shows in
        // the output.
        if (!IsActive())
            return;
        for (int i = 0; i < 2 * count; ++i)
            frames[i] *= 2.0f;
    }
};

// Divides by the size, so an empty buffer yields NaN; every caller passes 2 * kFrames floats.
double Rms(const std::vector<float>& buffer)
{
    double sum = 0.0;
    for (float v : buffer)
        sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(buffer.size()));
}

// Gain in dB of the channel for a sine of hz, measured after the filters have settled.
double GainDb(CVIMMixerChannel& channel, double hz)
{
    // The reference gets the same frequency so that it reproduces exactly what the channel was
    // fed.
    SineSource source(hz);
    SineSource reference(hz);
    channel.SetSource(&source);
    std::vector<float> out(2 * kFrames);
    std::vector<float> in(2 * kFrames);
    // Only the last buffer of each survives, so the filters have had 0.9 s to settle before the
    // one that is measured.
    for (int i = 0; i < 10; ++i) {
        channel.Render(out.data(), kFrames);
        reference.Render(in.data(), kFrames);
    }
    // The source is local to this function; the one-frame render lets the switch to no source take
    // effect before it goes out of scope.
    channel.SetSource(nullptr);
    channel.Render(in.data(), 1);
    // An RMS ratio of 2 gives about +6.02 dB, and a ratio of 0.01 gives -40 dB.
    return 20.0 * std::log10(Rms(out) / Rms(in));
}

// A channel whose built-ins (the equaliser too) are all off.
std::unique_ptr<CVIMMixerChannel> QuietChannel()
{
    // Built this way the equaliser starts on (EqualiserIsFlatAtZeroDb checks it), so it is
    // switched off to leave nothing in the path.
    auto channel = std::make_unique<CVIMMixerChannel>(1, false);
    channel->SetEffectOn(kEqualizerPosition, false);
    return channel;
}

void ExpectPassThrough(const std::vector<float>& out, const std::vector<float>& in)
{
    // A 1e-20 tolerance on float samples amounts to requiring bit-identical output.
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], in[i], 1e-20) << "sample " << i;
}

} // namespace

TEST(MixerChannel, SourceSwitchWaitsForTheNextBuffer)
{
    CVIMMixerChannel channel(1, true);
    ConstantSource first(0.25f, 120.0f);
    ConstantSource second(0.5f, 90.0f);
    std::vector<float> out(2 * kFrames);

    channel.SetSource(&first);
    // No buffer has been rendered yet, so the channel reports 0 BPM even with a source set.
    EXPECT_EQ(channel.GetBPM(), 0.0f);
    channel.Render(out.data(), kFrames);
    EXPECT_EQ(channel.GetBPM(), 120.0f);
    channel.SetSource(&second);
    // SetSource alone neither renders the new source nor changes the reported BPM.
    EXPECT_EQ(second.renders, 0);
    EXPECT_EQ(channel.GetBPM(), 120.0f);

    channel.Render(out.data(), kFrames);
    // The second Render pulls only from the new source, one buffer, and the old one is not touched
    // again.
    EXPECT_EQ(first.renders, 1);
    EXPECT_EQ(second.renders, 1);
    EXPECT_EQ(channel.GetBPM(), 90.0f);
    for (float v : out)
        ASSERT_FLOAT_EQ(v, 0.5f);
}

TEST(MixerChannel, AllOffPassesTheSourceThrough)
{
    auto channel = QuietChannel();
    SineSource source(440.0);
    SineSource reference(440.0);
    channel->SetSource(&source);
    std::vector<float> out(2 * kFrames);
    std::vector<float> in(2 * kFrames);
    // Three buffers, so pass-through must hold across buffer boundaries and not just for the first
    // one.
    for (int i = 0; i < 3; ++i) {
        channel->Render(out.data(), kFrames);
        reference.Render(in.data(), kFrames);
        ExpectPassThrough(out, in);
    }
}

TEST(MixerChannel, EqualiserIsFlatAtZeroDb)
{
    CVIMMixerChannel channel(1, false);
    EXPECT_TRUE(channel.IsEffectOn(kEqualizerPosition));
    for (double hz : {50.0, 1000.0, 12000.0})
        EXPECT_NEAR(GainDb(channel, hz), 0.0, 0.1) << hz << " Hz";
}

TEST(MixerChannel, KillGivesAboutMinus40DbAndRestores)
{
    CVIMMixerChannel channel(1, false);
    const double mid = CEffectEqualizerIIR::MidHz();
    // A 6.2 setting reads about 6 dB at the mid frequency, within 0.2.
    channel.SetEq(2, 6.2);
    EXPECT_NEAR(GainDb(channel, mid), 6.0, 0.2);

    channel.SetKill(2, true);
    EXPECT_TRUE(channel.IsKilled(2));
    // While a band is killed its read-back is the fixed killed value, but the stored gain survives
    // and returns on unkill.
    EXPECT_EQ(channel.GetEq(2), CVIMMixerChannel::kKilledReadBackDb);
    EXPECT_NEAR(GainDb(channel, mid), -40.0, 1.0);

    channel.SetKill(2, false);
    EXPECT_DOUBLE_EQ(channel.GetEq(2), 6.2);
    EXPECT_NEAR(GainDb(channel, mid), 6.0, 0.2);

    channel.SetKill(1, true);
    EXPECT_LT(GainDb(channel, 30.0), -35.0);
    // Setting a killed band still reads back as killed, yet the new -3 dB is kept and applies once
    // the kill is lifted.
    channel.SetEq(1, -3.0);
    EXPECT_EQ(channel.GetEq(1), CVIMMixerChannel::kKilledReadBackDb);
    channel.SetKill(1, false);
    EXPECT_NEAR(GainDb(channel, 30.0), -3.0, 0.5);
}

TEST(MixerChannel, EqKnobLaw)
{
    // Above zero 0.1 dB per step (60 → 6 dB); below zero 0.3 dB per step (-100 → -30, -5 → -1.5).
    EXPECT_DOUBLE_EQ(EqKnobToDb(0), 0.0);
    EXPECT_DOUBLE_EQ(EqKnobToDb(60), 6.0);
    EXPECT_DOUBLE_EQ(EqKnobToDb(-100), -30.0);
    EXPECT_DOUBLE_EQ(EqKnobToDb(-5), -1.5);
}

TEST(MixerChannel, CutoffKnobLawAndText)
{
    struct Case {
        int knob;
        double hz;
        int kind;
        const char* text;
    };
    // Negative knobs give a low pass, positive a high pass and zero is off; knobs -64 and 1 both
    // land at 33.996 Hz. Below 1 kHz the text rounds to whole hertz (381.55 → "382 Hz"), above it
    // one decimal is cut rather than rounded (1155.74 → "1.1 KHz").
    const Case cases[] = {
        {-64, 33.996, CChebyshevFilter::LowPass, "34 Hz"},
        {-40, 381.55, CChebyshevFilter::LowPass, "382 Hz"},
        {-30, 1044.97, CChebyshevFilter::LowPass, "1.0 KHz"},
        {-10, 7838.02, CChebyshevFilter::LowPass, "7.8 KHz"},
        {-1, 19408.97, CChebyshevFilter::LowPass, "19.4 KHz"},
        {1, 33.996, CChebyshevFilter::HighPass, "34 Hz"},
        {10, 84.18, CChebyshevFilter::HighPass, "84 Hz"},
        {36, 1155.74, CChebyshevFilter::HighPass, "1.1 KHz"},
        {63, 17548.8, CChebyshevFilter::HighPass, "17.5 KHz"},
    };
    for (const Case& c : cases) {
        const CutoffSetting setting = CutoffFromKnob(c.knob);
        EXPECT_NEAR(setting.hz, c.hz, c.hz * 1e-4) << c.knob;
        EXPECT_EQ(setting.kind, c.kind) << c.knob;
        EXPECT_EQ(CutoffKnobText(c.knob), c.text) << c.knob;
    }
    EXPECT_EQ(CutoffFromKnob(0).hz, CChebyshevFilter::kOff);
    EXPECT_EQ(CutoffKnobText(0), "OFF");
}

TEST(MixerChannel, CutoffKnobFiltersAndSwitchesOff)
{
    auto channel = QuietChannel();
    // Knob -30 is a low pass at about 1045 Hz, per the table above.
    channel->SetCutoffKnob(-30);
    EXPECT_EQ(channel->Cutoff().kind, CChebyshevFilter::LowPass);
    EXPECT_LT(GainDb(*channel, 8000.0), -40.0);
    // The filter's pass band sits within a decibel of unity.
    EXPECT_NEAR(GainDb(*channel, 200.0), 0.0, 1.0);
    channel->SetCutoffKnob(30);
    EXPECT_LT(GainDb(*channel, 100.0), -40.0);
    channel->SetCutoffKnob(0);
    // Knob zero must restore unity gain within 1e-4 dB, not just leave a weak filter.
    EXPECT_NEAR(GainDb(*channel, 100.0), 0.0, 1e-4);
}

TEST(MixerChannel, EffectOnChangesTheSignalAndOffPassesIt)
{
    auto channel = QuietChannel();
    SineSource source(440.0);
    SineSource reference(440.0);
    channel->SetSource(&source);
    std::vector<float> out(2 * kFrames);
    std::vector<float> in(2 * kFrames);

    channel->SetEffectOn(kReverbPosition, true);
    EXPECT_TRUE(channel->IsEffectOn(kReverbPosition));
    double difference = 0.0;
    for (int i = 0; i < 5; ++i) {
        channel->Render(out.data(), kFrames);
        reference.Render(in.data(), kFrames);
        for (size_t s = 0; s < out.size(); ++s)
            difference = std::max(difference, static_cast<double>(std::fabs(out[s] - in[s])));
    }
    // Over five buffers the effect must move some sample by more than 0.01.
    EXPECT_GT(difference, 0.01);

    channel->SetEffectOn(kReverbPosition, false);
    channel->Render(out.data(), kFrames);
    reference.Render(in.data(), kFrames);
    // The very next buffer after switching off must be bit-exact, so switching off leaves no tail
    // in the output.
    ExpectPassThrough(out, in);
}

TEST(MixerChannel, EffectsReturnProcessesTheBufferInPlace)
{
    // This channel has no source; Render processes the caller's buffer in place.
    CVIMMixerChannel channel(4, true);
    for (int position = 1; position <= CVIMMixerChannel::kEffectSlots; ++position)
        EXPECT_EQ(channel.Effect(position), nullptr);
    EXPECT_EQ(channel.GetBPM(), 0.0f);

    SineSource master(1000.0);
    std::vector<float> buffer(2 * kFrames);
    master.Render(buffer.data(), kFrames);
    const std::vector<float> original = buffer;
    channel.Render(buffer.data(), kFrames);
    ExpectPassThrough(buffer, original);

    auto plugin = std::make_unique<DoublingEffect>();
    plugin->Enable();
    CEffect* added = plugin.get();
    // AddPlugin takes ownership; RemovePlugin hands back the same object and its ownership.
    ASSERT_TRUE(channel.AddPlugin(std::move(plugin)));
    EXPECT_EQ(channel.PluginCount(), 1);
    buffer = original;
    channel.Render(buffer.data(), kFrames);
    for (size_t i = 0; i < buffer.size(); ++i)
        ASSERT_NEAR(buffer[i], 2.0f * original[i], 1e-6);

    auto removed = channel.RemovePlugin(added);
    EXPECT_EQ(removed.get(), added);
    EXPECT_EQ(channel.PluginCount(), 0);
    buffer = original;
    channel.Render(buffer.data(), kFrames);
    ExpectPassThrough(buffer, original);
}

TEST(MixerChannel, RenderAllocatesNothingWithEverythingOn)
{
    CVIMMixerChannel channel(1, false);
    for (int position = 1; position <= CVIMMixerChannel::kEffectSlots; ++position)
        channel.SetEffectOn(position, true);
    auto plugin = std::make_unique<DoublingEffect>();
    plugin->Enable();
    ASSERT_TRUE(channel.AddPlugin(std::move(plugin)));
    SineSource source(440.0);
    std::vector<float> out(2 * kFrames);

    // The setters run on this same thread, so their allocations count too; every one of them plus
    // Render must allocate nothing.
    platform::ScopedRealtimeThread realtime;
    const size_t before = AllocationsOnThisThread();
    for (int i = 0; i < 5; ++i) {
        channel.SetSource(&source);
        channel.SetEq(1 + i % 3, -6.0 + i);
        channel.SetKill(2, i % 2 == 0);
        channel.SetCutoffKnob(i % 2 == 0 ? -20 : 20);
        channel.Render(out.data(), kFrames);
    }
    EXPECT_EQ(AllocationsOnThisThread(), before);
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));
}

TEST(MixerChannel, ChannelsRegisterThemselves)
{
    auto count = [] {
        int n = 0;
        ForEachMixerChannel([&n](CVIMMixerChannel&) { ++n; });
        return n;
    };
    const int before = count();
    {
        // Construction adds the channel to the set ForEachMixerChannel walks, and destruction
        // takes it out.
        CVIMMixerChannel channel(2, true);
        EXPECT_EQ(count(), before + 1);
    }
    EXPECT_EQ(count(), before);
}

// The user-interface side turns every knob while the audio thread renders: the requests must
// cross without a data race (run under ThreadSanitizer) and the output must stay finite.
TEST(MixerChannel, SettersRaceFreeWithRender)
{
    CVIMMixerChannel channel(1, false);
    SineSource first(440.0);
    SineSource second(220.0);
    // Stops the setter thread once the 400 renders below have finished.
    std::atomic<bool> done{false};
    std::thread userInterface([&] {
        for (int i = 0; !done.load(); ++i) {
            channel.SetSource(i % 2 ? &first : &second);
            channel.SetEq(1 + i % 3, EqKnobToDb(i % 200 - 100));
            channel.SetKill(1 + i % 3, i % 5 == 0);
            channel.SetCutoffKnob(i % 128 - 64);
            // Cycles through slots 1 to 11.
            channel.SetEffectOn(1 + i % 11, i % 3 == 0);
            auto plugin = std::make_unique<DoublingEffect>();
            CEffect* added = plugin.get();
            // The removed plugin is destroyed at the end of this statement, on the setter thread,
            // while the audio thread renders.
            if (channel.AddPlugin(std::move(plugin)))
                auto removed = channel.RemovePlugin(added);
            (void)channel.GetBPM();
        }
    });
    // 441 frames is 10 ms, so the loop renders 4 s of audio against the setter thread.
    std::vector<float> out(2 * 441);
    for (int i = 0; i < 400; ++i) {
        channel.Render(out.data(), 441);
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v));
    }
    done = true;
    userInterface.join();
}
