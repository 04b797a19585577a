// The consoles' settings as planned writes, with a registry in a folder of the test's own: the
// driver requests, the audio rules and their refusals, and what a write changes besides itself.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "platform/ipc/DebugOutput.h"
#include "tavapi/ConsoleSettings.h"
#include "tavapi/DeviceTable.h"

using namespace tavapi;
using platform::RegistryRoot;

namespace {

// Each test gets its own folder with a registry in it and a fresh table holding one Console Two in
// slot 1, so no state carries over from one test to the next.
class ConsoleSettings : public testing::Test {
protected:
    void SetUp() override
    {
        // The table is made empty first, then the console is placed, then ResetProperties gives
        // slot 1 its start values (16-bit samples at 44100 Hz, as the tests read back).
        BuildEmptyTable(*table_);
        ASSERT_TRUE(PlaceDevice(*table_, 1, kClassConsoleTwo, "TWO"));
        ResetProperties(Two());
    }
    DeviceSlot& Two() { return table_->slots[1]; }
    // Writes straight into the slot's state without planning, so a test can set up a starting
    // state that no driver request produced.
    void Set(uint16_t id, uint16_t sub, int32_t value)
    {
        StateOf(Two()).values[FindProperty(kClassConsoleTwo, id, sub)] = value;
    }
    int32_t Value(uint16_t id, uint16_t sub = 0) { return StateOf(Two()).values[FindProperty(kClassConsoleTwo, id, sub)]; }
    SettingPlan Plan(uint16_t id, uint16_t sub, int32_t value)
    {
        // Only plans: the console's values stay untouched until Finish stores them, and the
        // registry changes only through ApplyRegistry.
        return PlanSetting(Two(), 1, FindProperty(kClassConsoleTwo, id, sub), value, registry_);
    }
    // Stores a plan's values as the library does once the console took every step.
    void Finish(const SettingPlan& plan)
    {
        for (const auto& [index, value] : plan.stores)
            StoreAndPost(Two(), 1, index, value, {});
    }
    // Keeps only the codes of Request steps, in order, so a test compares the sequence of driver
    // requests without the pauses or other step kinds.
    static std::vector<uint32_t> Codes(const SettingPlan& plan)
    {
        std::vector<uint32_t> codes;
        for (const DeviceStep& step : plan.steps)
            if (step.kind == DeviceStep::Kind::Request)
                codes.push_back(step.code);
        return codes;
    }

    // Declared before registry_ because members are built in declaration order, and registry_ is
    // built from this folder's path.
    TempFolder folder_;
    platform::Registry registry_{folder_.Path()};
    std::unique_ptr<SharedTable> table_ = std::make_unique<SharedTable>();
};

} // namespace

TEST_F(ConsoleSettings, TurningTheDriverOffBringsSixteenBitsAnd44100First)
{
    // With the driver on at 24 bits and 48000 Hz, turning it off has to bring both back before the
    // switch itself.
    Set(prop::kAsioSampleSize, 0, 24);
    Set(prop::kSampleRate, 0, 48000);
    Set(prop::kEnableAsio, 0, 1);
    const SettingPlan off = Plan(prop::kEnableAsio, 0, 0);
    ASSERT_EQ(off.result, TAV_S_OK);
    EXPECT_EQ(Codes(off), (std::vector<uint32_t>{ioctl::kSwitch, ioctl::kSampleRate, ioctl::kSwitch}))
        << "sample size, rate, then the driver";
    // After all three steps only the rate change is planned as an extra change message, though
    // four values changed.
    Finish(off);
    EXPECT_EQ(Value(prop::kAsioSampleSize), 16);
    EXPECT_EQ(Value(prop::kSampleRate), 44100);
    EXPECT_EQ(Value(prop::kSixteenBitMode), 1);
    EXPECT_EQ(Value(prop::kEnableAsio), 0);
    ASSERT_EQ(off.extraChanges.size(), 1u);
    EXPECT_EQ(off.extraChanges[0].wParam, uint32_t{prop::kSampleRate}) << "the rate is told last";
    EXPECT_FALSE(off.removeDriverKey) << "no driver key to remove";
}

TEST_F(ConsoleSettings, TheDriverKeyIsWrittenOnlyWhenMissing)
{
    // The fresh registry has no driver key, so enabling plans two key-writing requests ahead of
    // the switch.
    const SettingPlan first = Plan(prop::kEnableAsio, 0, 1);
    EXPECT_EQ(Codes(first), (std::vector<uint32_t>{ioctl::kWriteDriverKey, ioctl::kWriteDriverKey, ioctl::kSwitch}));
    ASSERT_TRUE(first.writeDriverKey);
    ApplyRegistry(first, registry_);
    EXPECT_EQ(registry_.ReadString(RegistryRoot::LocalMachine, kAsioDriverKey, "CLSID"), kAsioDriverClassId);
    EXPECT_TRUE(HasAudioDriver(registry_, kClassConsoleTwo));
    const SettingPlan again = Plan(prop::kEnableAsio, 0, 1);
    EXPECT_EQ(Codes(again), std::vector<uint32_t>{ioctl::kSwitch}) << "the key exists: no enabling requests";
    // No plan was finished, so the enabled state is set by hand; turning off from it plans the
    // removal of the key that ApplyRegistry wrote.
    Set(prop::kEnableAsio, 0, 1);
    const SettingPlan off = Plan(prop::kEnableAsio, 0, 0);
    EXPECT_TRUE(off.removeDriverKey);
    ApplyRegistry(off, registry_);
    EXPECT_FALSE(HasAudioDriver(registry_, kClassConsoleTwo));
}

TEST_F(ConsoleSettings, StreamingAndTheExternalMixerRefuseWithTheirLines)
{
    std::mutex mutex;
    std::vector<std::string> lines;
    // The sink gathers every debug line under the lock; it is reset at the end, before the locals
    // it refers to go out of scope.
    platform::SetDebugSink([&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    });
    StateOf(Two()).streamRunning = 1;
    const std::pair<uint16_t, int32_t> audio[] = {
        {prop::kEnableAsio, 1}, {prop::kSampleRate, 48000}, {prop::kAsioBufferSize, 882}, {prop::kAsioSampleSize, 24}};
    for (const auto& [id, value] : audio)
        EXPECT_EQ(Plan(id, 0, value).result, TAV_E_ACCESSDENIED) << id;
    EXPECT_EQ(Plan(prop::kDriverMode, 0, 1).result, TAV_S_OK) << "other settings go on";
    StateOf(Two()).streamRunning = 0;
    // With 546 set, a crossfader change is refused with its own line; the crossfader lock refuses
    // the same change without a line, as the expected list shows, and the lock itself may still be
    // cleared.
    Set(546, 0, 1); // the external mixer
    EXPECT_EQ(Plan(prop::kCrossfaderSetting, 0, 2).result, TAV_E_ACCESSDENIED);
    Set(546, 0, 0);
    Set(prop::kCrossfaderLock, 0, 1);
    EXPECT_EQ(Plan(prop::kCrossfaderSetting, 0, 2).result, TAV_E_ACCESSDENIED) << "locked";
    EXPECT_EQ(Plan(prop::kCrossfaderLock, 0, 0).result, TAV_S_OK);
    platform::SetDebugSink({});
    const std::vector<std::string> expected = {
        "E_ACCESSDENIED --- Asio is streaming (DJ_PPID_ENABLE_ASIO)!\n",
        "E_ACCESSDENIED --- Asio is streaming (DJ_PPID_SAMPLE_RATE)!\n",
        "E_ACCESSDENIED --- Asio is streaming (DJ_PPID_ASIO_BUF_SIZE)!\n",
        "E_ACCESSDENIED --- Asio is streaming (DJ_PPID_ASIO_SAMPLE_SIZE)!\n",
        "E_ACCESSDENIED --- if use external mixer, cannot change cross fader settings!\n"};
    EXPECT_EQ(lines, expected);
}

TEST_F(ConsoleSettings, ARateBringsItsStoredBufferSizeWhenTheRateAllowsIt)
{
    // The key must exist before values can be set under it.
    ASSERT_EQ(registry_.CreateKey(RegistryRoot::CurrentUser, kConsoleSeriesKey), platform::RegistryResult::Success);
    const auto store = [&](const char* name, uint32_t frames) {
        ASSERT_EQ(registry_.SetValue(RegistryRoot::CurrentUser, kConsoleSeriesKey, name, platform::RegistryValue::Dword(frames)),
            platform::RegistryResult::Success);
    };
    store("ASIOBufSize_48000", 960);
    // StoredBufferSize passes over 900 as a size 44100 Hz does not allow and gives 441, while 960
    // at 48000 is taken as stored.
    store("ASIOBufSize_44100", 900); // not a size 44100 Hz allows
    EXPECT_EQ(StoredBufferSize(registry_, 48000), 960);
    EXPECT_EQ(StoredBufferSize(registry_, 44100), 441);
    const SettingPlan rate = Plan(prop::kSampleRate, 0, 48000);
    Finish(rate);
    EXPECT_EQ(Value(prop::kAsioBufferSize), 960);

    // After Finish the rate is 48000, so the size is planned as the registry value named for that
    // rate.
    const SettingPlan size = Plan(prop::kAsioBufferSize, 0, 1920);
    ASSERT_TRUE(size.bufferSize);
    EXPECT_EQ(size.bufferSize->first, "ASIOBufSize_48000");
    ApplyRegistry(size, registry_);
    EXPECT_EQ(StoredBufferSize(registry_, 48000), 1920);
}

TEST_F(ConsoleSettings, DeckSwitchesGoOutInTheLedWord)
{
    // The pulse plans the LED word with 0x80 cleared, a 30 ms pause, then the word with 0x80 set;
    // the fourth step is not checked here.
    const SettingPlan pulse = Plan(prop::kDeckAudioPulse, 1, 1);
    ASSERT_EQ(pulse.steps.size(), 4u);
    EXPECT_EQ(pulse.steps[0].data, LedWordReport(0x1000000)) << "0x80 toggled from the new word";
    EXPECT_EQ(pulse.steps[2].data, LedWordReport(0x1000080));
    EXPECT_EQ(pulse.steps[1].pauseMs, 30u);
    const SettingPlan wait = Plan(prop::kDeckAudioWait, 0, 1);
    ASSERT_EQ(wait.steps.size(), 2u);
    EXPECT_EQ(wait.steps[1].pauseMs, 60u);
}
