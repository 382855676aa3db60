/*
 * Passes capture control straight to the shared engine, on the caller's thread and without state
 * of its own. Settings go in through setters and can be watched through the engine's published
 * values, while captured quanta come out through the handler registered here. Only observeChanges
 * adds something, by joining four published values into one notification.
 */
#include "coordinator/AudioCaptureEngineControl.h"

#include "capture/AudioCaptureEngine.h"
#include "coordinator/ChangeNotice.h"

namespace tandrel {

// The engine must not be null, since the methods use it without a check.
AudioCaptureEngineControl::AudioCaptureEngineControl(std::shared_ptr<AudioCaptureEngine> engine)
    : engine_(std::move(engine))
{
}

const Published<bool>& AudioCaptureEngineControl::isCapturing() const { return engine_->isCapturing(); }
const Published<double>& AudioCaptureEngineControl::nativeSampleRate() const { return engine_->nativeSampleRate(); }
const Published<bool>& AudioCaptureEngineControl::muteLocalSpeakersWhenStreaming() const
{
    return engine_->muteLocalSpeakersWhenStreaming();
}

void AudioCaptureEngineControl::setMuteLocalSpeakersWhenStreaming(bool mute)
{
    engine_->setMuteLocalSpeakersWhenStreaming(mute);
}
const Published<TestSignalMode>& AudioCaptureEngineControl::testSignalMode() const
{
    return engine_->testSignalMode();
}
void AudioCaptureEngineControl::setTestSignalMode(TestSignalMode mode) { engine_->setTestSignalMode(mode); }

Subscription AudioCaptureEngineControl::observeChanges(std::function<void()> handler) const
{
    // Four subscriptions each hold a copy of the handler, which is called without the value and
    // must read the current one itself. Calibration isolation is not among them, so a change of it
    // has to be polled through isCalibrationIsolationActive.
    std::vector<Subscription> parts;
    parts.push_back(engine_->isCapturing().subscribe([handler](bool) { handler(); }));
    parts.push_back(engine_->nativeSampleRate().subscribe([handler](double) { handler(); }));
    parts.push_back(engine_->muteLocalSpeakersWhenStreaming().subscribe([handler](bool) { handler(); }));
    parts.push_back(engine_->testSignalMode().subscribe([handler](TestSignalMode) { handler(); }));
    return combinedSubscription(std::move(parts));
}

void AudioCaptureEngineControl::setOnStereoQuantumCaptured(QuantumHandler handler)
{
    // The handler is moved on and not kept, so the engine alone decides when it runs and on which
    // thread.
    engine_->setOnStereoQuantumCaptured(std::move(handler));
}

void AudioCaptureEngineControl::setOnTapReconfiguredOrAudioResumed(std::function<void()> handler)
{
    engine_->setOnTapReconfiguredOrAudioResumed(std::move(handler));
}

// The status is the engine's own, so a failed start reaches the caller unchanged and is not
// retried.
Status AudioCaptureEngineControl::startCapture() { return engine_->startCapture(); }
void AudioCaptureEngineControl::stopCapture() { engine_->stopCapture(); }

void AudioCaptureEngineControl::applyRoutingConfiguration(AudioRoutingMode mode, std::vector<AudioObjectID> targetObjectIDs)
{
    // The list is taken by value and moved on, so a caller that moves its vector in pays for no
    // copy of the identifiers.
    engine_->applyRoutingConfiguration(mode, std::move(targetObjectIDs));
}

void AudioCaptureEngineControl::ensureOwnProcessExcludedIfNeeded() { engine_->ensureOwnProcessExcludedIfNeeded(); }
// Read from the engine at each call, so it also reflects changes made without this object.
bool AudioCaptureEngineControl::isCalibrationIsolationActive() const { return engine_->isCalibrationIsolationActive(); }
void AudioCaptureEngineControl::setCalibrationIsolationActive(bool active)
{
    engine_->setCalibrationIsolationActive(active);
}
void AudioCaptureEngineControl::setHighPrecisionGeneratorActive(bool active)
{
    engine_->setHighPrecisionGeneratorActive(active);
}

} // namespace tandrel
