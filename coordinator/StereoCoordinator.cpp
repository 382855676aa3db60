/*
 * Builds, wires and tears down the coordinator between speaker discovery, the process monitor,
 * capture, the DSP and the transmitter. Captured audio goes straight through the DSP to the
 * transmitter, while reports about state reach the coordinator as main-thread tasks that hold it
 * weakly. Setup has two stages: the constructor takes the parts and loads the settings, then
 * create installs the callbacks and starts the components. Subscriptions and timers are kept in
 * members so that teardown can end them before the components they refer to are released.
 */
#include "coordinator/StereoCoordinator.h"

#include "capture/DSPProcessor.h"
#include "coordinator/DiscoveryControl.h"
#include "coordinator/ProcessMonitorControl.h"
#include "coordinator/SelfTestRunner.h"
#include "coordinator/TransmitterControl.h"
#include "core/DiagnosticLogger.h"
#include "hotkeys/HotKeyControl.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/permissions/MicrophonePermission.h"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

// Each delay counts from the moment of scheduling, not from the previous check: the checks fall
// 1.5, 4, 8 and 14 seconds after launch.
constexpr std::array kLaunchCheckDelays = {1500ms, 4000ms, 8000ms, 14000ms};

// Throws for a missing part, so later code can use the required ones unchecked. When a constructor
// throws, the object's destructor does not run, so teardown never meets a component that was
// refused here.
void require(const void* part, const char* name)
{
    if (!part)
        throw std::invalid_argument(std::string("StereoCoordinator::Environment lacks ") + name);
}

} // namespace

// The order matters: callbacks and subscriptions are in place before startComponents, so a speaker
// found right after discovery starts is already handled. The launch checks and the self-test come
// last, when everything they may use is wired.
std::shared_ptr<StereoCoordinator> StereoCoordinator::create(Environment environment)
{
    std::shared_ptr<StereoCoordinator> coordinator(new StereoCoordinator(std::move(environment)));
    // What follows hands out weak references, which a constructor cannot make.
    coordinator->installComponentCallbacks();
    coordinator->relinkMediaKeys(coordinator->linkHardwareVolumeKeys_.get());
    // Hot keys are optional. The handler holds the coordinator weakly, because the coordinator
    // owns the hot keys and a strong reference would keep both alive forever.
    if (coordinator->hotKeys_) {
        coordinator->hotKeys_->setOnActionTriggered([weak = coordinator->weak_from_this()](HotKeyAction action) {
            runOnMainThread([weak, action] {
                if (auto self = weak.lock())
                    self->handleHotKeyAction(action);
            });
        });
    }
    coordinator->installSubscriptions();
    coordinator->registerSystemSleepWakeObservers();
    coordinator->startHeadphoneRouteMonitor();
    coordinator->configureSilenceAutoStopTimer();
    coordinator->subscribeSpeakerAssignment();
    coordinator->startComponents();
    if (coordinator->enableNotifications_.get())
        coordinator->requestNotificationAuthorizationIfBundled();
    coordinator->scheduleLaunchChecks();
    coordinator->startSelfTestIfAsked();
    return coordinator;
}

// Moves the parts out of the environment, but makes the DSP itself. A null microphonePermission is
// replaced by the desktop one; the other optional parts stay null.
StereoCoordinator::StereoCoordinator(Environment environment)
    : discovery_(std::move(environment.discovery))
    , processMonitor_(std::move(environment.processMonitor))
    , capture_(std::move(environment.capture))
    , dsp_(std::make_shared<DSPProcessor>())
    , transmitter_(std::move(environment.transmitter))
    , hotKeys_(std::move(environment.hotKeys))
    , defaults_(std::move(environment.defaults))
    , volumeDisplay_(std::move(environment.volumeDisplay))
    , loginItem_(std::move(environment.loginItem))
    , notifications_(std::move(environment.notifications))
    , microphones_(std::move(environment.microphones))
    , acousticMeasurement_(std::move(environment.acousticMeasurement))
    , microphonePermission_(environment.microphonePermission ? std::move(environment.microphonePermission)
                                                             : std::make_shared<DesktopMicrophonePermission>())
    , diagnostics_(std::move(environment.diagnostics))
    , selfTest_(std::move(environment.selfTest))
    , app_(std::move(environment.app))
    , introController_(std::move(environment.introController))
    , hardware_(std::move(environment.hardware))
    , systemEvents_(std::move(environment.systemEvents))
    , statusFile_(std::move(environment.statusFilePath))
    , audioHardwareQueue_(SerialQueue::create(std::string(headphoneQueueLabel)))
{
    // These six parts are mandatory. Others, such as hotKeys_, hardware_, systemEvents_ and
    // selfTest_, may be null and are tested before use.
    require(discovery_.get(), "discovery");
    require(processMonitor_.get(), "processMonitor");
    require(capture_.get(), "capture");
    require(transmitter_.get(), "transmitter");
    require(defaults_.get(), "defaults");
    require(loginItem_.get(), "loginItem");

    installSettingHandlers();
    relayPublishedChanges();

    // While this flag is up, scheduleProfileSaveUnlessSuppressed does nothing, so values set
    // during loading are not taken for the user's changes and saved back.
    suppressPairProfileAutoSave_ = true;
    loadStoredSettings();
    if (lastActiveSettingsPairKey_) {
        const auto& profiles = pairSettingsProfiles_.get();
        if (auto saved = profiles.find(*lastActiveSettingsPairKey_); saved != profiles.end())
            applySavedPairSettingsProfileState(saved->second, false);
        else
            lastSuppressedProfileSnapshot_ = captureCurrentPairSettingsProfile();
    } else {
        // Without a last active pair, as when that pair has no saved profile, the settings just
        // loaded become the snapshot.
        lastSuppressedProfileSnapshot_ = captureCurrentPairSettingsProfile();
    }
    suppressPairProfileAutoSave_ = false;
}

// The last shared owner is gone by now, so lock() on a weak reference fails and tasks still
// waiting in the main queue do nothing.
StereoCoordinator::~StereoCoordinator()
{
    tearDown();
}

// Needs the mandatory components still in place: it dereferences them unchecked and leaves them
// null at the end.
void StereoCoordinator::tearDown()
{
    // Nothing may call back into a coordinator that is going: first end everything that could,
    // then stop the components' own threads, then let the components go, newest first.
    for (auto* timer : {&volumeTrailingTimer_, &delayNoticeTimer_, &monoRecoveryTimer_, &pairChangeCoalesceTimer_,
             &pairProfileSaveTimer_, &legacyDefaultsSaveTimer_, &channelTestResetTimer_, &silenceWatchTimer_}) {
        if (*timer)
            (*timer)->cancel();
        timer->reset();
    }
    // Several handlers capture the coordinator as a raw pointer, in relayPublishedChanges for
    // example. Ending their subscriptions here keeps them from running on a destroyed object.
    cancellables_.clear();
    settingHandlers_.clear();
    if (systemEvents_) {
        systemEvents_->setSleepHandler(nullptr);
        systemEvents_->setWakeHandler(nullptr);
    }
    if (hardware_) {
        for (auto* token : {&defaultDeviceListener_, &audioDevicesListener_, &dataSourceListener_})
            removeHardwareListener(*token);
    }

    // Replacing the quantum handler also drops the shared references to the DSP and the
    // transmitter that it holds, so the resets below can release them.
    capture_->setOnStereoQuantumCaptured(nullptr);
    capture_->setOnTapReconfiguredOrAudioResumed(nullptr);
    processMonitor_->setOnRoutingTargetChanged(nullptr);
    processMonitor_->setOnAssociatedAppActivityDetected(nullptr);
    transmitter_->setOnTopologyStateChanged(nullptr);
    discovery_->setOnSpeakerDiscovered(nullptr);
    if (hotKeys_)
        hotKeys_->setOnActionTriggered(nullptr);

    // Capture stops ahead of the stream, so the source of new audio ends before the transmitter
    // that consumes it.
    capture_->stopCapture();
    transmitter_->stopStreamSynchronouslyForSleep(quitTeardownLimit);
    discovery_->stopDiscovery();
    processMonitor_->stopMonitoring();

    transmitter_.reset();
    dsp_.reset();
    capture_.reset();
    processMonitor_.reset();
    discovery_.reset();
}

// The handler shares ownership of the DSP and the transmitter and knows nothing of the
// coordinator. Audio therefore never waits for the main thread, and both objects live as long as
// the handler does. Each quantum is processed and handed on within the same call.
CaptureControl::QuantumHandler StereoCoordinator::makeQuantumHandler(
    std::shared_ptr<DSPProcessor> dsp, std::shared_ptr<TransmitterControl> transmitter)
{
    return [dsp = std::move(dsp), transmitter = std::move(transmitter)](std::span<const float> interleaved) {
        transmitter->transmitSplitQuantum(dsp->processStereoQuantum(interleaved));
    };
}

// On the main thread the task runs before this returns; from another thread it is queued. Callers
// must cope with both, whereas postToMain always defers.
void StereoCoordinator::runOnMainThread(Task task)
{
    if (mainQueue().isCurrent())
        task();
    else
        mainQueue().async(std::move(task));
}

// Queues the work even when called on the main thread, so it runs after the current task has
// finished. If the coordinator is gone by then, the work is dropped.
void StereoCoordinator::postToMain(std::weak_ptr<StereoCoordinator> weak, std::function<void(StereoCoordinator&)> work)
{
    // Only the main thread may lock the coordinator, so that its last owner lets go there.
    mainQueue().async([weak = std::move(weak), work = std::move(work)] {
        if (auto self = weak.lock())
            work(*self);
    });
}

// Forwards changes of the coordinator's own published values to objectWillChange_, so an observer
// needs one subscription only. A newly added value must be listed here as well, or its changes are
// not relayed. The constructor calls this before loading the settings, so the relays are already
// in place then.
void StereoCoordinator::relayPublishedChanges()
{
    auto relay = [this](const auto& published) {
        cancellables_.push_back(published.subscribe([this](const auto&) { objectWillChange_.send(); }));
    };
    relay(isStreaming_);
    relay(isConnecting_);
    relay(topologyState_);
    relay(statusBanner_);
    relay(activeChannelTestSide_);
    relay(calibrationPhase_);
    relay(calibratedProfiles_);
    relay(pairSettingsProfiles_);
    relay(measuredSpeakerLatenciesMs_);
    relay(isMeasuringLatencyOnly_);
    relay(preferredMicrophoneName_);
    relay(requestedSettingsTab_);
    relay(launchAtLogin_);
    relay(autoConnectOnLaunch_);
    relay(autoResumeWithAssociatedApp_);
    relay(linkHardwareVolumeKeys_);
    relay(enableNotifications_);
    relay(autoPauseOnHeadphones_);
    relay(detectedHeadphoneName_);
    relay(autoStopOnSilenceEnabled_);
    relay(autoStopSilenceMinutes_);
    relay(showBalanceInPopover_);
    relay(showStreamQualityInMenuBar_);
    relay(showAcousticSyncInPopover_);
    relay(singleSpeakerMode_);
    relay(scaleVUMeterToSpeakerVolume_);
}

void StereoCoordinator::installComponentCallbacks()
{
    capture_->setOnStereoQuantumCaptured(makeQuantumHandler(dsp_, transmitter_));
    capture_->setOnTapReconfiguredOrAudioResumed(
        [weak = weak_from_this()] { postToMain(weak, [](StereoCoordinator& self) { self.handleTapResync(); }); });
    // Touches the capture engine only, so it holds that instead of the coordinator.
    processMonitor_->setOnRoutingTargetChanged(
        [weakCapture = std::weak_ptr<CaptureControl>(capture_)](
            AudioRoutingMode mode, const std::vector<AudioObjectID>& targets) {
            // Once teardown has released capture, the lock fails and a late routing change is
            // ignored.
            if (auto capture = weakCapture.lock())
                capture->applyRoutingConfiguration(mode, targets);
        });
    // The name is copied into the task, because the reference passed in need not outlive this
    // call.
    processMonitor_->setOnAssociatedAppActivityDetected(
        [weak = weak_from_this()](const std::string& appName, bool isPlayingNow) {
            postToMain(weak, [appName, isPlayingNow](StereoCoordinator& self) {
                self.handleAssociatedAppActivity(appName, isPlayingNow);
            });
        });
    // Called on the main thread from inside the transmitter's publication: stamped with the
    // stream of that moment there, handled in a task of its own.
    transmitter_->setOnTopologyStateChanged([weak = weak_from_this()](const StreamTopologyState& state) {
        const auto self = weak.lock();
        if (!self)
            return;
        // The generation is read now, not when the task runs: if streamGeneration_ goes from 4 to
        // 5 in between, the handler still receives 4 with this report.
        postToMain(weak, [state, generation = self->streamGeneration_](StereoCoordinator& self) {
            self.handleTopologyReport(state, generation);
        });
    });
    // One discovered speaker may serve three purposes, tried in this order within a single task:
    // restoring a lost stereo pair, connecting at launch, and connecting after wake or for an
    // associated application.
    discovery_->setOnSpeakerDiscovered([weak = weak_from_this()](const AirPlaySpeaker& speaker) {
        postToMain(weak, [speaker](StereoCoordinator& self) {
            self.attemptStereoRecoveryIfNeeded(speaker);
            self.checkAutoConnectOnLaunchIfNeeded();
            self.checkWakeOrAssociatedAppAutoConnectIfNeeded();
        });
    });
}

// Connects the components' published values to the coordinator: some only announce a change,
// others are mirrored into its own values, and the DSP's settings also trigger saving and volume
// updates. It needs weak_from_this, so it runs from create and not from the constructor.
void StereoCoordinator::installSubscriptions()
{
    auto sendOnMainQueue = [this] {
        return [weak = weak_from_this()] {
            postToMain(weak, [](StereoCoordinator& self) { self.objectWillChange_.send(); });
        };
    };
    cancellables_.push_back(discovery_->observeChanges(sendOnMainQueue()));
    cancellables_.push_back(processMonitor_->observeChanges(sendOnMainQueue()));
    cancellables_.push_back(capture_->observeChanges(sendOnMainQueue()));

    // DSP notices arrive on the main thread, where the DSP's values live; the handlers hold the
    // coordinator raw because these subscriptions end in teardown, before the DSP goes.
    cancellables_.push_back(dsp_->outputMode.subscribe([this](DSPOutputMode) { objectWillChange_.send(); }));
    // Must exist before the subscription below, whose handler uses it unchecked. Delay changes are
    // announced through this timer, while outputMode changes are announced at once.
    delayNoticeTimer_ = DispatchTimer::create(mainQueueHandle(), [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->objectWillChange_.send();
    });
    cancellables_.push_back(
        dsp_->interSpeakerDelayMs.subscribe([this](float) { delayNoticeTimer_->schedule(delayNoticeDebounce); }));

    if (hotKeys_)
        cancellables_.push_back(hotKeys_->observeChanges(sendOnMainQueue()));

    // The coordinator's isStreaming_ follows the transmitter's one task later, so the two can
    // differ for a moment. The connecting flag and the topology below are mirrored in the same
    // way.
    cancellables_.push_back(transmitter_->isStreaming().subscribe([this](bool streaming) {
        postToMain(weak_from_this(), [streaming](StereoCoordinator& self) {
            // Set first, so that the calls below already see the new state.
            self.isStreaming_.set(streaming);
            if (streaming)
                self.markSilenceOrigin();
            self.configureSilenceAutoStopTimer();
            self.objectWillChange_.send();
        });
    }));
    cancellables_.push_back(transmitter_->isConnecting().subscribe([this](bool connecting) {
        postToMain(weak_from_this(), [connecting](StereoCoordinator& self) {
            self.isConnecting_.set(connecting);
            self.objectWillChange_.send();
        });
    }));
    cancellables_.push_back(transmitter_->topologyState().subscribe([this](const StreamTopologyState& state) {
        postToMain(weak_from_this(), [state](StereoCoordinator& self) {
            self.topologyState_.set(state);
            self.objectWillChange_.send();
        });
    }));

    // A volume change has three effects: the settings are mirrored to the defaults, the speakers'
    // volume update is scheduled, and the pair's profile is saved if that is allowed.
    cancellables_.push_back(dsp_->masterVolume.subscribe([this](float) {
        scheduleMirrorAudioSettingsToDefaults();
        scheduleHardwareVolumesUpdate();
        scheduleProfileSaveUnlessSuppressed();
    }));
    // Muting does not wait for the scheduled volume update: a pending trailing timer is dropped
    // and the level is sent at once. Nothing is saved here, and the pair profile has no mute
    // field.
    cancellables_.push_back(dsp_->isMuted.subscribe([this](bool muted) {
        if (volumeTrailingTimer_) {
            volumeTrailingTimer_->cancel();
            volumeTrailingTimer_.reset();
        }
        sendHardwareVolumesNow();
        if (muted) {
            DiagnosticLogger::shared().log(LogCategory::dsp, "Mode silence activé (-144 dB)");
        } else {
            // to_chars writes a decimal point whatever the locale. A master volume of 0.437 is
            // logged as 44%, and a level of -12.34 as -12.3 dB.
            std::array<char, 32> db {};
            auto end = std::to_chars(db.data(), db.data() + db.size(), dsp_->raopVolumeDB(), std::chars_format::fixed, 1).ptr;
            DiagnosticLogger::shared().log(LogCategory::dsp,
                "Son rétabli (" + std::to_string(static_cast<int>(std::lround(dsp_->masterVolume.get() * 100.0f)))
                    + "% / " + std::string(db.data(), end) + " dB)");
        }
    }));
    // Balance and delay are saved like the volume, but schedule no volume update for the speakers.
    auto saveAudioSettings = [this](float) {
        scheduleMirrorAudioSettingsToDefaults();
        scheduleProfileSaveUnlessSuppressed();
    };
    cancellables_.push_back(dsp_->balance.subscribe(saveAudioSettings));
    cancellables_.push_back(dsp_->interSpeakerDelayMs.subscribe(saveAudioSettings));
}

// Saving needs two things: no loading in progress, and a key for the current pair, without which
// there is nothing to file the profile under.
void StereoCoordinator::scheduleProfileSaveUnlessSuppressed()
{
    if (!suppressPairProfileAutoSave_ && currentPairSettingsKey())
        scheduleSaveActivePairProfile();
}

void StereoCoordinator::sendHardwareVolumesNow()
{
    lastVolumeSentTime_ = mainQueue().now();
    // Both speakers get the same level, so this command carries no left-right difference.
    const float db = dsp_->raopVolumeDB();
    transmitter_->updateHardwareVolumes(db, db);
}

// Both sides share one handler, so exchanging the two speakers posts the work twice. As the work
// is deferred, it sees both new IDs when they are assigned within one main-thread task.
void StereoCoordinator::subscribeSpeakerAssignment()
{
    auto onAssignmentChange = [this](const std::optional<std::string>&) {
        postToMain(weak_from_this(), [](StereoCoordinator& self) {
            self.evaluateHeadphoneRouteChange(true);
            self.refreshPreferredMicrophoneNameAsync();
            self.scheduleActiveSpeakerPairChangeEvaluation();
        });
    };
    cancellables_.push_back(discovery_->leftSpeakerID().subscribe(onAssignmentChange));
    cancellables_.push_back(discovery_->rightSpeakerID().subscribe(onAssignmentChange));
}

void StereoCoordinator::startComponents()
{
    discovery_->startDiscovery();
    processMonitor_->startMonitoring();
    // Hands capture the monitor's present routing directly, so it does not depend on a later
    // change report to get its first targets.
    capture_->applyRoutingConfiguration(
        processMonitor_->routingMode().get(), processMonitor_->currentTargetProcessObjectIDs());
}

void StereoCoordinator::scheduleLaunchChecks()
{
    for (auto delay : kLaunchCheckDelays) {
        // The weak reference keeps a check that is still waiting, up to 14 seconds, from
        // prolonging the coordinator's life.
        mainQueue().asyncAfter(delay, [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->checkAutoConnectOnLaunchIfNeeded();
        });
    }
}

void StereoCoordinator::startSelfTestIfAsked()
{
    if (!app_.hasArgument("--self-test"))
        return;
    DiagnosticLogger::shared().log(LogCategory::sync, "Mode --self-test détecté...");
    // Without a runner the argument is only logged, and the application goes on as usual.
    if (!selfTest_)
        return;
    // The run keeps the coordinator alive until it ends the process.
    mainQueue().async([self = shared_from_this(), runner = selfTest_] { runner->run(self); });
}

// Resyncs the transmitter's clock after the tap was rebuilt or audio resumed. It does nothing
// without a stream, and leaves clock and volumes alone while a calibration runs or capture is
// isolated for one.
void StereoCoordinator::handleTapResync()
{
    if (!isStreaming_.get() || calibrationPhase_.get().isRunning() || capture_->isCalibrationIsolationActive())
        return;
    const float db = dsp_->raopVolumeDB();
    transmitter_->resyncClockAndRefreshVolumes(db, db);
}

// Runs on the main thread, brought there by the handler that create installs. Up and down share
// adjustVolume and differ in the sign of the step; the fine actions use the fine step.
void StereoCoordinator::handleHotKeyAction(HotKeyAction action)
{
    switch (action) {
    case HotKeyAction::toggleStream:
        DiagnosticLogger::shared().log(LogCategory::sync, "Raccourci clavier (F8): Bascule de la diffusion stéréo");
        toggleStreaming();
        break;
    case HotKeyAction::volumeUp:
        adjustVolume(standardVolumeStep, true);
        break;
    case HotKeyAction::volumeDown:
        adjustVolume(-standardVolumeStep, true);
        break;
    case HotKeyAction::toggleMute:
        toggleMute(true);
        break;
    case HotKeyAction::volumeUpFine:
        adjustVolume(fineVolumeStep, true);
        break;
    case HotKeyAction::volumeDownFine:
        adjustVolume(-fineVolumeStep, true);
        break;
    }
}

} // namespace tandrel
