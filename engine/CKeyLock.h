#pragma once

#include <cstdint>

#include "engine/TrackBuffer.h"

// Time-stretch that keeps a deck's pitch while its speed changes: the track is played at
// normal speed in segments of 3528 frames (80 ms); between segments the position jumps by what
// the speed asks for, adjusted to where the next stretch of audio best matches the current
// one, and the last 400 frames of each segment crossfade into the frames after the jump.
// Runs on the audio thread; allocates nothing.
class CKeyLock {
public:
    static constexpr int kSegment = 3528;
    static constexpr int kCrossfade = 400;
    static constexpr int kSearch = 150;
    static constexpr int kCoarseStep = 4;
    static constexpr int kFineSearch = 3;

    void Reset();
    // Moves the position on by one output frame at `speed`, jumping at the end of a segment.
    void Advance(double& position, double speed, const track::BlockTable& blocks);
    // The output frame at the position: the frame there, crossfaded near the segment's end with
    // the frame the next jump lands on.
    void Read(double position, double speed, const track::BlockTable& blocks, float& left, float& right) const;

    [[nodiscard]] int Jump() const { return jump_; }

private:
    void PlanJump(double position, double speed, const track::BlockTable& blocks);
    static double Correlation(const track::BlockTable& blocks, int64_t a, int64_t b);

    int counter_ = 0;
    int jump_ = 0;
    int alignment_ = 0;
    int previousAlignment_ = 0;
};
