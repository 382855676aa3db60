// Auto-connect, associated-application resume and channel tests.
#include "coordinator/StereoCoordinator.h"

#include "capture/DSPProcessor.h"
#include "coordinator/DiscoveryControl.h"
#include "coordinator/ProcessMonitorControl.h"
#include "coordinator/TransmitterControl.h"
#include "core/DiagnosticLogger.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/MainQueue.h"

namespace tandrel {
namespace {

// Decides when the speaker pair starts streaming without a direct request, and runs the left or
// right channel test. The launch check, the wake check and the associated-app handler can all be
// held back by detected headphones, and an idle start also needs canStartStreaming to agree. When
// the pair is not ready, the app handler schedules the wake check as a retry. A channel test
// cancels a running calibration, then holds the capture test signal until its timer or a second
// request for the same side ends it.
void logLine(LogCategory category, const std::string& message)
{
    DiagnosticLogger::shared().log(category, message);
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

bool StereoCoordinator::isStreamingOrStarting() const
{
    // The published flags follow the transmitter through the main queue: a start asked for a
    // moment ago may not show in them yet, and a second start would cut the first one off.
    return isStreaming_.get() || isConnecting_.get() || startInFlight_;
}

bool StereoCoordinator::headphonesBlockAutoStart() const
{
    return autoPauseOnHeadphones_.get() && detectedHeadphoneName_.get().has_value();
}

void StereoCoordinator::checkAutoConnectOnLaunchIfNeeded()
{
    if (hasCompletedInitialAutoConnect_ || userManuallyStoppedStream_)
        return;
    if (isStreamingOrStarting() || headphonesBlockAutoStart())
        return;
    // The process query comes last, so it runs only when the setting is on and routing is limited
    // to selected apps.
    const bool associatedAppRuns = autoResumeWithAssociatedApp_.get()
        && processMonitor_->routingMode().get() == AudioRoutingMode::selectedApps
        && processMonitor_->isAnySelectedAppRunningNow();
    // One reason is enough: with the launch setting off and no stream last session, a running
    // selected app still leads to a start.
    if (!autoConnectOnLaunch_.get() && !wasStreamingLastSession_ && !associatedAppRuns)
        return;
    if (!canStartStreaming())
        return;
    logLine(LogCategory::sync, "Diffusion automatique au démarrage initiée.");
    startStreamingIfIdle();
}

void StereoCoordinator::checkWakeOrAssociatedAppAutoConnectIfNeeded()
{
    if (isStreamingOrStarting() || headphonesBlockAutoStart())
        return;
    // After a manual stop the app rule no longer applies, and only a stream that ran before sleep
    // can bring the pair back.
    const bool associatedRuleApplies = autoResumeWithAssociatedApp_.get() && !userManuallyStoppedStream_
        && processMonitor_->routingMode().get() == AudioRoutingMode::selectedApps;
    const bool goOn = associatedRuleApplies
        ? processMonitor_->isAnySelectedAppPlayingNow() || processMonitor_->isAnySelectedAppRunningNow()
            || wasStreamingBeforeSleep_
        : wasStreamingBeforeSleep_;
    if (!goOn || !canStartStreaming())
        return;
    logLine(LogCategory::sync, "Reconnexion automatique de la paire d'enceintes (réveil ou activité applicative).");
    startStreamingIfIdle();
}

void StereoCoordinator::handleAssociatedAppActivity(const std::string& appName, bool isPlayingNow)
{
    if (!autoResumeWithAssociatedApp_.get() || headphonesBlockAutoStart())
        return;
    // App activity overrides an earlier manual stop. The flag must be cleared before the retries
    // below, because checkWakeOrAssociatedAppAutoConnectIfNeeded disregards the selected apps
    // while it is set.
    userManuallyStoppedStream_ = false;

    if (isStreaming_.get()) {
        if (transmitter_->hasActiveConnectedSession()) {
            if (calibrationPhase_.get().isRunning() || capture_->isCalibrationIsolationActive())
                return;
            const float db = dsp_->raopVolumeDB();
            transmitter_->resyncClockAndRefreshVolumes(db, db);
            attemptStereoRecoveryIfNeeded(std::nullopt);
            return;
        }
        // isStreaming_ is still true here without a connected session, so the
        // isStreamingOrStarting guard further down would return without restarting anything.
        logLine(LogCategory::sync,
            "Activité détectée sur « " + appName + " » mais sessions inactives → Relance de la diffusion.");
        startStreaming(false);
        return;
    }

    if (isStreamingOrStarting())
        return;
    logLine(LogCategory::sync,
        "Activité détectée sur l'application associée « " + appName + " » (en lecture=" + boolText(isPlayingNow)
            + ") → Démarrage automatique de la diffusion sur la paire d'enceintes.");
    if (canStartStreaming()) {
        startStreamingIfIdle();
        return;
    }
    // The pair is not known yet: look again, and try twice more once the answers may be in.
    discovery_->forceRefreshDiscovery();
    for (auto delay : associatedAppRetryDelays) {
        // A retry goes through all the guards again, so once a stream is up or starting it returns
        // at once. The weak pointer makes it do nothing after the coordinator is gone.
        mainQueue().asyncAfter(delay, [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->checkWakeOrAssociatedAppAutoConnectIfNeeded();
        });
    }
}

void StereoCoordinator::triggerChannelTestSound(StereoChannelSide side)
{
    // The old countdown goes first, or it could end the test that is about to start on the other
    // side.
    if (channelTestResetTimer_)
        channelTestResetTimer_->cancel();

    if (activeChannelTestSide_.get() == side) {
        endChannelTest(false);
        return;
    }
    // This must precede setting activeChannelTestSide_, because restoreCalibrationAudioPath skips
    // the routing restore while a test side is present.
    if (calibrationPhase_.get().isRunning())
        cancelAcousticCalibration();

    activeChannelTestSide_.set(side);
    logLine(LogCategory::dsp, "Carillon de test émis sur l'enceinte " + std::string(rawValue(side)));

    // Quanta made before the stream is up go nowhere: the chime waits for it (completeStart).
    bool startedStream = false;
    if (isStreaming_.get()) {
        startChannelTestSignal(side);
    } else if (!isStreamingOrStarting()) {
        startStreamingIfIdle();
        startedStream = true;
    }
    // One timer serves successive tests. clearForCalibrationStart drops it, and the next test then
    // creates a new one.
    if (!channelTestResetTimer_) {
        channelTestResetTimer_ = DispatchTimer::create(mainQueueHandle(), [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->endChannelTest(true);
        });
    }
    channelTestResetTimer_->schedule(startedStream ? channelTestDurationWithStart : channelTestDuration);
}

void StereoCoordinator::startChannelTestSignal(StereoChannelSide side)
{
    // Setting the mode restarts the chime from its first frame.
    capture_->setTestSignalMode(
        side == StereoChannelSide::left ? TestSignalMode::leftChime : TestSignalMode::rightChime);
    capture_->setHighPrecisionGeneratorActive(true);
}

void StereoCoordinator::endChannelTest(bool announce)
{
    // Read before the reset below, since the closing log line still needs the side.
    const auto side = activeChannelTestSide_.get();
    activeChannelTestSide_.set(std::nullopt);
    capture_->setTestSignalMode(TestSignalMode::systemAudio);
    if (!calibrationPhase_.get().isRunning())
        capture_->setHighPrecisionGeneratorActive(false);
    if (announce && side)
        logLine(LogCategory::dsp, "Fin du signal de test sur l'enceinte " + std::string(rawValue(*side)) + ".");
}

} // namespace tandrel
