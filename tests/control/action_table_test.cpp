/*
 * Checks the action table's mapping between names and ids, and the formatting of display texts.
 * The table must hold 364 distinct names, and each id from 0 to kActionCount must map to its name
 * and back. Unknown names map to action_none and out-of-range ids to an empty name. The display
 * checks trace pitch, tempo, time and fade-step values through their formatters.
 */
#include <set>

#include <gtest/gtest.h>

#include "control/ActionTable.h"
#include "control/DisplayTexts.h"

using namespace action;

TEST(ActionTable, HasEveryNameOnceInFixedOrder)
{
    const auto names = ActionNames();
    // 364 names with no repeats; the round trip then maps every id from 0 to kActionCount to its
    // name and back.
    ASSERT_EQ(names.size(), 364u);
    EXPECT_EQ(std::set(names.begin(), names.end()).size(), names.size());
    for (int32_t id = 0; id < kActionCount; ++id)
        EXPECT_EQ(ActionIdFromName(ActionNameFromId(id)), id) << ActionNameFromId(id);
}

TEST(ActionTable, IdsAtRangeBoundaries)
{
    // The pairs sit at the edges between groups of ids, so adding or removing an entry anywhere
    // shifts a checked id.
    const std::pair<std::string_view, int32_t> cases[] = {
        {"action_none", 0},          {"minimize", 1},
        {"close", 3},                {"insert", 4},
        {"learn", 26},               {"fx_a_sel", 27},
        {"cfg2", 34},                {"decka_sync", 35},
        {"decka_in_master", 52},     {"decka_edit_bpm", 53},
        {"decka_cue1", 85},          {"decka_fx_delay", 114},
        {"decka_cue_out", 116},      {"deckb_in_master", 117},
        {"deckb_edit_bpm", 118},     {"deckb_fx_echo", 178},
        {"deckb_cue_in", 179},       {"deckb_cue_out", 180},
        {"fx_mic_sel", 181},         {"mic_kill_high", 185},
        {"korvel_fx_on_a_1", 186},   {"korvel_about", 212},
        {"decka_cuepos_1", 213},     {"deckb_cuepos_5", 222},
        {"deckb_fx_delay", 223},     {"preview", 224},
        {"decka_pitch", 238},        {"deckb_gain", 251},
        {"time", 252},               {"decka_bpm", 257},
        {"deckb_bpm", 271},          {"deckb_gain_val", 284},
        {"pfl_mix_val", 292},        {"label_loop_a", 293},
        {"label_gain_b", 333},       {"vm_decka", 334},
        {"dropdown_time", 339},      {"korvel_fx_sel_a_1", 340},
        {"korvel_fx_sel_b_4", 347},  {"dz_decka", 348},
        {"rs_cfg3_round1", 362},     {"action_lastaction", 363},
    };
    for (const auto& [name, id] : cases) {
        EXPECT_EQ(ActionIdFromName(name), id) << name;
        EXPECT_EQ(ActionNameFromId(id), name) << id;
    }
    // The enum constants must carry the same ids as the table.
    EXPECT_EQ(deckb_fx_delay, 223);
    EXPECT_EQ(deckb_edit_bpm, 118);
}

TEST(ActionTable, UnknownNamesAndIds)
{
    // Matching is exact: a changed case, a trailing space or an extra suffix gives action_none.
    for (const std::string_view name : {"", "Decka_play_pause", "decka_play_pause ", "nonsense", "deckb_fx_delay2"})
        EXPECT_EQ(ActionIdFromName(name), action_none) << name;
    // Ids below 0 and from 364 up give an empty name.
    for (const int32_t id : {-1, 364, 1999, INT32_MAX, INT32_MIN})
        EXPECT_TRUE(ActionNameFromId(id).empty()) << id;
}

TEST(DisplayTexts, PitchTempoAndTimes)
{
    // Pitch is in hundredths with the sign turned round: -250 shows 2.50 and 250 shows -2.50.
    EXPECT_EQ(display::PitchText(0), "PITCH  0.00");
    EXPECT_EQ(display::PitchText(-250), "PITCH  2.50");
    EXPECT_EQ(display::PitchText(250), "PITCH -2.50");
    EXPECT_EQ(display::PitchText(-1600), "PITCH  16.00");
    // The tempo rounds to two decimals, so 127.996 shows 128.00.
    EXPECT_EQ(display::BpmText(127.996), "BPM  128.00");
    // Time takes a count of samples at 44100 per second and drops the fraction, so 125 s plus
    // 44099 samples is 02:05; negatives show 00:00, and minutes go on past 59.
    EXPECT_EQ(display::TimeText(44100 * 125 + 44099), "02:05");
    EXPECT_EQ(display::TimeText(-5), "00:00");
    EXPECT_EQ(display::TimeText(int64_t{44100} * 6000), "100:00");
}

TEST(DisplayTexts, TransitionStepHoldsTheFadeTimeToItsRange)
{
    EXPECT_DOUBLE_EQ(display::TransitionStep(0), 10.16) << "0 s is read as 10 s";
    // The step is 101.6 divided by the fade seconds: 20 s gives 5.08, -7 is treated like 0 and
    // gives 10.16, and 100000 s gives 0.508, as if held at 200 s.
    EXPECT_DOUBLE_EQ(display::TransitionStep(-7), 10.16);
    EXPECT_DOUBLE_EQ(display::TransitionStep(20), 5.08);
    EXPECT_DOUBLE_EQ(display::TransitionStep(100000), 0.508);
}
