/*
 * Checks CMixer's gain curves, meters, text formatting, monitor routing and input limit, and that
 * Mix allocates no memory. Most tests use the TwoDecks fixture, which feeds two constant-level
 * sources into one mixer and mixes into interleaved stereo master and monitor buffers. Because
 * each deck has its own constant level, a master sample of 0.5 means deck A alone and 0.25 means
 * deck B alone. The static gain functions are checked in decibels through Db.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "MixFixtures.h"
#include "engine/CMixer.h"
#include "engine/CVIMMixerChannel.h"

namespace {

// Converts a linear gain to decibels, for example 0.5 gives about -6.02 dB; a gain of 0 gives
// minus infinity.
float Db(float linear)
{
    return 20.0f * std::log10(linear);
}

struct TwoDecks {
    ConstantSource a{0.5f};
    ConstantSource b{0.25f};
    CMixer mixer{22050};
    // Interleaved stereo, so frame f sits at index 2*f; 4410 frames is the most that one Mix call
    // may write into these buffers.
    std::vector<float> master = std::vector<float>(2 * 4410);
    std::vector<float> monitor = std::vector<float>(2 * 4410);
    TwoDecks()
    {
        // AddInput hands out indexes in the order the inputs are added, and SetVolume and
        // ReadInputLevel take those indexes.
        EXPECT_EQ(mixer.AddInput(&a), 0);
        EXPECT_EQ(mixer.AddInput(&b), 1);
        mixer.SetSide(1, 0);
        mixer.SetSide(0, 1);
    }
    void Mix(int frames) { mixer.Mix(master.data(), monitor.data(), frames); }
};

} // namespace

TEST(CMixer, LevelTaper)
{
    EXPECT_EQ(CMixer::LevelGain(127), 1.0f);
    EXPECT_EQ(CMixer::LevelGain(0), 0.0f);
    EXPECT_NEAR(Db(CMixer::LevelGain(64)), -8.4f, 0.05f);
    EXPECT_NEAR(Db(CMixer::LevelGain(1)), -86.7f, 0.15f);
}

TEST(CMixer, VolumeGlidesToUnityIn100Frames)
{
    TwoDecks decks;
    decks.mixer.SetCrossfader(0);
    decks.mixer.SetVolume(0, 127);
    decks.Mix(200);
    // The volume moves toward its target over 100 frames: the frame at 98 is still below full
    // level, and the frame at 99 reaches 0.5 exactly.
    EXPECT_LT(decks.master[0], 0.5f);
    EXPECT_LT(decks.master[2 * 98], 0.5f);
    EXPECT_EQ(decks.master[2 * 99], 0.5f);
    EXPECT_EQ(decks.master[2 * 199], 0.5f);
    // Going back down to 0 also glides, so the check reads the last frame, after the 100-frame
    // ramp has finished.
    decks.mixer.SetVolume(0, 0);
    decks.Mix(200);
    EXPECT_EQ(decks.master[2 * 199], 0.0f);
}

TEST(CMixer, CrossfaderCurves)
{
    EXPECT_NEAR(Db(CMixer::CrossfaderGain(64, 50, true)), -1.3f, 0.2f); // 14 and 13 positions from the ends
    EXPECT_NEAR(Db(CMixer::CrossfaderGain(64, 50, false)), -1.3f, 0.2f);
    EXPECT_EQ(CMixer::CrossfaderGain(0, 50, true), 1.0f);
    EXPECT_EQ(CMixer::CrossfaderGain(0, 50, false), 0.0f);
    EXPECT_EQ(CMixer::CrossfaderGain(127, 50, true), 0.0f);
    // Curve -1 is a hard cut between positions 63 and 64, with no overlap where both decks play.
    EXPECT_EQ(CMixer::CrossfaderGain(63, -1, true), 1.0f);
    EXPECT_EQ(CMixer::CrossfaderGain(63, -1, false), 0.0f);
    EXPECT_EQ(CMixer::CrossfaderGain(64, -1, true), 0.0f);
    EXPECT_EQ(CMixer::CrossfaderGain(64, -1, false), 1.0f);

    TwoDecks decks;
    decks.mixer.SetVolume(0, 127);
    decks.mixer.SetVolume(1, 127);
    decks.mixer.SetCurve(-1);
    decks.mixer.SetCrossfader(63);
    // 300 frames leaves room for the 100-frame volume glide, so frame 299 shows the settled level.
    decks.Mix(300);
    EXPECT_FLOAT_EQ(decks.master[2 * 299], 0.5f); // deck A only
    decks.mixer.SetCrossfader(64);
    decks.Mix(300);
    EXPECT_FLOAT_EQ(decks.master[2 * 299], 0.25f); // deck B only
}

TEST(CMixer, TalkoverDucksTheMasterNotTheMicrophone)
{
    TwoDecks decks;
    ConstantSource mic(0.1f);
    decks.mixer.SetMicChannel(&mic);
    decks.mixer.SetCrossfader(0);
    decks.mixer.SetVolume(0, 127);
    decks.Mix(200);
    decks.mixer.SetMicOn(true);
    decks.mixer.SetTalkover(true);
    decks.Mix(200);
    // Talkover multiplies the decks by 0.25118864, which is -12 dB, and the microphone's 0.1 is
    // then added unducked. The microphone meter reads 20*log10(0.1) = -20 dB.
    EXPECT_NEAR(decks.master[2 * 199], 0.5f * 0.25118864f + 0.1f, 1e-6);
    const CMixer::Level mic_level = decks.mixer.ReadMicLevel();
    EXPECT_NEAR(mic_level.left, -20.0f, 0.2f);
}

TEST(CMixer, MetersAndTexts)
{
    TwoDecks decks;
    decks.Mix(1000);
    const CMixer::Level silent = decks.mixer.ReadMasterLevel();
    // Both volumes start at 0, so the master is exact silence, and its minus-infinity level prints
    // as "- oo".
    EXPECT_EQ(LevelText(silent.left), "- oo");
    const CMixer::Level input = decks.mixer.ReadInputLevel(0);
    EXPECT_NEAR(input.left, -6.02f, 0.1f); // 0.5 before its (zero) volume
    // Levels of -38 dB and lower print as "- oo", while -0.005 rounds to "0.0 dB".
    const std::pair<float, const char*> texts[] = {{0.0f, "0.0 dB"}, {-6.04f, "-6.0 dB"}, {3.26f, "3.3 dB"},
        {-37.9f, "-37.9 dB"}, {-38.0f, "- oo"}, {-0.005f, "0.0 dB"}};
    for (const auto& [dB, text] : texts)
        EXPECT_EQ(LevelText(dB), text) << dB;
    // The boundaries of the curve and cue mix names are checked on both sides.
    for (const auto& [curve, text] :
        {std::pair{29, "Soft"}, std::pair{30, "Normal"}, std::pair{70, "Normal"}, std::pair{71, "Hard"}})
        EXPECT_EQ(CurveText(curve), text);
    for (const auto& [mix, text] :
        {std::pair{29, "Deck A"}, std::pair{30, "Both"}, std::pair{97, "Both"}, std::pair{98, "Deck B"}})
        EXPECT_EQ(CueMixText(mix), text);
}

TEST(CMixer, CueMixAndSplitMonitor)
{
    TwoDecks decks;
    decks.mixer.SetCueMix(0);
    EXPECT_EQ(decks.mixer.MonitorGain(0), 1.0f);
    // With cue mix 0, deck A is at full level in the monitor and deck B is nearly silent.
    EXPECT_LT(decks.mixer.MonitorGain(1), 1e-4f); // about -86 dB
    decks.Mix(100);
    EXPECT_NEAR(decks.monitor[0], 0.5f, 1e-4);
    // With split monitor on, deck A goes to the left channel and deck B to the right, so each ear
    // holds a single constant value.
    decks.mixer.SetSplitMonitor(true);
    decks.Mix(100);
    EXPECT_FLOAT_EQ(decks.monitor[0], 0.5f); // deck A in the left ear
    EXPECT_FLOAT_EQ(decks.monitor[1], 0.25f); // deck B in the right ear
}

TEST(CMixer, SeventeenthInputIsRefusedAndMixAllocatesNothing)
{
    CMixer mixer(22050);
    std::vector<std::unique_ptr<ConstantSource>> sources;
    for (int i = 0; i < 16; ++i) {
        sources.push_back(std::make_unique<ConstantSource>(0.01f * static_cast<float>(i)));
        EXPECT_EQ(mixer.AddInput(sources.back().get()), i);
        mixer.SetVolume(i, 100);
    }
    ConstantSource extra(1.0f);
    // The mixer takes 16 inputs, and a 17th gets -1. That source can still be used as the
    // microphone.
    EXPECT_EQ(mixer.AddInput(&extra), -1);
    mixer.SetMicChannel(&extra);
    mixer.SetMicOn(true);
    std::vector<float> master(2 * 4410), monitor(2 * 4410);
    // Allocations are counted only around the Mix calls, after all the setup is done.
    const size_t before = AllocationsOnThisThread();
    for (int i = 0; i < 20; ++i)
        mixer.Mix(master.data(), monitor.data(), 4410);
    EXPECT_EQ(AllocationsOnThisThread(), before);
}

TEST(CMixer, AFullMixWithEveryEffectOnAllocatesNothing)
{
    ConstantSource a(0.3f), b(0.2f), mic(0.1f);
    CVIMMixerChannel channelA(1, false), channelB(2, false), micChannel(3, false), effectsReturn(4, true);
    channelA.SetSource(&a);
    channelB.SetSource(&b);
    micChannel.SetSource(&mic);
    for (int position = 1; position <= 12; ++position) {
        channelA.SetEffectOn(position, true);
        channelB.SetEffectOn(position, true);
    }
    channelA.SetCutoffKnob(-30);
    channelB.SetCutoffKnob(20);
    CMixer mixer(22050);
    mixer.AddInput(&channelA);
    mixer.AddInput(&channelB);
    mixer.SetMicChannel(&micChannel);
    mixer.SetReturnChannel(&effectsReturn);
    mixer.SetMicOn(true);
    mixer.SetTalkover(true);
    mixer.SetVolume(0, 127);
    mixer.SetVolume(1, 127);
    std::vector<float> master(2 * 4410), monitor(2 * 4410);
    mixer.Mix(master.data(), monitor.data(), 4410); // the first buffer adopts the sources
    // The baseline is taken after the first Mix, because adopting the sources in that call may
    // allocate.
    const size_t before = AllocationsOnThisThread();
    for (int i = 0; i < 20; ++i)
        mixer.Mix(master.data(), monitor.data(), 4410);
    EXPECT_EQ(AllocationsOnThisThread(), before);
}
