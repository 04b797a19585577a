/*
 * Puts a mixer into its start-up state through a fixed sequence of setter calls.
 */
#include "engine/MixerSetup.h"

#include "engine/CMixer.h"

void ApplyStartMixerSettings(CMixer& mixer)
{
    mixer.SetLevelSteps(128);
    mixer.SetCrossfaderSteps(128);
    mixer.SetCurve(50);
    mixer.SetSide(1, 0);
    mixer.SetSide(0, 1);
    mixer.SetCueMix(63);
    mixer.SetMonitorLevel(0, 0);
    mixer.SetMonitorLevel(1, 0);
}
