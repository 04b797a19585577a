#pragma once

#include <atomic>

class CVIMMixerChannel;

// An audio effect, built-in or plug-in. It processes interleaved stereo float frames at 44100 Hz
// in place, knows the current tempo, can be switched on and off, reset and set through numbered
// parameters. The virtual operations keep this slot order; every effect family extends it.
//
// Threads: Process runs on the audio thread and must not allocate, lock or do I/O. Every other
// operation comes from the user-interface or controller side; the mixer serialises them with
// Process. An effect is created inactive.
class CEffect {
public:
    // owner: the creating mixer channel (null for the master output's effect); not owned.
    explicit CEffect(CVIMMixerChannel* owner)
        : owner_(owner)
    { }
    // Releases the effect's buffers.
    virtual ~CEffect() = default;
    CEffect(const CEffect&) = delete;
    CEffect& operator=(const CEffect&) = delete;

    // Writes the display name into text; built-ins write nothing.
    virtual void GetName(char* text);
    // The plug-in's editor window, or null.
    virtual void* GetEditor();
    // Opens a plug-in's own editor; built-ins do nothing.
    virtual void OpenEditor();
    // Switches the effect on. An effect switched on from off forgets what it held before: the
    // next Process clears its lines first (on the audio thread, so nothing races it).
    virtual void Enable();
    // Switches the effect off: Process then leaves the audio untouched.
    virtual void Disable();
    // Clears delay lines, envelopes and oscillator phases.
    virtual void Reset();
    // Processes count frames in place when active; tempo in BPM, 0 when unknown.
    virtual void Process(float* frames, int count, float tempo);
    // Number of automatable parameters.
    virtual int GetParameterCount();
    // Name, value and unit of a parameter; non-zero when filled.
    virtual int GetParameterText(int index, char* name, char* value, char* unit);
    // A parameter's value as 0 to 1000.
    virtual int GetParameter(int index);
    // Sets a parameter; for built-ins index 0 selects the preset.
    virtual void SetParameter(int index, int value);
    // Periodic housekeeping call for plug-ins.
    virtual void Idle();
    // Kept for slot compatibility; does nothing in every effect.
    virtual void Reserved13(int first, int second);
    // Kept for slot compatibility; does nothing in every effect.
    virtual void Reserved14();

    [[nodiscard]] bool IsActive() const { return active_.load(std::memory_order_acquire); }
    [[nodiscard]] CVIMMixerChannel* Owner() const { return owner_; }

protected:
    // The tempo the tempo-synchronised effects run at: an unknown tempo (0) counts as 100 BPM.
    [[nodiscard]] static double EffectiveTempo(float tempo) { return tempo == 0.0f ? 100.0 : tempo; }
    // True once after each switch from off to on: an effect with delay lines then resets them
    // before processing, so that it never replays audio from before it was switched off. Audio
    // thread only; seen true only once IsActive() has been seen true.
    [[nodiscard]] bool TakeSwitchOn() { return switchedOn_.exchange(false, std::memory_order_acq_rel); }

private:
    CVIMMixerChannel* owner_;
    // Switched from the user-interface side while the audio thread reads it.
    std::atomic<bool> active_{false};
    // Set by Enable before it sets active_; served and cleared by the audio thread.
    std::atomic<bool> switchedOn_{false};
};
