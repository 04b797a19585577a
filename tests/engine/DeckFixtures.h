#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "codecs/PcmFixtures.h"
#include "engine/CSoundSource.h"

// A 16-bit stereo 44100 Hz WAV whose frames carry their own number: the left sample holds the
// low 14 bits, the right the next 14 (values below 16384 survive the reader's 16-bit path exactly).
inline std::string WriteNumberedTrack(const TempFolder& folder, const std::string& name, int64_t frames)
{
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
    for (int64_t f = 0; f < frames; ++f) {
        samples[static_cast<size_t>(2 * f)] = static_cast<int16_t>(f & 0x3FFF);
        samples[static_cast<size_t>(2 * f + 1)] = static_cast<int16_t>((f >> 14) & 0x3FFF);
    }
    const std::string path = folder / name;
    WavFile(1, 2, 44100, 16, Int16Samples(samples)).WriteTo(path);
    return path;
}

// A cheap long file: 8-bit mono at 1000 Hz, which the reader turns into 44100 Hz stereo.
inline std::string WriteLongTrack(const TempFolder& folder, const std::string& name, double seconds)
{
    const std::string path = folder / name;
    WavFile(1, 1, 1000, 8, std::vector<uint8_t>(static_cast<size_t>(seconds * 1000), 128)).WriteTo(path);
    return path;
}

// The frame number an output frame carries (at full gain).
inline int64_t FrameNumber(const float* frame)
{
    const auto low = static_cast<int64_t>(std::lround(frame[0] * 32768));
    const auto high = static_cast<int64_t>(std::lround(frame[1] * 32768));
    return low | (high << 14);
}

// A deck whose paging the test drives itself.
inline CSoundSource::Environment TestDeckEnvironment(uint32_t allowanceKB = 1u << 20)
{
    CSoundSource::Environment environment;
    environment.allowanceKB = allowanceKB;
    environment.startPagingThread = false;
    return environment;
}

// Loads a file: opens it, decodes what the paging decodes at once, lets a started analysis
// finish and renders one quiet buffer so that the deck has gone to its cue.
inline void LoadNow(CSoundSource& deck, const std::string& path)
{
    deck.RequestLoad(path, false);
    deck.PagingRun();
    deck.JoinAnalysis();
    std::vector<float> out(2 * 256);
    deck.Render(out.data(), 256);
}
