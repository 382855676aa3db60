/*
 * Lets a holder of the CaptureControl interface run a shared AudioCaptureEngine without including
 * the engine's header. The adapter's one data member is the pointer to the engine, so two adapters
 * over the same engine show the same values and act on the same capture.
 */
#pragma once

#include "coordinator/CaptureControl.h"

#include <memory>

namespace tandrel {

class AudioCaptureEngine;

// The capture seam over the landed AudioCaptureEngine: every call is forwarded and the
// published values are the engine's own. Threads as CaptureControl.
class AudioCaptureEngineControl final : public CaptureControl {
public:
    explicit AudioCaptureEngineControl(std::shared_ptr<AudioCaptureEngine> engine);

    // The reference is to the adapter's own pointer and ends with the adapter. Copy the shared_ptr
    // to keep the engine alive for longer.
    const std::shared_ptr<AudioCaptureEngine>& engine() const { return engine_; }

    const Published<bool>& isCapturing() const override;
    const Published<TestSignalMode>& testSignalMode() const override;
    const Published<double>& nativeSampleRate() const override;
    const Published<bool>& muteLocalSpeakersWhenStreaming() const override;
    void setMuteLocalSpeakersWhenStreaming(bool mute) override;
    void setTestSignalMode(TestSignalMode mode) override;
    Subscription observeChanges(std::function<void()> handler) const override;

    void setOnStereoQuantumCaptured(QuantumHandler handler) override;
    void setOnTapReconfiguredOrAudioResumed(std::function<void()> handler) override;

    Status startCapture() override;
    void stopCapture() override;
    void applyRoutingConfiguration(AudioRoutingMode mode, std::vector<AudioObjectID> targetObjectIDs) override;
    void ensureOwnProcessExcludedIfNeeded() override;
    bool isCalibrationIsolationActive() const override;
    void setCalibrationIsolationActive(bool active) override;
    void setHighPrecisionGeneratorActive(bool active) override;

private:
    // Const, so the adapter stays with one engine for life and cannot be assigned to.
    const std::shared_ptr<AudioCaptureEngine> engine_;
};

} // namespace tandrel
