/*
 * Stands in for the capture engine: it writes the control calls it gets as strings and keeps just
 * enough state for the coordinator to read back. Starting and stopping move the published
 * capturing flag, which is also what change observers hear. Tests play the engine's side by firing
 * the two installed handlers, or by setting the public fields directly.
 */
#pragma once

#include "coordinator/CaptureControl.h"
#include "core/CallbackSlot.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::testing {

// A capture engine that records its calls and may refuse to start. The handlers sit in callback
// slots, so that a test may fire them from other threads, as the engine's threads would.
class FakeCapture final : public CaptureControl {
public:
    std::vector<std::string> calls; // main thread
    // Stays in force until the test clears it, so repeated starts fail with the same error.
    std::optional<Error> refuseStart;
    // Tests may set this directly, which leaves no entry in calls, unlike the setter.
    bool calibrationIsolation = false;
    Published<double> sampleRate {48000.0};
    Published<bool> muteLocalSpeakers {true};

    // Runs the quantum handler with `samples`, as the emission thread does. Any thread.
    void emitQuantum(std::span<const float> samples) { quantumHandler_(samples); }
    // As a tap rebuild or resumed input would. Any thread.
    void reportTapResync() { resumeHandler_(); }
    // Hands out a copy of the installed handler, or null when the slot is empty, so a test can
    // keep and call it after the slot has been cleared.
    QuantumHandler quantumHandler() const
    {
        auto handler = quantumHandler_.get();
        return handler ? *handler : nullptr;
    }
    std::function<void()> resumeHandler() const
    {
        auto handler = resumeHandler_.get();
        return handler ? *handler : nullptr;
    }

    const Published<bool>& isCapturing() const override { return isCapturing_; }
    const Published<TestSignalMode>& testSignalMode() const override { return testSignalMode_; }
    const Published<double>& nativeSampleRate() const override { return sampleRate; }
    const Published<bool>& muteLocalSpeakersWhenStreaming() const override { return muteLocalSpeakers; }
    void setTestSignalMode(TestSignalMode mode) override { testSignalMode_.set(mode); }
    void setMuteLocalSpeakersWhenStreaming(bool mute) override { muteLocalSpeakers.set(mute); }
    Subscription observeChanges(std::function<void()> handler) const override
    {
        // Only the capturing flag notifies; changes of the test signal, the muting or the sample
        // rate do not reach this handler.
        return isCapturing_.subscribe([handler = std::move(handler)](bool) { handler(); });
    }

    void setOnStereoQuantumCaptured(QuantumHandler handler) override { quantumHandler_.set(std::move(handler)); }
    void setOnTapReconfiguredOrAudioResumed(std::function<void()> handler) override
    {
        resumeHandler_.set(std::move(handler));
    }

    Status startCapture() override
    {
        // Recorded before the refusal is checked, so a refused start still shows in calls while
        // the capturing flag keeps its value.
        calls.push_back("startCapture");
        if (refuseStart)
            return *refuseStart;
        isCapturing_.set(true);
        return {};
    }
    void stopCapture() override
    {
        calls.push_back("stopCapture");
        isCapturing_.set(false);
    }
    void applyRoutingConfiguration(AudioRoutingMode mode, std::vector<AudioObjectID> targets) override
    {
        // Three selected targets give "applyRoutingConfiguration:selected:3". Only the count is
        // kept, so tests cannot tell from it which ids were passed.
        calls.push_back(std::string("applyRoutingConfiguration:")
            + (mode == AudioRoutingMode::allSystemAudio ? "all" : "selected") + ":" + std::to_string(targets.size()));
    }
    void ensureOwnProcessExcludedIfNeeded() override { calls.push_back("ensureOwnProcessExcludedIfNeeded"); }
    bool isCalibrationIsolationActive() const override { return calibrationIsolation; }
    void setCalibrationIsolationActive(bool active) override
    {
        calls.push_back(std::string("setCalibrationIsolationActive:") + (active ? "on" : "off"));
        calibrationIsolation = active;
    }
    // Leaves only its entry in calls; no state is kept to read back.
    void setHighPrecisionGeneratorActive(bool active) override
    {
        calls.push_back(std::string("setHighPrecisionGeneratorActive:") + (active ? "on" : "off"));
    }

private:
    Published<bool> isCapturing_ {false};
    Published<TestSignalMode> testSignalMode_ {TestSignalMode::systemAudio};
    CallbackSlot<void(std::span<const float>)> quantumHandler_;
    CallbackSlot<void()> resumeHandler_;
};

} // namespace tandrel::testing
