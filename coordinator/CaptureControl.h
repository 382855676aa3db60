#pragma once

#include "capture/AudioRoutingMode.h"
#include "capture/TestSignalMode.h"
#include "core/Published.h"
#include "core/Result.h"
#include "platform/audio/AudioTypes.h"

#include <functional>
#include <span>
#include <vector>

namespace tandrel {

// What the coordinator uses of the capture engine. The published values, the test-signal
// setter and observeChanges belong to the main thread; the other calls may come from any
// thread. The quantum handler is called on the emission thread, the resume handler on the
// engine's threads.
class CaptureControl {
public:
    using QuantumHandler = std::function<void(std::span<const float> interleaved)>;

    virtual ~CaptureControl() = default;

    virtual const Published<bool>& isCapturing() const = 0;
    virtual const Published<TestSignalMode>& testSignalMode() const = 0;
    // Read by the diagnostic snapshot.
    virtual const Published<double>& nativeSampleRate() const = 0;
    virtual const Published<bool>& muteLocalSpeakersWhenStreaming() const = 0;
    virtual void setTestSignalMode(TestSignalMode mode) = 0;
    // Not stored: on again at each launch.
    virtual void setMuteLocalSpeakersWhenStreaming(bool mute) = 0;
    // Called after any published value of the engine changed.
    [[nodiscard]] virtual Subscription observeChanges(std::function<void()> handler) const = 0;

    // Replace the handler; an empty one removes it.
    virtual void setOnStereoQuantumCaptured(QuantumHandler handler) = 0;
    virtual void setOnTapReconfiguredOrAudioResumed(std::function<void()> handler) = 0;

    virtual Status startCapture() = 0;
    virtual void stopCapture() = 0;
    virtual void applyRoutingConfiguration(AudioRoutingMode mode, std::vector<AudioObjectID> targetObjectIDs) = 0;
    virtual void ensureOwnProcessExcludedIfNeeded() = 0;
    virtual bool isCalibrationIsolationActive() const = 0;
    virtual void setCalibrationIsolationActive(bool active) = 0;
    virtual void setHighPrecisionGeneratorActive(bool active) = 0;
};

} // namespace tandrel
