#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Synthesised dance-music tracks of known tempo for the tempo tests and the accuracy benchmark:
// a kick drum whose pitch falls from 180 to 50 Hz, an off-beat hi-hat of noise, a bass line on
// eighth notes, a pad, and background noise. Swing delays every second eighth note; syncopation
// moves some kicks half a beat; jitter moves every hit by a random few milliseconds, as a
// drummer's hand or a loose sequencer would.
struct BeatTrackStyle {
    double bpm = 128;
    double seconds = 60;
    double swing = 0; // 0 straight, up to about 0.3 of an eighth note
    bool syncopated = false; // every fourth bar has its third kick pushed half a beat
    double noise = 0.02; // background noise level
    unsigned seed = 1;
    double jitterMs = 0; // each hit moved by up to this much either way (uniformly)
};

// A generator of uniform values in [-1, 1) that gives the same sequence for the same seed.
class TrackNoise {
public:
    explicit TrackNoise(unsigned seed)
        : state_(seed * 2654435761u + 1)
    { }
    double operator()()
    {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<double>(state_ >> 8) / (1 << 24) * 2 - 1;
    }

private:
    uint32_t state_;
};

inline std::vector<float> SynthesiseBeatTrack(const BeatTrackStyle& style, int rate = 44100)
{
    const auto frames = static_cast<size_t>(style.seconds * rate);
    std::vector<float> mono(frames, 0.0f);
    const double beat = 60.0 / style.bpm;
    TrackNoise random(style.seed);
    TrackNoise jitter(style.seed + 1000);
    const auto jittered = [&](double at) { return std::max(0.0, at + style.jitterMs / 1000 * jitter()); };
    const auto addKick = [&](double at) {
        const auto start = static_cast<size_t>(at * rate);
        double phase = 0;
        for (size_t i = 0; i < static_cast<size_t>(0.25 * rate) && start + i < frames; ++i) {
            const double t = static_cast<double>(i) / rate;
            phase += 2 * M_PI * (50 + 130 * std::exp(-t * 30)) / rate;
            mono[start + i] += static_cast<float>(0.8 * std::exp(-t * 12) * std::sin(phase));
        }
    };
    const auto addHat = [&](double at) {
        const auto start = static_cast<size_t>(at * rate);
        for (size_t i = 0; i < static_cast<size_t>(0.05 * rate) && start + i < frames; ++i)
            mono[start + i]
                += static_cast<float>(0.15 * std::exp(-static_cast<double>(i) / rate * 80) * random());
    };
    const int beats = static_cast<int>(style.seconds / beat);
    for (int b = 0; b < beats; ++b) {
        const bool pushed = style.syncopated && (b / 4) % 4 == 3 && b % 4 == 2;
        addKick(jittered(b * beat + (pushed ? beat / 2 : 0)));
        addHat(jittered(b * beat + beat / 2 + style.swing * beat / 2));
    }
    // Bass line on eighth notes and a pad, both continuous.
    static const double notes[] = {55, 55, 82.4, 55, 73.4, 55, 98, 65.4};
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double eighth = t / (beat / 2);
        const auto index = static_cast<size_t>(eighth) % 8;
        const double inNote = eighth - std::floor(eighth);
        mono[i] += static_cast<float>(0.25 * std::exp(-inNote * 3) * std::sin(2 * M_PI * notes[index] * t));
        mono[i] += static_cast<float>(0.05 * std::sin(2 * M_PI * 440 * t) * std::sin(2 * M_PI * 0.1 * t));
        mono[i] += static_cast<float>(style.noise * random());
    }
    return mono;
}

// A click track: a steady 440 Hz tone with, on every beat from `firstBeat` seconds, a short noise
// click and a 55 Hz kick. `jitterMs` moves each beat by up to that much either way.
struct ClickTrackStyle {
    double bpm = 120;
    double seconds = 60;
    double firstBeat = 0.1;
    double jitterMs = 0;
    unsigned seed = 1;
};

inline std::vector<float> SynthesiseClickTrack(const ClickTrackStyle& style, int rate = 44100)
{
    constexpr double kKickSeconds = 0.15;
    constexpr double kClickSeconds = 0.005;
    const auto frames = static_cast<size_t>(style.seconds * rate);
    std::vector<float> mono(frames);
    for (size_t i = 0; i < frames; ++i)
        mono[i] = static_cast<float>(0.2 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / rate));
    TrackNoise random(style.seed);
    TrackNoise jitter(style.seed + 1000);
    for (int b = 0;; ++b) {
        const double at
            = std::max(0.0, style.firstBeat + b * 60.0 / style.bpm + style.jitterMs / 1000 * jitter());
        if (at >= style.seconds)
            break;
        const auto start = static_cast<size_t>(std::lround(at * rate));
        for (size_t i = 0; i < static_cast<size_t>(kKickSeconds * rate) && start + i < frames; ++i) {
            const double t = static_cast<double>(i) / rate;
            mono[start + i] += static_cast<float>(0.6 * std::exp(-t * 25) * std::sin(2 * M_PI * 55 * t));
            if (t < kClickSeconds)
                mono[start + i] += static_cast<float>(0.3 * random() * (1 - t / kClickSeconds));
        }
    }
    return mono;
}
