#pragma once

#include "core/AirPlaySpeaker.h"
#include "core/CallbackSlot.h"
#include "core/Result.h"
#include "platform/audio/AudioHardware.h"
#include "platform/dispatch/SerialQueue.h"
#include "transmitter/CushionRateControl.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tandrel {

// Plays one channel of the pair on a local output device: a jitter buffer of float frames that
// the device's render thread drains at 44.1 kHz once a priming cushion has built up, reading up
// to 0.25 % faster or slower to hold its averaged fill level at the cushion (`CushionRateControl`),
// with a per-frame smoothed gain.
// A calibration probe, and whatever is queued ahead of it, is read at exactly its rate: its
// analysis times chirps seconds apart, which a correction under way would stretch.
//
// Threads: `lock` guards every field below it. sendPCM on the transmitter's sending thread and
// setVolumeDB / setPairedWithRemoteAirPlay on any thread, each takes `lock` for a short copy;
// renderAudio on the render thread only, takes `lock` for the whole cycle and never allocates,
// logs or calls out; connectAndStart (blocks while the device starts) and disconnect on any one
// caller thread at a time; device listeners, configuration changes and health checks on
// `hardwareMonitorQueue`, which is also where `onSessionInterrupted` is called, outside `lock`.
class CoreAudioOutputSession : public std::enable_shared_from_this<CoreAudioOutputSession> {
public:
    static constexpr const char* kErrorDomain = "CoreAudioOutputSession";
    static constexpr int kCapacityFrames = 88200; // 2 s at 44.1 kHz
    static constexpr double kSampleRate = 44100;

    static std::shared_ptr<CoreAudioOutputSession> create(
        std::shared_ptr<AudioHardware> hardware, std::string role, AirPlaySpeaker speaker);
    ~CoreAudioOutputSession();
    CoreAudioOutputSession(const CoreAudioOutputSession&) = delete;
    CoreAudioOutputSession& operator=(const CoreAudioOutputSession&) = delete;

    const std::string role; // "LEFT" or "RIGHT"; prefixes the log lines
    const AirPlaySpeaker speaker;
    using InterruptionHandler = std::function<void(std::shared_ptr<CoreAudioOutputSession>, std::string)>;
    // Called at most once per connection, with the session and the reason, when the device goes
    // away. Any thread, takes the slot's lock.
    void setOnSessionInterrupted(InterruptionHandler handler) { onSessionInterrupted_.set(std::move(handler)); }

    // Opens the device and starts playback; ends any earlier connection first.
    Status connectAndStart(float initialVolumeDB, bool pairedWithRemoteAirPlay);
    // Safe in any state, more than once.
    void disconnect();
    bool isConnected() const;
    void setPairedWithRemoteAirPlay(bool paired);
    // Interleaved left, right 16-bit samples; a trailing odd sample is ignored.
    void sendPCM(std::span<const std::int16_t> interleavedFrames, bool isCalibrationProbe = false);
    void setVolumeDB(float dB);

    // The side's delay in frames from sendPCM to the device, as its output holds it on average: the
    // ring's cushion and what the stream writes ahead of a per-cycle one; the recommended cushion
    // (writing ahead comes out of the ring's). Any thread.
    int delayFrames() const;

    // 5280 frames beside a remote AirPlay side, else 2112 for Bluetooth, else 1408.
    static int recommendedCushionFrames(SpeakerTransportKind transport, bool pairedWithRemoteAirPlay);
    // The local gain of a volume in dB: 0 at -30 dB and below, 1 at 0 dB and above, a 1.35 power
    // curve between. Anything that is not a number is silence.
    static float gainCurve(float dB);

    // The render routine; called by the output stream on the device's render thread.
    AudioStatus renderAudio(std::uint32_t frameCount, AudioBufferList audioBufferList);

    // Where listeners, health checks and interruption reports run.
    const std::shared_ptr<SerialQueue>& hardwareMonitorQueue() const { return hardwareMonitorQueue_; }

private:
    CoreAudioOutputSession(std::shared_ptr<AudioHardware> hardware, std::string role, AirPlaySpeaker speaker);

    // The cushion the ring holds: the recommended one less what the stream writes ahead, which it
    // sets (beside a receiver, in batches).
    int ringCushionFrames(bool pairedWithRemoteAirPlay, AudioOutputStream& engine) const;
    void attachDisconnectMonitors(AudioObjectID deviceID, const std::shared_ptr<AudioOutputStream>& engine);
    void verifyDeviceHealthAfterEvent();
    void notifyInterruptionOnce(const std::string& reason);
    void ensureLocalBuiltInDeviceAudible(AudioObjectID deviceID);
    Error deviceError(int code, const std::string& message) const;

    const std::shared_ptr<AudioHardware> hardware_;
    const std::shared_ptr<SerialQueue> hardwareMonitorQueue_;
    CallbackSlot<void(std::shared_ptr<CoreAudioOutputSession>, std::string)> onSessionInterrupted_;

    mutable std::mutex lock_;
    bool isConnected_ = false;
    bool isIntentionallyDisconnecting_ = false;
    bool hasNotifiedInterruption_ = false;
    std::shared_ptr<AudioOutputStream> engine_;
    AudioObjectID activeDeviceID_ = kAudioObjectUnknown;
    std::vector<PropertyListenerToken> hardwareListeners_;
    std::optional<AudioOutputStream::ObserverID> configChangeObserver_;
    std::vector<float> ringBuffer_; // interleaved left, right; sized once, never reallocated
    int readIndex_ = 0;
    double readSubPhase_ = 0;
    int writeIndex_ = 0;
    int availableFrames_ = 0;
    bool hasPrimedCushion_ = false;
    CushionRateControl rateControl_;
    int exactPaceFrames_ = 0; // the oldest frames in the ring that are read without correction
    int targetCushionFrames_ = 1408;
    float targetGain_ = 0.65f;
    float currentGain_ = 0.65f;
    static constexpr float kGainSmoothingAlpha = 0.008f;
};

} // namespace tandrel
