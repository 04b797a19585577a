#include "engine/CKeyLock.h"

#include <cmath>
#include <cstdlib>

namespace {

int Sign(double v)
{
    return (v > 0) - (v < 0);
}

}  // namespace

void CKeyLock::Reset()
{
    counter_ = jump_ = alignment_ = previousAlignment_ = 0;
}

double CKeyLock::Correlation(const track::BlockTable& blocks, int64_t a, int64_t b)
{
    double sum = 0;
    for (int i = 0; i < kCrossfade; ++i) {
        float l1, r1, l2, r2;
        blocks.Frame(a + i, l1, r1);
        blocks.Frame(b + i, l2, r2);
        sum += static_cast<double>(l1) * l2 + static_cast<double>(r1) * r2;
    }
    return sum;
}

// Finds the offset around the stretch the speed asks to skip (or repeat) where the audio best
// continues the current segment: every 4th offset within ±150 frames, then ±3 around the best.
void CKeyLock::PlanJump(double position, double speed, const track::BlockTable& blocks)
{
    const auto stretch = static_cast<int>(std::lround((std::fabs(speed) - 1.0) * kSegment));
    const int base = stretch - previousAlignment_;
    const int64_t candidate = Sign(base) * kCrossfade + std::llround(position) + kSegment;
    int best = 0;
    double bestScore = -1e300;
    for (int k = -kSearch; k <= kSearch; k += kCoarseStep) {
        const double score = Correlation(blocks, candidate, candidate + (k - base));
        if (score > bestScore) {
            bestScore = score;
            best = k;
        }
    }
    const int coarse = best;
    for (int k = coarse - kFineSearch; k <= coarse + kFineSearch; ++k) {
        const double score = Correlation(blocks, candidate, candidate + (k - base));
        if (score > bestScore) {
            bestScore = score;
            best = k;
        }
    }
    alignment_ = -best;
    jump_ = -(previousAlignment_ + best) + stretch;
    previousAlignment_ = alignment_;
}

void CKeyLock::Advance(double& position, double speed, const track::BlockTable& blocks)
{
    position += Sign(speed);
    ++counter_;
    if (std::abs(counter_) > kSegment - 1) {
        counter_ = 0;
        position += jump_ * Sign(speed);
        PlanJump(position, speed, blocks);
    }
}

void CKeyLock::Read(double position, double speed, const track::BlockTable& blocks, float& left, float& right) const
{
    const auto frame = static_cast<int64_t>(std::floor(position));
    blocks.Frame(frame, left, right);
    const int into = counter_ - (kSegment - kCrossfade);
    if (into < 0)
        return;
    float jumpedLeft, jumpedRight;
    blocks.Frame(frame + int64_t{jump_} * Sign(speed), jumpedLeft, jumpedRight);
    const double x = M_PI / 2 * into / kCrossfade;
    const auto keep = static_cast<float>(std::cos(x) * std::cos(x));
    const auto take = static_cast<float>(std::sin(x) * std::sin(x));
    left = keep * left + take * jumpedLeft;
    right = keep * right + take * jumpedRight;
}
