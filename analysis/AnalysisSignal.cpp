#include "analysis/AnalysisSignal.h"

#include <cmath>

#include "analysis/CChebyshevFilter.h"

namespace analysis {

float WithoutMark(float value)
{
    if (value > 50.0f && value < 60.0f)
        return value - kBeatMark;
    if (value > 60.0f && value < 70.0f)
        return value - kResyncMark;
    if (value > 70.0f && value < 80.0f)
        return value - kThirdMark;
    return value;
}

void ClearMark(float& value)
{
    value = WithoutMark(value);
}

// Samples that are no numbers or infinite (a broken float file) count as silence: the filters
// outlive the file, and one such sample would poison them and every later analysis.
void FilterSecond(float* mono, CChebyshevFilter& lowPass, CChebyshevFilter& highPass, float* out)
{
    for (int i = 0; i < kFramesPerSecond; ++i) {
        if (!std::isfinite(mono[i]))
            mono[i] = 0.0f;
    }
    for (int block = 0; block < kFramesPerSecond / kFilterBlock; ++block) {
        float* values = mono + block * kFilterBlock;
        lowPass.ProcessMono(values, kFilterBlock);
        highPass.ProcessMono(values, kFilterBlock);
    }
    for (int i = 0; i < kValuesPerSecond; ++i)
        out[i] = mono[i * kFramesPerValue];
}

void AnalyseSecondPcm16(
    const int16_t* stereo, CChebyshevFilter& lowPass, CChebyshevFilter& highPass, float* scratch, float* out)
{
    constexpr float kScale = 3.0517578125e-5f * 0.5f;
    for (int i = 0; i < kFramesPerSecond; ++i)
        scratch[i] = static_cast<float>(stereo[2 * i] + stereo[2 * i + 1]) * kScale;
    FilterSecond(scratch, lowPass, highPass, out);
}

} // namespace analysis
