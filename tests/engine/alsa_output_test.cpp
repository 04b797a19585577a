// The ALSA output back-end and the device list, played into `file` PCMs that each test defines
// in its own ALSA configuration. The file PCMs sit on the `null` PCM, which takes audio as fast
// as it is written, so the tests wait for frame counts, never for time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <alsa/asoundlib.h>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AllocationCounter.h"
#include "AlsaTestCard.h"
#include "TempFolder.h"
#include "WaitUntil.h"
#include "engine/OutputReopen.h"
#include "engine/TDSoutput.h"
#include "platform/media/AlsaDevices.h"
#include "platform/base/RealtimeCheck.h"

namespace {

using namespace std::chrono_literals;

constexpr int kFrames = 1200; // the default configured length 3600 in three buffers
constexpr int kBuffers = 3;

std::string FilePcm(const std::string& name, const std::string& file, const std::string& description)
{
    return "pcm." + name + " {\n    type file\n    slave.pcm \"null\"\n    file \"" + file
        + "\"\n    format \"raw\"\n    hint { show on; description \"" + description + "\" }\n}\n";
}

// Writes this test's PCMs and points ALSA at them (with the system configuration kept), before
// this process's next ALSA call reads its configuration.
class AlsaOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteTextFile(folder_ / "test.conf",
            FilePcm("mixora_capture", CapturePath(), "Mixora test capture")
                + FilePcm("mixora_monitor", MonitorPath(), "Mixora test headphones")
                + FilePcm("mixora_bcd", folder_ / "bcd.raw", "Behringer BCD-2000 deck"));
        const std::string path = "/usr/share/alsa/alsa.conf:" + (folder_ / "test.conf");
        ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
        snd_config_update_free_global();
    }
    void TearDown() override { snd_config_update_free_global(); }

    [[nodiscard]] std::string CapturePath() const { return folder_ / "out.raw"; }
    [[nodiscard]] std::string MonitorPath() const { return folder_ / "monitor.raw"; }

    TempFolder folder_;
};

std::vector<int16_t> ReadSamples(const std::string& path)
{
    const std::string bytes = ReadTextFile(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::copy_n(bytes.data(), samples.size() * 2, reinterpret_cast<char*>(samples.data()));
    return samples;
}

// The conversion the device must apply, written out independently of the back-end.
int16_t Expected(float x)
{
    return static_cast<int16_t>(
        std::clamp<long>(std::lround(static_cast<double>(x) * 32000.0), -32768, 32767));
}

// A known signal: out-of-range values, exact halves and a ramp, one value per sample in order.
// Records what the writer thread does while it calls: frames produced, allocations between its
// first and latest call, whether the thread is marked as the audio thread.
struct Signal {
    explicit Signal(int returned = 1)
        : result(returned)
    { }

    static float Value(int64_t sample)
    {
        static constexpr float kFixed[] = {1.1f, -1.1f, 0.5f, -0.5f, 0.0f, 1.0f, -1.0f, 2.5f, -3.0f};
        constexpr int64_t kFixedCount = std::size(kFixed);
        constexpr int64_t kRamp = 1999;
        const int64_t step = sample % (kFixedCount + kRamp);
        if (step < kFixedCount)
            return kFixed[step];
        return -1.05f + 2.1f * static_cast<float>(step - kFixedCount) / (kRamp - 1);
    }

    static int Render(void* context, float* out, int frames, int channels)
    {
        auto* self = static_cast<Signal*>(context);
        const size_t allocations = AllocationsOnThisThread();
        if (self->calls.load() == 0) {
            self->firstAllocations = allocations;
            self->thread = std::this_thread::get_id();
        }
        self->allocationsSinceFirst.store(allocations - self->firstAllocations);
        if (!platform::IsRealtimeThread())
            self->unmarkedCalls.fetch_add(1);
        if (std::this_thread::get_id() != self->thread)
            self->otherThreadCalls.fetch_add(1);
        const int64_t first = self->frames.load() * channels;
        for (int i = 0; i < frames * channels; ++i)
            out[i] = self->result != 0 ? Value(first + i) : 0.7f;
        self->channels = channels;
        if (self->follow != nullptr)
            self->leads.push_back(self->follow->frames.load() - self->frames.load());
        self->frames.fetch_add(frames);
        self->calls.fetch_add(1);
        return self->result != 0 ? frames : 0;
    }

    [[nodiscard]] OutputCallback Callback() { return {&Signal::Render, this}; }

    int result;
    std::atomic<int64_t> frames{0};
    std::atomic<int> calls{0};
    std::atomic<size_t> allocationsSinceFirst{0};
    std::atomic<int> unmarkedCalls{0};
    std::atomic<int> otherThreadCalls{0};
    size_t firstAllocations = 0;
    std::thread::id thread;
    int channels = 0;
    // A follower records, at each of its calls, how far the output it follows is ahead.
    const Signal* follow = nullptr;
    std::vector<int64_t> leads;
};

// Opens `output` as the clock owner on `pcm` (device `index`) and expects it refused with the
// error text `reason`, the failed step `stage` and the line naming the device.
void ExpectOpenRefused(
    TDSoutput& output, const char* pcm, int index, Signal& signal, const char* reason, const char* stage)
{
    testing::internal::CaptureStderr();
    EXPECT_FALSE(output.Open(1, pcm, kFrames, kBuffers, false, signal.Callback(), index));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find(reason), std::string::npos) << errors;
    EXPECT_NE(errors.find(stage), std::string::npos) << errors;
    const std::string device
        = "can't open audio device 1, index=" + std::to_string(index) + " FramesPerBuffer=1200, Buffers=3";
    EXPECT_NE(errors.find(device), std::string::npos) << errors;
    EXPECT_FALSE(output.IsOpen());
}

// Polls until `done` holds, with a generous deadline so that a slow sanitised run still passes.
bool Await(const std::function<bool()>& done)
{
    return WaitUntil(done, 60s);
}

// The captured file holds exactly the frames written, each the signal's sample converted.
void ExpectCaptured(const std::string& path, const Signal& signal, const TDSoutput& output)
{
    const std::vector<int16_t> samples = ReadSamples(path);
    ASSERT_EQ(static_cast<int64_t>(samples.size()), output.FramesWritten() * signal.channels);
    ASSERT_EQ(output.FramesWritten(), signal.frames.load());
    int mismatches = 0;
    for (size_t i = 0; i < samples.size() && mismatches < 10; ++i) {
        const int16_t expected = signal.result != 0 ? Expected(Signal::Value(static_cast<int64_t>(i))) : 0;
        if (samples[i] != expected) {
            ++mismatches;
            ADD_FAILURE() << "sample " << i << ": " << samples[i] << " instead of " << expected;
        }
    }
}

} // namespace

TEST(TDSoutput, SampleConversion)
{
    const struct {
        float in;
        int16_t out;
    } cases[] = {{1.1f, 32767}, {-1.1f, -32768}, {0.5f, 16000}, {-0.5f, -16000}, {1.0f, 32000},
        {-1.0f, -32000}, {0.0f, 0}, {1.02f, 32640}, {1.0239f, 32765}, {1.024f, 32767}, {-1.024f, -32768},
        {0.00001f, 0}, {0.0000157f, 1}, {-0.0000157f, -1}, {100.0f, 32767}, {-100.0f, -32768},
        {INFINITY, 32767}, {-INFINITY, -32768}, {NAN, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(TDSoutput::ToSample(c.in), c.out) << c.in;
}

TEST(TDSoutput, TimerPeriodIsASixthOfABuffer)
{
    const struct {
        int frames;
        bool fourChannels;
        int minimum;
        int period;
    } cases[] = {
        {3600 / 3, false, 1, 5}, // 4800 bytes / 1058.4
        {3600 / 3, true, 1, 5}, // 9600 bytes / 2116.8
        {3600 / 3, false, 10, 10},
        {3600 / 3, true, 8, 8},
        {22050, false, 1, 83},
        {441, false, 1, 2},
        {100, false, 1, 1},
        {10, true, 1, 1},
        {2400, false, 1, 9},
        {2400, true, 1, 9},
    };
    for (const auto& c : cases) {
        const int bytes = c.frames * (c.fourChannels ? 8 : 4);
        EXPECT_EQ(TDSoutput::TimerPeriodMs(bytes, c.fourChannels, c.minimum), c.period)
            << c.frames << " frames, four channels " << c.fourChannels << ", minimum " << c.minimum;
    }
}

TEST(TDSoutput, ErrorTexts)
{
    const struct {
        int result;
        bool format;
        const char* text;
    } cases[] = {
        {-ENOSYS, false, "The function called is not supported at this time.\n"},
        {-EOPNOTSUPP, false, "The function called is not supported at this time.\n"},
        {-ENOPKG, false, "The requested COM interface is not available.\n"},
        {-EIO, false, "An undetermined error occurred inside the DirectSound subsystem.\n"},
        {-ENOMEM, false,
            "The DirectSound subsystem could not allocate sufficient memory to complete the caller''s "
            "request.\n"},
        {-EINVAL, false, "An invalid parameter was passed to the returning function.\n"},
        {-EBUSY, false,
            "The request failed because resources, such as a priority level, were already in use by another "
            "caller.\n"},
        {-EBADFD, false, "This function is not valid for the current state of this object.\n"},
        {-EPERM, false,
            "The caller does not have the priority level required for the function to succeed.\n"},
        {-EACCES, false,
            "The caller does not have the priority level required for the function to succeed.\n"},
        {-EINVAL, true, "The specified wave format is not supported.\n"},
        {-ENOENT, false, "No sound driver is available for use.\n"},
        {-ENODEV, false, "No sound driver is available for use.\n"},
        {-ENXIO, false, "No sound driver is available for use.\n"},
        {-EALREADY, false, "The object is already initialized.\n"},
        {-ESTRPIPE, false, "The buffer memory has been lost and must be restored.\n"},
        {-EAGAIN, false,
            "Another application has a higher priority level, preventing this call from succeeding.\n"},
        {-EBADF, false,
            "The IDirectSound::Initialize method has not been called or has not been called successfully "
            "before "
            "other methods were called.\n"},
        {-ECHILD, false, "(undoc.) DirectX error\n"},
        {-12345, false, "(undoc.) DirectX error\n"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(TDSoutput::ErrorText(c.result, c.format), c.text) << c.result;
    EXPECT_EQ(TDSoutput::ErrorText(0), nullptr);
}

TEST(AlsaDevices, Filter)
{
    const struct {
        const char* name;
        const char* description;
        const char* direction;
        bool listed;
    } cases[] = {
        {"front:CARD=X", "Card X", "", true},
        {"front:CARD=X", "Card X", "Output", true},
        {"dsnoop:CARD=X", "Card X", "Input", false},
        {"hw:CARD=BCD", "BCD-2000 USB", "", false},
        {"x", "Behringer BCD-2000 deck", "Output", false},
        {"", "Nameless", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::IsListedPlaybackPcm(c.name, c.description, c.direction), c.listed) << c.name;
}

TEST_F(AlsaOutputTest, DeviceListHasDefaultFirstAndTheTestPcmsButNoBcd2000)
{
    // This machine may have no sound card: `default` is made one that opens.
    WriteTextFile(
        folder_ / "test.conf", ReadTextFile(folder_ / "test.conf") + "pcm.!default { type null }\n");
    snd_config_update_free_global();
    const std::vector<platform::AlsaDevice> devices = platform::ListAlsaPlaybackDevices();
    ASSERT_FALSE(devices.empty());
    EXPECT_LE(devices.size(), size_t{platform::kMaxAlsaDevices});
    EXPECT_EQ(devices.front().pcmName, "default");
    EXPECT_EQ(
        std::count_if(devices.begin(), devices.end(), [](const auto& d) { return d.pcmName == "default"; }),
        1);
    const auto capture = std::find_if(
        devices.begin(), devices.end(), [](const auto& d) { return d.pcmName == "mixora_capture"; });
    ASSERT_NE(capture, devices.end());
    EXPECT_EQ(capture->description, "Mixora test capture");
    for (const auto& device : devices) {
        EXPECT_EQ(device.description.find("BCD-2000"), std::string::npos) << device.pcmName;
        EXPECT_NE(device.pcmName, "mixora_bcd");
    }
}

// Stereo and four channels, a callback that fills and one that returns 0: the file holds every
// frame written, converted sample for sample and in order, or zeros.
TEST_F(AlsaOutputTest, ClockOwnerPlaysTheCallbackConverted)
{
    const struct {
        bool fourChannels;
        int returned;
    } cases[] = {{false, 1}, {true, 1}, {false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(
            testing::Message() << "four channels " << c.fourChannels << ", callback returns " << c.returned);
        Signal signal(c.returned);
        {
            TDSoutput output;
            ASSERT_TRUE(
                output.Open(1, "mixora_capture", kFrames, kBuffers, c.fourChannels, signal.Callback()));
            EXPECT_EQ(output.Channels(), c.fourChannels ? 4 : 2);
            EXPECT_EQ(output.FramesPerBuffer(), kFrames);
            EXPECT_EQ(output.BytesPerBuffer(), kFrames * (c.fourChannels ? 8 : 4));
            ASSERT_TRUE(Await([&] { return signal.frames.load() >= 30 * kFrames; }));
            output.Stop();
            EXPECT_FALSE(output.IsOpen());
            EXPECT_EQ(signal.channels, c.fourChannels ? 4 : 2);
            ExpectCaptured(CapturePath(), signal, output);
            EXPECT_EQ(output.UnderrunCount(), 0);
        }
        EXPECT_EQ(signal.unmarkedCalls.load(), 0) << "the writer thread is marked as the audio thread";
        EXPECT_EQ(signal.otherThreadCalls.load(), 0);
        EXPECT_EQ(signal.allocationsSinceFirst.load(), 0u) << "the writer thread allocated";
    }
}

// The headphones' device follows the clock owner: served by the same thread, one buffer each per
// pass, so the distance between the two stays the same from the follower's start on.
TEST_F(AlsaOutputTest, FollowerPlaysTheMonitorCallbackInStep)
{
    Signal speakers;
    Signal headphones;
    headphones.follow = &speakers;
    headphones.leads.reserve(100000); // no allocation on the writer thread
    TDSoutput output1;
    TDSoutput output2;
    ASSERT_TRUE(output1.Open(1, "mixora_capture", kFrames, kBuffers, false, speakers.Callback()));
    ASSERT_TRUE(Await([&] { return speakers.frames.load() >= 4 * kFrames; }));
    ASSERT_TRUE(output2.Open(2, "mixora_monitor", kFrames, kBuffers, false, headphones.Callback()));
    ASSERT_TRUE(Await([&] { return headphones.calls.load() >= 20; }));
    output2.Stop();
    output1.Stop();
    EXPECT_EQ(headphones.thread, speakers.thread) << "both are served by the one writer thread";
    EXPECT_EQ(headphones.channels, 2);
    ExpectCaptured(MonitorPath(), headphones, output2);
    ExpectCaptured(CapturePath(), speakers, output1);
    ASSERT_GE(headphones.leads.size(), 20u);
    // After its prefill (at most one pass of up to kBuffers buffers) the follower stays in step.
    const int64_t lead = headphones.leads.back();
    for (size_t i = kBuffers; i < headphones.leads.size(); ++i)
        EXPECT_EQ(headphones.leads[i], lead) << "call " << i;
    EXPECT_EQ(headphones.allocationsSinceFirst.load(), 0u);
}

TEST_F(AlsaOutputTest, StopIsSafeTwiceAndWithoutOpen)
{
    Signal signal;
    TDSoutput never;
    never.Stop();
    TDSoutput output;
    ASSERT_TRUE(output.Open(1, "mixora_capture", kFrames, kBuffers, false, signal.Callback()));
    ASSERT_TRUE(Await([&] { return signal.calls.load() >= 3; }));
    testing::internal::CaptureStderr();
    output.Stop();
    output.Stop();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("ERROR on TDSoutput.deINIT"), std::string::npos) << errors;
    EXPECT_FALSE(output.IsOpen());
    const int calls = signal.calls.load();
    // A new clock owner may open once the old one has stopped; the old callback stays silent.
    Signal next;
    TDSoutput again;
    ASSERT_TRUE(again.Open(1, "mixora_capture", kFrames, kBuffers, false, next.Callback()));
    ASSERT_TRUE(Await([&] { return next.calls.load() >= 3; }));
    EXPECT_EQ(signal.calls.load(), calls);
}

TEST_F(AlsaOutputTest, AMissingDeviceFailsCleanlyAndAnotherOpensAfterwards)
{
    Signal signal;
    TDSoutput missing;
    ExpectOpenRefused(missing, "mixora_no_such_pcm", 7, signal, "No sound driver is available for use.\n",
        "DirectSoundCreate8 ERROR");
    missing.Stop();
    EXPECT_EQ(signal.calls.load(), 0);

    TDSoutput output;
    ASSERT_TRUE(output.Open(1, "mixora_capture", kFrames, kBuffers, false, signal.Callback()));
    ASSERT_TRUE(Await([&] { return signal.frames.load() >= 5 * kFrames; }));
    output.Stop();
    ExpectCaptured(CapturePath(), signal, output);
}

TEST_F(AlsaOutputTest, RequestsOutsideTheLimitsAreRefused)
{
    Signal signal;
    const struct {
        int role;
        int frames;
        int buffers;
    } cases[] = {{0, kFrames, kBuffers}, {3, kFrames, kBuffers}, {1, 0, kBuffers},
        {1, TDSoutput::kMaxFramesPerBuffer + 1, kBuffers}, {1, kFrames, 1}};
    for (const auto& c : cases) {
        TDSoutput output;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(output.Open(c.role, "mixora_capture", c.frames, c.buffers, false, signal.Callback()));
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find("An invalid parameter was passed"), std::string::npos) << errors;
        EXPECT_NE(errors.find("can't open audio device"), std::string::npos) << errors;
    }
    TDSoutput owner;
    ASSERT_TRUE(owner.Open(1, "mixora_capture", kFrames, kBuffers, false, signal.Callback()));
    TDSoutput second;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(second.Open(1, "mixora_monitor", kFrames, kBuffers, false, signal.Callback()));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("The object is already initialized.\n"), std::string::npos) << errors;
}

namespace {

// A JACK server on the dummy driver, clocked like a sound card, under a name of its own so that
// tests running in parallel never share one. Stopped by its process id.
class DummyJackServer {
public:
    explicit DummyJackServer(const std::string& logPath)
        : name_("mixora-alsa-" + std::to_string(::getpid()))
    {
        const std::string command = "JACK_NO_AUDIO_RESERVATION=1 exec jackd -n '" + name_
            + "' -d dummy -r 44100 -p 256 >'" + logPath + "' 2>&1";
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            pid_ = -1;
    }
    ~DummyJackServer()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    DummyJackServer(const DummyJackServer&) = delete;
    DummyJackServer& operator=(const DummyJackServer&) = delete;

    // Waits until clients can connect (jack_wait gives up after its own time-out).
    [[nodiscard]] bool Ready() const
    {
        const std::string wait = "jack_wait -s '" + name_ + "' -w -t 20 >/dev/null 2>&1";
        return pid_ > 0 && std::system(wait.c_str()) == 0;
    }
    [[nodiscard]] const std::string& Name() const { return name_; }

private:
    std::string name_;
    pid_t pid_ = -1;
};

// Plays normally, but once (at call `stallAt`) takes longer than the device's whole buffer.
struct StallingSignal : Signal {
    int stallAt = 20;
    static int Render(void* context, float* out, int frames, int channels)
    {
        auto* self = static_cast<StallingSignal*>(context);
        if (self->calls.load() == self->stallAt)
            std::this_thread::sleep_for(300ms); // the simulated fault: 3840 frames last 87 ms
        return Signal::Render(context, out, frames, channels);
    }
};

} // namespace

// The JACK PCM plug-in is clocked by a JACK server: a callback that stalls longer than the
// buffer makes the device run dry. The underrun is counted, reported from the control thread,
// and playback goes on.
TEST_F(AlsaOutputTest, AnUnderrunIsCountedAndPlaybackContinues)
{
    if (std::system("command -v jackd >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "jackd (package jackd2) is not installed";
    DummyJackServer server(folder_ / "jackd.log");
    if (!server.Ready())
        GTEST_SKIP() << "the dummy JACK server did not start: " << ReadTextFile(folder_ / "jackd.log");
    ::setenv("JACK_DEFAULT_SERVER", server.Name().c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    WriteTextFile(folder_ / "test.conf",
        "pcm.mixora_jack {\n    type plug\n    slave.pcm { type jack; playback_ports { 0 system:playback_1 "
        "1 system:playback_2 } }\n}\n");
    snd_config_update_free_global();

    StallingSignal signal;
    TDSoutput output;
    ASSERT_TRUE(output.Open(1, "mixora_jack", kFrames, kBuffers, false, {&StallingSignal::Render, &signal}));
    const int64_t buffer = static_cast<int64_t>(output.FramesPerBuffer());
    ASSERT_TRUE(Await([&] { return output.UnderrunCount() >= 1; }));
    const int64_t afterUnderrun = output.FramesWritten();
    ASSERT_TRUE(Await([&] { return output.FramesWritten() >= afterUnderrun + 20 * buffer; }));
    const long underruns = output.UnderrunCount();
    testing::internal::CaptureStderr();
    output.ReportEvents();
    output.ReportEvents(); // nothing new: no second line
    const std::string report = testing::internal::GetCapturedStderr();
    output.Stop();
    EXPECT_GE(underruns, 1);
    EXPECT_EQ(report, "TDSoutput: " + std::to_string(underruns) + " underruns on mixora_jack\n");
    EXPECT_EQ(output.FramesWritten(), signal.frames.load()) << "every buffer the callback filled was played";
    EXPECT_EQ(signal.allocationsSinceFirst.load(), 0u);
}

// Four channels on a device with two is refused as a wave format the device does not support.
TEST_F(AlsaOutputTest, AFormatTheDeviceRefusesFailsCleanly)
{
    if (std::system("command -v jackd >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "jackd (package jackd2) is not installed";
    DummyJackServer server(folder_ / "jackd.log");
    if (!server.Ready())
        GTEST_SKIP() << "the dummy JACK server did not start: " << ReadTextFile(folder_ / "jackd.log");
    ::setenv("JACK_DEFAULT_SERVER", server.Name().c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    WriteTextFile(folder_ / "test.conf",
        "pcm.mixora_jack_float { type jack; playback_ports { 0 system:playback_1 1 system:playback_2 } }\n");
    snd_config_update_free_global();

    Signal signal;
    TDSoutput output;
    ExpectOpenRefused(output, "mixora_jack_float", 2, signal, "The specified wave format is not supported.\n",
        "CreateSoundBuffer Error");
}

// With ALSA's configuration replaced by the test's own: without any PCM nothing is listed, not
// even `default` (it would lead nowhere), so that the application can say there is no sound
// output; `default` is listed first whenever it opens.
TEST(AlsaDevices, DefaultIsListedOnlyWhenItOpens)
{
    TempFolder folder;
    const std::string out = "pcm.mixora_out { type null; hint { show on; description \"Mixora out\" } }\n";
    const struct {
        std::string configuration;
        std::vector<std::string> listed;
    } cases[] = {
        {"", {}},
        {"pcm.!default { type null }\n", {"default"}},
        {out, {"mixora_out"}},
        {"pcm.!default { type null }\n" + out, {"default", "mixora_out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configuration);
        WriteTextFile(folder / "alone.conf", c.configuration);
        ::setenv("ALSA_CONFIG_PATH", (folder / "alone.conf").c_str(), 1);
        snd_config_update_free_global();
        std::vector<std::string> names;
        for (const auto& device : platform::ListAlsaPlaybackDevices())
            names.push_back(device.pcmName);
        EXPECT_EQ(names, c.listed);
    }
    ::unsetenv("ALSA_CONFIG_PATH");
    snd_config_update_free_global();
}

// A card pulled out while it plays: the output finds it gone and asks once for a reopen, and
// stopping it reports that ALSA could not stop the device.
TEST_F(AlsaOutputTest, ALostCardAsksForAReopenAndItsFailedStopIsReported)
{
    const AlsaTestCard card(folder_.Path(), "mixora_usb", "USB Audio CODEC");
    WriteTextFile(folder_ / "test.conf", AlsaTestCard::Type() + card.Pcm());
    snd_config_update_free_global();
    (void)TakeOutputReopen();

    Signal signal;
    TDSoutput output;
    ASSERT_TRUE(output.Open(1, card.Name(), kFrames, kBuffers, false, signal.Callback()));
    ASSERT_TRUE(Await([&] { return card.BytesPlayed() >= 5 * kFrames * 4; }));
    card.Unplug();
    ASSERT_TRUE(Await([&] { return output.IsLost(); }));
    EXPECT_EQ(TakeOutputReopen(), std::optional<int>(kOutputReopenReset));
    EXPECT_EQ(TakeOutputReopen(), std::nullopt) << "one request";

    testing::internal::CaptureStderr();
    output.Stop();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        errors.find("No sound driver is available for use.\nStop ERROR: No such device\n"), std::string::npos)
        << errors;
    EXPECT_FALSE(output.IsOpen());
}

namespace {

// Standard error goes into a file for as long as the object lives; the file can be read meanwhile.
class StderrToFile {
public:
    explicit StderrToFile(std::string path)
        : path_(std::move(path))
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    ~StderrToFile()
    {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

    [[nodiscard]] std::string Text() const
    {
        std::fflush(stderr);
        return ReadTextFile(path_);
    }

private:
    std::string path_;
    int saved_ = -1;
};

} // namespace

// A driver call that does not return: stopping says that it waits for the writer thread (rather
// than hanging without a word) and ends once the call returns. The clock owner, and an output
// that follows it, are stopped in turn while the writer is stuck in the clock owner's card.
TEST_F(AlsaOutputTest, StopSaysItWaitsForAWriterStuckInADriverCall)
{
    const std::string waiting = "waiting for the writer thread";
    for (const bool stopFollower : {false, true}) {
        SCOPED_TRACE(stopFollower ? "stopping the follower" : "stopping the clock owner");
        const AlsaTestCard card(folder_.Path(), "mixora_usb", "USB Audio CODEC");
        WriteTextFile(folder_ / "test.conf",
            AlsaTestCard::Type() + card.Pcm()
                + FilePcm("mixora_monitor", MonitorPath(), "Mixora test headphones"));
        snd_config_update_free_global();
        card.Hang();

        Signal speakers;
        Signal headphones;
        TDSoutput owner;
        TDSoutput follower;
        ASSERT_TRUE(owner.Open(1, card.Name(), kFrames, kBuffers, false, speakers.Callback()));
        // The callback fills a buffer just before the write that hangs.
        ASSERT_TRUE(Await([&] { return speakers.calls.load() >= 1; }));
        if (stopFollower) {
            ASSERT_TRUE(follower.Open(2, "mixora_monitor", kFrames, kBuffers, false, headphones.Callback()));
        }
        TDSoutput& stopped = stopFollower ? follower : owner;

        std::string errors;
        bool saidItWaits = false;
        {
            const StderrToFile capture(folder_ / "stderr.txt");
            std::thread stopping([&] { stopped.Stop(); });
            saidItWaits = WaitUntil([&] { return capture.Text().find(waiting) != std::string::npos; });
            card.Release();
            stopping.join();
            errors = capture.Text();
        }
        EXPECT_TRUE(saidItWaits) << errors;
        EXPECT_FALSE(stopped.IsOpen());
        if (!stopFollower) {
            const size_t timeout = errors.find("ERROR on TDSoutput.deINIT\n");
            ASSERT_NE(timeout, std::string::npos) << errors;
            EXPECT_GT(errors.find(waiting), timeout) << errors;
        }
        follower.Stop();
        owner.Stop();
    }
}
