// System monitors: sleep and wake, headphones, silence auto-stop, notifications.
#include "coordinator/StereoCoordinator.h"

#include "capture/DSPProcessor.h"
#include "coordinator/DiscoveryControl.h"
#include "coordinator/MicrophoneResolver.h"
#include "coordinator/ProcessMonitorControl.h"
#include "coordinator/TransmitterControl.h"
#include "core/DiagnosticLogger.h"
#include "core/TextCompare.h"
#include "core/UUID.h"
#include "discovery/CoreAudioOutputDeviceMonitor.h"
#include "platform/audio/AudioHardware.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/notify/UserNotificationCenter.h"

#include <algorithm>
#include <array>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

// Names that mean a speaker, whatever else the device says about itself.
constexpr std::array<std::string_view, 39> kSpeakerKeywords = {"beo", "bang & olufsen", "homepod", "sonos",
    "edge gauche", "edge droite", "soundlink", "jbl", "marshall", "emberton", "stanmore", "acton", "kilburn", "woburn",
    "willen", "middleton", "boom", "megaboom", "wonderboom", "hyperboom", "srs-", "ult field", "soundcore", "devialet",
    "harman", "onyx", "aura studio", "klipsch", "edifier", "kef", "audioengine", "genelec", "krk", "presonus",
    "speaker", "enceinte", "haut-parleur", "line out", "sortie de ligne"};
// This list is checked after kSpeakerKeywords, which wins when a name matches both. It decides
// alone when the transport and data source say nothing: a USB device named "Studio Headphones"
// counts as headphones through it.
constexpr std::array<std::string_view, 12> kHeadphoneKeywords = {"airpods", "headphones", "casque", "écouteurs",
    "ecouteurs", "earpods", "beats", "beoplay h", "wh-1000", "wf-1000", "bose qc", "quietcomfort"};

constexpr std::string_view kFallbackMicrophoneName = "Mac Microphone";
constexpr std::string_view kFallbackHeadphoneName = "Headphones";

// Matches parts of a name, so "JBL Flip 5" is caught by "jbl". An empty name holds none of the
// keywords, which leaves an unnamed device to be judged by its transport and data source.
template <std::size_t N>
bool containsAny(std::string_view name, const std::array<std::string_view, N>& keywords)
{
    return std::any_of(keywords.begin(), keywords.end(),
        [name](std::string_view keyword) { return caseInsensitiveContains(name, keyword); });
}

void logLine(LogCategory category, const std::string& message)
{
    DiagnosticLogger::shared().log(category, message);
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

// MARK: Sleep, wake and termination

void StereoCoordinator::registerSystemSleepWakeObservers()
{
    if (!systemEvents_)
        return;
    // The handlers hold weak references, so they do not keep the coordinator alive, and they do
    // nothing once it is gone. weak_from_this() is empty until a shared_ptr owns the object, so
    // calling this from the constructor would register handlers that do nothing.
    systemEvents_->setSleepHandler([weak = weak_from_this()](SystemEvents::SleepPermit permit) {
        if (auto self = weak.lock())
            self->handleSystemWillSleep(std::move(permit));
    });
    systemEvents_->setWakeHandler([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->handleSystemDidWake();
    });
}

// Brings a delayed mirror write forward when the process is about to sleep or end and the timer
// might not fire in time. Without a scheduled write it does nothing. The timer is dropped, and
// scheduleMirrorAudioSettingsToDefaults() makes a new one on the next change.
void StereoCoordinator::runMirrorIfPending()
{
    if (legacyDefaultsSaveTimer_ && legacyDefaultsSaveTimer_->isScheduled()) {
        legacyDefaultsSaveTimer_->cancel();
        legacyDefaultsSaveTimer_.reset();
        mirrorActiveAudioSettingsToLegacyDefaults();
    }
}

void StereoCoordinator::handleApplicationWillTerminate()
{
    runMirrorIfPending();
    // The values now in the DSP belong to the pair recorded at the last sync, so that key comes
    // first. The current key serves when no pair has been recorded yet.
    flushActivePairProfileIfDirty(lastActiveSettingsPairKey_ ? lastActiveSettingsPairKey_ : currentPairSettingsKey());
}

void StereoCoordinator::handleSystemWillSleep(SystemEvents::SleepPermit permit)
{
    runMirrorIfPending();
    // Capture is asked as well, because it can be running while the stream state is neither
    // streaming nor starting.
    const bool active = isStreamingOrStarting() || capture_->isCapturing().get();
    // The flag is raised here but not lowered, so a sleep notice that finds nothing active leaves
    // an earlier "was streaming" in place.
    if (active)
        wasStreamingBeforeSleep_ = true;
    logLine(LogCategory::sync,
        std::string("Mise en veille du Mac détectée : arrêt propre de la diffusion (reprise auto au réveil=")
            + boolText(wasStreamingBeforeSleep_ || autoResumeWithAssociatedApp_.get()) + ").");
    endMonoRecovery();
    if (active) {
        // A start still on its way must not bring the stream back after this stop.
        ++streamGeneration_;
        startInFlight_ = false;
        capture_->stopCapture();
        dsp_->resetMeters();
        dsp_->resetDelayLines();
        // The system stops waiting sleepDelay() after it sent the notice, which may have waited
        // on the main queue; a side that is still closing then goes on closing on its own, but
        // the permit is given back in time.
        const auto waited = std::chrono::steady_clock::now() - permit.arrival();
        // Works out what is left of the system's patience. If sleepDelay() were 15 s, the margin 2
        // s and the notice had waited 1 s, the limit would be 12 s; had it waited 14 s, the result
        // would be negative and is raised to zero.
        const auto limit = std::max<std::chrono::nanoseconds>(
            systemEvents_->sleepDelay() - sleepStopMargin - waited, std::chrono::nanoseconds::zero());
        transmitter_->stopStreamSynchronouslyForSleep(limit);
        statusBanner_.set("Sleeping");
    }
    discovery_->stopDiscovery();
    // Released last, after the stream and discovery have been told to stop, since the Mac may go
    // to sleep from this point on.
    permit.release();
}

void StereoCoordinator::handleSystemDidWake()
{
    logLine(LogCategory::discovery,
        "Réveil du Mac détecté : recherche des enceintes et vérification des applications audio.");
    statusBanner_.set("Searching for speakers…");
    discovery_->startDiscovery();
    processMonitor_->refreshAudioProcesses();
    // The checks are all queued at once and each delay counts from now, not from the previous
    // check. A check finds the coordinator through a weak reference and is skipped if it has gone.
    for (auto delay : wakeCheckDelays) {
        mainQueue().asyncAfter(delay, [weak = weak_from_this(), delay] {
            if (auto self = weak.lock())
                self->runWakeCheck(delay);
        });
    }
}

void StereoCoordinator::runWakeCheck(std::chrono::milliseconds delay)
{
    discovery_->forceRefreshDiscovery();
    processMonitor_->refreshAudioProcesses();
    checkWakeOrAssociatedAppAutoConnectIfNeeded();
    // Checks earlier than 4 s leave the "Searching" banner up, as speakers may still turn up. A
    // check at 3999 ms skips this step and one at 4000 ms takes it, provided no stream is up or
    // connecting by then.
    if (delay >= 4s && !isStreaming_.get() && !isConnecting_.get())
        statusBanner_.set("Ready to stream");
}

// MARK: Headphones

void StereoCoordinator::addHardwareListener(AudioObjectID object, PropertyAddress address, PropertyListenerToken& token,
    std::function<void(StereoCoordinator&)> onChange)
{
    // The notification arrives on audioHardwareQueue_, so onChange is passed on to the main queue,
    // where coordinator state is read and written.
    auto added = hardware_->addPropertyListener(object, address, audioHardwareQueue_,
        [weak = weak_from_this(), onChange = std::move(onChange)](std::span<const PropertyAddress>) {
            postToMain(weak, onChange);
        });
    if (added) {
        token = *added;
        return;
    }
    // An empty token means "no listener". removeHardwareListener() relies on that to skip the
    // removal, so a failed registration needs no special handling later.
    token = {};
    DiagnosticLogger::shared().log(LogCategory::capture,
        "Écoute de la propriété " + fourCCText(address.selector) + " impossible : " + added.error().message, true);
}

void StereoCoordinator::removeHardwareListener(PropertyListenerToken& token)
{
    if (token)
        hardware_->removePropertyListener(token);
    token = {};
}

void StereoCoordinator::startHeadphoneRouteMonitor()
{
    if (hardware_) {
        // Must be set before evaluateHeadphoneRouteChange(true) below, which returns at once while
        // it is false. The listeners are also added before that first evaluation, so a change of
        // device in between is still reported.
        headphoneMonitorStarted_ = true;
        addHardwareListener(kAudioSystemObject, {audio_property::kDefaultOutputDevice}, defaultDeviceListener_,
            [](StereoCoordinator& self) { self.evaluateHeadphoneRouteChange(false); });
        addHardwareListener(kAudioSystemObject, {audio_property::kDeviceList}, audioDevicesListener_,
            [](StereoCoordinator& self) { self.refreshPreferredMicrophoneNameAsync(); });
        evaluateHeadphoneRouteChange(true);
    }
    refreshPreferredMicrophoneNameAsync();
}

// One token holds one listener, so the old device's listener is removed before the new one
// overwrites the token. The device is recorded even when it is unknown, so that later evaluations
// with the same result do not come back here.
void StereoCoordinator::attachDataSourceListener(AudioObjectID device)
{
    removeHardwareListener(dataSourceListener_);
    monitoredOutputDeviceID_ = device;
    if (device == kAudioObjectUnknown)
        return;
    addHardwareListener(device, {audio_property::kDataSource, AudioScope::output}, dataSourceListener_,
        [](StereoCoordinator& self) { self.evaluateHeadphoneRouteChange(false); });
}

void StereoCoordinator::evaluateHeadphoneRouteChange(bool initialCheck)
{
    // The stored settings are applied while the coordinator is built, before it can hand out the
    // weak references its listeners need: the monitor's start does the first evaluation.
    if (!headphoneMonitorStarted_)
        return;
    // headphoneMonitorStarted_ is set only when hardware_ exists, so passing the check above also
    // means hardware_ can be used. A failed read counts as an unknown device, hence as no
    // headphones.
    const auto device = hardware_->getUInt32(kAudioSystemObject, {audio_property::kDefaultOutputDevice});
    const AudioObjectID deviceID = device ? *device : kAudioObjectUnknown;
    // A data source event on the same device also ends up here; comparing the ids keeps it from
    // tearing down and re-adding its own listener.
    if (deviceID != monitoredOutputDeviceID_)
        attachDataSourceListener(deviceID);

    const auto name = detectActiveHeadphones(*hardware_, deviceID, assignedCoreAudioDeviceUIDs());
    if (name != detectedHeadphoneName_.get())
        detectedHeadphoneName_.set(name);
    // The detected name is updated before this return, so it stays current with auto-pause off.
    // The initial check records the name but neither pauses nor resumes.
    if (!autoPauseOnHeadphones_.get() || initialCheck)
        return;

    if (name) {
        // Headphones reported again after the pause stop here, and wasStreamingBeforeHeadphones_
        // keeps its value for the later disconnect.
        if (!isStreamingOrStarting())
            return;
        wasStreamingBeforeHeadphones_ = true;
        logLine(LogCategory::sync, "Headphones / AirPods detected (« " + *name + " ») → Auto-pausing Tandrel.");
        stopStreaming(false);
        statusBanner_.set("Paused • " + *name);
        postMinimalNotification("Switched to " + *name, "Streaming paused until disconnected.");
        return;
    }
    if (!wasStreamingBeforeHeadphones_)
        return;
    // Cleared before the next test, so one pause leads to at most one resume, even if streaming
    // cannot start at this moment or is already under way.
    wasStreamingBeforeHeadphones_ = false;
    if (isStreamingOrStarting() || !canStartStreaming())
        return;
    logLine(LogCategory::sync, "Casque / AirPods déconnectés → Reprise automatique de la diffusion sur les enceintes.");
    startStreamingIfIdle();
    postMinimalNotification("Streaming Resumed", "Headphones disconnected.");
}

std::optional<std::string> StereoCoordinator::detectActiveHeadphones(
    AudioHardware& hardware, AudioObjectID device, const std::set<std::string>& excludedUIDs)
{
    if (device == kAudioObjectUnknown)
        return std::nullopt;
    const auto uid = CoreAudioOutputDeviceMonitor::deviceUID(hardware, device);
    const auto name = CoreAudioOutputDeviceMonitor::deviceName(hardware, device);
    const auto dataSource = hardware.getUInt32(device, {audio_property::kDataSource, AudioScope::output});
    const auto transport = hardware.getUInt32(device, {audio_property::kTransportType});
    // An unreadable name is classified as what it is, empty; "Headphones" is only what we show.
    const auto classified = classifyHeadphoneCandidate(name.value_or(""), uid.value_or(""),
        transport ? *transport : 0, dataSource ? *dataSource : 0, excludedUIDs);
    if (!classified)
        return std::nullopt;
    return classified->empty() ? std::string(kFallbackHeadphoneName) : *classified;
}

// Exclusions come first: a device assigned as one of our speakers, or one named like a speaker, is
// rejected even over Bluetooth. "JBL Flip 5" gives nullopt, while an unknown Bluetooth name passes
// on its transport. The result may be an empty string, which still means headphones; nullopt means
// none.
std::optional<std::string> StereoCoordinator::classifyHeadphoneCandidate(std::string_view deviceName,
    std::string_view deviceUID, FourCC transportType, FourCC dataSource, const std::set<std::string>& excludedUIDs)
{
    if (excludedUIDs.contains(std::string(deviceUID)) || containsAny(deviceName, kSpeakerKeywords))
        return std::nullopt;
    const bool headphones = dataSource == audio_data_source::kHeadphones
        || transportType == audio_transport::kBluetooth || transportType == audio_transport::kBluetoothLE
        || containsAny(deviceName, kHeadphoneKeywords);
    return headphones ? std::optional<std::string>(deviceName) : std::nullopt;
}

// MARK: Silence auto-stop

void StereoCoordinator::markSilenceOrigin()
{
    // The stamp is renewed and then read back as the baseline, so the next tick sees no movement
    // unless new sound has arrived. Reading it before the renewal would make that tick restart the
    // count.
    dsp_->markAudioActivityNow();
    silenceBaselineStamp_ = dsp_->lastAudioActivityTimestamp();
    silenceOrigin_ = mainQueue().now();
}

void StereoCoordinator::configureSilenceAutoStopTimer()
{
    // Cancelling first covers both outcomes: with the option off or no stream the watch stays
    // stopped, otherwise the same timer object is scheduled afresh.
    if (silenceWatchTimer_)
        silenceWatchTimer_->cancel();
    if (!autoStopOnSilenceEnabled_.get() || !isStreaming_.get())
        return;
    if (!silenceWatchTimer_) {
        silenceWatchTimer_ = DispatchTimer::create(mainQueueHandle(), [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->silenceWatchTick();
        });
    }
    silenceWatchTimer_->schedule(silenceWatchInterval, silenceWatchInterval);
}

void StereoCoordinator::silenceWatchTick()
{
    // The state is tested again because it may have changed since the timer was scheduled.
    if (!isStreaming_.get() || !autoStopOnSilenceEnabled_.get())
        return;
    const auto now = mainQueue().now();
    // Sound moves the DSP's stamp; the count starts again from the tick that sees it move.
    if (const double stamp = dsp_->lastAudioActivityTimestamp(); stamp != silenceBaselineStamp_) {
        silenceBaselineStamp_ = stamp;
        silenceOrigin_ = now;
    }
    const int minutes = autoStopSilenceMinutes_.get();
    // The setting is raised to at least one minute, so 0 does not stop the stream at the first
    // silent tick. With 5 minutes and a count starting at 10:00:00, a tick at 10:04:59 returns and
    // the first one from 10:05:00 on stops the stream.
    if (now - silenceOrigin_ < std::chrono::minutes(std::max(minutes, 1)))
        return;
    const std::string count = std::to_string(minutes);
    logLine(LogCategory::sync,
        "Silence prolongé détecté (" + count
            + " min sans signal audio) → Arrêt automatique de la diffusion pour mise en veille des enceintes.");
    stopStreaming(false);
    statusBanner_.set("Sleeping after " + count + " min of silence");
    const std::string duration = minutes == 1 ? std::string("1 minute") : count + " minutes";
    postMinimalNotification("Auto-Sleep", "No audio for " + duration + ". Streaming stopped.");
}

// MARK: Microphone and notifications

void StereoCoordinator::refreshPreferredMicrophoneNameAsync()
{
    if (!microphones_)
        return;
    // The excluded ids are gathered here, before the work is queued, so the other queue does not
    // touch coordinator state. The lookup runs on the audio hardware queue and the name is written
    // back on the main queue.
    audioHardwareQueue_->async(
        [weak = weak_from_this(), resolver = microphones_, excluded = assignedCoreAudioDeviceUIDs()] {
            const auto microphone = resolver->resolvePreferredPhysicalMicrophone(excluded);
            std::string name = microphone ? microphone->name : std::string(kFallbackMicrophoneName);
            postToMain(weak, [name = std::move(name)](StereoCoordinator& self) {
                if (self.preferredMicrophoneName_.get() != name)
                    self.preferredMicrophoneName_.set(name);
            });
        });
}

void StereoCoordinator::postMinimalNotification(const std::string& title, const std::string& body)
{
    if (!enableNotifications_.get() || !notifications_)
        return;
    // A fresh UUID gives each notification its own identifier, so a later one does not take the
    // place of an earlier one.
    notifications_->add({"com.quillmarsh.Tandrel." + makeUUIDString(), title, body, true});
}

} // namespace tandrel
