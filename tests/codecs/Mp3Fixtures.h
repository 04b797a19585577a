/*
 * Test helpers for driving outside commands and making their input: run a shell command for its
 * exit status, capture what it prints, write a deterministic 16-bit PCM WAV test signal, and turn
 * raw bytes back into 16-bit samples.
 */
#pragma once

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"

// Runs a shell command; true when it succeeded.
inline bool RunCommand(const std::string& command)
{
    // Only a zero result from std::system counts as success; on POSIX that means the command ran
    // and exited with 0.
    return std::system(command.c_str()) == 0;
}

// Captures a command's standard output.
inline std::string Capture(const std::string& command)
{
    std::string out;
    // If the pipe cannot be opened the result is empty, just as for a command that printed
    // nothing; the status from pclose is ignored.
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 65536> buffer;
        size_t n = 0;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            out.append(buffer.data(), n);
        ::pclose(pipe);
    }
    return out;
}

// Writes `seconds` of a stereo test signal (a rising tone left, a tone with noise right) as
// a 16-bit WAV at `rate`.
inline void WriteTestSignal(const std::string& path, double seconds, int rate, int channels = 2)
{
    const auto frames = static_cast<size_t>(seconds * rate);
    std::vector<int16_t> samples;
    samples.reserve(frames * static_cast<size_t>(channels));
    // A fixed seed makes the noise identical on every run.
    uint32_t noise = 12345;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        noise = noise * 1664525u + 1013904223u;
        const double left = 0.5 * std::sin(2 * M_PI * (200 + 200 * t) * t);
        // noise >> 8 keeps 24 bits, so dividing by 2^24 gives [0, 1) and subtracting 0.5 centres
        // it; the peak is 0.3 + 0.05 = 0.35, well inside full scale.
        const double right = 0.3 * std::sin(2 * M_PI * 330 * t) + 0.1 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5);
        samples.push_back(static_cast<int16_t>(left * 32767));
        if (channels == 2)
            samples.push_back(static_cast<int16_t>(right * 32767));
    }
    std::string bytes = "RIFF....WAVEfmt ";
    const auto put = [&](uint32_t v, int n) {
        for (int k = 0; k < n; ++k)
            bytes += static_cast<char>(v >> (8 * k));
    };
    put(16, 4);
    put(1, 2);
    put(static_cast<uint32_t>(channels), 2);
    put(static_cast<uint32_t>(rate), 4);
    // Byte rate is rate × 2 bytes × channels, e.g. 44100 Hz stereo gives 176400.
    put(static_cast<uint32_t>(rate * 2 * channels), 4);
    put(static_cast<uint32_t>(2 * channels), 2);
    put(16, 2);
    bytes += "data";
    put(static_cast<uint32_t>(samples.size() * 2), 4);
    // Samples are copied in host byte order, which matches WAV's little-endian layout only on a
    // little-endian host.
    bytes.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    WriteTextFile(path, bytes);
}

// Interleaved 16-bit samples from raw bytes.
inline std::vector<int16_t> Samples16(const std::string& raw)
{
    // An odd trailing byte is dropped: 5 bytes give 2 samples.
    std::vector<int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    return samples;
}
