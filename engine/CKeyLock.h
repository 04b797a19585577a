#pragma once

#include <cstdint>
#include <optional>

#include "engine/TrackBuffer.h"

// Time-stretch that keeps a deck's pitch while its speed changes: the track is played at
// normal speed in segments of 3528 frames (80 ms); between segments the position jumps by what
// the speed asks for, adjusted to where the next stretch of audio best matches the current
// one, and the last 400 frames of each segment crossfade into the frames after the jump.
// A splice never falls on a transient: a segment ends just before the next transient (or, when
// that would leave the following segment too short to reach it, runs on to just before it), so
// that every beat is played once, whole, at its time.
// Runs on the audio thread; allocates nothing.
class CKeyLock {
public:
    static constexpr int kSegment = 3528;
    static constexpr int kCrossfade = 400;
    static constexpr int kSearch = 150;
    static constexpr int kCoarseStep = 4;
    static constexpr int kFineSearch = 3;
    // Bounds of a segment whose splice moved to a transient.
    static constexpr int kMinSegment = kSegment / 4;
    static constexpr int kMaxSegment = 2 * kSegment;

    void Reset();
    // Moves the position on by one output frame at `speed`, jumping at the end of a segment.
    void Advance(double& position, double speed, const track::BlockTable& blocks);
    // The output frame at the position: the frame there, crossfaded near the segment's end with
    // the frame the next jump lands on.
    void Read(
        double position, double speed, const track::BlockTable& blocks, float& left, float& right) const;

    [[nodiscard]] int Jump() const { return jump_; }

private:
    // Where the segment that starts at `start` (a frame) and runs in `direction` is read: offsets
    // below are frames from the start in the playing direction.
    struct Segment {
        int64_t start;
        int direction;
        double stretchPerFrame; // |speed| − 1
    };

    void PlanJump(double position, double speed, const track::BlockTable& blocks);
    [[nodiscard]] int Search(int64_t candidate, int base, const track::BlockTable& blocks) const;
    [[nodiscard]] int ExpectedJump(const Segment& s, int length) const;
    [[nodiscard]] std::optional<int> TransientToSpliceBefore(
        const Segment& s, const track::BlockTable& blocks) const;
    [[nodiscard]] int LengthBefore(const Segment& s, int transient) const;
    [[nodiscard]] bool SpliceIsClear(
        const Segment& s, int length, int jump, const track::BlockTable& blocks) const;
    static std::optional<int> FirstTransient(
        const Segment& s, int from, int to, const track::BlockTable& blocks);
    static double ChunkFlux(const Segment& s, int offset, const track::BlockTable& blocks);
    static double Correlation(const track::BlockTable& blocks, int64_t a, int64_t b);

    int counter_ = 0;
    int jump_ = 0;
    int segmentLength_ = kSegment;
    // How far the position has run ahead of where the speed alone would have put it (frames);
    // the next jump takes it back, so the stretch keeps time over many segments.
    double drift_ = 0;
};
