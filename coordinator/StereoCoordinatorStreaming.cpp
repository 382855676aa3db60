// Streaming start and stop.
#include "coordinator/StereoCoordinator.h"

#include "capture/DSPProcessor.h"
#include "coordinator/DiscoveryControl.h"
#include "coordinator/ProcessMonitorControl.h"
#include "coordinator/TransmitterControl.h"
#include "core/DiagnosticLogger.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/defaults/UserDefaults.h"
#include "transmitter/AirPlayTransmitter.h"

namespace tandrel {
namespace {

constexpr std::string_view kCoreAudioPrefix = "coreaudio:";

} // namespace

void StereoCoordinator::startStreaming(bool isTemporaryForCalibration)
{
    syncActivePairProfileIfNeeded();
    auto left = resolvedSpeaker(StereoChannelSide::left);
    auto right = resolvedSpeaker(StereoChannelSide::right);
    if (!left && !right) {
        // With no speaker left, a stream that runs or connects is stopped first. stopStreaming
        // sets its own banner, so the request to select speakers has to come after it. A
        // calibration run does not count as a stop by the user.
        if (isStreaming_.get() || isConnecting_.get() || transmitter_->isStreaming().get())
            stopStreaming(!isTemporaryForCalibration);
        statusBanner_.set("Select speakers");
        DiagnosticLogger::shared().log(LogCategory::sync, "Impossible de démarrer: aucune enceinte sélectionnée.", true);
        return;
    }
    // A temporary stream for a calibration leaves these flags alone, so it neither cancels an
    // earlier manual stop nor marks the session as streaming in the store.
    if (!isTemporaryForCalibration) {
        userManuallyStoppedStream_ = false;
        wasStreamingLastSession_ = true;
        writeSetting(wasStreamingLastSessionKey, true);
    }
    // Refreshed before the routing is applied, so that the process object IDs handed to the
    // capture are current.
    processMonitor_->refreshAudioProcessesImmediately(false);
    capture_->applyRoutingConfiguration(
        processMonitor_->routingMode().get(), processMonitor_->currentTargetProcessObjectIDs());
    dsp_->resetDelayLines();
    statusBanner_.set("Connecting…");

    // Identifies this start. If it takes number 5 and a stop then raises the counter to 6, the
    // outcome that arrives with 5 is dropped in completeStart.
    const std::uint64_t generation = ++streamGeneration_;
    startInFlight_ = true;
    const float db = dsp_->raopVolumeDB();
    // Both sides start at the same level. The speakers are moved into the call, so left and right
    // must not be read after it.
    transmitter_->startSynchronizedStream(std::move(left), std::move(right), db, db,
        [weak = weak_from_this(), generation, isTemporaryForCalibration](Result<StreamTopologyState> result) {
            // The outcome is handled on the main thread, and the weak reference keeps a pending
            // start from holding the coordinator alive.
            postToMain(weak, [generation, isTemporaryForCalibration, result = std::move(result)](StereoCoordinator& self) {
                self.completeStart(generation, isTemporaryForCalibration, result);
            });
        });
}

void StereoCoordinator::startStreamingIfIdle()
{
    if (!isStreamingOrStarting())
        startStreaming(false);
}

void StereoCoordinator::completeStart(
    std::uint64_t generation, bool isTemporary, const Result<StreamTopologyState>& result)
{
    // A stop or a newer start came after this one: its outcome no longer describes the stream.
    if (generation != streamGeneration_) {
        DiagnosticLogger::shared().log(LogCategory::sync, "Démarrage dépassé par un arrêt ou un nouveau démarrage : ignoré.");
        return;
    }
    // Cleared only after the generation check; an overtaken start would otherwise clear the flag
    // of the newer start still on its way.
    startInFlight_ = false;
    if (!result) {
        // A cancelled start is not a failure to reach the speakers, so the banner is left as it
        // is.
        if (result.error().domain == AirPlayTransmitter::kErrorDomain
            && result.error().code == AirPlayTransmitter::kStartCancelledCode) {
            DiagnosticLogger::shared().log(LogCategory::sync, "Démarrage annulé par le diffuseur : ignoré.");
            return;
        }
        statusBanner_.set("Speakers unreachable — " + result.error().message);
        return;
    }
    if (isTemporary) {
        // The calibration or channel test that asked for this stream may have ended while it was
        // connecting. In that case the topology is not handled and no capture is started.
        const bool flowStillRuns
            = calibrationPhase_.get().isRunning() || activeChannelTestSide_.get().has_value();
        if (!transmitter_->isStreaming().get() || !flowStillRuns) {
            ++streamGeneration_; // the transmitter's report of this start describes nothing of ours
            return;
        }
    }
    hasCompletedInitialAutoConnect_ = true;
    wasStreamingBeforeSleep_ = false;
    handleTopologyStateChange(*result);
    // Set before the capture starts so that isolation already holds for the first audio, and taken
    // back below if the capture fails.
    if (isTemporary)
        capture_->setCalibrationIsolationActive(true);
    // A channel test waiting for this stream: its chime begins with the stream's first quantum.
    if (const auto side = activeChannelTestSide_.get())
        startChannelTestSignal(*side);
    if (auto started = capture_->startCapture(); !started) {
        DiagnosticLogger::shared().log(
            LogCategory::capture, "Capture audio impossible : " + started.error().message, true);
        if (isTemporary)
            capture_->setCalibrationIsolationActive(false);
        // The transmitter's report of this start may still be on its way: it is stale now.
        ++streamGeneration_;
        transmitter_->stopStream(std::nullopt);
        statusBanner_.set("Audio permission required");
        return;
    }
    capture_->ensureOwnProcessExcludedIfNeeded();
}

void StereoCoordinator::stopStreaming(bool isUserInitiated)
{
    // Raised before anything else, so a start still under way can no longer report its outcome as
    // current.
    ++streamGeneration_;
    startInFlight_ = false;
    // A stop from another cause keeps these flags, so the stored session still counts as
    // streaming. Only the user's stop also cancels a calibration.
    if (isUserInitiated) {
        cancelAcousticCalibration();
        userManuallyStoppedStream_ = true;
        wasStreamingLastSession_ = false;
        wasStreamingBeforeSleep_ = false;
        writeSetting(wasStreamingLastSessionKey, false);
    }
    // Cancelled before the test side is cleared, so an old timer cannot fire later and end a newer
    // channel test.
    if (channelTestResetTimer_) {
        channelTestResetTimer_->cancel();
        channelTestResetTimer_.reset();
    }
    activeChannelTestSide_.set(std::nullopt);
    capture_->setTestSignalMode(TestSignalMode::systemAudio);
    endMonoRecovery();
    // The source stops before the transmitter, and the DSP is reset after both, so that audio from
    // this stream does not refill what has just been emptied.
    capture_->stopCapture();
    transmitter_->stopStream(std::nullopt);
    dsp_->resetCalibrationAudioState();
    dsp_->outputMode.set(DSPOutputMode::stereo);
    dsp_->resetMeters();
    dsp_->resetDelayLines();
    lastHandledTopology_ = StreamTopologyState::disconnected();
    statusBanner_.set("Paused");
}

void StereoCoordinator::toggleStreaming()
{
    // A start on its way counts as streaming, so a second press while connecting cancels it
    // instead of starting again.
    if (isStreamingOrStarting())
        stopStreaming(true);
    else
        startStreaming(false);
}

std::optional<AirPlaySpeaker> StereoCoordinator::resolvedSpeaker(StereoChannelSide side) const
{
    const bool left = side == StereoChannelSide::left;
    // The speaker currently listed is preferred. One that has dropped off the list is still found
    // in the cache by its selected ID, so a selection can be started while discovery does not show
    // it.
    if (auto listed = left ? discovery_->leftSpeaker() : discovery_->rightSpeaker())
        return listed;
    return discovery_->cachedSpeaker(left ? discovery_->leftSpeakerID().get() : discovery_->rightSpeakerID().get());
}

bool StereoCoordinator::canStartStreaming() const
{
    return resolvedSpeaker(StereoChannelSide::left) || resolvedSpeaker(StereoChannelSide::right);
}

bool StereoCoordinator::hasBothSpeakersSelected() const
{
    return resolvedSpeaker(StereoChannelSide::left) && resolvedSpeaker(StereoChannelSide::right);
}

bool StereoCoordinator::isMixedTransportPairSelected() const
{
    auto left = resolvedSpeaker(StereoChannelSide::left);
    auto right = resolvedSpeaker(StereoChannelSide::right);
    // Both sides are checked before they are dereferenced, so a single speaker is never mixed.
    // Wired and built-in are different kinds and do count as mixed.
    return left && right && left->transportKind != right->transportKind;
}

std::set<std::string> StereoCoordinator::assignedCoreAudioDeviceUIDs() const
{
    std::set<std::string> uids;
    for (auto side : kAllStereoChannelSides) {
        // A UID known to the resolved speaker is taken first, and continue then skips the reading
        // of the ID.
        if (auto speaker = resolvedSpeaker(side); speaker && speaker->coreAudioDeviceUID) {
            uids.insert(*speaker->coreAudioDeviceUID);
            continue;
        }
        const auto& id = side == StereoChannelSide::left ? discovery_->leftSpeakerID().get()
                                                         : discovery_->rightSpeakerID().get();
        // The UID can still be taken from the selection when no speaker resolves: the ID
        // "coreaudio:X" gives "X". Other IDs add nothing, and two sides on one device give a
        // single entry.
        if (id && id->starts_with(kCoreAudioPrefix))
            uids.insert(id->substr(kCoreAudioPrefix.size()));
    }
    return uids;
}

// The callers update the process monitor first, so a start made here routes the sources just
// chosen.
void StereoCoordinator::startIfSourceChoiceAllows()
{
    // A start on its way counts as connecting.
    if (shouldAutoStartOnSourceSelection(canStartStreaming(), isStreaming_.get(), isConnecting_.get() || startInFlight_))
        startStreaming(false);
}

void StereoCoordinator::userSelectAllSystemAudio()
{
    processMonitor_->selectAllSystemAudio();
    startIfSourceChoiceAllows();
}

void StereoCoordinator::userToggleAllSystemAudioSwitch(bool on)
{
    processMonitor_->toggleAllSystemAudioSwitch(on);
    // Switching off changes the routing but never starts a stream.
    if (on)
        startIfSourceChoiceAllows();
}

void StereoCoordinator::userToggleAppSelection(const std::string& bundleID)
{
    processMonitor_->toggleAppSelection(bundleID);
    // Checked after the toggle: the app must have ended up selected, in selected-apps routing.
    // Deselecting an app therefore starts nothing.
    if (processMonitor_->routingMode().get() == AudioRoutingMode::selectedApps
        && processMonitor_->selectedBundleIDs().get().contains(bundleID))
        startIfSourceChoiceAllows();
}

} // namespace tandrel
