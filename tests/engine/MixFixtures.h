#pragma once

#include <algorithm>

#include "engine/CAudioSignalSource.h"
#include "engine/CMixer.h"

// A source of one constant value on both channels.
class ConstantSource final : public CAudioSignalSource {
public:
    explicit ConstantSource(float value)
        : value_(value)
    { }
    void Render(float* out, int frames) override { std::fill(out, out + 2 * frames, value_); }
    float GetBPM() override { return 0; }

private:
    float value_;
};

// Input 0 on the speakers only and input 1 in the headphones only, both at full level: the
// master bus is input 0's signal and the monitor bus input 1's (with the master far below it).
inline void RouteToSpeakersAndHeadphones(CMixer& mixer)
{
    mixer.SetSide(1, 0);
    mixer.SetSide(0, 1);
    mixer.SetCrossfader(0);
    mixer.SetVolume(0, 127);
    mixer.SetVolume(1, 0);
    mixer.SetMonitorFlag(1, true);
    mixer.SetMonitorLevel(1, 127);
    mixer.SetCueMix(127);
}
