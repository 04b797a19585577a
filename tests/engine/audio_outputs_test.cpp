// The output owner on real ALSA devices: `file` PCMs defined in a configuration of the test's
// own, on the `null` PCM (which takes audio as fast as it is written: the test waits for frame
// counts, never for time).
#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "AllocationCounter.h"
#include "AlsaTestCard.h"
#include "JackServerFixture.h"
#include "MixFixtures.h"
#include "TempFolder.h"
#include "engine/CAudioOutputs.h"
#include "engine/CAudioRender.h"
#include "engine/CJackHost.h"
#include "engine/CMixer.h"
#include "engine/OutputReopen.h"
#include "engine/TDSoutput.h"
#include "platform/ipc/DebugOutput.h"

namespace {

std::string FilePcm(const std::string& name, const std::string& file, const std::string& description)
{
    return "pcm." + name + " {\n type file\n slave.pcm \"null\"\n file \"" + file
        + "\"\n format \"raw\"\n hint { show on; description \"" + description + "\" }\n}\n";
}

std::vector<int16_t> ReadSamples(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<int16_t> samples(bytes.size() / 2);
    std::copy_n(bytes.data(), samples.size() * 2, reinterpret_cast<char*>(samples.data()));
    return samples;
}

// Deck A on the speakers at 0.5, deck B in the headphones at 0.2.
struct Engine {
    ConstantSource deckA{0.5f};
    ConstantSource deckB{0.2f};
    CMixer mixer{CAudioRender::kPieceFrames};
    CAudioRender render{mixer, TDSoutput::kMaxFramesPerBuffer};
    Engine()
    {
        mixer.AddInput(&deckA);
        mixer.AddInput(&deckB);
        RouteToSpeakersAndHeadphones(mixer);
    }
};

} // namespace

TEST(CAudioOutputs, BufferLengthInThirds)
{
    EXPECT_EQ(CAudioOutputs::FramesPerBuffer(3600), 1200);
    EXPECT_EQ(CAudioOutputs::FramesPerBuffer(0), 1200) << "no length set: the default";
    EXPECT_EQ(CAudioOutputs::FramesPerBuffer(10), 32);
    EXPECT_EQ(CAudioOutputs::FramesPerBuffer(1 << 30), TDSoutput::kMaxFramesPerBuffer);
}

// The speakers' device plays the master bus and the additional device the headphones' bus
// through the monitor ring; a reopen request from the back-end reopens the same devices.
TEST(CAudioOutputs, SpeakersAndHeadphonesOnTwoAlsaDevices)
{
    TempFolder folder;
    const std::string speakers = folder / "speakers.raw";
    const std::string headphones = folder / "headphones.raw";
    {
        std::ofstream conf(folder / "test.conf");
        conf << FilePcm("mixora_speakers", speakers, "Mixora test speakers")
             << FilePcm("mixora_headphones", headphones, "Mixora test headphones");
    }
    const std::string path = "/usr/share/alsa/alsa.conf:" + (folder / "test.conf");
    ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    snd_config_update_free_global();

    const AudioDeviceList devices = EnumerateAudioDevices();
    OutputSettings settings;
    settings.mainDevice = devices.IndexOf("Mixora test speakers");
    settings.monitorDevice = devices.IndexOf("Mixora test headphones");
    ASSERT_GE(settings.mainDevice, 0);
    ASSERT_GE(settings.monitorDevice, 0);
    EXPECT_FALSE(devices.IsServer(settings.mainDevice));

    Engine engine;
    CAudioOutputs outputs(engine.render);
    ASSERT_TRUE(outputs.Open(devices, settings));
    ASSERT_NE(outputs.MonitorOutput(), nullptr);
    constexpr int64_t kEnough = 44100;
    ASSERT_TRUE(WaitUntil([&] {
        return outputs.MainOutput()->FramesWritten() >= kEnough
            && outputs.MonitorOutput()->FramesWritten() >= kEnough;
    }));
    PostOutputReopen(0);
    ASSERT_TRUE(outputs.ServeReopenRequest());
    ASSERT_TRUE(outputs.IsOpen());
    ASSERT_NE(outputs.MonitorOutput(), nullptr) << "the same devices again";
    EXPECT_FALSE(outputs.ServeReopenRequest()) << "one request, served once";
    ASSERT_TRUE(WaitUntil([&] { return outputs.MonitorOutput()->FramesWritten() >= kEnough; }));
    outputs.Stop();
    EXPECT_FALSE(outputs.IsOpen());

    // The files were started again by the reopening: after the mixer's glide, the constant levels.
    const std::vector<int16_t> front = ReadSamples(speakers);
    const std::vector<int16_t> phones = ReadSamples(headphones);
    ASSERT_GE(front.size(), 2u * kEnough);
    ASSERT_GE(phones.size(), 2u * kEnough);
    EXPECT_EQ(front[front.size() - 1], 16000);
    EXPECT_EQ(front[front.size() - 2], 16000);
    // The headphones' bus is deck B with the master far below it (−90 dB): 0.2 × 32000, give or take one.
    auto isDeckB = [](int16_t sample) { return std::abs(sample - 6400) <= 1; };
    EXPECT_GT(std::count_if(phones.begin(), phones.end(), isDeckB), static_cast<long>(phones.size() * 3 / 4));
    EXPECT_TRUE(isDeckB(phones[phones.size() - 1]));
    ::unsetenv("ALSA_CONFIG_PATH");
    snd_config_update_free_global();
}

TEST(CAudioOutputs, ADeviceNotInTheListOpensNothing)
{
    Engine engine;
    CAudioOutputs outputs(engine.render);
    AudioDeviceList devices;
    devices.outputs.push_back({"mixora_no_such_pcm", "Nothing"});
    OutputSettings settings;
    settings.mainDevice = 5;
    EXPECT_FALSE(outputs.Open(devices, settings));
    settings.mainDevice = 0;
    EXPECT_FALSE(outputs.Open(devices, settings)) << "a PCM that ALSA does not know";
    EXPECT_FALSE(outputs.IsOpen());
}

// A JACK server is offered after the ALSA devices; choosing it runs the mix through it, and when
// the server goes away its reopen request is served (and finds nothing to open).
TEST(CAudioOutputs, AJackServerFromTheListAndItsShutdown)
{
    JackTestServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    const AudioDeviceList devices = EnumerateAudioDevices();
    OutputSettings settings;
    settings.mainDevice = devices.IndexOf("JACK: " + server.Name());
    ASSERT_GE(settings.mainDevice, devices.OutputCount());
    ASSERT_TRUE(devices.IsServer(settings.mainDevice));

    Engine engine;
    CAudioOutputs outputs(engine.render);
    ASSERT_TRUE(outputs.Open(devices, settings));
    ASSERT_TRUE(outputs.UsesServer());
    ASSERT_TRUE(WaitUntil([&] { return outputs.Server()->ReadCounters().cycles > 20; }));

    server.Stop();
    ASSERT_TRUE(WaitUntil([&] { return outputs.ServeReopenRequest(); }));
    EXPECT_FALSE(outputs.IsOpen()) << "the server is gone: nothing to reopen";
}

namespace {

// Points ALSA at `text` written into `folder`, with the system's configuration kept.
void UseAlsaConfiguration(const TempFolder& folder, const std::string& text)
{
    WriteTextFile(folder / "test.conf", text);
    const std::string path = "/usr/share/alsa/alsa.conf:" + (folder / "test.conf");
    ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    snd_config_update_free_global();
}

// One second of stereo 16-bit frames.
constexpr long long kOneSecondOfBytes = 44100 * 4;

// A short wait between two looks for a missing device, so that the tests stay short.
constexpr std::chrono::milliseconds kQuickRetry{100};

} // namespace

// The program's start-up says that there is no sound output when ALSA offers no PCM at all (its
// configuration replaced by one without any), and only then.
// The program runs on a virtual display, writes its message boxes to standard error and closes
// once started. Only in the normal build, where the program is built with the tests.
TEST(CAudioOutputs, TheProgramSaysWhenThereIsNoSoundOutput)
{
#ifndef MIXORA_APP
    GTEST_SKIP() << "the program is run by the normal build's tests";
#else
    const std::string message = "No audio output device"; // txt_no_audio in the language file
    const struct {
        std::string configuration;
        bool said;
    } cases[] = {
        {"", true},
        {"pcm.mixora_out { type null; hint { show on; description \"Mixora out\" } }\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configuration);
        TempFolder folder;
        WriteTextFile(folder / "alone.conf", c.configuration);
        const std::string command = "cd '" MIXORA_SOURCE_DIR "' && env HOME='" + folder.Path()
            + "/' XDG_CONFIG_HOME='" + (folder / ".config") + "' ALSA_CONFIG_PATH='" + (folder / "alone.conf")
            + "' JACK_NO_START_SERVER=1 ASAN_OPTIONS=detect_leaks=0 TSAN_OPTIONS=exitcode=0 xvfb-run -a '" MIXORA_APP
            "' --messages-to-stderr --quit-after-start >'" + (folder / "out.txt") + "' 2>'"
            + (folder / "err.txt") + "' </dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << ReadTextFile(folder / "err.txt");
        const std::string errors = ReadTextFile(folder / "err.txt");
        EXPECT_EQ(errors.find(message) != std::string::npos, c.said) << errors;
    }
#endif
}

namespace {

// A socket where a JACK server's would be, with nothing behind it (as a crashed server leaves it):
// bound, never listening, so a client's connection is refused.
class DeadJackSocket {
public:
    explicit DeadJackSocket(const std::string& server)
        : path_(JackTestServer::SocketPath(server).string())
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, sizeof address.sun_path - 1);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~DeadJackSocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (bound_)
            ::unlink(path_.c_str());
    }
    DeadJackSocket(const DeadJackSocket&) = delete;
    DeadJackSocket& operator=(const DeadJackSocket&) = delete;

    [[nodiscard]] bool Bound() const { return bound_; }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

} // namespace

// A server that does not answer is not offered (it could never play), and the debug output says
// why it is missing.
TEST(CAudioOutputs, AJackServerThatDoesNotAnswerIsNotOffered)
{
    const std::string name = JackTestServer::UniqueName();
    const DeadJackSocket socket(name);
    ASSERT_TRUE(socket.Bound());
    std::vector<std::string> lines;
    const platform::DebugSink previous
        = platform::SetDebugSink([&lines](std::string_view line) { lines.emplace_back(line); });
    const AudioDeviceList devices = EnumerateAudioDevices();
    platform::SetDebugSink(previous);

    EXPECT_EQ(devices.IndexOf("JACK: " + name), -1);
    for (const auto& server : devices.servers)
        EXPECT_TRUE(server.usable) << server.name;
    const auto naming = std::count_if(lines.begin(), lines.end(),
        [&](const std::string& line) { return line.find(name) != std::string::npos; });
    EXPECT_EQ(naming, 1) << testing::PrintToString(lines);
}

// Two cards of the same model (the same description, told apart by their PCM names); the second
// plays and is pulled out: the output closes, and plays again on that same card once it is
// plugged back, without anyone choosing it again.
TEST(CAudioOutputs, ALostCardPlaysAgainOnceItIsBack)
{
    TempFolder folder;
    const AlsaTestCard first(folder.Path(), "mixora_usb_1", "USB Audio CODEC");
    const AlsaTestCard second(folder.Path(), "mixora_usb_2", "USB Audio CODEC");
    UseAlsaConfiguration(folder, AlsaTestCard::Type() + first.Pcm() + second.Pcm());
    (void)TakeOutputReopen();

    const AudioDeviceList devices = EnumerateAudioDevices();
    OutputSettings settings;
    settings.mainDevice = devices.IndexOfOutput(second.Name());
    ASSERT_GE(settings.mainDevice, 0);
    ASSERT_GE(devices.IndexOfOutput(first.Name()), 0);
    Engine engine;
    CAudioOutputs outputs(engine.render, kQuickRetry);
    ASSERT_TRUE(outputs.Open(devices, settings));
    ASSERT_TRUE(WaitUntil([&] { return second.BytesPlayed() >= kOneSecondOfBytes; }));

    second.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return outputs.ServeReopenRequest(); }));
    EXPECT_FALSE(outputs.IsOpen()) << "the card is not there";

    second.Plug();
    const long long before = second.BytesPlayed();
    EXPECT_TRUE(WaitUntil([&] {
        outputs.ServeReopenRequest();
        return outputs.IsOpen() && second.BytesPlayed() >= before + kOneSecondOfBytes;
    }));
    EXPECT_EQ(first.BytesPlayed(), 0) << "never the other card of the same model";
    outputs.Stop();
    ::unsetenv("ALSA_CONFIG_PATH");
    snd_config_update_free_global();
}

// The window calls the reopen entry point every 38 ms: with nothing pending, and while a retry
// waits for its time, a call does nothing and allocates nothing. A retry that is due looks again
// at the next call; choosing another device ends the retries.
TEST(CAudioOutputs, ServingCostsNothingUntilARetryIsDue)
{
    TempFolder folder;
    const AlsaTestCard card(folder.Path(), "mixora_usb", "USB Audio CODEC");
    UseAlsaConfiguration(folder,
        AlsaTestCard::Type() + card.Pcm()
            + FilePcm("mixora_speakers", folder / "speakers.raw", "Mixora test speakers"));
    (void)TakeOutputReopen();
    const AudioDeviceList devices = EnumerateAudioDevices();
    OutputSettings onCard;
    onCard.mainDevice = devices.IndexOfOutput(card.Name());
    OutputSettings onSpeakers;
    onSpeakers.mainDevice = devices.IndexOfOutput("mixora_speakers");
    ASSERT_GE(onCard.mainDevice, 0);
    ASSERT_GE(onSpeakers.mainDevice, 0);

    const struct {
        std::chrono::milliseconds retryInterval;
        bool retriedAtTheNextCall;
    } cases[] = {{std::chrono::hours(1), false}, {std::chrono::milliseconds(0), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "retry after " << c.retryInterval.count() << " ms");
        card.Plug();
        Engine engine;
        CAudioOutputs outputs(engine.render, c.retryInterval);
        ASSERT_TRUE(outputs.Open(devices, onCard));
        const size_t before = AllocationsOnThisThread();
        for (int call = 0; call < 100; ++call)
            EXPECT_FALSE(outputs.ServeReopenRequest());
        EXPECT_EQ(AllocationsOnThisThread(), before) << "nothing pending";

        card.Unplug();
        ASSERT_TRUE(WaitUntil([&] { return outputs.ServeReopenRequest(); }));
        ASSERT_FALSE(outputs.IsOpen());
        const size_t waiting = AllocationsOnThisThread();
        EXPECT_EQ(outputs.ServeReopenRequest(), c.retriedAtTheNextCall);
        if (!c.retriedAtTheNextCall) {
            EXPECT_EQ(AllocationsOnThisThread(), waiting) << "a retry waiting for its time";
        }

        ASSERT_TRUE(outputs.Open(devices, onSpeakers));
        EXPECT_FALSE(outputs.ServeReopenRequest()) << "the retries end with another choice";
        outputs.Stop();
    }
    ::unsetenv("ALSA_CONFIG_PATH");
    snd_config_update_free_global();
}

// The headphones' card is pulled out while the speakers play: the speakers' output plays on
// untouched (the same output, never reopened), and the headphones play again once their card is
// back.
TEST(CAudioOutputs, ALostHeadphonesCardComesBackWhileTheSpeakersPlayOn)
{
    TempFolder folder;
    const AlsaTestCard headphones(folder.Path(), "mixora_usb", "USB Audio CODEC");
    UseAlsaConfiguration(folder,
        AlsaTestCard::Type() + headphones.Pcm()
            + FilePcm("mixora_speakers", folder / "speakers.raw", "Mixora test speakers"));
    (void)TakeOutputReopen();
    const AudioDeviceList devices = EnumerateAudioDevices();
    OutputSettings settings;
    settings.mainDevice = devices.IndexOfOutput("mixora_speakers");
    settings.monitorDevice = devices.IndexOfOutput(headphones.Name());
    ASSERT_GE(settings.mainDevice, 0);
    ASSERT_GE(settings.monitorDevice, 0);
    Engine engine;
    CAudioOutputs outputs(engine.render, kQuickRetry);
    ASSERT_TRUE(outputs.Open(devices, settings));
    const TDSoutput* speakers = outputs.MainOutput();
    ASSERT_TRUE(WaitUntil([&] { return headphones.BytesPlayed() >= kOneSecondOfBytes; }));

    headphones.Unplug();
    const int64_t speakersBefore = speakers->FramesWritten();
    ASSERT_TRUE(WaitUntil([&] { return outputs.ServeReopenRequest(); }));
    EXPECT_EQ(outputs.MonitorOutput(), nullptr) << "the card is not there";
    const long long before = headphones.BytesPlayed();
    headphones.Plug();
    EXPECT_TRUE(WaitUntil([&] {
        outputs.ServeReopenRequest();
        return outputs.MonitorOutput() != nullptr && headphones.BytesPlayed() >= before + kOneSecondOfBytes;
    }));
    EXPECT_EQ(outputs.MainOutput(), speakers);
    EXPECT_FALSE(speakers->IsLost());
    // The writer serves both outputs in each pass: while the headphones played their second, the
    // speakers played at least half of one.
    EXPECT_GE(speakers->FramesWritten(), speakersBefore + 44100 / 2) << "the speakers played on meanwhile";
    outputs.Stop();
    ::unsetenv("ALSA_CONFIG_PATH");
    snd_config_update_free_global();
}
