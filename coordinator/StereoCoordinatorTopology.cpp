// Topology changes, mono fallback and stereo recovery.
#include "coordinator/StereoCoordinator.h"

#include "capture/DSPProcessor.h"
#include "coordinator/DiscoveryControl.h"
#include "coordinator/TransmitterControl.h"
#include "core/AsciiCase.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/MainQueue.h"

namespace tandrel {

// A report carries the generation it was made for. One that no longer equals streamGeneration_ is
// dropped whole, so it touches neither the recorded topology nor the banner, the output mode or
// the recovery timer.
void StereoCoordinator::handleTopologyReport(const StreamTopologyState& state, std::uint64_t generation)
{
    if (generation == streamGeneration_)
        handleTopologyStateChange(state);
}

// Acts on the pair of old and new state: the new one picks the branch, which sets output mode,
// recovery timer and banner, while the old one decides whether the user is also notified.
void StereoCoordinator::handleTopologyStateChange(const StreamTopologyState& state)
{
    // Recorded before any branch runs, since the mono branch returns early and the next call must
    // still find this state as its old one.
    const StreamTopologyState old = std::exchange(lastHandledTopology_, state);
    topologyState_.set(state);
    const bool wasPlaying = old.as<StreamTopologyState::Stereo>() || old.as<StreamTopologyState::MonoFallback>();

    if (const auto* stereo = state.as<StreamTopologyState::Stereo>()) {
        dsp_->outputMode.set(DSPOutputMode::stereo);
        // Both sides play again, so there is no missing speaker left for the timer to look for.
        endMonoRecovery();
        capture_->ensureOwnProcessExcludedIfNeeded();
        statusBanner_.set("Streaming stereo");
        // Only a return from mono is announced; a stream that comes up in stereo from another
        // state changes the banner alone.
        if (old.as<StreamTopologyState::MonoFallback>())
            postMinimalNotification(
                "Stereo Restored", stereo->leftName + " and " + stereo->rightName + " are streaming again.");
    } else if (const auto* mono = state.as<StreamTopologyState::MonoFallback>()) {
        // Outside monoMixdown the DSP stays in stereo mode, and the texts below speak of the left
        // or right audio rather than of mono.
        const bool mixdown = singleSpeakerMode_.get() == SingleSpeakerMode::monoMixdown;
        dsp_->outputMode.set(mixdown ? DSPOutputMode::monoFallback : DSPOutputMode::stereo);
        statusBanner_.set(monoFallbackStatusBanner(mono->activeRole, mono->activeName, mono->missingRole));
        // With one speaker selected, playing on one side is the expected state: nothing is
        // missing, so no timer runs and no notification is sent.
        if (!hasBothSpeakersSelected()) {
            endMonoRecovery();
            return;
        }
        // Started before the repeat check below, so a repeated report of the same state restarts
        // the interval but does not notify again.
        startMonoRecoveryTimer();
        if (state == old)
            return;
        const std::string body = mixdown
            ? "Streaming mono to " + mono->activeName + " while waiting for the other speaker."
            : "Streaming " + std::string(mono->activeRole == "LEFT" ? "left" : "right") + " audio to "
                + mono->activeName + " while waiting for the other speaker.";
        postMinimalNotification("One Speaker Available", body);
    } else if (const auto* takeover = state.as<StreamTopologyState::StandbyExternalTakeover>()) {
        endMonoRecovery();
        capture_->stopCapture();
        resetOutputModeAndMeters();
        statusBanner_.set("Paused • " + takeover->speakerName + " in use");
        postMinimalNotification("Streaming Paused", "Another device is using " + takeover->speakerName + ".");
    } else {
        // Every other state ends up here. Capture is stopped only if it runs, as this branch can
        // also follow a state in which nothing played.
        endMonoRecovery();
        if (capture_->isCapturing().get())
            capture_->stopCapture();
        resetOutputModeAndMeters();
        // The transmitter's error is shown only when stereo broke down; a loss out of mono
        // fallback changes just the banner.
        if (old.as<StreamTopologyState::Stereo>()) {
            if (const auto& error = transmitter_->lastError().get())
                postMinimalNotification("Connection Lost", *error);
        }
        // Both sides lost while playing: the banner must not go on claiming that one plays.
        if (wasPlaying)
            statusBanner_.set("Connection lost");
    }
}

// Undoes a monoFallback output mode left by the mono branch, so that the next stream does not
// begin in it.
void StereoCoordinator::resetOutputModeAndMeters()
{
    dsp_->outputMode.set(DSPOutputMode::stereo);
    dsp_->resetMeters();
}

// The topology handler passes the missing role as missingName. With both speakers selected and no
// mixdown, "LEFT", "Kitchen" and "RIGHT" give "Left channel on Kitchen • Waiting for right". Any
// active role other than "LEFT" is labelled as the right channel.
std::string StereoCoordinator::monoFallbackStatusBanner(
    std::string_view activeRole, std::string_view activeName, std::string_view missingName) const
{
    const bool mono = singleSpeakerMode_.get() == SingleSpeakerMode::monoMixdown;
    const std::string label = activeRole == "LEFT" ? "Left channel" : "Right channel";
    std::string banner = (mono ? std::string("Mono") : label) + " on " + std::string(activeName);
    if (hasBothSpeakersSelected())
        banner += " • Waiting for " + asciiLowercased(missingName);
    return banner;
}

// Does nothing when no timer exists, so each branch can call it without asking first.
void StereoCoordinator::endMonoRecovery()
{
    if (monoRecoveryTimer_) {
        monoRecoveryTimer_->cancel();
        monoRecoveryTimer_.reset();
    }
}

// Ends a running timer first, so at most one recovery timer exists at a time.
void StereoCoordinator::startMonoRecoveryTimer()
{
    endMonoRecovery();
    // The coordinator owns the timer, so the handler holds it weakly; a strong reference would
    // keep both alive through each other.
    monoRecoveryTimer_ = DispatchTimer::create(mainQueueHandle(), [weak = weak_from_this()] {
        postToMain(weak, [](StereoCoordinator& self) { self.attemptStereoRecoveryIfNeeded(std::nullopt); });
    });
    monoRecoveryTimer_->schedule(monoRecoveryInterval, monoRecoveryInterval);
}

// The timer passes no speaker, which leaves the choice to resolvedSpeaker. Streaming and topology
// are checked again here because a tick already posted can arrive after the fallback has ended.
void StereoCoordinator::attemptStereoRecoveryIfNeeded(const std::optional<AirPlaySpeaker>& discoveredSpeaker)
{
    if (!isStreaming_.get() || !topologyState_.get().as<StreamTopologyState::MonoFallback>())
        return;
    for (auto side : kAllStereoChannelSides) {
        const bool left = side == StereoChannelSide::left;
        // A side that is connected is left alone, so an attempt cannot disturb the speaker that
        // still plays.
        if (left ? transmitter_->isLeftConnected() : transmitter_->isRightConnected())
            continue;
        const auto& id = left ? discovery_->leftSpeakerID().get() : discovery_->rightSpeakerID().get();
        if (!id)
            continue;
        // The speaker just found carries its current address; the cache may hold an older one.
        auto candidate = discoveredSpeaker && discoveredSpeaker->id() == *id ? discoveredSpeaker : resolvedSpeaker(side);
        // The call returns at once and gives no result; as long as the fallback lasts, the next
        // tick tries again.
        if (candidate)
            transmitter_->tryAttachMissingSpeaker(*candidate, left, dsp_->raopVolumeDB());
    }
}

void StereoCoordinator::scheduleActiveSpeakerPairChangeEvaluation()
{
    // Several id changes in one turn of the main loop (a swap changes both) give one evaluation.
    if (!pairChangeCoalesceTimer_) {
        pairChangeCoalesceTimer_ = DispatchTimer::create(mainQueueHandle(), [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->handleActiveSpeakerPairChanged();
        });
    }
    // A zero delay lets the current turn of the main loop finish first, so the evaluation sees
    // both ids in their final state.
    pairChangeCoalesceTimer_->schedule(std::chrono::nanoseconds::zero());
}

// Stops the stream only when neither side has a speaker any more; losing one of the two leaves it
// running here.
void StereoCoordinator::handleActiveSpeakerPairChanged()
{
    if (!discovery_->leftSpeakerID().get() && !discovery_->rightSpeakerID().get()) {
        // A start still under way counts too, as does a transmitter that streams while the
        // coordinator's own flag is not set.
        if (isStreaming_.get() || isConnecting_.get() || transmitter_->isStreaming().get())
            stopStreaming(true);
        statusBanner_.set("Select speakers");
    }
    // Runs for an emptied pair as well as for a changed one.
    syncActivePairProfileIfNeeded();
}

} // namespace tandrel
