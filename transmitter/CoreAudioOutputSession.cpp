/*
 * Carries 16-bit stereo PCM through a ring of float frames to one local output device. Senders
 * append at the write index and the device's render routine drains from the read index, at a ratio
 * steered by the fill level; both work on the same indices, counts and gains under one mutex.
 * Connecting resets that state, configures and starts the stream, and only then publishes it and
 * attaches device monitors. A monitor event leads to a health check that restarts a stopped stream
 * or reports the interruption. Calls into the stream or the hardware are made with the mutex
 * released.
 */
#include "transmitter/CoreAudioOutputSession.h"

#include "core/DiagnosticLogger.h"
#include "discovery/CoreAudioOutputDeviceMonitor.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tandrel {

using namespace audio_property;

namespace {

constexpr int kTrimThresholdFrames = 6336; // 18 quanta above the cushion
constexpr int kTrimKeepFrames = 1408; // what stays above the cushion after a trim

} // namespace

// The session has to be owned by a shared_ptr, because its callbacks are built from weak_from_this
// and its interruption report from shared_from_this. The constructor is private, so
// std::make_shared cannot reach it and new is used here.
std::shared_ptr<CoreAudioOutputSession> CoreAudioOutputSession::create(
    std::shared_ptr<AudioHardware> hardware, std::string role, AirPlaySpeaker speaker)
{
    return std::shared_ptr<CoreAudioOutputSession>(
        new CoreAudioOutputSession(std::move(hardware), std::move(role), std::move(speaker)));
}

CoreAudioOutputSession::CoreAudioOutputSession(
    std::shared_ptr<AudioHardware> hardware, std::string role, AirPlaySpeaker speaker)
    : role(std::move(role))
    , speaker(std::move(speaker))
    , hardware_(std::move(hardware))
    , hardwareMonitorQueue_(SerialQueue::create("com.quillmarsh.Tandrel.CoreAudioSessionMonitor"))
    , ringBuffer_(std::size_t(kCapacityFrames) * 2, 0.0f)
{
}

CoreAudioOutputSession::~CoreAudioOutputSession()
{
    // By now no shared owner is left, so a callback still in flight fails to lock its weak pointer
    // and returns without touching the session.
    disconnect();
}

// Pairing is tested before the transport: a Bluetooth device beside a remote receiver gets 5280
// frames, not 2112.
int CoreAudioOutputSession::recommendedCushionFrames(SpeakerTransportKind transport, bool pairedWithRemoteAirPlay)
{
    if (pairedWithRemoteAirPlay)
        return 5280; // 15 quanta, about 120 ms
    if (transport == SpeakerTransportKind::bluetooth)
        return 2112; // 6 quanta, about 48 ms
    return 1408; // 4 quanta, about 32 ms
}

float CoreAudioOutputSession::gainCurve(float dB)
{
    if (!(dB > -100.0f)) // also catches NaN
        return 0.0f;
    // Maps -30..0 dB onto 0..1. Without the clamp, a level such as -60 dB would give -1, and a
    // negative base with a fractional exponent makes pow return NaN. At -15 dB, x is 0.5 and the
    // gain about 0.39.
    float x = (dB + 30.0f) / 30.0f;
    x = std::max(std::min(x, 1.0f), 0.0f);
    if (x <= 0.001f)
        return 0.0f;
    return std::pow(x, 1.35f);
}

// Wraps the failures the session detects itself, under its own domain. A failed setDevice goes
// through audioStatusError instead, and a failed start returns the stream's own error.
Error CoreAudioOutputSession::deviceError(int code, const std::string& message) const
{
    return Error { kErrorDomain, code, message };
}

bool CoreAudioOutputSession::isConnected() const
{
    std::lock_guard guard(lock_);
    return isConnected_;
}

void CoreAudioOutputSession::setPairedWithRemoteAirPlay(bool paired)
{
    std::shared_ptr<AudioOutputStream> engine;
    {
        std::lock_guard guard(lock_);
        engine = engine_;
    }
    // Outside the lock: the stream takes its device's lock, under which it calls the render routine.
    const int cushion
        = engine ? ringCushionFrames(paired, *engine) : recommendedCushionFrames(speaker.transportKind, paired);
    std::lock_guard guard(lock_);
    targetCushionFrames_ = cushion;
}

// Beside a receiver the side is delayed by the cushion anyway: the stream then writes ahead in
// batches (a quarter of the wake-ups), and what that adds to its delay comes out of the ring's
// cushion, so that the side's delay stays the recommended one.
int CoreAudioOutputSession::ringCushionFrames(bool pairedWithRemoteAirPlay, AudioOutputStream& engine) const
{
    engine.setWriteAhead(
        pairedWithRemoteAirPlay ? AudioOutputStream::WriteAhead::batches : AudioOutputStream::WriteAhead::perCycle);
    const int recommended = recommendedCushionFrames(speaker.transportKind, pairedWithRemoteAirPlay);
    // With 5280 recommended and 1024 frames written ahead, the ring holds 4256. The write-ahead
    // mode must be set first, as it decides the delay read here. If the stream alone delays more
    // than the recommendation, the ring's share stops at 0 and playback primes on the first frame.
    return std::max(recommended - int(engine.writeAheadDelayFrames()), 0);
}

int CoreAudioOutputSession::delayFrames() const
{
    std::shared_ptr<AudioOutputStream> engine;
    int cushion = 0;
    {
        // Engine and cushion are copied together, so the sum below pairs a stream with the cushion
        // in force at that moment. Without a stream the cushion alone is the answer.
        std::lock_guard guard(lock_);
        engine = engine_;
        cushion = targetCushionFrames_;
    }
    return cushion + (engine ? int(engine->writeAheadDelayFrames()) : 0);
}

void CoreAudioOutputSession::setVolumeDB(float dB)
{
    const float gain = gainCurve(dB);
    std::lock_guard guard(lock_);
    targetGain_ = gain;
}

Status CoreAudioOutputSession::connectAndStart(float initialVolumeDB, bool pairedWithRemoteAirPlay)
{
    disconnect();
    const std::string& name = speaker.displayName();

    const auto deviceID = CoreAudioOutputDeviceMonitor::resolveAudioDeviceID(*hardware_, speaker);
    if (!deviceID)
        return deviceError(-2, "Device \"" + name + "\" disconnected or not found.");

    const float gain = gainCurve(initialVolumeDB);
    const int cushion = recommendedCushionFrames(speaker.transportKind, pairedWithRemoteAirPlay);
    {
        // The ring is emptied before the new stream exists, so its first render cycle cannot find
        // frames or a read phase from an earlier connection. Clearing the notified flag lets this
        // connection report one interruption of its own.
        std::lock_guard guard(lock_);
        isIntentionallyDisconnecting_ = false;
        hasNotifiedInterruption_ = false;
        readIndex_ = 0;
        readSubPhase_ = 0;
        writeIndex_ = 0;
        availableFrames_ = 0;
        hasPrimedCushion_ = false;
        exactPaceFrames_ = 0;
        // Provisional: the stream's write-ahead delay is not known yet. The value is replaced once
        // the stream has its device and format, before it starts.
        targetCushionFrames_ = cushion;
        targetGain_ = gain; // no fade-in at start
        currentGain_ = gain;
    }

    auto created = hardware_->createOutputStream();
    if (!created.ok())
        return deviceError(-3, "Output AudioUnit unavailable for \"" + name + "\".");
    std::shared_ptr<AudioOutputStream> engine = std::move(created.value());

    if (const AudioStatus status = engine->setDevice(*deviceID); status != kAudioStatusOK)
        return audioStatusError(
            status, "Unable to route audio output to \"" + name + "\" (code " + std::to_string(status) + ").");

    const auto format = StreamFormat::standardFloat(kSampleRate, 2);
    // The stream keeps this callback and the session keeps the stream, so a strong capture would
    // make a cycle and neither would be destroyed.
    auto render = [weak = weak_from_this()](std::uint32_t frameCount, AudioBufferList buffers) {
        if (auto self = weak.lock())
            return self->renderAudio(frameCount, buffers);
        return kAudioStatusOK; // the session is gone: nothing to play
    };
    if (!format || engine->setSource(*format, std::move(render)) != kAudioStatusOK)
        return deviceError(-1, "Unsupported 44.1 kHz audio format.");
    const int ringCushion = ringCushionFrames(pairedWithRemoteAirPlay, *engine);
    {
        std::lock_guard guard(lock_);
        targetCushionFrames_ = ringCushion;
    }
    // Rendering may begin before the state below is published. Until then sendPCM discards its
    // input, the ring stays empty and the routine writes silence. A failure up to here leaves the
    // session unconnected, and the local stream pointer goes out of scope.
    if (Status started = engine->start(); !started.ok())
        return started.error();

    {
        std::lock_guard guard(lock_);
        engine_ = engine;
        activeDeviceID_ = *deviceID;
        isConnected_ = true;
    }
    // Must follow the block above: the attach step keeps its listeners only if it finds this
    // device and stream published as the current connection, and otherwise removes them again.
    attachDisconnectMonitors(*deviceID, engine);
    if (speaker.transportKind == SpeakerTransportKind::localBuiltIn)
        ensureLocalBuiltInDeviceAudible(*deviceID);

    DiagnosticLogger::shared().log(LogCategory::raop,
        "[" + role + "] Sortie CoreAudio activée sur « " + name + " » [" + speaker.transportShortLabel()
            + "] (devID=" + std::to_string(*deviceID) + ", 44.1 kHz, coussin=" + std::to_string(cushion) + " éch.)");
    return {};
}

void CoreAudioOutputSession::disconnect()
{
    bool wasConnected = false;
    std::shared_ptr<AudioOutputStream> engine;
    std::vector<PropertyListenerToken> listeners;
    std::optional<AudioOutputStream::ObserverID> observer;
    {
        // Takes the connection's state out in one step and tears it down after the lock is
        // released. Stopping under the lock could deadlock with a render cycle waiting for it. A
        // second call finds no stream and no listeners, so it does nothing more. The flags also
        // make a health check that is already queued return early.
        std::lock_guard guard(lock_);
        wasConnected = isConnected_;
        isConnected_ = false;
        isIntentionallyDisconnecting_ = true;
        engine = std::exchange(engine_, nullptr);
        activeDeviceID_ = kAudioObjectUnknown;
        readIndex_ = 0;
        readSubPhase_ = 0;
        writeIndex_ = 0;
        availableFrames_ = 0;
        hasPrimedCushion_ = false;
        exactPaceFrames_ = 0;
        listeners.swap(hardwareListeners_);
        observer = std::exchange(configChangeObserver_, std::nullopt);
    }
    for (const auto& listener : listeners)
        hardware_->removePropertyListener(listener);
    if (engine) {
        if (observer)
            engine->removeConfigurationObserver(*observer);
        engine->stop();
    }
    if (wasConnected)
        DiagnosticLogger::shared().log(
            LogCategory::raop, "[" + role + "] Sortie CoreAudio (« " + speaker.displayName() + " ») arrêtée.");
}

void CoreAudioOutputSession::sendPCM(std::span<const std::int16_t> interleavedFrames, bool isCalibrationProbe)
{
    std::lock_guard guard(lock_);
    if (!isConnected_)
        return;
    // Integer division drops a trailing odd sample, and the loop then reads whole left and right
    // pairs only.
    const std::size_t frames = interleavedFrames.size() / 2;
    const int availableBefore = availableFrames_;
    for (std::size_t f = 0; f < frames; ++f) {
        // Each call ends with at most the cushion plus 6336 frames in the ring, so only a single
        // very large block can fill it.
        if (availableFrames_ == kCapacityFrames) { // full: the oldest frame makes room
            readIndex_ = readIndex_ + 1 == kCapacityFrames ? 0 : readIndex_ + 1;
            --availableFrames_;
        }
        // Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just under 1.0.
        ringBuffer_[std::size_t(writeIndex_) * 2] = float(interleavedFrames[2 * f]) / 32768.0f;
        ringBuffer_[std::size_t(writeIndex_) * 2 + 1] = float(interleavedFrames[2 * f + 1]) / 32768.0f;
        writeIndex_ = writeIndex_ + 1 == kCapacityFrames ? 0 : writeIndex_ + 1;
        ++availableFrames_;
    }
    // Latency trim: never more than 18 quanta above the cushion; cut back to 4 above it.
    if (availableFrames_ > targetCushionFrames_ + kTrimThresholdFrames) {
        // With a cushion of 1408 the limit is 7744 frames. A ring at 7600 that receives 352
        // reaches 7952, so the read index skips 5136 frames and 2816 remain. Cutting well below
        // the limit keeps the next block from triggering another trim at once.
        const int keep = targetCushionFrames_ + kTrimKeepFrames;
        readIndex_ = (readIndex_ + (availableFrames_ - keep)) % kCapacityFrames;
        availableFrames_ = keep;
        readSubPhase_ = 0;
    }
    // Counts both kinds of loss, frames overwritten in a full ring and frames skipped by the trim,
    // because it compares what should be in the ring with what is.
    const int dropped = availableBefore + int(frames) - availableFrames_;
    if (dropped > 0) // cut back: steer by where the ring is now
        rateControl_.restart(availableFrames_);
    // A probe holds the pace until it has played; frames dropped from the front never will.
    exactPaceFrames_ = isCalibrationProbe ? availableFrames_ : std::max(exactPaceFrames_ - dropped, 0);
}

AudioStatus CoreAudioOutputSession::renderAudio(std::uint32_t frameCount, AudioBufferList audioBufferList)
{
    if (audioBufferList.empty())
        return kAudioStatusOK;
    std::lock_guard guard(lock_);

    // Playback waits for a full cushion, which absorbs uneven arrival. The average restarts at the
    // real fill level, so the levels seen while the ring was filling do not bend the first ratios.
    if (!hasPrimedCushion_ && availableFrames_ >= targetCushionFrames_) {
        hasPrimedCushion_ = true;
        readSubPhase_ = 0;
        rateControl_.restart(availableFrames_);
    }
    const bool playing = hasPrimedCushion_ && availableFrames_ > 0;

    // Fixed for the cycle from the averaged fill level; a probe still in the ring is read at its
    // own pace, while the average goes on following the ring.
    const double corrected = rateControl_.nextCycleRatio(availableFrames_, targetCushionFrames_, frameCount);
    const double ratio = exactPaceFrames_ > 0 ? 1.0 : corrected;

    float* left = nullptr;
    float* right = nullptr;
    float* interleaved = nullptr;
    std::uint32_t writable = 0; // frames that fit in the buffers handed to us
    // Two buffers are taken as one channel each, 4 bytes a frame, and the smaller one sets the
    // limit. A single buffer is interleaved stereo at 8 bytes a frame, so 4096 bytes hold 512
    // frames.
    if (audioBufferList.size() >= 2 && audioBufferList[0].data && audioBufferList[1].data) {
        left = static_cast<float*>(audioBufferList[0].data);
        right = static_cast<float*>(audioBufferList[1].data);
        writable = std::min(audioBufferList[0].dataByteSize, audioBufferList[1].dataByteSize) / 4;
    } else if (audioBufferList[0].data) {
        interleaved = static_cast<float*>(audioBufferList[0].data);
        writable = audioBufferList[0].dataByteSize / 8;
    } else {
        return kAudioStatusOK;
    }

    int readIndex = readIndex_;
    int available = availableFrames_;
    double phase = readSubPhase_;
    float gain = currentGain_;
    const float target = targetGain_;
    // Runs for the whole cycle even past the writable frames, so the ring is consumed at the
    // device's pace whatever the buffer size. Unprimed or empty, it writes zeros.
    for (std::uint32_t f = 0; f < frameCount; ++f) {
        // Moves 0.8 % of the remaining distance per frame, about 63 % of a step after 125 frames,
        // so a volume change makes no click. It advances during silence too.
        gain += (target - gain) * kGainSmoothingAlpha;
        float outLeft = 0;
        float outRight = 0;
        if (playing && available > 0) {
            const float* frame = &ringBuffer_[std::size_t(readIndex) * 2];
            float l = frame[0];
            float r = frame[1];
            // Linear interpolation between this frame and the next by the read phase: 0.25 takes a
            // quarter of the way. The last frame in the ring has no successor and is played as it
            // is.
            if (available >= 2) {
                const int nextIndex = readIndex + 1 == kCapacityFrames ? 0 : readIndex + 1;
                const float* next = &ringBuffer_[std::size_t(nextIndex) * 2];
                const auto t = float(phase);
                l += (next[0] - l) * t;
                r += (next[1] - r) * t;
            }
            double p = ratio + phase;
            // Consumes the whole frames and keeps the fraction. At ratio 1.0025 and phase 0.999, p
            // is 2.0015: two frames go and 0.0015 stays. At 0.9975 and phase 0, none goes and the
            // same frame is used again.
            while (p >= 1.0 && available > 0) {
                p -= 1.0;
                readIndex = readIndex + 1 == kCapacityFrames ? 0 : readIndex + 1;
                --available;
            }
            phase = available > 0 ? p : 0.0;
            outLeft = gain * l;
            outRight = gain * r;
        }
        if (f < writable) {
            if (interleaved) {
                interleaved[2 * f] = outLeft;
                interleaved[2 * f + 1] = outRight;
            } else {
                left[f] = outLeft;
                right[f] = outRight;
            }
        }
    }
    if (available == 0)
        hasPrimedCushion_ = false; // the next playback waits for a full cushion again
    // The difference is what this cycle consumed. It must be taken before availableFrames_ is
    // overwritten below.
    exactPaceFrames_ = std::max(exactPaceFrames_ - (availableFrames_ - available), 0);
    readIndex_ = readIndex;
    availableFrames_ = available;
    readSubPhase_ = phase;
    currentGain_ = gain;
    return kAudioStatusOK;
}

void CoreAudioOutputSession::attachDisconnectMonitors(
    AudioObjectID deviceID, const std::shared_ptr<AudioOutputStream>& engine)
{
    auto healthCheck = [weak = weak_from_this()](std::span<const PropertyAddress>) {
        if (auto self = weak.lock())
            self->verifyDeviceHealthAfterEvent();
    };
    std::vector<PropertyListenerToken> recorded;
    auto listen = [&](const PropertyAddress& address) {
        auto registration = hardware_->addPropertyListener(deviceID, address, hardwareMonitorQueue_, healthCheck);
        // A failed registration is skipped, and the connection goes on with the monitors that did
        // register.
        if (registration.ok())
            recorded.push_back(registration.value());
    };
    if (hardware_->hasProperty(deviceID, { kDeviceIsAlive }))
        listen({ kDeviceIsAlive });
    const PropertyAddress jack { kJackIsConnected, AudioScope::output };
    if (speaker.transportKind == SpeakerTransportKind::wired
        && CoreAudioOutputDeviceMonitor::isBuiltInNonSpeakerJackPort(*hardware_, deviceID)
        && hardware_->hasProperty(deviceID, jack))
        listen(jack);
    // A change in the output chain arrives on the thread that noticed it; the check runs here.
    const auto observer = engine->addConfigurationObserver([weak = weak_from_this(), queue = hardwareMonitorQueue_] {
        queue->async([weak] {
            if (auto self = weak.lock())
                self->verifyDeviceHealthAfterEvent();
        });
    });

    // The listeners were registered without the lock, so the connection may have changed since.
    // Comparing both device and stream also catches a reconnection to the same device, which has a
    // new stream.
    std::unique_lock guard(lock_);
    // A disconnect (or a new connection) that ran meanwhile owns the state now: leave nothing behind.
    if (isConnected_ && !isIntentionallyDisconnecting_ && activeDeviceID_ == deviceID && engine_ == engine) {
        hardwareListeners_.insert(hardwareListeners_.end(), recorded.begin(), recorded.end());
        configChangeObserver_ = observer;
        return;
    }
    guard.unlock();
    for (const auto& listener : recorded)
        hardware_->removePropertyListener(listener);
    engine->removeConfigurationObserver(observer);
}

void CoreAudioOutputSession::verifyDeviceHealthAfterEvent()
{
    AudioObjectID deviceID = kAudioObjectUnknown;
    std::shared_ptr<AudioOutputStream> engine;
    {
        std::lock_guard guard(lock_);
        if (!isConnected_ || isIntentionallyDisconnecting_ || hasNotifiedInterruption_)
            return;
        deviceID = activeDeviceID_;
        engine = engine_;
    }
    if (deviceID == kAudioObjectUnknown || !engine)
        return;

    const std::string& name = speaker.displayName();
    // Resolves the speaker again instead of only asking whether the old ID is alive: a device that
    // came back under another ID counts as lost, since the stream is bound to the old one.
    const auto resolved = CoreAudioOutputDeviceMonitor::resolveAudioDeviceID(*hardware_, speaker);
    if (!resolved || *resolved != deviceID || !CoreAudioOutputDeviceMonitor::isAlive(*hardware_, deviceID)) {
        notifyInterruptionOnce("Device \"" + name + "\" disconnected");
        return;
    }
    if (engine->isRunning())
        return;
    // A configuration change stops the stream; the device is still ours, so play on.
    if (Status restarted = engine->start(); !restarted.ok())
        notifyInterruptionOnce("Device \"" + name + "\" disconnected (" + restarted.error().message + ")");
}

void CoreAudioOutputSession::notifyInterruptionOnce(const std::string& reason)
{
    {
        // Test and set happen under one lock, so of two concurrent reports only one passes. The
        // handler runs after the release and may therefore call back into the session, for example
        // to disconnect.
        std::lock_guard guard(lock_);
        if (!isConnected_ || isIntentionallyDisconnecting_ || hasNotifiedInterruption_)
            return;
        hasNotifiedInterruption_ = true;
    }
    onSessionInterrupted_(shared_from_this(), reason);
}

void CoreAudioOutputSession::ensureLocalBuiltInDeviceAudible(AudioObjectID deviceID)
{
    AudioHardware& hardware = *hardware_;
    const std::string& name = speaker.displayName();
    auto settable = [&](const PropertyAddress& address) {
        auto result = hardware.isPropertySettable(deviceID, address);
        return result.ok() && result.value();
    };
    // Element 0 is the main control, 1 and 2 are the single channels; a device may offer a mute on
    // some of them only. A failure here is passed over and does not affect the connection.
    for (AudioElement element : { 0u, 1u, 2u }) {
        const PropertyAddress mute { kMute, AudioScope::output, element };
        if (!hardware.hasProperty(deviceID, mute))
            continue;
        auto muted = hardware.getUInt32(deviceID, mute);
        if (!muted.ok() || muted.value() == 0 || !settable(mute))
            continue;
        if (hardware.setProperty(deviceID, mute, PropertyValue { std::uint32_t { 0 } }) == kAudioStatusOK)
            DiagnosticLogger::shared().log(LogCategory::raop,
                "[" + role + "] Silence matériel levé sur « " + name + " » (élément " + std::to_string(element) + ")");
    }
    const PropertyAddress volume { kVirtualMainVolume, AudioScope::output };
    if (!hardware.hasProperty(deviceID, volume))
        return;
    auto level = hardware.getFloat32(deviceID, volume);
    // The negated comparison also leaves the volume alone when the level is NaN. A level of 0.05
    // is raised to 0.7, while 0.12 stays.
    if (!level.ok() || !(level.value() < 0.12f) || !settable(volume))
        return;
    if (hardware.setProperty(deviceID, volume, PropertyValue { 0.7f }) == kAudioStatusOK)
        DiagnosticLogger::shared().log(LogCategory::raop,
            "[" + role + "] Volume matériel du Mac relevé de " + std::to_string(int(level.value() * 100.0f))
                + "% à 70% pour « " + name + " »");
}

} // namespace tandrel
