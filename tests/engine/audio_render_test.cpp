/*
 * Checks how CAudioRender turns the mixer's two stereo buses, master and monitor, into device
 * output. It covers the three output modes, rendering long buffers in pieces, reversing the buses
 * while the limiter and recorder stay on the master, the headphone ring read by a second device,
 * routing live inputs by channel count, and rendering without allocations. Each test builds a
 * MixSetup whose sources are deterministic, so a second, identical setup yields reference buses
 * that the rendered output must match sample for sample. The ring buffer under the monitor path is
 * tested last, on its own.
 */
#include <cmath>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "MixFixtures.h"
#include "effects/CEffect.h"
#include "engine/CAudioRender.h"
#include "engine/CLiveInputSource.h"
#include "engine/CMixRecorder.h"
#include "engine/CMixer.h"

namespace {

// A source whose samples tell which frame they are: left = base + frame/100000, right = −left.
class CountingSource final : public CAudioSignalSource {
public:
    explicit CountingSource(float base)
        : base_(base)
    { }
    // Advances frame_ once per output frame, so two sources with the same base give identical
    // samples after the same number of frames. The modulo keeps the offset below 0.1, so deck A's
    // left channel stays in 0.5 to 0.6 and deck B's in 0.2 to 0.3.
    void Render(float* out, int frames) override
    {
        for (int i = 0; i < frames; ++i, ++frame_) {
            out[2 * i] = base_ + static_cast<float>(frame_ % 10000) / 100000.0f;
            out[2 * i + 1] = -out[2 * i];
        }
    }
    float GetBPM() override { return 0; }

private:
    float base_;
    // Counts every frame rendered since construction and is never reset.
    long frame_ = 0;
};

// A master effect that halves what it is given, so the tests see where it ran.
class HalvingEffect final : public CEffect {
public:
    HalvingEffect()
        : CEffect(nullptr)
    { }
    // Scales count interleaved stereo frames (2 × count samples) in place and ignores its third
    // argument.
    void Process(float* frames, int count, float) override
    {
        for (int i = 0; i < 2 * count; ++i)
            frames[i] *= 0.5f;
    }
};

// Deck A on the speakers only, deck B in the headphones only, at full level: the master bus is
// deck A's signal and the monitor bus deck B's.
struct MixSetup {
    CountingSource deckA{0.5f};
    CountingSource deckB{0.2f};
    CMixer mixer{CAudioRender::kPieceFrames};
    // 8192 matches the largest buffer that RenderAndMonitorAllocateNothing renders.
    CAudioRender render{mixer, 8192};
    MixSetup()
    {
        mixer.AddInput(&deckA);
        mixer.AddInput(&deckB);
        RouteToSpeakersAndHeadphones(mixer);
    }
};

// The buses an identical mixer makes for the same frames.
struct Buses {
    std::vector<float> a;
    std::vector<float> b;
};
// Builds its own MixSetup and first mixes warmUp frames into throwaway buffers, so its sources and
// mixer stand where a rendered setup's stand after the same warm-up. The returned a and b hold
// interleaved stereo frames of the master and monitor bus.
Buses ReferenceBuses(int warmUp, int frames)
{
    MixSetup reference;
    Buses buses{std::vector<float>(2 * static_cast<size_t>(frames)),
        std::vector<float>(2 * static_cast<size_t>(frames))};
    std::vector<float> scratch(2 * static_cast<size_t>(warmUp));
    std::vector<float> scratch2(2 * static_cast<size_t>(warmUp));
    reference.mixer.Mix(scratch.data(), scratch2.data(), warmUp);
    reference.mixer.Mix(buses.a.data(), buses.b.data(), frames);
    return buses;
}

constexpr int kWarmUp = 300; // past the mixer's 100-frame glide
constexpr int kFrames = 1000;

// Renders and discards kWarmUp frames, then refills the buffer with 1.0 before the measured
// render. Any sample Render leaves unwritten then shows as 1.0 rather than a leftover warm-up
// value.
std::vector<float> RenderAfterWarmUp(MixSetup& setup, int channels)
{
    std::vector<float> out(static_cast<size_t>(kWarmUp) * static_cast<size_t>(channels));
    setup.render.Render(out.data(), kWarmUp, channels);
    out.assign(static_cast<size_t>(kFrames) * static_cast<size_t>(channels), 1.0f);
    EXPECT_EQ(setup.render.Render(out.data(), kFrames, channels), kFrames);
    return out;
}

} // namespace

// Normal mode puts the master bus on both channels of a stereo device. Split mode puts each bus's
// left-right average on one channel, master left and monitor right. Multichannel puts master on
// channels 0–1 and monitor on 2–3 of a four-channel device.
TEST(CAudioRender, TheThreeOutputModesLayTheBusesOut)
{
    const Buses buses = ReferenceBuses(kWarmUp, kFrames);
    // These checks confirm the master carries deck A (about 0.5) and the monitor deck B (between
    // 0.1 and 0.4), so a swapped routing fails here instead of passing by accident.
    ASSERT_GT(buses.a[0], 0.4f);
    ASSERT_GT(buses.b[0], 0.1f);
    ASSERT_LT(buses.b[0], 0.4f);
    for (const int mode :
        {CAudioRender::kModeNormal, CAudioRender::kModeSplit, CAudioRender::kModeMultichannel}) {
        SCOPED_TRACE(mode);
        MixSetup setup;
        setup.render.SetOutputMode(mode);
        const int channels = mode == CAudioRender::kModeMultichannel ? 4 : 2;
        const std::vector<float> out = RenderAfterWarmUp(setup, channels);
        for (int i = 0; i < kFrames; ++i) {
            const float* frame = &out[static_cast<size_t>(i * channels)];
            const float* a = &buses.a[static_cast<size_t>(2 * i)];
            const float* b = &buses.b[static_cast<size_t>(2 * i)];
            if (mode == CAudioRender::kModeSplit) {
                ASSERT_FLOAT_EQ(frame[0], (a[0] + a[1]) / 2) << i;
                ASSERT_FLOAT_EQ(frame[1], (b[0] + b[1]) / 2) << i;
                continue;
            }
            ASSERT_FLOAT_EQ(frame[0], a[0]) << i;
            ASSERT_FLOAT_EQ(frame[1], a[1]) << i;
            if (mode == CAudioRender::kModeMultichannel) {
                ASSERT_FLOAT_EQ(frame[2], b[0]) << i;
                ASSERT_FLOAT_EQ(frame[3], b[1]) << i;
            }
        }
    }
}

TEST(CAudioRender, MultichannelModeOnAStereoDeviceIsSilent)
{
    MixSetup setup;
    setup.render.SetOutputMode(CAudioRender::kModeMultichannel);
    std::vector<float> out(2 * 256, 1.0f);
    EXPECT_EQ(setup.render.Render(out.data(), 256, 2), 0);
    for (const float sample : out)
        ASSERT_EQ(sample, 0.0f);
}

TEST(CAudioRender, LongBuffersAreRenderedInPiecesWithoutAGap)
{
    // Three whole pieces plus 17 frames make Render cut one call into several pieces, the last one
    // short.
    const int frames = 3 * CAudioRender::kPieceFrames + 17;
    MixSetup reference;
    std::vector<float> a(2 * static_cast<size_t>(frames));
    std::vector<float> b(a.size());
    // The reference mixes in 1000-frame steps, a size unrelated to the piece size, so a match
    // shows the output does not depend on where the render cuts the buffer.
    for (int done = 0; done < frames; done += 1000) {
        const int piece = std::min(1000, frames - done);
        reference.mixer.Mix(&a[2 * static_cast<size_t>(done)], &b[2 * static_cast<size_t>(done)], piece);
    }
    // No output mode is set, and the stereo output is expected to equal the master bus exactly.
    MixSetup setup;
    std::vector<float> out(a.size());
    ASSERT_EQ(setup.render.Render(out.data(), frames, 2), frames);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_FLOAT_EQ(out[i], a[i]) << i;
}

// With the buses reversed the speakers play the headphones' bus, and the limiter and the recorder
// still work on the master bus (now in the headphones).
TEST(CAudioRender, ReverseKeepsLimiterAndRecorderOnTheMaster)
{
    const Buses buses = ReferenceBuses(kWarmUp, kFrames);
    const auto folder
        = std::filesystem::temp_directory_path() / ("mixora-render-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse);
        MixSetup setup;
        HalvingEffect limiter;
        CMixRecorder recorder;
        setup.render.SetLimiter(&limiter);
        setup.render.SetRecorder(&recorder);
        setup.render.SetReverse(reverse);
        setup.render.SetOutputMode(CAudioRender::kModeMultichannel);
        std::vector<float> warm(4 * kWarmUp);
        // The warm-up is rendered before recording starts, so the file's first frame lines up with
        // the reference buses' first frame.
        setup.render.Render(warm.data(), kWarmUp, 4);
        const std::string path = (folder / "mix.wav").string();
        ASSERT_TRUE(recorder.StartRecording(path));
        std::vector<float> out(4 * kFrames);
        setup.render.Render(out.data(), kFrames, 4);
        // Flush waits up to ten seconds for the recorder's writes, and the file is read only after
        // StopRecording.
        ASSERT_TRUE(recorder.Flush(std::chrono::seconds(10)));
        recorder.StopRecording();
        // With reverse off, channels 0–1 are the speakers and 2–3 the headphones; reverse swaps
        // the pairs. In both cases only the master pair is halved by the limiter.
        const int speakers = reverse ? 2 : 0;
        const int headphones = reverse ? 0 : 2;
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_FLOAT_EQ(out[4 * i + speakers], buses.a[2 * i] * 0.5f) << i;
            ASSERT_FLOAT_EQ(out[4 * i + headphones], buses.b[2 * i]) << i;
        }
        // The recording holds the limited master: 16-bit samples of master × 30000.
        ASSERT_EQ(std::filesystem::file_size(path), 44u + 4u * kFrames);
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        std::vector<int16_t> samples(2 * kFrames);
        std::fseek(file, 44, SEEK_SET);
        ASSERT_EQ(std::fread(samples.data(), 2, samples.size(), file), samples.size());
        std::fclose(file);
        for (int i = 0; i < kFrames; ++i)
            ASSERT_NEAR(samples[2 * i], buses.a[2 * i] * 0.5f * CMixRecorder::kRecordScale, 1.0) << i;
    }
    std::filesystem::remove_all(folder);
}

TEST(CAudioRender, HeadphonesCanCarryTheSpeakersSignal)
{
    const Buses buses = ReferenceBuses(kWarmUp, kFrames);
    MixSetup setup;
    setup.render.SetOutputMode(CAudioRender::kModeMultichannel);
    setup.render.SetHeadphonesCarryMaster(true);
    const std::vector<float> out = RenderAfterWarmUp(setup, 4);
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_FLOAT_EQ(out[4 * i + 2], buses.a[2 * i]) << i;
        ASSERT_FLOAT_EQ(out[4 * i + 3], buses.a[2 * i + 1]) << i;
    }
}

TEST(CAudioRender, ARecorderFailureIsReportedOnce)
{
    // Every write to /dev/full fails with no space left, which drives the recorder into its error
    // state.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    MixSetup setup;
    CMixRecorder recorder;
    setup.render.SetRecorder(&recorder);
    ASSERT_TRUE(recorder.StartRecording("/dev/full"));
    std::vector<float> out(2 * 512);
    // Render feeds the recorder and Flush gives its writer time; the loop repeats until the write
    // error appears.
    while (!recorder.WriteError()) {
        setup.render.Render(out.data(), 512, 2);
        recorder.Flush(std::chrono::seconds(1));
    }
    setup.render.Render(out.data(), 512, 2);
    // The first take after the error returns true and clears the flag, and a further Render does
    // not raise it again.
    EXPECT_TRUE(setup.render.TakeRecordingFailed());
    setup.render.Render(out.data(), 512, 2);
    EXPECT_FALSE(setup.render.TakeRecordingFailed());
    recorder.StopRecording();
}

// The second device reads the headphones' bus from the monitor ring, buffer by buffer; when it
// falls more than a buffer behind, it skips one so the delay stays put.
TEST(CAudioRender, MonitorRingPlaysTheHeadphonesAndDropsWhenBehind)
{
    constexpr int kBuffer = 256;
    MixSetup reference;
    std::vector<float> a(2 * 4 * kBuffer);
    std::vector<float> b(a.size());
    reference.mixer.Mix(a.data(), b.data(), 4 * kBuffer);

    MixSetup setup;
    setup.render.SetMonitorOutput(true);
    std::vector<float> out(2 * kBuffer);
    std::vector<float> headphones(2 * kBuffer, 1.0f);
    // With nothing rendered yet, Monitor returns 0 and counts one empty buffer.
    EXPECT_EQ(setup.render.Monitor(headphones.data(), kBuffer), 0) << "an empty ring plays silence";
    EXPECT_EQ(setup.render.EmptyMonitorBuffers(), 1);

    auto expectBuffer = [&](int index) {
        for (int i = 0; i < 2 * kBuffer; ++i)
            ASSERT_FLOAT_EQ(headphones[i], b[2 * kBuffer * index + i])
                << "buffer " << index << " sample " << i;
    };
    // Each Render of kBuffer frames puts one buffer of the monitor bus into the ring, and the test
    // compares it with reference bus b.
    setup.render.Render(out.data(), kBuffer, 2);
    ASSERT_EQ(setup.render.Monitor(headphones.data(), kBuffer), kBuffer);
    expectBuffer(0);
    for (int i = 0; i < 3; ++i)
        setup.render.Render(out.data(), kBuffer, 2); // buffers 1, 2, 3 wait
    // Three buffers wait, which is more than one behind, so buffer 1 is skipped and buffer 2 is
    // played.
    ASSERT_EQ(setup.render.Monitor(headphones.data(), kBuffer), kBuffer);
    expectBuffer(2); // buffer 1 was dropped
    EXPECT_EQ(setup.render.DroppedMonitorBuffers(), 1);
    ASSERT_EQ(setup.render.Monitor(headphones.data(), kBuffer), kBuffer);
    expectBuffer(3); // one waiting buffer is not dropped
    EXPECT_EQ(setup.render.DroppedMonitorBuffers(), 1);
}

// Fewer than two channels, or three, feed no input. Two channels feed deck A's input and the
// microphone from channels 1–2. Four or more also feed deck B's input from channels 3–4.
TEST(CAudioRender, InputsReachTheLiveInputsByChannelCount)
{
    constexpr int kInputFrames = 64;
    struct Case {
        int channels;
        bool deckAHears;
        bool deckBHears;
    };
    for (const Case test : {Case{1, false, false}, Case{2, true, false}, Case{3, false, false},
             Case{4, true, true}, Case{8, true, true}}) {
        SCOPED_TRACE(test.channels);
        MixSetup setup;
        CLiveInputSource deckAInput(nullptr, 4410);
        CLiveInputSource microphone(nullptr, 4410);
        CLiveInputSource deckBInput(nullptr, 4410);
        setup.render.SetLiveInputs(&deckAInput, &microphone, &deckBInput);
        std::vector<float> in(static_cast<size_t>(kInputFrames * test.channels));
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<float>(i % static_cast<size_t>(test.channels) + 1)
                / 10.0f; // channel c: (c + 1) / 10
        setup.render.Input(in.data(), kInputFrames, test.channels);
        std::vector<float> heard(2 * kInputFrames);
        // Renders the input's 64 frames and returns the last stereo frame.
        auto lastFrame = [&](CLiveInputSource& input) {
            input.Render(heard.data(), kInputFrames);
            return std::pair{heard[2 * (kInputFrames - 1)], heard[2 * (kInputFrames - 1) + 1]};
        };
        const std::pair<float, float> zero{0.0f, 0.0f};
        const std::pair<float, float> inputs12{0.1f, 0.2f};
        const std::pair<float, float> inputs34{0.3f, 0.4f};
        EXPECT_EQ(lastFrame(deckAInput), test.deckAHears ? inputs12 : zero);
        // The microphone follows the same rule and channels as deck A's input.
        EXPECT_EQ(lastFrame(microphone), test.deckAHears ? inputs12 : zero);
        EXPECT_EQ(lastFrame(deckBInput), test.deckBHears ? inputs34 : zero);
    }
}

// Compares this thread's allocation count around renders of 64, 1200 and 8192 frames with the
// limiter, the monitor ring and four channels all active. Every buffer is sized before the first
// count.
TEST(CAudioRender, RenderAndMonitorAllocateNothing)
{
    MixSetup setup;
    HalvingEffect limiter;
    setup.render.SetLimiter(&limiter);
    setup.render.SetMonitorOutput(true);
    setup.render.SetOutputMode(CAudioRender::kModeMultichannel);
    std::vector<float> out(4 * 8192);
    std::vector<float> headphones(2 * 8192);
    const size_t before = AllocationsOnThisThread();
    for (const int frames : {64, 1200, 8192}) {
        setup.render.Render(out.data(), frames, 4);
        setup.render.Monitor(headphones.data(), frames);
    }
    EXPECT_EQ(AllocationsOnThisThread(), before);
}

// With capacity 10, a write or read that does not fit in full fails and changes nothing.
TEST(CRingBuffer, AllOrNothingAcrossTheWrapAndDiscardUntilAMark)
{
    CRingBuffer ring(10);
    const char text[] = "abcdefghij";
    char out[11] = {};
    EXPECT_FALSE(ring.Write(text, 11)) << "more than the capacity";
    ASSERT_TRUE(ring.Write(text, 7));
    EXPECT_FALSE(ring.Write(text, 4)) << "more than is free";
    EXPECT_FALSE(ring.Read(out, 8)) << "more than is filled";
    ASSERT_TRUE(ring.Read(out, 5));
    EXPECT_EQ(std::string(out, 5), "abcde");
    // After writing 7 and reading 5, two bytes sit at positions 5–6. The seven new bytes fill 7–9
    // and wrap to 0–3, leaving 9 filled and 1 free.
    ASSERT_TRUE(ring.Write("KLMNOPQ", 7)); // wraps
    EXPECT_EQ(ring.Filled(), 9u);
    EXPECT_EQ(ring.Free(), 1u);
    ASSERT_TRUE(ring.Read(out, 9));
    EXPECT_EQ(std::string(out, 9), "fgKLMNOPQ");

    ASSERT_TRUE(ring.Write("old", 3));
    // The mark is the write position after "old", and DiscardUntil drops everything before it, so
    // the next read yields only "new".
    const uint64_t mark = ring.WriteMark();
    ASSERT_TRUE(ring.Write("new", 3));
    ring.DiscardUntil(mark);
    ASSERT_TRUE(ring.Read(out, 3));
    EXPECT_EQ(std::string(out, 3), "new");
    // The read position is already past this mark, so discarding up to it again removes nothing.
    ring.DiscardUntil(mark); // an old mark never goes back
    EXPECT_EQ(ring.Filled(), 0u);
    EXPECT_TRUE(ring.Write(text, 10));
    // With a null destination, Read consumes 4 bytes without copying, leaving 6 of the 10 filled.
    EXPECT_TRUE(ring.Read(nullptr, 4)) << "a read without a destination discards";
    EXPECT_EQ(ring.Filled(), 6u);
}
