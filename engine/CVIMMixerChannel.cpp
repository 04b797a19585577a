/*
 * Implements one mixer channel that renders its source into an interleaved stereo buffer, then
 * runs the effect bank, the Chebyshev cut-off filter and the plug-in list over it in place.
 * User-interface setters never touch the audio-side objects directly. They post band gains and a
 * packed filter word into atomics, and Render applies these at the top of each buffer. Only the
 * plug-in list is shared under a mutex. Each channel adds itself to a process-wide registry when
 * constructed and removes itself when destroyed, and ForEachMixerChannel walks that registry.
 */
#include "engine/CVIMMixerChannel.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

#include "app/CCriticalSection.h"
#include "effects/BuiltInEffects.h"

namespace {

constexpr int kKnobMin = -64;
constexpr int kKnobMax = 63;
// Worked values: knob −64 gives 1.106^35 ≈ 34 Hz low-pass, −1 gives 1.106^98 ≈ 19.4 kHz, +1 gives
// ≈ 34 Hz high-pass and +63 gives 1.106^97 ≈ 17.6 kHz.
constexpr double kKnobRatio = 1.106;
constexpr int kLowPassOffset = 99;
constexpr int kHighPassOffset = 34;
// A band request slot holding this has nothing for the audio thread.
constexpr int kNoBandRequest = INT_MIN;

// The process-wide list of channels; touched only from the user-interface side.
struct ChannelRegistry {
    CCriticalSection lock;
    std::vector<CVIMMixerChannel*> channels;
};

ChannelRegistry& Registry()
{
    static ChannelRegistry registry;
    return registry;
}

// A filter setting as one word, so that it crosses to the audio thread in one store.
uint64_t PackCutoff(CutoffSetting setting)
{
    // The frequency's bits go in the high half and the kind in the low half, so
    // ApplyPendingRequests can detect any change by comparing whole words.
    return (uint64_t{std::bit_cast<uint32_t>(setting.hz)} << 32) | static_cast<uint32_t>(setting.kind);
}

CutoffSetting UnpackCutoff(uint64_t word)
{
    return {std::bit_cast<float>(static_cast<uint32_t>(word >> 32)), static_cast<int>(word & 0xffffffffu)};
}

bool ValidBand(int band)
{
    return band >= 1 && band <= CVIMMixerChannel::kBands;
}

} // namespace

CutoffSetting CutoffFromKnob(int value)
{
    value = std::clamp(value, kKnobMin, kKnobMax);
    if (value < 0)
        return {static_cast<float>(std::pow(kKnobRatio, value + kLowPassOffset)), CChebyshevFilter::LowPass};
    if (value > 0)
        return {
            static_cast<float>(std::pow(kKnobRatio, value + kHighPassOffset)), CChebyshevFilter::HighPass};
    // Knob 0 turns the filter off; the LowPass kind only fills the field.
    return {CChebyshevFilter::kOff, CChebyshevFilter::LowPass};
}

std::string CutoffKnobText(int value)
{
    const CutoffSetting setting = CutoffFromKnob(value);
    if (setting.hz == CChebyshevFilter::kOff)
        return "OFF";
    // Example: 1234 Hz gives "1.2 KHz" (1234/1000 = 1, 1234%1000/100 = 2); 999.6 Hz rounds to 1000
    // and so shows "1.0 KHz".
    const long hz = std::lround(setting.hz);
    char text[32];
    if (hz < 1000)
        std::snprintf(text, sizeof text, "%d Hz", static_cast<int>(hz));
    else
        std::snprintf(
            text, sizeof text, "%d.%d KHz", static_cast<int>(hz / 1000), static_cast<int>(hz % 1000 / 100));
    return text;
}

double EqKnobToDb(int value)
{
    // Cuts are three times steeper than boosts: knob 10 gives +1.0 dB, −10 gives −3.0 dB.
    return value >= 0 ? value / 10.0 : 3.0 * value / 10.0;
}

CVIMMixerChannel::CVIMMixerChannel(int number, bool noEffects)
    : number_(number)
    , cutoffRequest_(PackCutoff({CChebyshevFilter::kOff, CChebyshevFilter::LowPass}))
    , cutoffApplied_(cutoffRequest_.load())
{
    if (!noEffects) {
        auto builtIns = effects::CreateBuiltInEffects(this);
        // Built-ins fill the bank from position 1 in the order they are returned.
        std::move(builtIns.begin(), builtIns.end(), effects_.begin());
    }
    for (auto& request : bandRequests_)
        request.store(kNoBandRequest);
    filter_.SetCutoff(CChebyshevFilter::kOff, CChebyshevFilter::LowPass);
    // Registration comes after all setup, so a visitor never meets a half-built channel.
    CCriticalSectionLock hold(Registry().lock);
    Registry().channels.push_back(this);
}

CVIMMixerChannel::~CVIMMixerChannel()
{
    auto& registry = Registry();
    CCriticalSectionLock hold(registry.lock);
    std::erase(registry.channels, this);
}

void CVIMMixerChannel::Render(float* out, int frames)
{
    if (!out || frames <= 0)
        return;
    // This acquire pairs with the release in SetSource. The relaxed mirror in source_ only serves
    // GetBPM.
    CAudioSignalSource* source = pending_.load(std::memory_order_acquire);
    source_.store(source, std::memory_order_relaxed);
    // Applied before any processing, so a request posted during the previous buffer takes effect
    // in this one.
    ApplyPendingRequests();
    if (source)
        source->Render(out, frames);
    // Interleaved stereo means 2 × frames samples. The tiny offset is added even without a source,
    // when out keeps what the caller put there.
    for (int i = 0; i < 2 * frames; ++i)
        out[i] += kDenormalGuard;
    const float tempo = source ? source->GetBPM() : 0.0f;
    RunEffectSlots(out, frames, tempo);
    filter_.ProcessStereo(out, frames);
    RunPlugins(out, frames, tempo);
}

float CVIMMixerChannel::GetBPM()
{
    CAudioSignalSource* source = source_.load(std::memory_order_relaxed);
    return source ? source->GetBPM() : 0.0f;
}

void CVIMMixerChannel::SetSource(CAudioSignalSource* source)
{
    pending_.store(source, std::memory_order_release);
}

// The equaliser's and filter's parameter operations are not safe against Process, so the
// requests wait for the top of the next buffer.
void CVIMMixerChannel::ApplyPendingRequests()
{
    // Position 12 is index 11. With noEffects this is null.
    CEffect* equalizer = effects_[kEqualizerPosition - 1].get();
    for (int i = 0; i < kBands; ++i) {
        // The exchange clears each slot, so a request is applied once. Several posts between
        // buffers collapse to the last one, and without an equaliser the request is simply
        // dropped.
        const int dB
            = bandRequests_[static_cast<size_t>(i)].exchange(kNoBandRequest, std::memory_order_acquire);
        if (dB != kNoBandRequest && equalizer)
            equalizer->SetParameter(i + 1, dB);
    }
    const uint64_t cutoff = cutoffRequest_.load(std::memory_order_acquire);
    if (cutoff != cutoffApplied_) {
        const CutoffSetting setting = UnpackCutoff(cutoff);
        filter_.SetCutoff(setting.hz, setting.kind);
        cutoffApplied_ = cutoff;
    }
}

void CVIMMixerChannel::RunEffectSlots(float* out, int frames, float tempo)
{
    for (auto& effect : effects_) {
        if (effect)
            effect->Process(out, frames, tempo);
    }
}

// The one lock the audio thread takes; the host holds it only to insert or take out a pointer.
void CVIMMixerChannel::RunPlugins(float* out, int frames, float tempo)
{
    // The host may hold this lock while inserting or removing, so a render can wait for that short
    // section.
    std::lock_guard hold(pluginLock_);
    for (int i = 0; i < pluginCount_; ++i)
        plugins_[static_cast<size_t>(i)]->Process(out, frames, tempo);
}

void CVIMMixerChannel::SetEq(int band, double dB)
{
    if (!ValidBand(band))
        return;
    // The gain is kept while killed, and releasing the kill posts it again through SetKill.
    bands_[static_cast<size_t>(band - 1)].dB = dB;
    if (!bands_[static_cast<size_t>(band - 1)].killed)
        PostBandGain(band - 1);
}

double CVIMMixerChannel::GetEq(int band) const
{
    if (!ValidBand(band))
        return 0.0;
    const BandState& state = bands_[static_cast<size_t>(band - 1)];
    return state.killed ? kKilledReadBackDb : state.dB;
}

void CVIMMixerChannel::SetKill(int band, bool on)
{
    if (!ValidBand(band))
        return;
    bands_[static_cast<size_t>(band - 1)].killed = on;
    PostBandGain(band - 1);
}

bool CVIMMixerChannel::IsKilled(int band) const
{
    return ValidBand(band) && bands_[static_cast<size_t>(band - 1)].killed;
}

void CVIMMixerChannel::PostBandGain(int index)
{
    const BandState& state = bands_[static_cast<size_t>(index)];
    // The equaliser gets whole decibels, and lround rounds halves away from zero: 2.5 → 3, −1.5 →
    // −2. A killed band posts −40.
    const int dB = state.killed ? static_cast<int>(kKillDb) : static_cast<int>(std::lround(state.dB));
    bandRequests_[static_cast<size_t>(index)].store(dB, std::memory_order_release);
}

void CVIMMixerChannel::SetCutoff(float hz, int kind)
{
    // Cutoff reads this request back, which can be ahead of what the filter has applied.
    cutoffRequest_.store(PackCutoff({hz, kind}), std::memory_order_release);
}

void CVIMMixerChannel::SetCutoffKnob(int value)
{
    const CutoffSetting setting = CutoffFromKnob(value);
    SetCutoff(setting.hz, setting.kind);
}

CutoffSetting CVIMMixerChannel::Cutoff() const
{
    return UnpackCutoff(cutoffRequest_.load(std::memory_order_relaxed));
}

CEffect* CVIMMixerChannel::Effect(int position) const
{
    if (position < 1 || position > kEffectSlots)
        return nullptr;
    return effects_[static_cast<size_t>(position - 1)].get();
}

void CVIMMixerChannel::SetEffectOn(int position, bool on)
{
    CEffect* effect = Effect(position);
    if (!effect)
        return;
    if (on)
        effect->Enable();
    else
        effect->Disable();
}

bool CVIMMixerChannel::IsEffectOn(int position) const
{
    const CEffect* effect = Effect(position);
    return effect && effect->IsActive();
}

bool CVIMMixerChannel::AddPlugin(std::unique_ptr<CEffect> effect)
{
    if (!effect)
        return false;
    std::lock_guard hold(pluginLock_);
    // On refusal the unique_ptr parameter goes out of scope and destroys the effect.
    if (pluginCount_ >= kMaxPlugins)
        return false;
    plugins_[static_cast<size_t>(pluginCount_++)] = std::move(effect);
    return true;
}

std::unique_ptr<CEffect> CVIMMixerChannel::RemovePlugin(CEffect* effect)
{
    std::unique_ptr<CEffect> removed;
    std::lock_guard hold(pluginLock_);
    const auto end = plugins_.begin() + pluginCount_;
    const auto found
        = std::find_if(plugins_.begin(), end, [effect](const auto& p) { return p.get() == effect; });
    if (found == end)
        return removed;
    removed = std::move(*found);
    // Later entries shift down one place, keeping the list contiguous and in order for RunPlugins.
    // The old last slot is left null.
    std::move(found + 1, end, found);
    --pluginCount_;
    return removed;
}

int CVIMMixerChannel::PluginCount()
{
    std::lock_guard hold(pluginLock_);
    return pluginCount_;
}

void ForEachMixerChannel(const std::function<void(CVIMMixerChannel&)>& visit)
{
    auto& registry = Registry();
    CCriticalSectionLock hold(registry.lock);
    // The lock is held across every call to visit, so visit must not take it again by creating or
    // destroying a channel.
    for (CVIMMixerChannel* channel : registry.channels)
        visit(*channel);
}
