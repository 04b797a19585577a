#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/CChebyshevFilter.h"
#include "analysis/CTempoDetector.h"
#include "codecs/CAudioFileReader.h"
#include "engine/CAudioSignalSource.h"
#include "engine/CKeyLock.h"
#include "engine/OverviewBuilder.h"
#include "engine/RenderEpoch.h"
#include "engine/TrackBuffer.h"

class CPeriodicThread;
class CSongDatabase;
class CWorkerThread;

// A deck: one track, decoded by its paging thread into one-second blocks around the play
// position, played by the audio thread through Render with speed, fades, cue and loops.
// Operations from other threads post requests and targets as single atomic words; the render
// and the paging thread carry them out.
class CSoundSource : public CAudioSignalSource {
public:
    // Load states: events for the deck display, which resets them to 0.
    enum LoadState : int {
        kLoadRequested = 1,
        kFileOpened = 2,
        kFileNotLoaded = 4,
        kBlockDecoded = 8,
        kAnalysing = 16,
        kReady = 32,
    };
    static constexpr int kOverviewStep = 100;
    static constexpr int kReadFrames = 88200;
    static constexpr int kMaxRenderFrames = 4410; // the largest buffer the mixer asks for
    static constexpr int kFadeSteps = 441;
    static constexpr int kCueSlots = 20;
    static constexpr int kCueInSlot = 10;
    static constexpr int kCueOutSlot = 11;
    static constexpr uint32_t kFallbackAllowanceKB = 92160;

    struct Environment {
        std::string dataFolder; // ends with a slash; "" keeps no cache
        uint32_t allowanceKB = kFallbackAllowanceKB;
        CSongDatabase* database = nullptr;
        bool startPagingThread = true; // tests drive PagingRun themselves
    };

    CSoundSource(int deckIndex, Environment environment);
    ~CSoundSource() override;
    CSoundSource(const CSoundSource&) = delete;
    CSoundSource& operator=(const CSoundSource&) = delete;

    // --- loading (any thread) ---
    // 1 when accepted, 0 while an earlier request is still waiting.
    int RequestLoad(const std::string& path, bool playAfterLoad);
    // Accepted when no seek is waiting, the deck is not scratched, it is ready and no load waits.
    bool RequestSeek(double targetFrame);
    [[nodiscard]] int LoadState() const { return loadState_.load(); }
    void ClearLoadState() { loadState_ = 0; }
    [[nodiscard]] int DecodedPercentage() const;
    [[nodiscard]] bool IsLoaded() const { return loaded_.load(); }
    [[nodiscard]] bool IsReady() const { return ready_.load(); }
    [[nodiscard]] bool IsStreaming() const { return streaming_.load(); }
    [[nodiscard]] bool TempoKnown() const { return tempoKnown_.load(); }
    [[nodiscard]] float TrackTempo() const { return trackTempo_.load(); }
    [[nodiscard]] int64_t TotalFrames() const { return totalFrames_.load(); }
    [[nodiscard]] int BlockCount() const { return blocks_.Count(); }
    [[nodiscard]] const track::BlockTable& Blocks() const { return blocks_; }
    // The overview (analysis signal with beat marks), one value per 100 frames.
    [[nodiscard]] int OverviewLength() const { return overviewLength_.load(); }
    [[nodiscard]] float OverviewValue(int index) const;
    void SetAutomaticCueing(bool on) { autoCue_ = on; }

    // --- paging (paging thread; tests call it directly) ---
    void PagingRun();
    void WakePaging();
    // Waits until the analysis worker of the current track has finished (for tests and close).
    void JoinAnalysis();

    // --- audio thread ---
    void Render(float* out, int frames) override;
    float GetBPM() override;

    // --- transport (user-interface thread) ---
    void SetPlaying(int how); // −1 toggle, 0 pause, 1 play
    [[nodiscard]] bool IsPlaying() const { return playing_.load(); }
    void SetPitch(int pitch);
    void SetDirection(int direction);
    [[nodiscard]] int Pitch() const { return pitch_.load(); }
    void SetBrake(bool on);
    void SetCue();
    void CuePress();
    void CueRelease();
    void CuePlay();
    void BackToTop();
    void SelectCueSlot(int slot);
    [[nodiscard]] int Cue() const { return cue_.load(); }
    [[nodiscard]] int CueSlot(int slot) const;
    [[nodiscard]] int CurrentCueSlot() const { return currentSlot_.load(); }
    [[nodiscard]] double Position() const { return position_.load(); }
    [[nodiscard]] double Speed() const { return speed_.load(); }
    [[nodiscard]] double TargetSpeed() const { return targetSpeed_.load(); }
    // Timecode control: while on, the speed is set from outside every buffer (SetExternalSpeed)
    // and the render reaches it within 1000 frames, without the start and stop fades.
    void SetExternalControl(bool on) { externalControl_.store(on); }
    [[nodiscard]] bool ExternalControl() const { return externalControl_.load(); }
    // Any thread, the audio thread included: values that are not finite are ignored.
    void SetExternalSpeed(double speed)
    {
        if (std::isfinite(speed))
            targetSpeed_.store(speed, std::memory_order_relaxed);
    }

    // Beat length in frames: 2646000 ÷ tempo, or 22050 without a tempo above 1.
    [[nodiscard]] int BeatLength();
    void SetKeyLock(bool on);
    [[nodiscard]] bool KeyLock() const { return keyLock_.load(); }

    // Loops. Lengths and positions in frames; a change to an active loop is adopted by the
    // render at an allowed moment.
    void LoopInEnd();
    void LoopExit(bool now);
    void LoopResize(int delta);
    void LoopShift(int delta);
    bool BeatLoop(int halfBeats);
    [[nodiscard]] bool LoopActive() const { return loopActive_.load(); }
    [[nodiscard]] bool LoopInPending() const { return loopInPending_.load(); }
    [[nodiscard]] int LoopStart() const;
    [[nodiscard]] int LoopEnd() const;
    [[nodiscard]] int LoopPasses() const { return loopPasses_.load(); }
    void SkipBeat();

    // Pitch bend, jog nudges, search and the slow pitch reset advance on the display refresh.
    void BendStart(bool up);
    void BendEnd(bool up);
    void SetBendFixed(bool on) { bendFixed_ = on; }
    void SearchStart(bool forward);
    void SearchStop();
    void StartSlowPitchReset();
    [[nodiscard]] bool SlowPitchResetRunning() const { return slowReset_.load(); }
    void StopSlowPitchReset() { slowReset_ = false; }
    // The work of one 38 ms display refresh (bend, nudge, search, slow pitch reset).
    void RefreshTick();

    // Matches this deck's tempo and beat phase to the other deck's; false when refused.
    bool Sync(CSoundSource& other);
    struct BeatPhase {
        bool measured = false;
        double phase = 0;
        int position = 0;
        int beatLength = 0;
    };
    [[nodiscard]] BeatPhase MeasureBeatPhase();
    [[nodiscard]] double BeatAlignedMove(double move, const BeatPhase& here) const;

    // Scratching with the mouse (the pointer's screen position along the drag, in pixels: the
    // window drags the track on its waveform display horizontally) or a jog wheel.
    void MouseScratchDown(int y);
    void MouseScratchMove(int y);
    void MouseScratchUp();
    void JogTouch();
    void JogMove(int value, int previous);
    void JogRelease();
    // The work of one 25 ms scratch tick: the mouse hand follows the pointer (pixels along the drag,
    // read by the scratch thread), the jog counts its quiet ticks.
    void ScratchTick(int pointerY);
    [[nodiscard]] bool Scratching() const { return scratchActive_.load(); }
    [[nodiscard]] bool CueArmed() const { return cueArmed_.load(); }
    void SetScratchMode(bool on) { scratchMode_ = on; }
    [[nodiscard]] bool ScratchMode() const { return scratchMode_.load(); }

private:
    struct Buffer;

    static void PagingThunk(void* self);
    static void AnalysisThunk(void* self);

    // Loading and paging.
    void OpenTrack();
    void CloseTrack();
    void EnsureBlock(int index);
    void ReleaseBlock(int index, bool force);
    void ComputeBlockOverview(int index, const track::Block& block);
    void StoreOverview(int index, const float* values);
    void PageWholeTrack();
    void PageStreaming();
    void ServeSeek();
    void FillAround(int block);
    void ComputeLocalTempo();
    void StartAnalysisIfComplete();
    void RunAnalysis();
    void ApplyTempoToBlocks(float tempo);
    void ComputeAutomaticCuePoints();
    void GoToCueSlot(int slot);
    [[nodiscard]] bool PlayingFast() const;
    [[nodiscard]] double HandSpeed(int64_t offset, double divisor) const;

    // Render.
    bool RenderAvailable(float* out, int frames);
    void ServeLoop(double& position);
    bool LoopChangeAllowed() const;
    void ServeMove();
    void ServeRequests();
    void UpdateSpeed();
    void ReadFrame(double position, float& left, float& right) const;
    void WriteFade(float* out, int from, int frames);
    [[nodiscard]] int GainFromSpeed() const;
    void PinAround(int frame);

    const int deckIndex_;
    const Environment environment_;

    // Owned by the paging thread (the worker while it runs).
    std::unique_ptr<CAudioFileReader> reader_;
    CTempoDetector detector_;
    std::vector<int16_t> decodeScratch_;
    std::unique_ptr<CWorkerThread> analysis_;
    std::unique_ptr<CPeriodicThread> paging_;
    bool overviewFromCache_ = false;
    bool analysedHere_ = false;
    std::vector<uint8_t> everDecoded_;

    // Shared; every field another thread reads or writes is atomic.
    RenderEpoch epoch_;
    track::BlockTable blocks_;
    std::unique_ptr<std::atomic<float>[]> overview_;
    std::atomic<int> overviewLength_{0};
    std::atomic<int64_t> totalFrames_{0};
    std::atomic<bool> streaming_{false};
    std::atomic<bool> loaded_{false};
    std::atomic<bool> ready_{false};
    std::atomic<bool> loadRequested_{false};
    std::atomic<bool> playAfterLoad_{false};
    std::string loadPath_; // written before loadRequested_ is set, read after it is seen
    std::string trackPath_; // paging thread
    std::atomic<bool> seekPending_{false};
    std::atomic<double> seekTarget_{0};
    std::atomic<bool> analysisStarted_{false};
    std::atomic<bool> tempoKnown_{false};
    std::atomic<float> trackTempo_{0};
    std::atomic<bool> exit_{false};
    std::atomic<int> loadState_{0};
    std::atomic<bool> autoCue_{true};

    // Transport: written by operations, served by the render.
    std::atomic<double> position_{0};
    std::atomic<bool> jumpPending_{false};
    std::atomic<double> jumpTarget_{0};
    std::atomic<double> targetSpeed_{1.0};
    std::atomic<double> speed_{1.0};
    std::atomic<int> pitch_{0};
    std::atomic<int> direction_{1};
    std::atomic<double> pitchSpeed_{1.0};
    std::atomic<bool> playing_{false};
    std::atomic<bool> brake_{false};
    std::atomic<bool> glide_{false};
    std::atomic<bool> externalControl_{false};
    std::atomic<bool> scratchActive_{false};
    std::atomic<bool> scratchMode_{false};
    std::atomic<bool> startedFromStop_{false};
    std::atomic<bool> searching_{false};
    std::atomic<bool> goToCue_{false};
    std::atomic<bool> cueArmed_{false};
    std::atomic<int> cue_{0};
    std::array<std::atomic<int>, kCueSlots> cueSlots_{};
    std::atomic<int> currentSlot_{0};

    // Loops: start and end packed in one word each, so no thread sees half a change.
    std::atomic<bool> loopActive_{false};
    std::atomic<bool> loopInPending_{false};
    std::atomic<int> loopInStart_{0};
    std::atomic<uint64_t> loop_{0};
    std::atomic<uint64_t> nextLoop_{0};
    std::atomic<int> loopPasses_{0};
    std::atomic<bool> loopExitRequest_{false};
    std::atomic<double> moveRequest_{0.0}; // a relative move the render makes between buffers
    std::atomic<bool> keyLock_{false};
    std::atomic<bool> keyLockReset_{false};

    // Bend, nudge, search and slow reset (display refresh thread and user interface).
    std::atomic<bool> bendDown_{false};
    std::atomic<bool> bendUp_{false};
    std::atomic<bool> bendFixed_{false};
    std::atomic<int> bendSavedPitch_{0};
    std::atomic<float> bendAmount_{0};
    std::atomic<float> bendLimit_{0};
    std::atomic<int> nudgeDown_{0};
    std::atomic<int> nudgeUp_{0};
    std::atomic<int> searchBack_{-1};
    std::atomic<int> searchForward_{-1};
    std::atomic<bool> slowReset_{false};
    std::atomic<int> slowResetTicks_{0};

    // Scratch (user interface and the 25 ms thread).
    std::atomic<bool> jogScratch_{false};
    std::atomic<bool> savedPlaying_{false};
    std::atomic<int> scratchStartFrame_{0};
    std::atomic<int> handStart_{0};
    std::atomic<int> handLast_{0};
    std::atomic<int> handDelta_{0};
    std::atomic<int> jogAccumulator_{0};
    std::atomic<int> jogTicks_{0};
    std::atomic<int> jogDirection_{1};
    std::atomic<bool> jogRelative_{false};

    // Filters decoded blocks into the overview beside the paging thread (declared last: its
    // thread writes into the overview and stops first).
    std::unique_ptr<OverviewBuilder> overviewBuilder_;

    // Owned by the render.
    CKeyLock keyLockState_;
    double speedMemo_ = 1.0;
    double increment_ = 0.0;
    int gainStep_ = 0;
    bool heldAtEnd_ = false; // output stopped at a track end: its fade runs once, not every buffer
    float lastLeft_ = 0.0f;
    float lastRight_ = 0.0f;
};
