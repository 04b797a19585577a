// The output owner on real ALSA devices: `file` PCMs defined in a configuration of the test's
// own, on the `null` PCM (which takes audio as fast as it is written: the test waits for frame
// counts, never for time).
#include <alsa/asoundlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "JackServerFixture.h"
#include "MixFixtures.h"
#include "TempFolder.h"
#include "engine/CAudioOutputs.h"
#include "engine/CAudioRender.h"
#include "engine/CJackHost.h"
#include "engine/CMixer.h"
#include "engine/OutputReopen.h"
#include "engine/TDSoutput.h"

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
