#pragma once

#include "capture/AudioRoutingMode.h"
#include "capture/CaptureClock.h"
#include "capture/TestSignalMode.h"
#include "core/CallbackSlot.h"
#include "core/Published.h"
#include "core/Result.h"
#include "platform/dispatch/CallRelay.h"
#include "platform/audio/AudioHardware.h"
#include "platform/realtime/PriorityInheritingMutex.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tandrel {

class DispatchQueue;
class DispatchSemaphore;
class DispatchTimer;
class SerialQueue;

// The program's one source of audio. It captures what the machine plays through a process tap
// wrapped in a private aggregate device, resamples it to 44.1 kHz stereo, cuts it into quanta of
// 352 frames and hands each quantum to `onStereoQuantumCaptured`. It rebuilds the tap while
// audio keeps flowing (build before destroy), isolates the capture during an acoustic
// calibration, fills pauses of the device with silence, and can replace the capture by test
// chimes or by a clock-paced stream of quanta.
//
// Threads:
// - startCapture, stopCapture, applyRoutingConfiguration, ensureOwnProcessExcludedIfNeeded,
//   setCalibrationIsolationActive: any thread, take `tapRebuildLock` (held across a whole tap
//   build, including the wait of up to 150 ms for the new device to run).
// - setHighPrecisionGeneratorActive, isHighPrecisionGeneratorActive: any thread, take
//   `generatorLock`.
// - the published properties and their setters: main thread only.
// - the IO proc blocks run on "com.quillmarsh.Tandrel.CoreAudioIOProc"; the drain, the silence
//   watchdog, synthesized quanta and every call of `onStereoQuantumCaptured` on the emission
//   queue ("com.quillmarsh.Tandrel.AudioEmission"); the two queues share one thread unless the
//   emission queue comes from outside: the hardware's reading thread where it offers one
//   (AudioHardware::makeInputQueue: the sound server's capture thread), else a thread of the
//   engine's own. On the hardware's thread the hardware refuses calls (only callsEveryCycle
//   answers): a handler that needs the hardware posts elsewhere. The quantum clock has a thread
//   of its own, made at the first start and kept (waiting while the clock is off) until the
//   engine ends.
// - Lock order: `tapRebuildLock` before `ioTokenLock`, `ringLock` and `generatorLock`;
//   `ringLock` before `testSynthLock`. No lock is held across a callback.
class AudioCaptureEngine : public std::enable_shared_from_this<AudioCaptureEngine> {
public:
    static constexpr double targetSampleRate = 44100.0;
    static constexpr int quantumFrames = 352;
    static constexpr int quantumSamples = quantumFrames * 2;
    static constexpr double estimatedUpstreamCaptureLatencyMs = 14.7;
    static constexpr int ringCapacityFrames = 88200; // 2 s at 44.1 kHz

    using QuantumHandler = std::function<void(std::span<const float> interleaved)>;

    struct Environment {
        std::shared_ptr<AudioHardware> hardware;
        std::shared_ptr<CaptureClock> clock = CaptureClock::system();
        // Where quanta are emitted; none: the engine's own "com.quillmarsh.Tandrel.AudioEmission".
        std::shared_ptr<DispatchQueue> emissionQueue;
        // This program's process, which a global tap leaves out.
        std::int32_t ownPID = 0; // 0: getpid()
    };

    // One built set of hardware objects before it becomes current.
    struct ActiveTapResources {
        AudioObjectID tapID = kAudioObjectUnknown;
        AudioObjectID aggID = kAudioObjectUnknown;
        IOProcID ioProcID = kInvalidIOProcID;
        std::uint64_t ioProcToken = 0;
        double nativeSampleRate = 48000.0;
        bool isPlaceholderSelfLoop = false;
        bool isGlobalMutedTap = false;
        bool expectActiveCallbacks = false;
        std::optional<AudioObjectID> excludedOwnObjID;
        std::shared_ptr<DispatchSemaphore> readySemaphore;
        int targetCallbackCount = 1;
        std::optional<std::uint32_t> shortenedFromCycle; // the device's own IO cycle, when shortened
    };

    static std::shared_ptr<AudioCaptureEngine> create(Environment environment);
    ~AudioCaptureEngine();
    AudioCaptureEngine(const AudioCaptureEngine&) = delete;
    AudioCaptureEngine& operator=(const AudioCaptureEngine&) = delete;

    // Published state, main thread only. Observers read and subscribe through these; only the
    // engine sets them (the two settings through their setters).
    const Published<bool>& isCapturing() const { return isCapturing_; }
    const Published<double>& nativeSampleRate() const { return nativeSampleRate_; }
    const Published<bool>& muteLocalSpeakersWhenStreaming() const { return muteLocalSpeakersWhenStreaming_; }
    // A change rebuilds the running tap, so that the new mute behaviour applies at once.
    void setMuteLocalSpeakersWhenStreaming(bool mute);
    const Published<TestSignalMode>& testSignalMode() const { return testSignalMode_; }
    // Every assignment of a chime mode, even the current one, restarts the chime at its beginning.
    void setTestSignalMode(TestSignalMode mode);

    // Callbacks; installed from any thread (each slot takes its own lock). The quantum handler
    // runs on the emission queue with 704 interleaved floats that are valid only during the call;
    // calls never overlap.
    void setOnStereoQuantumCaptured(QuantumHandler handler) { onStereoQuantumCaptured_.set(std::move(handler)); }
    // Told after a tap rebuild (on the thread that made it) and when audio resumes after a pause
    // of the device (on the IO queue).
    void setOnTapReconfiguredOrAudioResumed(std::function<void()> handler)
    {
        onTapReconfiguredOrAudioResumed_.set(std::move(handler));
    }

    Status startCapture();
    void stopCapture();
    void applyRoutingConfiguration(AudioRoutingMode mode, std::vector<AudioObjectID> targetObjectIDs);
    void ensureOwnProcessExcludedIfNeeded();
    void setCalibrationIsolationActive(bool active);
    void setHighPrecisionGeneratorActive(bool active);
    bool isHighPrecisionGeneratorActive() const;

    bool isCurrentTapGlobalMutedForVerification() const;
    // The stretches of silence filled in and of audio dropped: by the engine (the watchdog, a
    // full ring) and by the audio layer's reading of the device. Any thread.
    AudioContinuity::Counts continuity() const;
    bool isCalibrationIsolationActive() const;
    // Makes the next tap build fail once. Any thread.
    std::atomic<bool> forceNextTapCreationFailureOnceForVerification { false };

    // The audio system's process object of a process; none when it has none.
    static std::optional<AudioObjectID> translatePIDToProcessObject(AudioHardware& hardware, std::int32_t pid);
    // Whether this program may capture the machine's audio: a private global tap can be made.
    static bool checkAudioCapturePermission(AudioHardware& hardware, std::int32_t ownPID = 0);
    // The audio layer the engine taps (the settings window probes the permission on it).
    const std::shared_ptr<AudioHardware>& hardware() const { return hardware_; }

private:
    explicit AudioCaptureEngine(Environment environment);

    struct ClockThread;
    struct ReadyState;

    // Tap life cycle (capture/AudioCaptureEngine.cpp). "Locked": the caller holds tapRebuildLock_.
    // `shortCycles`: a calibration's isolation, entered or left (see shortenIOCycleLocked).
    Result<ActiveTapResources> createAndStartTapObjectsLocked(bool shortCycles);
    std::optional<std::uint32_t> shortenIOCycleLocked(AudioObjectID device);
    void scheduleIOCycleRestoreLocked();
    void restoreIOCycle(std::uint64_t generation);
    void promoteTapResourcesLocked(const ActiveTapResources& resources, bool resetResamplerBoundary);
    void cleanupCoreAudioObjectsLocked();
    static void destroyTapObjects(
        AudioHardware& hardware, AudioObjectID tap, AudioObjectID aggregate, std::optional<IOProcID> ioProc);
    void hotSwapProcessTapIfNeeded(bool isCalibrationTransition, bool stopHighPrecisionOnPromote);
    bool isCurrentTapReusableLocked();
    bool routingBuildsGlobalMutedTapLocked() const;
    std::optional<AudioObjectList> queryLiveProcessObjectIDs() const;
    bool isAnyProcessRunningOutput(const std::vector<AudioObjectID>& objects) const;

    // Sample path (capture/AudioCaptureEngineSamplePath.cpp).
    void handleCoreAudioInput(ConstAudioBufferList input, std::uint64_t token, double sampleRate,
        bool isPlaceholderSelfLoop, bool isFloatInput);
    template <class Produce> void phaseStepLocked(std::int64_t inputFrames, double step, Produce&& produce);
    void resampleAndPushInterleaved(const float* samples, std::int64_t frameCount, double step);
    void resampleAndPushPlanar(const float* left, const float* right, std::int64_t frameCount, double step);
    void pushSampleToRingUnlocked(float left, float right);
    void pushSynthesizedFramesLocked(std::int64_t inputFrames, double step, TestSignalMode mode);
    void scheduleDrainAvailableQuanta();
    void runScheduledDrain(std::uint64_t);
    void drainCompleteQuanta();
    void resetRingBuffer();
    void startSilentKeepAliveEngine();
    void stopSilentKeepAliveEngine();
    // Returns the delay to the next tick.
    std::chrono::nanoseconds silenceWatchdogTick();
    void rearmSilenceWatchdog(std::uint64_t generation, std::chrono::nanoseconds delay);
    void postponeSilenceWatchdog();
    void emitSynthesizedTestQuantumOnEmissionQueue(TestSignalMode mode);
    void emitQuantum(std::span<const float> quantum);
    void deactivateHighPrecisionGeneratorOnTapHandoff();
    // generatorLock_ held.
    bool clockSuppliesQuantaLocked() const { return isHighPrecisionGeneratorActive_ || isBridgingTapHandoff_; }
    void stopQuantumClockLocked();
    void startQuantumClockThreadLocked();
    void endQuantumClockThreadLocked();
    static void runQuantumClock(std::weak_ptr<AudioCaptureEngine> weakEngine, std::shared_ptr<CaptureClock> clock,
        std::shared_ptr<ClockThread> thread);
    // One activation's quanta, until the clock is switched off or again (true) or the engine is
    // gone (false).
    static bool paceQuanta(const std::weak_ptr<AudioCaptureEngine>& weakEngine, const CaptureClock& clock,
        std::uint64_t token, MonotonicTime start);
    void postClockQuantum(std::uint64_t token);
    void emitClockQuantum(std::uint64_t posted);

    const std::shared_ptr<AudioHardware> hardware_;
    const std::shared_ptr<CaptureClock> clock_;
    const std::int32_t ownPID_;

    // Published state and the copies that other threads read.
    Published<bool> isCapturing_ { false };
    Published<double> nativeSampleRate_ { 48000.0 };
    Published<bool> muteLocalSpeakersWhenStreaming_ { true };
    Published<TestSignalMode> testSignalMode_ { TestSignalMode::systemAudio };
    std::atomic<bool> muteLocalWhenStreaming_ { true };
    std::atomic<TestSignalMode> currentTestSignalMode_ { TestSignalMode::systemAudio };
    static_assert(std::atomic<TestSignalMode>::is_always_lock_free);

    CallbackSlot<void(std::span<const float> interleaved)> onStereoQuantumCaptured_;
    CallbackSlot<void()> onTapReconfiguredOrAudioResumed_;

    // Tap state, guarded by tapRebuildLock_.
    mutable std::mutex tapRebuildLock_;
    bool isCapturingLocked_ = false;
    // Written under tapRebuildLock_; the IO path reads it without the lock.
    std::atomic<bool> isCalibrationIsolationActive_ { false };
    std::optional<AudioObjectID> excludedOwnProcessObjectID_;
    bool isCurrentTapGlobalMuted_ = false;
    AudioObjectID tapObjectID_ = kAudioObjectUnknown;
    AudioObjectID aggregateDeviceID_ = kAudioObjectUnknown;
    std::optional<IOProcID> ioProcID_;
    AudioRoutingMode currentRoutingMode_ = AudioRoutingMode::allSystemAudio;
    std::vector<AudioObjectID> targetProcessObjectIDs_;
    bool isTapPlaceholderSelfLoop_ = false;
    std::optional<std::uint32_t> shortenedFromCycle_; // of aggregateDeviceID_
    std::uint64_t ioCycleRestoreGeneration_ = 0;

    // The locks below are taken on the real-time IO and clock threads and by ordinary ones: an
    // ordinary holder runs at the waiting audio thread's priority.
    // IO tokens and the times of the last accepted IO call and of the last silence fill.
    PriorityInheritingMutex ioTokenLock_;
    std::uint64_t nextIOProcToken_ = 1;
    std::uint64_t activeIOProcToken_ = 0;
    std::optional<MonotonicTime> lastIOProcHostTime_;
    std::optional<MonotonicTime> lastWatchdogHostTime_;
    bool watchdogFilling_ = false; // the last tick filled: the next one extends the stretch
    // The device the current IO proc reads, for the watchdog (which must not wait for a tap build).
    std::atomic<AudioObjectID> inputDevice_ { kAudioObjectUnknown };
    AudioContinuity continuity_;
    std::shared_ptr<SerialQueue> ioQueue_;

    // The ring and the resampler.
    PriorityInheritingMutex ringLock_;
    std::vector<float> ringBuffer_; // sized here so the IO path never allocates
    int ringReadIndex_ = 0;
    int ringWriteIndex_ = 0;
    int ringAvailableFrames_ = 0;
    std::int64_t ringOverflowFrames_ = 0; // dropped by a full ring, not yet counted
    bool hasPrimedInitialCushion_ = false;
    double resamplePhase_ = 0;
    float prevSampleL_ = 0;
    float prevSampleR_ = 0;
    bool hasPrevSample_ = false;
    std::atomic<bool> drainScheduled_ { false };
    // Post the drain (from the IO thread) and the clock's quanta without allocating; set once by
    // create().
    CallRelay drainRelay_;
    CallRelay clockQuantumRelay_;

    std::shared_ptr<DispatchQueue> emissionQueue_;
    std::array<float, quantumSamples> drainQuantumBuffer_ {}; // emission queue only

    PriorityInheritingMutex testSynthLock_;
    std::uint64_t testElapsedFrames_ = 0;

    PriorityInheritingMutex watchdogLock_;
    std::shared_ptr<DispatchTimer> silenceWatchdogTimer_;
    std::uint64_t watchdogGeneration_ = 0; // moved on by every start

    mutable PriorityInheritingMutex generatorLock_;
    bool isHighPrecisionGeneratorActive_ = false;
    // A tap took over from the quantum clock (deactivateHighPrecisionGeneratorOnTapHandoff): the
    // clock's quanta go on until the tap's first input, for 20 ms at most.
    bool isBridgingTapHandoff_ = false;
    MonotonicTime bridgeSince_ {};
    std::uint64_t highPrecisionToken_ = 0;
    // Made by the first start or activation; ends with the engine.
    std::shared_ptr<ClockThread> highPrecisionThread_;
};

} // namespace tandrel
