// Calibration entry, audio preparation, cleanup, banners and cancellation.
#include "coordinator/StereoCoordinator.h"

#include "capture/DSPProcessor.h"
#include "coordinator/CaptureControl.h"
#include "coordinator/ProcessMonitorControl.h"
#include "coordinator/TransmitterControl.h"
#include "core/DiagnosticLogger.h"
#include "platform/dispatch/DispatchTimer.h"

#include <algorithm>
#include <cmath>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

// Below this the probe would be too quiet, so the speakers are raised for it.
constexpr float kQuietStreamVolume = 0.38f;
// Floor for the raised level. It lies above the quiet threshold, so a stream at 0.37 is lifted to
// 0.48 while one at 0.38 is left alone.
constexpr float kCalibrationMinimumVolume = 0.48f;
constexpr double kFadeOutSec = 1.0;
// Leaves 250 ms beyond the one-second fade before silence is forced.
constexpr auto kFadeOutLimit = 1250ms;
constexpr double kFadeInSec = 1.0;
constexpr auto kVolumeSettle = 90ms;

// Gives the pause between silencing the program audio and playing the probe. An AirPlay speaker in
// a stream that was already running gets the longest one, 1.14 s; without AirPlay it is 0.24 s
// whatever the stream was doing.
double settlingSeconds(bool wasStreamingBefore, bool involvesAirPlay)
{
    if (!involvesAirPlay)
        return 0.24;
    return wasStreamingBefore ? 1.14 : 0.48;
}

} // namespace

void StereoCoordinator::startAcousticCalibration()
{
    // A cancelled flow no longer shows a running phase but may still be unwinding.
    // unfinishedCalibration_ keeps a new run out until the old one has cleaned up.
    if (calibrationPhase_.get().isRunning() || unfinishedCalibration_)
        return;
    auto left = resolvedSpeaker(StereoChannelSide::left);
    auto right = resolvedSpeaker(StereoChannelSide::right);
    if (!left || !right) {
        calibrationPhase_.set(AcousticCalibrationPhase::failed("Select Left and Right speakers first.", false));
        return;
    }
    clearForCalibrationStart();
    isMeasuringLatencyOnly_.set(false);
    auto run = std::make_shared<CalibrationRun>();
    launchCalibration(runAcousticCalibrationFlow(run, std::move(*left), std::move(*right), true), run);
}

void StereoCoordinator::startLatencyMeasurement()
{
    if (calibrationPhase_.get().isRunning() || unfinishedCalibration_)
        return;
    auto left = resolvedSpeaker(StereoChannelSide::left);
    auto right = resolvedSpeaker(StereoChannelSide::right);
    // One speaker is enough here, but the same speaker on both sides is refused, since two
    // arrivals could not be told apart by speaker.
    if ((!left && !right) || (left && right && *left == *right)) {
        calibrationPhase_.set(AcousticCalibrationPhase::failed("Select a speaker first.", false));
        return;
    }
    clearForCalibrationStart();
    isMeasuringLatencyOnly_.set(true);
    auto run = std::make_shared<CalibrationRun>();
    // With both sides assigned the stereo flow runs with its delay step turned off; otherwise the
    // single flow measures the side that is present.
    if (left && right)
        launchCalibration(runAcousticCalibrationFlow(run, std::move(*left), std::move(*right), false), run);
    else if (left)
        launchCalibration(runSingleSpeakerLatencyFlow(run, std::move(*left), true, false), run);
    else
        launchCalibration(runSingleSpeakerLatencyFlow(run, std::move(*right), false, false), run);
}

// Ends a channel test by hand, because its timer would otherwise fire during the measurement and
// switch the test signal and generator. The pending dismissal is cancelled too, so it cannot clear
// the result of the new run.
void StereoCoordinator::clearForCalibrationStart()
{
    if (channelTestResetTimer_) {
        channelTestResetTimer_->cancel();
        channelTestResetTimer_.reset();
    }
    activeChannelTestSide_.set(std::nullopt);
    capture_->setTestSignalMode(TestSignalMode::systemAudio);
    if (calibrationDismissTask_) {
        calibrationDismissTask_->cancel();
        calibrationDismissTask_.reset();
    }
}

void StereoCoordinator::launchCalibration(MainFlow<> flow, const std::shared_ptr<CalibrationRun>& run)
{
    // An earlier handle is released, not cancelled: only an unfinished flow blocks a start.
    calibrationTask_ = run->token;
    // Cancelling drops calibrationTask_ at once, while this second handle stays until the flow
    // reaches endCalibrationRoad.
    unfinishedCalibration_ = run->token;
    std::move(flow).start(weak_from_this());
}

// Records the state that cleanUpCalibration puts back. It must run before a temporary stream is
// started, which would change the streaming flags, and cleanup does nothing until openingCaptured
// is set.
void StereoCoordinator::captureCalibrationOpening(CalibrationRun& run)
{
    run.wasStreamingBefore = isStreaming_.get();
    run.prevUserManuallyStopped = userManuallyStoppedStream_;
    run.prevWasStreamingLastSession = wasStreamingLastSession_;
    run.origMuted = dsp_->isMuted.get();
    run.origMasterVol = dsp_->masterVolume.get();
    run.openingCaptured = true;
}

// Returns on success, cancellation or timeout without saying which, so callers must check the
// state again afterwards.
MainFlow<> StereoCoordinator::pollCalibrationWait(
    std::shared_ptr<FlowToken> token, std::chrono::nanoseconds limit, bool waitFirst, std::function<bool()> done)
{
    // The deadline is fixed before the optional first sleep, which therefore counts towards the
    // limit.
    const auto deadline = mainQueue().now() + limit;
    // A stream just asked for reports its connecting state on a later main-queue turn.
    if (waitFirst)
        co_await sleep(*token, calibrationPollInterval);
    while (mainQueue().now() < deadline) {
        if (token->isCancelled() || done())
            co_return;
        co_await sleep(*token, calibrationPollInterval);
    }
}

// Silences the program audio, isolates capture and, if needed, raises the speakers for the probe.
// The result tells whether the hardware volume was changed and so must be restored; false does not
// mean failure, and a cancelled call can return it too.
MainFlow<bool> StereoCoordinator::prepareAudioForCalibration(std::shared_ptr<FlowToken> token,
    bool wasStreamingBefore, bool involvesAirPlay, bool origMuted, float origMasterVol,
    CalibrationChannelTarget targetChannel)
{
    // A fade is worth waiting for only if something is audible; when idle, muted or at a volume of
    // 0.001 or less, silence is set directly.
    if (wasStreamingBefore && !origMuted && origMasterVol > 0.001f) {
        dsp_->beginPreCalibrationFadeOut(kFadeOutSec);
        const auto deadline = mainQueue().now() + kFadeOutLimit;
        while (mainQueue().now() < deadline && !dsp_->isPreCalibrationFadeOutComplete()) {
            if (token->isCancelled())
                co_return false;
            co_await sleep(*token, calibrationFadePollInterval);
        }
        if (token->isCancelled())
            co_return false;
        if (!dsp_->isPreCalibrationFadeOutComplete())
            dsp_->holdCalibrationSilence();
    } else {
        dsp_->holdCalibrationSilence();
    }
    // Isolation follows the silence, so the switch is not heard in the middle of the program
    // audio.
    capture_->setCalibrationIsolationActive(true);
    const double settle = settlingSeconds(wasStreamingBefore, involvesAirPlay);
    co_await sleep(*token, std::chrono::nanoseconds(std::llround(settle * 1e9)));
    if (token->isCancelled())
        co_return false;
    // Speakers that are unmuted and at 0.38 or above are loud enough, and their volume stays as it
    // is.
    if (!origMuted && !(origMasterVol < kQuietStreamVolume))
        co_return false;

    // Volume maps linearly onto -30 to 0 dB. A volume of 0.30 is clamped to 0.48 and gives 30 ×
    // 0.48 - 30 = -15.6 dB; a muted stream set to 0.70 keeps its level and gives -9 dB.
    const float calibrationVolume = std::clamp(origMasterVol, kCalibrationMinimumVolume, 1.0f);
    const float calibrationDB = 30.0f * calibrationVolume - 30.0f;
    const float currentDB = dsp_->raopVolumeDB();
    // In a single-speaker run the other side keeps its present level.
    transmitter_->updateHardwareVolumes(targetChannel == CalibrationChannelTarget::rightOnly ? currentDB : calibrationDB,
        targetChannel == CalibrationChannelTarget::leftOnly ? currentDB : calibrationDB);
    co_await sleep(*token, kVolumeSettle);
    // Returned even if a cancel came during the settle, because the volume has been raised and
    // cleanup has to know.
    co_return true;
}

void StereoCoordinator::cleanUpCalibration(CalibrationRun& run)
{
    // May be called more than once for a run: the flows clean up before publishing a result, and
    // endCalibration calls it on the early exits.
    if (run.cleanupDone || !run.openingCaptured)
        return;
    run.cleanupDone = true;
    // A cancel may already have stopped it; a newer flow's recorder is not ours to stop.
    if (activeMicRecorder_ && activeMicRecorder_ == run.recorder) {
        activeMicRecorder_->stop();
        activeMicRecorder_.reset();
    }
    // A stream opened just for the measurement is taken down again, whether it is up or still
    // connecting.
    if (run.startedTemporaryStream && !run.wasStreamingBefore && (isStreaming_.get() || isConnecting_.get())) {
        dsp_->holdCalibrationSilence();
        capture_->setCalibrationIsolationActive(false);
        stopStreaming(false);
        // The flags go back after stopStreaming, so the temporary stream leaves no trace in the
        // choices made at the next launch or on app activity.
        userManuallyStoppedStream_ = run.prevUserManuallyStopped;
        wasStreamingLastSession_ = run.prevWasStreamingLastSession;
        writeSetting(wasStreamingLastSessionKey, run.prevWasStreamingLastSession);
        run.stoppedTemporaryStream = true;
        return;
    }
    // Uses the volume captured at the opening, the level that was in force before the probe.
    const float restoreDB = DSPProcessor::computeRaopVolumeDB(run.origMasterVol, run.origMuted);
    if (run.didRaiseHardwareVolume)
        transmitter_->updateHardwareVolumes(restoreDB, restoreDB);
    restoreCalibrationAudioPath(restoreDB);
}

// Fades the program audio back in and returns routing to the monitored processes. The process list
// is refreshed first, because apps may have started or quit during the measurement.
void StereoCoordinator::restoreCalibrationAudioPath(float restoreDB)
{
    dsp_->cancelCalibrationSignal(kFadeInSec);
    // A channel test owns routing and isolation while it runs.
    if (activeChannelTestSide_.get())
        return;
    processMonitor_->refreshAudioProcessesImmediately(true);
    capture_->applyRoutingConfiguration(
        processMonitor_->routingMode().get(), processMonitor_->currentTargetProcessObjectIDs());
    capture_->setCalibrationIsolationActive(false);
    // Leaving isolation may have rebuilt the tap.
    capture_->applyRoutingConfiguration(
        processMonitor_->routingMode().get(), processMonitor_->currentTargetProcessObjectIDs());
    if (isStreaming_.get())
        transmitter_->resyncClockAndRefreshVolumes(restoreDB, restoreDB);
}

void StereoCoordinator::endCalibration(CalibrationRun& run)
{
    // Cleanup comes first, since the banner choice below depends on whether it stopped a temporary
    // stream.
    cleanUpCalibration(run);
    // The banner must not keep describing a measurement that is over, nor show "Paused" for a
    // stream the user never started.
    if (run.stoppedTemporaryStream || (!run.bannerText.empty() && statusBanner_.get() == run.bannerText))
        statusBanner_.set(restoredStatusBanner(run.wasStreamingBefore));
    endCalibrationRoad(run);
}

void StereoCoordinator::endCalibrationRoad(const CalibrationRun& run)
{
    // Handles are released only if they still belong to this run. After a cancel calibrationTask_
    // is already empty, and only the unfinished marker is left to clear.
    if (calibrationTask_ == run.token) {
        calibrationTask_.reset();
        isMeasuringLatencyOnly_.set(false);
    }
    if (unfinishedCalibration_ == run.token)
        unfinishedCalibration_.reset();
}

std::string StereoCoordinator::restoredStatusBanner(bool wasStreaming) const
{
    // The topology may still describe the temporary stream, so it is consulted only if the user
    // was streaming beforehand.
    if (!wasStreaming)
        return "Ready to stream";
    const auto& state = topologyState_.get();
    if (state.as<StreamTopologyState::Stereo>())
        return "Streaming stereo";
    if (const auto* mono = state.as<StreamTopologyState::MonoFallback>())
        return monoFallbackStatusBanner(mono->activeRole, mono->activeName, mono->missingRole);
    if (const auto* standby = state.as<StreamTopologyState::StandbyExternalTakeover>())
        return "Paused • " + standby->speakerName + " in use";
    return "Ready to stream";
}

void StereoCoordinator::dismissCalibrationBanner()
{
    if (calibrationDismissTask_) {
        calibrationDismissTask_->cancel();
        calibrationDismissTask_.reset();
    }
    // A running phase belongs to its flow and is not dismissed; only a finished result is cleared.
    if (!calibrationPhase_.get().isRunning())
        calibrationPhase_.set(AcousticCalibrationPhase::idle());
}

void StereoCoordinator::startCalibrationDismissTimer()
{
    calibrationDismissTask_ = std::make_shared<FlowToken>();
    runCalibrationDismissTimer(calibrationDismissTask_).start(weak_from_this());
}

MainFlow<> StereoCoordinator::runCalibrationDismissTimer(std::shared_ptr<FlowToken> token)
{
    co_await sleep(*token, calibrationDismissDelay);
    if (token->isCancelled())
        co_return;
    if (calibrationDismissTask_ == token)
        calibrationDismissTask_.reset();
    // Only a success fades away by itself. A failure stays until it is dismissed or replaced.
    if (calibrationPhase_.get().as<AcousticCalibrationPhase::Succeeded>())
        calibrationPhase_.set(AcousticCalibrationPhase::idle());
}

// Stops the recorder and restores the audio at once, without waiting for the flow to notice. The
// flow sees its cancelled token when it next resumes and does the rest, including stopping a
// temporary stream.
void StereoCoordinator::cancelAcousticCalibration()
{
    if (calibrationDismissTask_) {
        calibrationDismissTask_->cancel();
        calibrationDismissTask_.reset();
    }
    if (calibrationTask_) {
        calibrationTask_->cancel();
        calibrationTask_.reset();
    }
    // Restores to the present volume and mute settings, since the values captured at the opening
    // belong to the run, which is not at hand here.
    const bool muted = dsp_->isMuted.get();
    const float volume = dsp_->masterVolume.get();
    if (activeMicRecorder_) {
        activeMicRecorder_->stop();
        activeMicRecorder_.reset();
    }
    const float restoreDB = DSPProcessor::computeRaopVolumeDB(volume, muted);
    transmitter_->updateHardwareVolumes(restoreDB, restoreDB);
    restoreCalibrationAudioPath(restoreDB);
    isMeasuringLatencyOnly_.set(false);
    // With nothing on show there was nothing to cancel, so no message is logged, though the audio
    // path has been restored all the same.
    if (calibrationPhase_.get() == AcousticCalibrationPhase::idle())
        return;
    calibrationPhase_.set(AcousticCalibrationPhase::idle());
    DiagnosticLogger::shared().log(LogCategory::sync, "Synchronisation acoustique annulée.");
}

} // namespace tandrel
