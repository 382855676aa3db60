#pragma once

#include "capture/DSPOutputMode.h"
#include "core/Published.h"
#include "core/SplitStereoQuantum.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace tandrel {

// Turns each captured quantum (352 interleaved stereo Float frames at 44.1 kHz) into the PCM of
// the left and the right speaker: equal-power balance, mute, inter-speaker delay, mono mix-down,
// soft limiter, the fades and probe of the acoustic calibration, and the level meters. The
// master volume is not applied to the samples; it reaches the speakers as their hardware volume
// (`raopVolumeDB`) and here only closes the gain gate at 0.001 or below.
//
// Threads:
// - processStereoQuantum: audio thread only (the capture emission queue); calls never overlap.
//   Takes `lock` for a snapshot at the start and a write-back at the end, `meterLock` after that.
// - the published properties, panLawLeftDB/panLawRightDB, raopVolumeDB: main thread only.
// - calibration operations, resetDelayLines, markAudioActivityNow, isUIVisible and
//   lastAudioActivityTimestamp: any thread, take `lock`.
// - meter reads and resetMeters: any thread, take `meterLock` (readEffectiveMeterLevels takes
//   `lock`, releases it, then `meterLock`). No method holds both locks at once.
// - scaleMeterToSpeakerVolume: any thread, wait-free.
class DSPProcessor {
public:
    struct Range {
        float lower;
        float upper;
    };

    static constexpr int framesPerPacket = static_cast<int>(SplitStereoQuantum::kFramesPerQuantum);
    static constexpr double sampleRate = 44100.0;
    static constexpr Range sliderDelayRangeMs { -400.0f, 400.0f };
    static constexpr Range customDelayRangeMs { -2500.0f, 2500.0f };
    static constexpr float maxCustomDelayMs = 2500.0f;
    static constexpr float minus3dBScalar = 0.70710677f;
    static constexpr int calibrationFadeDurationFrames = 44100;
    static constexpr float smoothingAlpha = 0.006f;
    static constexpr int kMaxDelayFrames = 110256; // 2500 ms plus rounding room
    static constexpr int kDelayRingLength = kMaxDelayFrames + 4;
    // Fades longer than this are a caller's mistake; the calibration flows use 1 s.
    static constexpr double kMaxCalibrationFadeSec = 10.0;

    DSPProcessor();
    DSPProcessor(const DSPProcessor&) = delete;
    DSPProcessor& operator=(const DSPProcessor&) = delete;
    ~DSPProcessor();

    // User settings, main thread only. Each write is checked before it is stored: a non-finite
    // value is refused (nothing changes, nobody is told, one error line is logged) and an
    // out-of-range one is clamped, so subscribers see each accepted value once.
    Published<DSPOutputMode> outputMode { DSPOutputMode::stereo };
    Published<float> balance { 0.0f, rangedSetting({ -1.0f, 1.0f }, "balance") }; // -1 fully left ... +1 fully right
    // Negative delays the left speaker, positive the right.
    Published<float> interSpeakerDelayMs { 0.0f, rangedSetting(customDelayRangeMs, "interSpeakerDelayMs") };
    Published<float> masterVolume { 0.65f, rangedSetting({ 0.0f, 1.0f }, "masterVolume") }; // the speakers' hardware volume
    Published<bool> isMuted { false };

    // 20 log10 of each pan scalar, -infinity at or below 0.00001. Main thread only.
    float panLawLeftDB() const { return panLawLeftDB_; }
    float panLawRightDB() const { return panLawRightDB_; }

    // readEffectiveMeterLevels scales the meters by volume, mute and balance when set.
    std::atomic<bool> scaleMeterToSpeakerVolume { false };

    // One quantum; the input is interleaved stereo and is only read during the call. At most
    // 352 frames are used; a trailing odd value is ignored; missing frames come out as silence.
    // Allocates nothing.
    SplitStereoQuantum processStereoQuantum(std::span<const float> interleaved);

    // The speakers' hardware volume: -144 (silence) when muted or at a volume of 0.001 or less,
    // else 30 * min(volume, 1) - 30. Main thread only.
    float raopVolumeDB() const;
    // The same mapping for given values; a non-finite volume also gives -144.
    static float computeRaopVolumeDB(float volume, bool isMuted);

    float leftMeterLevel() const;
    float rightMeterLevel() const;
    std::pair<float, float> readMeterLevels() const;
    std::pair<float, float> readEffectiveMeterLevels() const;
    void resetMeters();
    // Meter curve of one linear peak: 0 at or below 0.005 (and for NaN), 0...1 between -46 dB
    // and -1.8 dB.
    static float perceptualMeterLevel(float linearPeak);

    bool isUIVisible() const;
    // Writing false also zeroes both meters.
    void setIsUIVisible(bool visible);

    // Seconds since 1970 of the last quantum that carried sound (or of markAudioActivityNow).
    double lastAudioActivityTimestamp() const;
    void markAudioActivityNow();

    // Empties both delay lines. The rings belong to the audio thread, so the reset is handed to
    // it and done at the start of the next quantum; a quantum in progress is not disturbed.
    void resetDelayLines();

    // Calibration signal path. Every operation returns at once and takes effect from the next
    // quantum; a quantum in progress never undoes it.
    //
    // Replaces the audio by `interleavedStereo44k1` (left values to the left speaker, right to
    // the right) until it runs out, then holds silence. `onFirstFrameEmitted` runs once on the
    // audio thread, outside the locks, just before the quantum that carries the first frame is
    // made; a callback of an earlier probe that has not run yet is dropped.
    void enqueueCalibrationSignal(std::vector<float> interleavedStereo44k1, std::function<void()> onFirstFrameEmitted);
    bool isEmittingCalibrationSignal() const;
    // Fades the audio out over `durationSec` (raised cosine) and then holds silence; holds at
    // once when the duration is below one frame or the speakers are muted or at 0.001 or less.
    void beginPreCalibrationFadeOut(double durationSec);
    bool isPreCalibrationFadeOutComplete() const;
    void holdCalibrationSilence();
    // Back to the audio after a probe, a hold or a fade-out, with a fade-in of at least one
    // frame; in the normal state (or while fading in) nothing changes.
    void cancelCalibrationSignal(double fadeInDurationSec);
    // Normal audio from the next quantum, without a fade.
    void resetCalibrationAudioState();

private:
    // Derived from balance, volume and mute; read by the audio path.
    struct PanGains {
        float panScalarL = minus3dBScalar;
        float panScalarR = minus3dBScalar;
        float targetGainL = minus3dBScalar;
        float targetGainR = minus3dBScalar;
        float targetGainMonoL = minus3dBScalar;
        float targetGainMonoR = minus3dBScalar;
    };
    // Copies of the published settings for readers off the main thread.
    struct SpeakerSettings {
        float masterVolume = 0.65f;
        float balance = 0.0f;
        bool isMuted = false;
    };
    struct CalibrationState {
        std::shared_ptr<const std::vector<float>> buffer; // interleaved; absent when not emitting
        std::size_t readFrame = 0;
        int fadeOutFramesRemaining = 0;
        int fadeOutTotalFrames = calibrationFadeDurationFrames;
        bool isHeldSilent = false;
        int fadeInFramesRemaining = 0;
        int fadeInTotalFrames = calibrationFadeDurationFrames;
    };
    struct Snapshot;
    struct DroppedProbe;

    // Clamps a write into `range`; refuses (and logs) a non-finite one.
    static Published<float>::Normaliser rangedSetting(Range range, std::string_view name);
    void installObservers();
    void updateTargetPanGains();
    void updateDelayLineTargets();
    static std::size_t framesForSeconds(double seconds);
    // Under `lock`: takes out the probe and its callback (the caller releases them after the
    // lock), rewinds the read frame and bumps the calibration epoch, so that a quantum in
    // progress does not write its stale copy back.
    DroppedProbe beginCalibrationChangeLocked();

    void runCalibrationBranch(
        const Snapshot& snapshot, SplitStereoQuantum& out, std::size_t& readFrame, bool& finished);
    void runAudioBranch(std::span<const float> input, std::size_t frames, Snapshot& snapshot, SplitStereoQuantum& out);
    void clearDelayRings();

    // Main thread only.
    float panLawLeftDB_;
    float panLawRightDB_;
    std::vector<Subscription> observers_;

    mutable std::mutex lock_;
    mutable std::mutex meterLock_;

    // Guarded by meterLock_.
    float leftMeterLevel_ = 0.0f;
    float rightMeterLevel_ = 0.0f;

    // Guarded by lock_.
    bool isUIVisible_ = false;
    double lastAudioActivityTimestamp_;
    DSPOutputMode currentOutputMode_ = DSPOutputMode::stereo;
    PanGains gains_;
    SpeakerSettings speakerSettings_;
    int targetDelayFramesL_ = 0;
    int targetDelayFramesR_ = 0;
    CalibrationState calibration_;
    std::function<void()> calibrationOnFirstFrame_;
    // Bumped by every calibration operation; a quantum writes its calibration state back only
    // when the epoch is still the one of its snapshot.
    std::uint64_t calibrationEpoch_ = 0;
    bool delayLinesResetPending_ = false;

    // Audio thread only: touched by processStereoQuantum alone. Successive quanta are ordered
    // by `lock` (each one's write-back happens before the next one's snapshot).
    std::vector<float> delayRingL_; // sized at creation so the audio thread never allocates
    std::vector<float> delayRingR_;
    std::size_t delayWriteIndex_ = 0;
    float currentGainL_;
    float currentGainR_;
    float currentGainMonoL_;
    float currentGainMonoR_;
    bool delayWasActive_ = false;
};

static_assert(std::atomic<bool>::is_always_lock_free);

} // namespace tandrel
