#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "analysis/CChebyshevFilter.h"
#include "effects/CEffect.h"
#include "engine/CAudioSignalSource.h"

// What a cut-off knob position asks of the filter: a frequency (or CChebyshevFilter::kOff) and a
// CChebyshevFilter::Kind.
struct CutoffSetting {
    float hz;
    int kind;
};

// Cut-off knob value −64..63 (clamped): below 0 a low-pass at 1.106^(v + 99) Hz, 0 off, above 0 a
// high-pass at 1.106^(v + 34) Hz.
[[nodiscard]] CutoffSetting CutoffFromKnob(int value);
// The knob's text: "OFF", "%d Hz" below 1000 Hz, else "%d.%d KHz" (kilohertz and tenths).
[[nodiscard]] std::string CutoffKnobText(int value);
// EQ knob value to band gain: v ≥ 0 gives v/10 dB, v < 0 gives 3v/10 dB.
[[nodiscard]] double EqKnobToDb(int value);

// One mixer channel: a source (deck, live input) run through the channel's effect bank, its
// equaliser with kills, its cut-off filter and its plug-in effects.
//
// Threads: Render runs on the audio thread. Every setter runs on the user-interface thread and
// reaches the audio thread as single atomic words that Render applies at the start of a buffer.
// The plug-in list is the one structure shared under a lock, held only briefly on either side.
class CVIMMixerChannel : public CAudioSignalSource {
public:
    static constexpr int kEffectSlots = 20;
    // Four plug-in slots per channel are offered; the list has room for twice as many.
    static constexpr int kMaxPlugins = 8;
    static constexpr int kBands = 3;
    static constexpr double kKillDb = -40.0;
    static constexpr double kKilledReadBackDb = -90.0;
    static constexpr float kDenormalGuard = 1e-25f;
    // The built-in effects occupy positions 1 to 12; position 12 is the equaliser.
    static constexpr int kEqualizerPosition = 12;

    // number: the channel number (4 is the effects return). noEffects: create no built-in
    // effects. Allocates: call from a non-real-time thread.
    CVIMMixerChannel(int number, bool noEffects);
    ~CVIMMixerChannel() override;
    CVIMMixerChannel(const CVIMMixerChannel&) = delete;
    CVIMMixerChannel& operator=(const CVIMMixerChannel&) = delete;

    // Audio thread. Renders the source into out (or keeps out as it is when there is none) and
    // processes it in place: effect slots, cut-off filter, plug-ins.
    void Render(float* out, int frames) override;
    // The tempo of the source last adopted by Render, 0 without a source.
    float GetBPM() override;
    // The next Render adopts source (null: none). The previous source must stay alive until
    // that Render has returned.
    virtual void SetSource(CAudioSignalSource* source);

    [[nodiscard]] int Number() const { return number_; }

    // Band 1 (low), 2 (mid), 3 (high); other bands are ignored.
    void SetEq(int band, double dB);
    // The band's gain in dB, kKilledReadBackDb while killed.
    [[nodiscard]] double GetEq(int band) const;
    void SetKill(int band, bool on);
    [[nodiscard]] bool IsKilled(int band) const;

    // The cut-off filter's frequency (or CChebyshevFilter::kOff) and kind.
    void SetCutoff(float hz, int kind);
    void SetCutoffKnob(int value);
    [[nodiscard]] CutoffSetting Cutoff() const;

    // Switches the effect at bank position 1..20 on or off; an empty position is ignored.
    void SetEffectOn(int position, bool on);
    [[nodiscard]] bool IsEffectOn(int position) const;
    // The effect at bank position 1..20, or null.
    [[nodiscard]] CEffect* Effect(int position) const;

    // Appends a plug-in effect; false (and the effect is released) when the list is full.
    bool AddPlugin(std::unique_ptr<CEffect> effect);
    // Takes the effect out of the list; the caller releases it outside the lock.
    [[nodiscard]] std::unique_ptr<CEffect> RemovePlugin(CEffect* effect);
    [[nodiscard]] int PluginCount();

private:
    struct BandState {
        double dB = 0.0;
        bool killed = false;
    };

    void PostBandGain(int index);
    void ApplyPendingRequests();
    void RunEffectSlots(float* out, int frames, float tempo);
    void RunPlugins(float* out, int frames, float tempo);

    int number_;
    std::atomic<CAudioSignalSource*> pending_{nullptr};
    std::atomic<CAudioSignalSource*> source_{nullptr};
    std::array<std::unique_ptr<CEffect>, kEffectSlots> effects_;
    CChebyshevFilter filter_;

    // User-interface side.
    std::array<BandState, kBands> bands_{};
    // Requests to the audio thread: a band's whole dB for the equaliser, and the filter setting.
    std::array<std::atomic<int>, kBands> bandRequests_;
    std::atomic<uint64_t> cutoffRequest_;
    uint64_t cutoffApplied_;

    std::mutex pluginLock_;
    std::array<std::unique_ptr<CEffect>, kMaxPlugins> plugins_;
    int pluginCount_ = 0;
};

// Calls visit for every mixer channel alive, in order of creation, under the list's lock. visit
// must not create or destroy channels. User-interface thread.
void ForEachMixerChannel(const std::function<void(CVIMMixerChannel&)>& visit);
