#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// What the library remembers about one audio file: what is expensive to find again (tempo,
// length) or what the DJ set by hand (cue points and the chosen cue slot).
struct SongRecord {
    static constexpr size_t kCueSlots = 20;
    static constexpr int32_t kNoCue = -1;

    std::string path; // full path, bytes as the file system holds them; the key of the database
    int32_t duration = -1; // whole seconds (frames / 44100, rounded down); -1 when unknown
    float tempo = 0.0f; // beats per minute; 0 when unknown
    int32_t currentCue = 0; // index of the cue slot in use
    std::array<int32_t, kCueSlots> cues = NoCues(); // positions in frames; kNoCue for an unset slot

    [[nodiscard]] static constexpr std::array<int32_t, kCueSlots> NoCues()
    {
        std::array<int32_t, kCueSlots> none{};
        none.fill(kNoCue);
        return none;
    }

    friend bool operator==(const SongRecord&, const SongRecord&) = default;
};
