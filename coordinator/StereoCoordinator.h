#pragma once

#include "calibration/AcousticCalibrationPhase.h"
#include "calibration/CalibrationChannelTarget.h"
#include "calibration/CoreAudioMicRecorder.h"
#include "calibration/PhysicalMicrophoneDevice.h"
#include "coordinator/AppEnvironment.h"
#include "coordinator/CalibratedPairProfile.h"
#include "coordinator/CaptureControl.h"
#include "coordinator/ChangeNotice.h"
#include "coordinator/EndToEndLatencyReport.h"
#include "coordinator/SettingsTab.h"
#include "coordinator/SingleSpeakerMode.h"
#include "coordinator/SpeakerPairSettingsProfile.h"
#include "coordinator/StreamAudioQualitySummary.h"
#include "core/AirPlaySpeaker.h"
#include "core/Published.h"
#include "core/StreamTopologyState.h"
#include "hotkeys/HotKeyAction.h"
#include "platform/audio/AudioHardware.h"
#include "platform/defaults/DefaultsValue.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/file/StatusFileWriter.h"
#include "platform/workspace/SystemEvents.h"
#include "platform/dispatch/MainFlow.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

class AcousticMeasurement;
struct CalibrationProbeSchedule;
class DSPProcessor;
class DiagnosticSnapshotSource;
class DiscoveryControl;
class DispatchTimer;
class HotKeyControl;
class IntroController;
class LoginItemService;
class MicrophonePermission;
class MicrophoneResolver;
class ProcessMonitorControl;
class SelfTestRunner;
class SerialQueue;
class TransmitterControl;
struct URLCommand;
class UserDefaults;
class UserNotificationCenter;
class VolumeDisplay;

// The application model: owns discovery, the process monitor, capture, the DSP and the
// transmitter, wires them together, holds what the windows show and the user's settings, and
// turns actions, shortcuts, URL commands and notices into starts, stops and changes.
//
// Threads: main thread only, creation and destruction included. Components report through
// handlers that post a main task holding the coordinator weakly; the one exception is the
// quantum handler (makeQuantumHandler), which runs on the capture's emission thread and holds
// only the DSP and the transmitter. Every timer runs on the main queue.
class StereoCoordinator : public std::enable_shared_from_this<StereoCoordinator> {
public:
    // What the coordinator stands on. The components must not be started; the coordinator
    // starts them and, when it goes, stops them. The first six are required (create() throws
    // std::invalid_argument without them); the others may be absent while the subsystems that
    // provide them are not built: their part of the behaviour is then left out.
    struct Environment {
        std::shared_ptr<DiscoveryControl> discovery;
        std::shared_ptr<ProcessMonitorControl> processMonitor;
        std::shared_ptr<CaptureControl> capture;
        std::shared_ptr<TransmitterControl> transmitter;
        std::shared_ptr<UserDefaults> defaults; // the program's settings domain
        std::shared_ptr<LoginItemService> loginItem;
        std::shared_ptr<HotKeyControl> hotKeys; // absent: no shortcuts and no media keys
        std::shared_ptr<VolumeDisplay> volumeDisplay;
        std::shared_ptr<UserNotificationCenter> notifications; // absent: no notices
        std::shared_ptr<MicrophoneResolver> microphones;
        std::shared_ptr<IntroController> introController;
        // Absent: calibrations end with "No microphone available on this Mac.".
        std::shared_ptr<AcousticMeasurement> acousticMeasurement;
        std::shared_ptr<MicrophonePermission> microphonePermission; // absent: the desktop's (always granted)
        std::shared_ptr<DiagnosticSnapshotSource> diagnostics;
        std::shared_ptr<SelfTestRunner> selfTest; // run with "--self-test"
        std::shared_ptr<AudioHardware> hardware; // absent: no headphone route monitor
        std::shared_ptr<SystemEvents> systemEvents; // absent: no sleep and wake handling
        std::filesystem::path statusFilePath = StatusFileWriter::kDefaultPath;
        AppEnvironment app;
    };

    // Settings keys.
    static constexpr std::string_view masterVolumeKey = "Tandrel.MasterVolume";
    static constexpr std::string_view balanceKey = "Tandrel.Balance";
    static constexpr std::string_view interSpeakerDelayMsKey = "Tandrel.InterSpeakerDelayMs";
    static constexpr std::string_view singleSpeakerModeKey = "Tandrel.SingleSpeakerMode";
    static constexpr std::string_view wasStreamingLastSessionKey = "Tandrel.WasStreamingLastSession";
    static constexpr std::string_view pairSettingsProfilesKey = "Tandrel.SpeakerPairProfiles.v1";
    static constexpr std::string_view calibratedPairProfilesKey = "Tandrel.CalibratedPairProfiles.v1";
    static constexpr std::string_view measuredLatenciesKey = "Tandrel.MeasuredSpeakerLatenciesMs.v1";
    static constexpr std::string_view launchAtLoginKey = "Tandrel.LaunchAtLogin";
    static constexpr std::string_view autoConnectOnLaunchKey = "Tandrel.AutoConnectOnLaunch";
    static constexpr std::string_view autoResumeAssociatedAppKey = "Tandrel.AutoResumeWithAssociatedApp";
    static constexpr std::string_view linkVolumeKeysKey = "Tandrel.LinkHardwareVolumeKeys";
    static constexpr std::string_view enableNotificationsKey = "Tandrel.EnableNotifications";
    static constexpr std::string_view autoPauseHeadphonesKey = "Tandrel.AutoPauseOnHeadphones";
    static constexpr std::string_view autoStopOnSilenceKey = "Tandrel.AutoStopOnSilenceEnabled";
    static constexpr std::string_view autoStopSilenceMinutesKey = "Tandrel.AutoStopSilenceMinutes";
    static constexpr std::string_view showBalanceInPopoverKey = "Tandrel.ShowBalanceInPopover";
    static constexpr std::string_view showStreamQualityInMenuBarKey = "Tandrel.ShowStreamQualityInMenuBar";
    static constexpr std::string_view showAcousticSyncInPopoverKey = "Tandrel.ShowAcousticSyncInPopover";
    static constexpr std::string_view scaleVUMeterToSpeakerVolumeKey = "Tandrel.ScaleVUMeterToSpeakerVolume";

    static constexpr int availableSilenceMinuteOptions[] = {2, 5, 10, 15, 30, 60};
    static constexpr int minSilenceMinutes = 1;
    static constexpr int maxSilenceMinutes = 600;
    static constexpr float standardVolumeStep = 0.0625f; // 1/16
    static constexpr float fineVolumeStep = 0.015625f; // 1/64
    static constexpr std::chrono::milliseconds delayNoticeDebounce {200};
    static constexpr std::string_view headphoneQueueLabel = "com.quillmarsh.Tandrel.HeadphoneMonitor";

    // Builds, loads the settings and profiles, wires every component and starts discovery and
    // process monitoring. Main thread.
    static std::shared_ptr<StereoCoordinator> create(Environment environment);
    // Stops what runs (capture, then the transmitter synchronously, then discovery and the
    // process monitor), ends every timer and subscription and clears every component handler.
    ~StereoCoordinator();
    StereoCoordinator(const StereoCoordinator&) = delete;
    StereoCoordinator& operator=(const StereoCoordinator&) = delete;

    // The closure that runs for each captured quantum on the emission thread: DSP, then
    // transmitter, nothing else.
    static CaptureControl::QuantumHandler makeQuantumHandler(
        std::shared_ptr<DSPProcessor> dsp, std::shared_ptr<TransmitterControl> transmitter);
    // At once on the main thread, else queued on the main queue.
    static void runOnMainThread(Task task);

    // Components.
    DiscoveryControl& discovery() const { return *discovery_; }
    ProcessMonitorControl& processMonitor() const { return *processMonitor_; }
    CaptureControl& capture() const { return *capture_; }
    // Handed out shared, so that views can hold it weakly.
    const std::shared_ptr<DSPProcessor>& dsp() const { return dsp_; }
    TransmitterControl& transmitter() const { return *transmitter_; }
    // Null when the environment had none.
    HotKeyControl* hotKeys() const { return hotKeys_.get(); }
    // The audio layer the environment gave (null without one): what the settings' permission
    // probes ask.
    const std::shared_ptr<AudioHardware>& audioHardware() const { return hardware_; }
    IntroController* introController() const { return introController_.get(); }
    DiagnosticSnapshotSource* diagnostics() const { return diagnostics_.get(); }

    // Sent for every change of the coordinator's published values and of the components' ones.
    const ChangeNotice& objectWillChange() const { return objectWillChange_; }

    // Published state.
    const Published<bool>& isStreaming() const { return isStreaming_; }
    const Published<bool>& isConnecting() const { return isConnecting_; }
    const Published<StreamTopologyState>& topologyState() const { return topologyState_; }
    const Published<std::string>& statusBanner() const { return statusBanner_; }
    const Published<std::optional<StereoChannelSide>>& activeChannelTestSide() const { return activeChannelTestSide_; }
    const Published<AcousticCalibrationPhase>& calibrationPhase() const { return calibrationPhase_; }
    const Published<std::map<std::string, CalibratedPairProfile>>& calibratedProfiles() const
    {
        return calibratedProfiles_;
    }
    const Published<std::map<std::string, SpeakerPairSettingsProfile>>& pairSettingsProfiles() const
    {
        return pairSettingsProfiles_;
    }
    const Published<std::map<std::string, double>>& measuredSpeakerLatenciesMs() const
    {
        return measuredSpeakerLatenciesMs_;
    }
    const Published<bool>& isMeasuringLatencyOnly() const { return isMeasuringLatencyOnly_; }
    const Published<std::string>& preferredMicrophoneName() const { return preferredMicrophoneName_; }
    const Published<std::optional<SettingsTab>>& requestedSettingsTab() const { return requestedSettingsTab_; }
    void setRequestedSettingsTab(std::optional<SettingsTab> tab) { requestedSettingsTab_.set(tab); }
    const Published<std::optional<std::string>>& detectedHeadphoneName() const { return detectedHeadphoneName_; }

    // Settings. Each setter stores the key, performs the setting's effect and logs its line when
    // the value really changes; the current value does nothing.
    const Published<bool>& launchAtLogin() const { return launchAtLogin_; }
    void setLaunchAtLogin(bool on) { launchAtLogin_.set(on); }
    const Published<bool>& autoConnectOnLaunch() const { return autoConnectOnLaunch_; }
    void setAutoConnectOnLaunch(bool on) { autoConnectOnLaunch_.set(on); }
    const Published<bool>& autoResumeWithAssociatedApp() const { return autoResumeWithAssociatedApp_; }
    void setAutoResumeWithAssociatedApp(bool on) { autoResumeWithAssociatedApp_.set(on); }
    const Published<bool>& linkHardwareVolumeKeys() const { return linkHardwareVolumeKeys_; }
    void setLinkHardwareVolumeKeys(bool on) { linkHardwareVolumeKeys_.set(on); }
    const Published<bool>& enableNotifications() const { return enableNotifications_; }
    void setEnableNotifications(bool on) { enableNotifications_.set(on); }
    const Published<bool>& autoPauseOnHeadphones() const { return autoPauseOnHeadphones_; }
    void setAutoPauseOnHeadphones(bool on) { autoPauseOnHeadphones_.set(on); }
    const Published<bool>& autoStopOnSilenceEnabled() const { return autoStopOnSilenceEnabled_; }
    void setAutoStopOnSilenceEnabled(bool on) { autoStopOnSilenceEnabled_.set(on); }
    const Published<int>& autoStopSilenceMinutes() const { return autoStopSilenceMinutes_; }
    // Clamps to 1...600 first; an out-of-range value is stored and logged as the clamped one,
    // and restarts the countdown, even when the clamped value is the current one.
    void setAutoStopSilenceMinutes(int minutes);
    const Published<bool>& showBalanceInPopover() const { return showBalanceInPopover_; }
    void setShowBalanceInPopover(bool on) { showBalanceInPopover_.set(on); }
    const Published<bool>& showStreamQualityInMenuBar() const { return showStreamQualityInMenuBar_; }
    void setShowStreamQualityInMenuBar(bool on) { showStreamQualityInMenuBar_.set(on); }
    const Published<bool>& showAcousticSyncInPopover() const { return showAcousticSyncInPopover_; }
    void setShowAcousticSyncInPopover(bool on) { showAcousticSyncInPopover_.set(on); }
    const Published<SingleSpeakerMode>& singleSpeakerMode() const { return singleSpeakerMode_; }
    void setSingleSpeakerMode(SingleSpeakerMode mode) { singleSpeakerMode_.set(mode); }
    // The user's choice in the settings: the mode's handler runs even when the mode is already the
    // current one (stores, logs and applies it again), where a plain write of an equal value does
    // nothing.
    void chooseSingleSpeakerMode(SingleSpeakerMode mode);
    const Published<bool>& scaleVUMeterToSpeakerVolume() const { return scaleVUMeterToSpeakerVolume_; }
    void setScaleVUMeterToSpeakerVolume(bool on) { scaleVUMeterToSpeakerVolume_.set(on); }

    // Requests to the application shell; without a handler a request does nothing.
    void setOnRequestOpenSettings(std::function<void()> handler) { onRequestOpenSettings_ = std::move(handler); }
    void setOnRequestReplayIntro(std::function<void()> handler) { onRequestReplayIntro_ = std::move(handler); }
    // Empty while the shell has installed none.
    const std::function<void()>& onRequestReplayIntro() const { return onRequestReplayIntro_; }

    // Which windows are open; an absent flag leaves that window's flag as it was.
    void updateUIVisibility(std::optional<bool> popoverShown, std::optional<bool> settingsShown);
    // Optionally on a tab; a missing tab keeps the one requested before.
    void openSettings(std::optional<SettingsTab> tab);
    bool isCalibratingAcousticSync() const;
    static bool shouldAutoStartOnSourceSelection(bool canStart, bool isStreaming, bool isConnecting);

    // Streaming start and stop. A temporary start (calibration, latency measurement) leaves the
    // resume bookkeeping alone and goes on only while its flow or a channel test still runs.
    void startStreaming(bool isTemporaryForCalibration);
    // The start of every path that wants a stream (URL, channel test, headphones, auto-connect,
    // the menu): nothing while one runs or a start is on its way, which the published flags
    // show only a main-queue turn later.
    void startStreamingIfIdle();
    // Unconditional: also a reset of the audio path when nothing streams.
    void stopStreaming(bool isUserInitiated);
    void toggleStreaming();
    // Discovery's current speaker of a side, else the cached one of its assigned id.
    std::optional<AirPlaySpeaker> resolvedSpeaker(StereoChannelSide side) const;
    bool canStartStreaming() const;
    bool hasBothSpeakersSelected() const;
    // Both sides resolve and their transport kinds differ.
    bool isMixedTransportPairSelected() const;
    // The pair's own local outputs: each side's device UID, else its "coreaudio:" id less the prefix.
    std::set<std::string> assignedCoreAudioDeviceUIDs() const;
    // Source choices from the popover or settings; each may start a stream.
    void userSelectAllSystemAudio();
    void userToggleAllSystemAudioSwitch(bool on);
    void userToggleAppSelection(const std::string& bundleID);

    // Topology.
    void handleTopologyStateChange(const StreamTopologyState& state);
    // The banner while one speaker plays alone.
    std::string monoFallbackStatusBanner(
        std::string_view activeRole, std::string_view activeName, std::string_view missingName) const;
    void attemptStereoRecoveryIfNeeded(const std::optional<AirPlaySpeaker>& discoveredSpeaker);
    void scheduleActiveSpeakerPairChangeEvaluation();
    static constexpr std::chrono::seconds monoRecoveryInterval {5};

    // Volume, mute and balance.
    void adjustVolume(float delta, bool showNativeHUD);
    void toggleMute(bool showNativeHUD);
    void resetBalanceToCenter();
    // Delay to 0; forgets the pair's calibration in both orders.
    void resetInterSpeakerDelay();
    // At most one send per 55 ms; the last change of a burst goes out with a trailing send.
    void scheduleHardwareVolumesUpdate();
    static constexpr std::chrono::milliseconds hardwareVolumeInterval {55};
    static constexpr std::chrono::milliseconds minimumTrailingDelay {15};

    // Auto-connect.
    void checkAutoConnectOnLaunchIfNeeded();
    void checkWakeOrAssociatedAppAutoConnectIfNeeded();
    void handleAssociatedAppActivity(const std::string& appName, bool isPlayingNow);
    // A chime on one speaker, starting a stream when none runs; the same side again ends it.
    void triggerChannelTestSound(StereoChannelSide side);
    static constexpr std::chrono::milliseconds channelTestDuration {2580};
    static constexpr std::chrono::milliseconds channelTestDurationWithStart {3880};
    static constexpr std::chrono::milliseconds associatedAppRetryDelays[] = {std::chrono::milliseconds(1500),
        std::chrono::milliseconds(3800)};

    // Automation: one URL of the "tandrel" scheme; another scheme is ignored without a word.
    // Returns why the command was not carried out (refused, an unknown command, a value that is
    // not a number), for the launch that sent it, after one log line; none when it ran.
    std::optional<std::string> handleURLCommand(std::string_view url);

    // Acoustic calibration and latency measurement (StereoCoordinatorCalibration*.cpp). A start
    // returns at once and is ignored while a flow runs or still cleans up; the flow runs on the
    // main queue and publishes calibrationPhase and statusBanner.
    void startAcousticCalibration();
    void startLatencyMeasurement();
    // Stops whatever measures, puts volumes, the DSP and routing back and returns the phase to
    // idle. The flow's own cleanup (temporary stream, resume flags) follows on the next main-queue
    // turn. Safe when nothing runs.
    void cancelAcousticCalibration();
    // The close button of a finished result; a running flow is left alone.
    void dismissCalibrationBanner();
    // The banner that describes the stream after a calibration.
    std::string restoredStatusBanner(bool wasStreaming) const;
    MicrophonePermission& microphonePermission() const { return *microphonePermission_; }
    // The recorder of the measurement that records now, if any.
    const std::shared_ptr<CoreAudioMicRecorder>& activeMicRecorder() const { return activeMicRecorder_; }
    bool hasCalibrationTask() const { return calibrationTask_ != nullptr; }
    bool hasCalibrationDismissTask() const { return calibrationDismissTask_ != nullptr; }
    // Views' previews and tests: shows a phase without running a flow.
    void setCalibrationPhase(AcousticCalibrationPhase phase) { calibrationPhase_.set(std::move(phase)); }
    static constexpr std::chrono::milliseconds calibrationPollInterval {120};
    static constexpr std::chrono::milliseconds calibrationFadePollInterval {25};
    static constexpr std::chrono::seconds calibrationDismissDelay {6};

    // Per-pair settings profiles.
    static std::optional<std::string> pairSettingsKey(
        const std::optional<std::string>& leftID, const std::optional<std::string>& rightID);
    std::optional<std::string> currentPairSettingsKey() const;
    SpeakerPairSettingsProfile captureCurrentPairSettingsProfile() const;
    // Brings the applied settings in line with the current pair (every start, every pair change).
    void syncActivePairProfileIfNeeded();
    void saveActivePairProfileNow();
    // Forgets the current pair's profile and applies neutral settings.
    void resetActivePairSettings();
    bool hasSavedSettingsProfileForActivePair() const;
    // Saves the given pair's settings now when they differ from its profile.
    void flushActivePairProfileIfDirty(const std::optional<std::string>& key);
    // Writes the four flat audio keys at once.
    void mirrorActiveAudioSettingsToLegacyDefaults();
    static constexpr std::chrono::milliseconds profileSaveDelay {180};
    // A burst of changes postpones its save, but never past this from the first unsaved change:
    // a kill during a long slider drag keeps a value from it.
    static constexpr std::chrono::milliseconds maxSaveDelay {750};
    // The delay of a save that was first asked for at `dueBy - maxSaveDelay`.
    static std::chrono::nanoseconds saveDelayBefore(DispatchTime dueBy);

    // Stream quality and end-to-end latency, computed on demand.
    StreamAudioQualitySummary streamQualitySummary() const;
    EndToEndLatencyReport latencyReport(float interSpeakerDelayMs) const;
    EndToEndLatencyReport currentLatencyReport() const;
    // The one display text of inter-speaker delays: "0 ms", "+12 ms", "-7.5 ms".
    static std::string formatDelayMs(float delayMs);

    // Calibrated pair profiles and measured latencies.
    void persistCalibratedProfiles();
    void persistMeasuredLatencies();
    void setCalibratedProfiles(std::map<std::string, CalibratedPairProfile> profiles);
    void setMeasuredSpeakerLatenciesMs(std::map<std::string, double> latencies);
    // Both speaker ids assigned: left + "||" + right.
    std::optional<std::string> currentPairKey() const;
    std::optional<EffectiveCalibration> currentPairCalibration() const;

    // System monitors.
    void postMinimalNotification(const std::string& title, const std::string& body);
    // The program is about to end: a pending mirror of the audio settings and a changed pair
    // profile are written now.
    void handleApplicationWillTerminate();
    // The headphone name of a device, or none: ID 0 or a device that is not headphones.
    static std::optional<std::string> detectActiveHeadphones(
        AudioHardware& hardware, AudioObjectID device, const std::set<std::string>& excludedUIDs);
    // The device name when the device is headphones: not excluded, no speaker keyword, and then
    // a headphone jack, Bluetooth transport or a headphone keyword.
    static std::optional<std::string> classifyHeadphoneCandidate(std::string_view deviceName,
        std::string_view deviceUID, FourCC transportType, FourCC dataSource, const std::set<std::string>& excludedUIDs);
    static constexpr std::chrono::seconds silenceWatchInterval {15};
    static constexpr std::chrono::milliseconds wakeCheckDelays[] = {std::chrono::milliseconds(1500),
        std::chrono::milliseconds(4000), std::chrono::milliseconds(8000)};
    // The sleep stop ends this long before the system stops waiting for it.
    static constexpr std::chrono::milliseconds sleepStopMargin {500};
    // How long quitting waits for the receivers' TEARDOWNs; a side still closing then goes on
    // closing on its own while the program ends.
    static constexpr std::chrono::seconds quitTeardownLimit {1};

private:
    struct BoolSetting;

    explicit StereoCoordinator(Environment environment);

    // Construction, in the order create() runs it.
    void installSettingHandlers();
    void relayPublishedChanges();
    void loadStoredSettings();
    void installComponentCallbacks();
    void installSubscriptions();
    void subscribeSpeakerAssignment();
    void startComponents();
    void scheduleLaunchChecks();
    void startSelfTestIfAsked();
    void tearDown();

    // Posts `work` to the main queue; it runs only if the coordinator still lives then. Any thread.
    static void postToMain(std::weak_ptr<StereoCoordinator> weak, std::function<void(StereoCoordinator&)> work);

    // Settings handlers (the first subscriber of each setting).
    static const std::vector<BoolSetting>& boolSettings();
    void writeSetting(std::string_view key, DefaultsValue value);
    void applyLaunchAtLoginSetting(bool on);
    void relinkMediaKeys(bool on);
    void requestNotificationAuthorizationIfBundled();
    void restartSilenceCountdown();
    void acceptSilenceMinutes(int minutes);
    void applySingleSpeakerMode(SingleSpeakerMode mode);
    void handleTapResync();
    void handleHotKeyAction(HotKeyAction action);
    void sendHardwareVolumesNow();
    void scheduleProfileSaveUnlessSuppressed();

    // Streaming road.
    void completeStart(std::uint64_t generation, bool isTemporary, const Result<StreamTopologyState>& result);
    // A topology report of the transmitter, stamped with the stream it arrived in: one that a
    // stop or a newer start overtook changes nothing.
    void handleTopologyReport(const StreamTopologyState& state, std::uint64_t generation);
    void startIfSourceChoiceAllows();
    void endMonoRecovery();
    void startMonoRecoveryTimer();
    void resetOutputModeAndMeters();
    void handleActiveSpeakerPairChanged();
    void persistPairSettingsProfiles();
    void savePairSettingsProfile(const std::string& key, const SpeakerPairSettingsProfile& snapshot);
    void applyNeutralSeededPairState(float targetDelayMs, bool pushHardwareVolumes);
    void applyPairState(std::optional<float> volume, float balance, SingleSpeakerMode mode, float targetDelayMs,
        bool pushHardwareVolumes);
    void runScheduledProfileSave(const std::string& key);
    void cancelScheduledProfileSave();

    // Bodies that the next issues fill (see each one's file).
    void loadPairSettingsProfiles();
    void applySavedPairSettingsProfileState(const SpeakerPairSettingsProfile& profile, bool pushHardwareVolumes);
    void scheduleMirrorAudioSettingsToDefaults();
    void scheduleSaveActivePairProfile();
    void registerSystemSleepWakeObservers();
    void startHeadphoneRouteMonitor();
    void configureSilenceAutoStopTimer();
    void evaluateHeadphoneRouteChange(bool initialCheck);
    void refreshPreferredMicrophoneNameAsync();

    // Auto-connect and channel tests.
    bool isStreamingOrStarting() const;
    bool headphonesBlockAutoStart() const;
    // The chime of a channel test from its first frame, on a stream that is up.
    void startChannelTestSignal(StereoChannelSide side);
    // Back to the system's audio; `announce` logs the end of the chime.
    void endChannelTest(bool announce);

    // URL commands.
    std::optional<std::string> handleVolumeCommand(const URLCommand& command);
    std::optional<std::string> handleBalanceCommand(const URLCommand& command);
    std::optional<std::string> handleDelayCommand(const URLCommand& command);
    std::optional<std::string> handleSourceCommand(const URLCommand& command);
    void resetCalibrationIsolation();
    // At most one status build pending: requests made before it runs share it.
    void requestStatus();
    void writeStatus();

    // System monitors.
    void handleSystemWillSleep(SystemEvents::SleepPermit permit);
    void handleSystemDidWake();
    void runWakeCheck(std::chrono::milliseconds delay);
    void runMirrorIfPending();
    void attachDataSourceListener(AudioObjectID device);
    void addHardwareListener(AudioObjectID object, PropertyAddress address, PropertyListenerToken& token,
        std::function<void(StereoCoordinator&)> onChange);
    void removeHardwareListener(PropertyListenerToken& token);
    // Restarts the silence count: the DSP's stamp is refreshed and taken as the baseline.
    void markSilenceOrigin();
    void silenceWatchTick();

    // Calibration flows. One run per flow, from its opening to its end of road.
    struct CalibrationRun {
        std::shared_ptr<FlowToken> token = std::make_shared<FlowToken>();
        PhysicalMicrophoneDevice microphone;
        bool openingCaptured = false; // nothing to clean up before
        bool wasStreamingBefore = false;
        bool prevUserManuallyStopped = false;
        bool prevWasStreamingLastSession = false;
        bool origMuted = false;
        float origMasterVol = 0;
        bool involvesAirPlay = false;
        bool startedTemporaryStream = false;
        bool stoppedTemporaryStream = false;
        bool didRaiseHardwareVolume = false;
        bool cleanupDone = false;
        std::string bannerText; // what the flow showed while it measured
        std::shared_ptr<CoreAudioMicRecorder> recorder; // this flow's latest
        bool isCancelled() const { return token->isCancelled(); }
    };
    struct ListeningWait {
        AcousticCalibrationPhase phase;
        std::chrono::nanoseconds duration;
    };
    void launchCalibration(MainFlow<> flow, const std::shared_ptr<CalibrationRun>& run);
    // Ends a channel test and a pending dismissal.
    void clearForCalibrationStart();
    MainFlow<> runAcousticCalibrationFlow(
        std::shared_ptr<CalibrationRun> run, AirPlaySpeaker leftSpk, AirPlaySpeaker rightSpk, bool applyInterSpeakerDelay);
    // handedOver: the pair flow already chose the microphone and connected the stream.
    MainFlow<> runSingleSpeakerLatencyFlow(
        std::shared_ptr<CalibrationRun> run, AirPlaySpeaker speaker, bool isLeftChannel, bool handedOver);
    // Permission and microphone; false when the flow ends there (having published why, unless cancelled).
    MainFlow<bool> openCalibration(std::shared_ptr<CalibrationRun> run, std::string refusedMessage);
    void captureCalibrationOpening(CalibrationRun& run);
    // Starts a temporary stream, or waits for a connecting one, unless one runs.
    MainFlow<> connectForCalibration(std::shared_ptr<CalibrationRun> run, std::function<bool()> speakersConnected);
    MainFlow<> pollCalibrationWait(std::shared_ptr<FlowToken> token, std::chrono::nanoseconds limit, bool waitFirst,
        std::function<bool()> done);
    MainFlow<bool> prepareAudioForCalibration(std::shared_ptr<FlowToken> token, bool wasStreamingBefore,
        bool involvesAirPlay, bool origMuted, float origMasterVol, CalibrationChannelTarget targetChannel);
    // Records one pass of the probe; nothing when the flow ends (cancelled, or the recorder failed
    // and said so), an error when the pair's clock was re-anchored during the pass (a stall).
    MainFlow<std::optional<Result<CoreAudioMicRecorder::Recording>>> recordCalibrationPass(
        std::shared_ptr<CalibrationRun> run, std::vector<float> probe, std::vector<ListeningWait> waits);
    template <class Analysis>
    struct PassesOutcome {
        std::optional<Analysis> analysis; // none: both passes failed
        std::string lastFailureMessage;
        bool ended = false; // cancelled or the recorder failed: the flow has ended
    };
    // Up to two passes, the second louder; `waitsFor` gives a schedule's listening waits and
    // `analyse` runs on a worker; `onFirstFailure` is told the first pass's error.
    template <class Analysis>
    MainFlow<PassesOutcome<Analysis>> runCalibrationPasses(std::shared_ptr<CalibrationRun> run,
        CalibrationChannelTarget target, std::function<std::vector<ListeningWait>(const CalibrationProbeSchedule&)> waitsFor,
        std::function<Result<Analysis>(const CoreAudioMicRecorder::Recording&, const CalibrationProbeSchedule&)> analyse,
        std::function<void(const std::string&)> onFirstFailure);
    void cleanUpCalibration(CalibrationRun& run);
    void restoreCalibrationAudioPath(float restoreDB);
    // Cleanup, then the end of road; the banner goes back to the stream's when the flow's own
    // text or its stopped temporary stream would otherwise stay on it.
    void endCalibration(CalibrationRun& run);
    void endCalibrationRoad(const CalibrationRun& run);
    void startCalibrationDismissTimer();
    MainFlow<> runCalibrationDismissTimer(std::shared_ptr<FlowToken> token);

    // Calibrated pair profiles and measured latencies.
    void loadCalibratedProfiles();
    void loadMeasuredLatencies();

    // Components, released in reverse order.
    std::shared_ptr<DiscoveryControl> discovery_;
    std::shared_ptr<ProcessMonitorControl> processMonitor_;
    std::shared_ptr<CaptureControl> capture_;
    std::shared_ptr<DSPProcessor> dsp_;
    std::shared_ptr<TransmitterControl> transmitter_;
    std::shared_ptr<HotKeyControl> hotKeys_;
    const std::shared_ptr<UserDefaults> defaults_;
    const std::shared_ptr<VolumeDisplay> volumeDisplay_;
    const std::shared_ptr<LoginItemService> loginItem_;
    const std::shared_ptr<UserNotificationCenter> notifications_;
    const std::shared_ptr<MicrophoneResolver> microphones_;
    const std::shared_ptr<AcousticMeasurement> acousticMeasurement_;
    const std::shared_ptr<MicrophonePermission> microphonePermission_;
    const std::shared_ptr<DiagnosticSnapshotSource> diagnostics_;
    const std::shared_ptr<SelfTestRunner> selfTest_;
    const AppEnvironment app_;

    ChangeNotice objectWillChange_;

    Published<bool> isStreaming_ {false};
    Published<bool> isConnecting_ {false};
    Published<StreamTopologyState> topologyState_ {};
    Published<std::string> statusBanner_ {"Ready to stream"};
    Published<std::optional<StereoChannelSide>> activeChannelTestSide_ {};
    Published<AcousticCalibrationPhase> calibrationPhase_ {};
    Published<std::map<std::string, CalibratedPairProfile>> calibratedProfiles_ {};
    Published<std::map<std::string, SpeakerPairSettingsProfile>> pairSettingsProfiles_ {};
    Published<std::map<std::string, double>> measuredSpeakerLatenciesMs_ {};
    Published<bool> isMeasuringLatencyOnly_ {false};
    Published<std::string> preferredMicrophoneName_ {"Mac Microphone"};
    Published<std::optional<SettingsTab>> requestedSettingsTab_ {};
    bool isUpdatingLaunchAtLogin_ = false;
    Published<bool> launchAtLogin_ {false};
    Published<bool> autoConnectOnLaunch_ {false};
    Published<bool> autoResumeWithAssociatedApp_ {true};
    Published<bool> linkHardwareVolumeKeys_ {true};
    Published<bool> enableNotifications_ {true};
    Published<bool> autoPauseOnHeadphones_ {true};
    Published<std::optional<std::string>> detectedHeadphoneName_ {};
    Published<bool> autoStopOnSilenceEnabled_ {false};
    Published<int> autoStopSilenceMinutes_ {10};
    Published<bool> showBalanceInPopover_ {false};
    Published<bool> showStreamQualityInMenuBar_ {false};
    Published<bool> showAcousticSyncInPopover_ {false};
    Published<SingleSpeakerMode> singleSpeakerMode_ {SingleSpeakerMode::monoMixdown};
    std::function<void()> onRequestOpenSettings_;
    const std::shared_ptr<IntroController> introController_;
    std::function<void()> onRequestReplayIntro_;
    Published<bool> scaleVUMeterToSpeakerVolume_ {false};

    // The setting handlers come first, so that they run before any other subscriber.
    std::vector<Subscription> settingHandlers_;
    std::vector<Subscription> cancellables_;

    // Timers on the main queue; teardown cancels them. (The monitors add theirs beside these.)
    std::shared_ptr<DispatchTimer> volumeTrailingTimer_;
    std::shared_ptr<DispatchTimer> delayNoticeTimer_;
    std::shared_ptr<DispatchTimer> monoRecoveryTimer_;
    std::shared_ptr<DispatchTimer> pairChangeCoalesceTimer_;
    std::shared_ptr<DispatchTimer> pairProfileSaveTimer_;
    std::shared_ptr<DispatchTimer> legacyDefaultsSaveTimer_;
    // The latest moment each pending save may run (maxSaveDelay).
    DispatchTime profileSaveDueBy_ {};
    DispatchTime mirrorDueBy_ {};
    std::shared_ptr<DispatchTimer> channelTestResetTimer_; // the channel test's end
    std::shared_ptr<DispatchTimer> silenceWatchTimer_;

    // Moved on by every start and stop: a start completion of an older generation is stale.
    std::uint64_t streamGeneration_ = 0;
    bool startInFlight_ = false; // a start asked for, its completion not yet handled
    // The last report handled: the published topology mirrors the transmitter and may already
    // hold the report being handled, so it cannot tell what came before.
    StreamTopologyState lastHandledTopology_ {};
    bool userManuallyStoppedStream_ = false;
    bool wasStreamingBeforeSleep_ = false;
    bool wasStreamingBeforeHeadphones_ = false;
    bool hasCompletedInitialAutoConnect_ = false;

    // Silence is measured on the main queue's monotonic clock from the last moment the DSP's
    // activity stamp was seen to move, so that a wall clock set forward or back changes nothing.
    DispatchTime silenceOrigin_ {};
    double silenceBaselineStamp_ = 0;

    const std::shared_ptr<AudioHardware> hardware_;
    const std::shared_ptr<SystemEvents> systemEvents_;
    const StatusFileWriter statusFile_;
    bool statusPending_ = false;
    bool headphoneMonitorStarted_ = false;
    // The data-source listener is on this device only; 0: none.
    AudioObjectID monitoredOutputDeviceID_ = kAudioObjectUnknown;
    PropertyListenerToken defaultDeviceListener_;
    PropertyListenerToken audioDevicesListener_;
    PropertyListenerToken dataSourceListener_;

    std::optional<std::string> lastActivePairKey_;
    std::optional<std::string> lastActiveSettingsPairKey_;
    bool suppressPairProfileAutoSave_ = false;
    std::optional<SpeakerPairSettingsProfile> lastSuppressedProfileSnapshot_;
    bool wasStreamingLastSession_ = false;
    // On the main queue's monotonic clock, so that a wall clock set back cannot stall the sends.
    std::optional<DispatchTime> lastVolumeSentTime_;
    bool isPopoverShown_ = false;
    bool isSettingsWindowShown_ = false;
    std::shared_ptr<SerialQueue> audioHardwareQueue_;

    // Calibration. A task handle is the flow's cancellation token; the unfinished flow is the one
    // that has not reached its end of road (cancelled or not), which blocks a new start.
    std::shared_ptr<FlowToken> calibrationTask_;
    std::shared_ptr<FlowToken> calibrationDismissTask_;
    std::shared_ptr<FlowToken> unfinishedCalibration_;
    std::shared_ptr<CoreAudioMicRecorder> activeMicRecorder_;
};

} // namespace tandrel
