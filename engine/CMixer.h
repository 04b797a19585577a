#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/CAudioSignalSource.h"

// The mix bus: up to sixteen sources become the master bus (speakers, recording) and the monitor
// bus (headphones). Volumes, trims and the crossfader reach the audio through a 100-frame
// multiplicative glide; the cue mix sets the monitor levels of the crossfader's two sides; the
// microphone and the effects return have places of their own. Setters run on the user-interface
// thread and write single atomic values; Mix runs on the audio thread and allocates nothing.
class CMixer {
public:
    static constexpr int kMaxInputs = 16;
    static constexpr int kGlideFrames = 100;
    static constexpr float kSilentDb = -318.8f;

    // `maxFrames` is the largest buffer Mix will be asked for (at least 32).
    explicit CMixer(int maxFrames);
    ~CMixer();
    CMixer(const CMixer&) = delete;
    CMixer& operator=(const CMixer&) = delete;

    // Start-up only (before the audio runs): inputs are never removed. −1 beyond sixteen.
    int AddInput(CAudioSignalSource* source);
    void SetMicChannel(CAudioSignalSource* channel);
    void SetReturnChannel(CAudioSignalSource* channel);
    [[nodiscard]] int InputCount() const { return inputCount_.load(); }

    void SetMonitorFlag(int input, bool on);
    void SetVolume(int input, int level);
    void SetMonitorLevel(int input, int level);
    void SetTrim(int input, float dB);
    void SetSide(int side, int input);  // side 1 = A, 0 = B
    void SetCrossfader(int position);
    void SetCurve(int curve);
    void SetCueMix(int position);
    void SetLevelSteps(int steps);
    void SetCrossfaderSteps(int steps);
    void SetSplitMonitor(bool on) { splitMonitor_ = on; }
    void SetTalkover(bool on) { talkover_ = on; }
    void SetMicOn(bool on) { micOn_ = on; }
    void SetMicGain(float dB);
    void SetMasterGain(float dB);
    void SetMonitorGain(float dB);

    // Audio thread: both buses, `frames` interleaved stereo frames each.
    void Mix(float* master, float* monitor, int frames);

    // Meters in dB (left and right), read and cleared; the input's includes its trim.
    struct Level {
        float left = 0;
        float right = 0;
    };
    [[nodiscard]] Level ReadInputLevel(int input);
    [[nodiscard]] Level ReadMasterLevel();
    [[nodiscard]] Level ReadMonitorLevel();
    [[nodiscard]] Level ReadMicLevel();

    // The current gains (for tests and displays).
    [[nodiscard]] float VolumeGain(int input) const;
    [[nodiscard]] float MonitorGain(int input) const;
    [[nodiscard]] float CrossfaderFactor(int input) const;

    // The gain laws.
    [[nodiscard]] static float LevelGain(int level, int steps = 128);
    [[nodiscard]] static float CrossfaderGain(int position, int curve, bool sideA);
    [[nodiscard]] static float DbToLinear(float dB);

private:
    struct Meter {
        std::atomic<double> left{0};
        std::atomic<double> right{0};
        std::atomic<double> count{1};
        void Add(const float* frames, int count);
        Level Read(float extraDb);
    };
    struct Input {
        CAudioSignalSource* source = nullptr;
        std::vector<float> buffer;
        std::atomic<float> trim{1.0f};
        std::atomic<float> volume{0.0f};
        std::atomic<float> monitorLevel{0.0f};
        std::atomic<float> crossfader{1.0f};
        std::atomic<bool> monitorFlag{false};
        std::atomic<float> target{1.0f};  // master gain + 1
        float lastTarget = 1.0f;          // audio thread
        double current = 1.0;             // audio thread, gain + 1
        double ratio = 1.0;               // audio thread
        Meter meter;
    };

    void UpdateTarget(int input);
    void ApplyCrossfader();
    void ApplyCueMix();
    void MixInput(Input& input, float* master, int frames);
    void AddMonitor(float* monitor, int frames);
    static void FlushDenormals(float* frames, int count);

    const int maxFrames_;
    std::array<std::unique_ptr<Input>, kMaxInputs> inputs_;
    std::atomic<int> inputCount_{0};
    std::atomic<int> levelSteps_{128};
    std::atomic<int> crossfaderSteps_{128};
    std::atomic<int> curve_{50};
    std::atomic<int> crossfaderPosition_{63};
    std::atomic<int> cueMix_{63};
    std::atomic<int> sideA_{0};
    std::atomic<int> sideB_{1};
    std::atomic<bool> splitMonitor_{false};
    std::atomic<bool> talkover_{false};
    std::atomic<bool> micOn_{false};
    std::atomic<float> micGain_{1.0f};
    std::atomic<float> masterGain_{1.0f};
    std::atomic<float> monitorGain_{1.0f};
    CAudioSignalSource* mic_ = nullptr;
    CAudioSignalSource* return_ = nullptr;
    std::vector<float> micBuffer_;
    Meter masterMeter_;
    Meter monitorMeter_;
    Meter micMeter_;
    static constexpr float kNonCueFactor = 1.0f;
    static constexpr float kMasterInMonitor = 3.1622776e-05f;  // 10^(−90/20)
};

// A level in dB as the meters show it: "- oo" at or below −38 dB, else "%d.%d dB" or "-%d.%d dB".
[[nodiscard]] std::string LevelText(float dB);
// The crossfader curve knob's text: "Soft" below 30, "Hard" above 70, else "Normal".
[[nodiscard]] std::string CurveText(int curve);
// The cue mix knob's text: "Deck A" below 30, "Deck B" above 97, else "Both".
[[nodiscard]] std::string CueMixText(int position);
