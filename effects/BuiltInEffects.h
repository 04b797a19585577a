#pragma once

#include <array>
#include <memory>

#include "effects/CEffect.h"
#include "effects/CEffectDynamics.h"

// The built-in effects every mixer channel (except the effects return) creates, in bank order.
// Index i of the array is bank position i + 1; the deck effect buttons address these indices.
namespace effects {

constexpr int kBuiltInEffectCount = 12;

enum BuiltInIndex {
    kTremoloIndex = 0,
    kAutoPanIndex = 1,
    kFlanger5Index = 2,
    kFlangerIndex = 4,
    kDelayIndex = 7,
    kReverbIndex = 8,
    kEchoIndex = 9,
    kPhaserIndex = 10,
    kEqualizerIndex = 11,
};

using BuiltInEffects = std::array<std::unique_ptr<CEffect>, kBuiltInEffectCount>;

// Creates a channel's twelve built-ins, each with its preset, inactive except the equaliser.
// Allocates the delay lines: call from a non-real-time thread.
[[nodiscard]] BuiltInEffects CreateBuiltInEffects(CVIMMixerChannel* owner);

// The master output's limiter (look-ahead compressor preset), inactive until switched on.
[[nodiscard]] std::unique_ptr<CEffectDynamics> CreateMasterLimiter();

} // namespace effects
