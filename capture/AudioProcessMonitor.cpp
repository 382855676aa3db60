/*
 * Groups the system's audio processes by the application that owns them, holds the user's choice
 * of applications, and reports which process objects to capture. Listener, workspace notices and
 * poll timer lead to a collection on the monitor queue; its Snapshot, if it matters, goes to the
 * main thread, where applying it rebuilds the visible list and compares the targets with those
 * last reported. Mode and selection are observable values whose handlers persist and notify, so
 * the methods that change them only set them. cacheLock_ guards the caches and the selection copy
 * that collections use; atomic flags carry the rest between threads.
 */
#include "capture/AudioProcessMonitor.h"

#include "capture/RootApplicationResolver.h"
#include "core/AsciiCase.h"
#include "core/DiagnosticLogger.h"
#include "core/TextCompare.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"

#include <algorithm>
#include <array>
#include <unistd.h>

namespace tandrel {

namespace {

using namespace std::chrono_literals;

// Read by each collection and also watched by the property listener, so a process that comes or
// goes triggers a refresh.
constexpr PropertyAddress kProcessObjectListAddress { audio_property::kProcessObjectList, AudioScope::global,
    kAudioElementMain };
constexpr PropertyAddress kProcessPIDAddress { audio_property::kProcessPID, AudioScope::global, kAudioElementMain };
constexpr PropertyAddress kIsRunningOutputAddress { audio_property::kProcessIsRunningOutput, AudioScope::global,
    kAudioElementMain };
constexpr PropertyAddress kBundleIDAddress { audio_property::kProcessBundleID, AudioScope::global, kAudioElementMain };

// The program's own processes and system services that are never offered as sources.
constexpr std::array<std::string_view, 10> kExcludedBundlePrefixes = { "com.quillmarsh.tandrel", "com.apple.corespeech",
    "com.apple.siri", "com.apple.controlcenter", "com.apple.systemuiserver", "com.apple.loginwindow",
    "com.apple.powerchime", "com.apple.accessibility", "com.apple.universalaccess", "com.apple.finder" };

void logCapture(const std::string& message)
{
    DiagnosticLogger::shared().log(LogCategory::capture, message, false);
}

// The length in bytes of the white-space or line-end character that `text` starts with (or ends
// with, when `atEnd`), 0 when it does not. Unicode's White_Space set, in UTF-8.
std::size_t whiteSpaceLength(std::string_view text, bool atEnd)
{
    // No entry is a prefix or a suffix of another, so the order of the search does not affect the
    // result.
    static constexpr std::array<std::string_view, 25> kSpaces = { "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85",
        "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
        "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80" };
    for (auto space : kSpaces) {
        if (atEnd ? text.ends_with(space) : text.starts_with(space))
            return space.size();
    }
    // Zero also comes back for empty text, which is what ends the trimming loops of
    // cleanDisplayName().
    return 0;
}

// Without left-to-right marks, then trimmed of white space and line ends.
std::string cleanDisplayName(std::string_view name)
{
    constexpr std::string_view kLeftToRightMark = "\xE2\x80\x8E";
    std::string text;
    text.reserve(name.size());
    // Marks go first, wherever they stand: one in front of a space would otherwise stop the
    // trimming. A mark followed by " Radio" becomes " Radio" here and "Radio" below. Copying byte
    // by byte keeps other characters whole, since only the complete three-byte mark is skipped.
    for (std::size_t i = 0; i < name.size();) {
        if (name.substr(i).starts_with(kLeftToRightMark)) {
            i += kLeftToRightMark.size();
            continue;
        }
        text += name[i++];
    }
    std::string_view view = text;
    while (auto n = whiteSpaceLength(view, false))
        view.remove_prefix(n);
    while (auto n = whiteSpaceLength(view, true))
        view.remove_suffix(n);
    // The view points into the local string, so the result has to be a copy.
    return std::string(view);
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            text += separator;
        text += parts[i];
    }
    return text;
}

// The pointer leads into `apps` and is valid only while that vector lives unchanged. An
// application without an identifier matches nothing, not even an empty `bundleID`.
const RunningApplication* firstWithBundleID(const std::vector<RunningApplication>& apps, const std::string& bundleID)
{
    for (const auto& app : apps) {
        if (app.bundleIdentifier == bundleID)
            return &app;
    }
    return nullptr;
}

} // namespace

// Handlers and tasks capture weak_from_this(), which is empty until a shared_ptr owns the object;
// that is why loading and handler installation happen here and not in the constructor.
std::shared_ptr<AudioProcessMonitor> AudioProcessMonitor::create(Environment environment)
{
    auto monitor = std::shared_ptr<AudioProcessMonitor>(new AudioProcessMonitor(std::move(environment)));
    // Loaded before the change handlers exist, so loading persists and reports nothing.
    monitor->loadPersistedState();
    // Called by hand, because the loaded selection passed before any handler was subscribed.
    // Without it the collections would work with an empty selection until the user's next change.
    monitor->selectionChanged(monitor->selectedBundleIDs.get());
    monitor->installChangeHandlers();
    return monitor;
}

// An environment may bring its own queue and pid; a null queue gets a new serial one, and a pid of
// 0 means that of this process.
AudioProcessMonitor::AudioProcessMonitor(Environment environment)
    : hardware_(std::move(environment.hardware))
    , workspace_(std::move(environment.workspace))
    , processes_(std::move(environment.processes))
    , defaults_(std::move(environment.defaults))
    , monitorQueue_(environment.monitorQueue ? std::move(environment.monitorQueue)
                                             : SerialQueue::create("com.quillmarsh.Tandrel.ProcessMonitor"))
    , ownPID_(environment.ownPID != 0 ? environment.ownPID : static_cast<std::int32_t>(::getpid()))
{
}

// Takes back the listener and the observers. Tasks still queued hold the monitor weakly and end
// without effect once it is gone.
AudioProcessMonitor::~AudioProcessMonitor()
{
    stopMonitoring();
}

// A failed read gives no value; the collection then passes an empty identifier to the resolver,
// which still has the pid to go by.
std::optional<std::string> AudioProcessMonitor::queryProcessBundleID(AudioHardware& hardware, AudioObjectID object)
{
    auto bundleID = hardware.getString(object, kBundleIDAddress);
    if (!bundleID.ok())
        return std::nullopt;
    return std::move(bundleID).value();
}

// MARK: Snapshots

AudioProcessMonitor::Snapshot AudioProcessMonitor::collectAudioProcessSnapshot()
{
    // The sets drop duplicates and keep the ids ascending, so the vectors filled from them are
    // equal for equal processes, whatever order the hardware lists them in.
    // refreshAudioProcesses() depends on this when it compares snapshots.
    struct GroupedAccumulator {
        std::string bundleID;
        std::string displayName;
        std::optional<ApplicationIcon> icon;
        std::optional<std::string> bundlePath;
        std::set<AudioObjectID> objectIDs;
        std::set<std::int32_t> pids;
        bool isPlayingOutputNow = false;
    };

    auto list = hardware_->getObjectList(kAudioSystemObject, kProcessObjectListAddress);
    // Returns before applicationsChanged_ is taken, so a pending notice stays for the next
    // collection.
    if (!list.ok())
        return {};

    std::optional<std::vector<RunningApplication>> runningApps; // fetched once, on the first miss
    // Taken before the applications are fetched: a notice that arrives during this collection sets
    // the flag again and is handled by the next one. A change of applications is what makes it
    // worth trying the unresolved pids again.
    const bool applicationsChanged = applicationsChanged_.exchange(false);
    if (applicationsChanged) {
        std::lock_guard lock(cacheLock_);
        unresolvedPIDs_.clear();
    }
    std::set<std::int32_t> listedPIDs;
    std::map<std::string, GroupedAccumulator> accumulators;
    for (auto object : *list) {
        auto pidValue = hardware_->getUInt32(object, kProcessPIDAddress);
        if (!pidValue.ok())
            continue;
        const auto pid = static_cast<std::int32_t>(*pidValue);
        // The id is read unsigned and converted: 0xFFFFFFFF becomes -1 and is skipped here. The
        // monitor's own process is left out before any resolution is spent on it.
        if (pid <= 0 || pid == ownPID_)
            continue;
        // Noted before the resolution and the exclusion test, so that unresolved and excluded pids
        // keep their cache entries in the clean-up below and are not resolved again at each
        // collection.
        listedPIDs.insert(pid);
        auto running = hardware_->getUInt32(object, kIsRunningOutputAddress);
        // A failed read counts as silent; the process still joins its group.
        const bool playing = running.ok() && *running != 0;

        std::optional<CachedPIDResolution> resolution;
        {
            // Held for the lookup only; the resolution below queries the hardware and the
            // workspace without the lock. There are three outcomes: resolved before, known to have
            // no application (skipped), or new.
            std::lock_guard lock(cacheLock_);
            if (auto it = pidResolutionCache_.find(pid); it != pidResolutionCache_.end())
                resolution = it->second;
            else if (unresolvedPIDs_.contains(pid))
                continue;
        }
        if (!resolution) {
            const std::string raw = queryProcessBundleID(*hardware_, object).value_or("");
            if (!runningApps)
                runningApps = workspace_->runningApplications();
            auto app = RootApplicationResolver::resolveRootApplication(pid, raw, *runningApps, *processes_);
            if (!app || !app->bundleIdentifier || app->bundleIdentifier->empty()) {
                std::lock_guard lock(cacheLock_);
                // Remembered as a failure, so that a poll every few seconds does not repeat the
                // search. The entry goes when an application launches or quits, or when the pid
                // leaves the list.
                unresolvedPIDs_.insert(pid);
                continue;
            }
            resolution = CachedPIDResolution { *app->bundleIdentifier,
                cleanDisplayName(app->localizedName.value_or(*app->bundleIdentifier)), app->icon, app->bundlePath };
            std::lock_guard lock(cacheLock_);
            // Stored before the exclusion test, so an excluded process too is resolved only once.
            pidResolutionCache_[pid] = *resolution;
        }

        // The prefixes are in lower case, so the identifier is lowered before the comparison. It
        // is the owning application that is tested: a helper that resolves to
        // "com.quillmarsh.Tandrel" is left out whatever its own identifier.
        const std::string lowerID = asciiLowercased(resolution->rootBundleID);
        if (std::any_of(kExcludedBundlePrefixes.begin(), kExcludedBundlePrefixes.end(),
                [&](std::string_view prefix) { return lowerID.starts_with(prefix); }))
            continue;

        // The first process of an application sets the name, icon and path; the later ones only
        // add their ids and may turn the playing flag on. With pid 310 silent and pid 311 playing
        // under one identifier, the result is one group with pids {310, 311} that plays.
        auto [it, added] = accumulators.try_emplace(resolution->rootBundleID);
        auto& group = it->second;
        if (added) {
            group.bundleID = resolution->rootBundleID;
            group.displayName = resolution->displayName;
            group.icon = resolution->icon;
            group.bundlePath = resolution->bundlePath;
        }
        group.objectIDs.insert(object);
        group.pids.insert(pid);
        group.isPlayingOutputNow = group.isPlayingOutputNow || playing;
    }

    {
        // A pid that left the process list may come back as another program: it must not
        // inherit the application it was resolved to before.
        std::lock_guard lock(cacheLock_);
        std::erase_if(pidResolutionCache_, [&](const auto& entry) { return !listedPIDs.contains(entry.first); });
        // Likewise, a pid that is used again must not be skipped because its former owner had no
        // application.
        std::erase_if(unresolvedPIDs_, [&](std::int32_t pid) { return !listedPIDs.contains(pid); });
    }

    Snapshot snapshot;
    std::set<std::string> selection;
    std::map<std::string, std::optional<RunningApplication>> known;
    {
        // Copies are taken so that the workspace can be asked below without the lock. After a
        // launch or a quit the earlier answers are left behind, since they may describe an
        // instance that is gone.
        std::lock_guard lock(cacheLock_);
        selection = selectionForCollection_;
        if (!applicationsChanged)
            known = selectedWithoutAudio_;
    }
    for (const auto& bundleID : selection) {
        if (accumulators.contains(bundleID))
            continue;
        // A known entry may hold no application, meaning that it was looked up and is not running;
        // that answer is reused as well.
        if (auto it = known.find(bundleID); it != known.end()) {
            snapshot.selectedWithoutAudio.insert(*it);
            continue;
        }
        if (!runningApps)
            runningApps = workspace_->runningApplications();
        const RunningApplication* running = firstWithBundleID(*runningApps, bundleID);
        // The key is stored even when nothing runs. applyAudioProcessSnapshot() reads an entry
        // without a value as "not running" and a missing key as "selected after the collection".
        snapshot.selectedWithoutAudio.emplace(bundleID, running ? std::optional(*running) : std::nullopt);
    }
    {
        std::lock_guard lock(cacheLock_);
        // Replaced as a whole, so applications that were deselected or now have an audio process
        // drop out.
        selectedWithoutAudio_ = snapshot.selectedWithoutAudio;
    }
    for (auto& [bundleID, group] : accumulators) {
        AudioRoutableApp app;
        app.id = group.bundleID;
        app.displayName = group.displayName;
        app.icon = group.icon;
        app.processObjectIDs.assign(group.objectIDs.begin(), group.objectIDs.end());
        app.pids.assign(group.pids.begin(), group.pids.end());
        app.isPlayingOutputNow = group.isPlayingOutputNow;
        app.isProcessRunning = true;
        if (group.bundlePath)
            snapshot.bundlePaths[bundleID] = *group.bundlePath;
        snapshot.grouped.emplace(bundleID, std::move(app));
    }
    return snapshot;
}

// Belongs on the main thread: it uses the observable values, the saved records and the grouped
// applications without a lock. The selection is read now and may be newer than the one the
// snapshot was collected for.
void AudioProcessMonitor::applyAudioProcessSnapshot(const Snapshot& snapshot, bool forceNotify)
{
    const auto& selected = selectedBundleIDs.get();
    for (const auto& [bundleID, app] : snapshot.grouped) {
        if (!selected.contains(bundleID))
            continue;
        // A snapshot without a path does not erase the path already known, which later serves to
        // find the icon of an application that is not running. The record stays in memory until
        // the next persistStateIfNeeded().
        std::optional<std::string> path;
        if (auto it = snapshot.bundlePaths.find(bundleID); it != snapshot.bundlePaths.end())
            path = it->second;
        else if (auto saved = savedMetadataByBundleID_.find(bundleID); saved != savedMetadataByBundleID_.end())
            path = saved->second.bundlePath;
        savedMetadataByBundleID_[bundleID] = PersistedAppMetadata { bundleID, app.displayName, path };
    }
    // Replaced before the evaluation at the end, which takes its targets from here. It also keeps
    // the silent, unselected applications that the visible list leaves out, so selecting one of
    // them finds its objects at once.
    allGroupedAppsByBundleID_ = snapshot.grouped;

    std::vector<AudioRoutableApp> list;
    for (const auto& [bundleID, app] : snapshot.grouped) {
        if (app.isPlayingOutputNow || selected.contains(bundleID))
            list.push_back(app);
    }
    // Declared outside the loop because `running` may point into it, and so that the workspace is
    // asked at most once for all the applications concerned.
    std::optional<std::vector<RunningApplication>> runningApps;
    for (const auto& bundleID : selected) {
        if (snapshot.grouped.contains(bundleID))
            continue;
        // Selected, without any audio process: listed from the workspace or the saved record.
        const RunningApplication* running = nullptr;
        if (auto taken = snapshot.selectedWithoutAudio.find(bundleID); taken != snapshot.selectedWithoutAudio.end()) {
            running = taken->second ? &*taken->second : nullptr;
        } else { // selected after the collection
            if (!runningApps)
                runningApps = workspace_->runningApplications();
            running = firstWithBundleID(*runningApps, bundleID);
        }
        const PersistedAppMetadata* saved = nullptr;
        if (auto it = savedMetadataByBundleID_.find(bundleID); it != savedMetadataByBundleID_.end())
            saved = &it->second;
        AudioRoutableApp app;
        app.id = bundleID;
        if (running && running->localizedName)
            app.displayName = *running->localizedName;
        else if (saved)
            app.displayName = saved->displayName;
        else
            app.displayName = bundleID;
        if (running && running->icon)
            app.icon = running->icon;
        else if (saved && saved->bundlePath)
            app.icon = workspace_->iconForFile(*saved->bundlePath);
        // The pid comes from the workspace; processObjectIDs stays empty, as there is no audio
        // process to capture yet.
        if (running)
            app.pids = { running->processIdentifier };
        app.isPlayingOutputNow = false;
        app.isProcessRunning = running != nullptr;
        list.push_back(std::move(app));
    }
    // Playing applications come first, then names without regard to case: a silent "Alpha" and the
    // playing "zeta" and "Beta" give Beta, zeta, Alpha. Equal names keep the order in which they
    // were added. toggleAllSystemAudioSwitch() takes the front entry, so this order also decides
    // its choice.
    std::stable_sort(list.begin(), list.end(), [](const AudioRoutableApp& a, const AudioRoutableApp& b) {
        if (a.isPlayingOutputNow != b.isPlayingOutputNow)
            return a.isPlayingOutputNow;
        return localizedCaseInsensitiveCompare(a.displayName, b.displayName) < 0;
    });
    // Set before the evaluation, so that a callback which asks for activeRoutingSummary() gets the
    // new names.
    visibleApps_.set(std::move(list));
    evaluateTargetObjectsAndNotify(forceNotify);
}

// The work runs on the monitor queue, directly when already there. lastHandedSnapshot_ is used
// only in this task, which is why it has no lock.
void AudioProcessMonitor::refreshAudioProcesses()
{
    auto collectAndApply = [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self)
            return;
        auto snapshot = self->collectAudioProcessSnapshot();
        // The flag is tested first, so each pass clears it. While it is set an equal snapshot is
        // sent too, because a new selection or an immediate refresh has changed what the main
        // thread holds without changing the processes.
        if (!self->mustApply_.exchange(false) && self->lastHandedSnapshot_ == snapshot)
            return; // nothing the main thread shows or reports can change
        self->lastHandedSnapshot_ = snapshot;
        mainQueue().async([weak, snapshot = std::move(snapshot)] {
            if (auto monitor = weak.lock())
                monitor->applyAudioProcessSnapshot(snapshot, false);
        });
    };
    if (monitorQueue_->isCurrent())
        collectAndApply();
    else
        monitorQueue_->async(std::move(collectAndApply));
}

// Collects on the calling thread, possibly while the monitor queue collects too; cacheLock_ keeps
// the shared caches consistent between them. With `forceNotify` the targets are reported even when
// they are the same as before.
void AudioProcessMonitor::refreshAudioProcessesImmediately(bool forceNotify)
{
    mustApply_.store(true); // the queue's last snapshot is no longer what the main thread shows
    applyAudioProcessSnapshot(collectAudioProcessSnapshot(), forceNotify);
}

// Goes through the queue even when called on it, unlike refreshAudioProcesses(). A zero or
// negative delay means as soon as the queue is free.
void AudioProcessMonitor::submitRefresh(std::chrono::nanoseconds delay)
{
    auto task = [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->refreshAudioProcesses();
    };
    if (delay <= std::chrono::nanoseconds::zero())
        monitorQueue_->async(std::move(task));
    else
        monitorQueue_->asyncAfter(delay, std::move(task));
}

// MARK: Triggers

void AudioProcessMonitor::startMonitoring()
{
    // A second start replaces the first one's listener, observers and timer instead of doubling
    // them.
    stopMonitoring();
    auto listener = hardware_->addPropertyListener(kAudioSystemObject, kProcessObjectListAddress, monitorQueue_,
        [weak = weak_from_this()](std::span<const PropertyAddress>) {
            if (auto self = weak.lock())
                self->refreshAudioProcesses();
        });
    // If the listener cannot be added the token stays empty, and the workspace notices and the
    // poll timer, when it is needed, still bring refreshes.
    if (listener.ok())
        listenerToken_ = *listener;

    std::weak_ptr<AudioProcessMonitor> weak = weak_from_this();
    workspaceObservers_.push_back(
        workspace_->addObserver(Workspace::Notice::didLaunchApplication, [weak](const RunningApplication& application) {
            if (auto self = weak.lock())
                self->handleLaunch(application);
        }));
    workspaceObservers_.push_back(workspace_->addObserver(
        Workspace::Notice::didTerminateApplication, [weak](const RunningApplication& application) {
            if (auto self = weak.lock())
                self->handleTermination(application);
        }));
    // Set before the timer is scheduled, since schedulePollTimer() creates none while this is
    // false.
    monitoring_ = true;
    schedulePollTimer(isListShown());
    submitRefresh(0ns);
}

// Can be called twice or without a start, as each part is released only if it is held. Clearing
// the flag first keeps later visibility or mode changes from bringing a timer back. Refreshes
// already submitted are not cancelled.
void AudioProcessMonitor::stopMonitoring()
{
    monitoring_ = false;
    if (pollTimer_) {
        pollTimer_->cancel();
        pollTimer_.reset();
    }
    if (listenerToken_) {
        hardware_->removePropertyListener(listenerToken_);
        listenerToken_ = {};
    }
    for (auto token : workspaceObservers_)
        workspace_->removeObserver(token);
    workspaceObservers_.clear();
}

// Only raises the flag; a collection has to follow, and both callers submit one.
void AudioProcessMonitor::runningApplicationsChanged()
{
    applicationsChanged_.store(true); // the next collection looks again
}

void AudioProcessMonitor::handleLaunch(const RunningApplication& application)
{
    runningApplicationsChanged(); // the new application may own a client that nothing placed
    if (application.bundleIdentifier && selectedBundleIDs.get().contains(*application.bundleIdentifier)) {
        const std::string& bundleID = *application.bundleIdentifier;
        const std::string name = application.localizedName.value_or(bundleID);
        logCapture("Application routée relancée détectée: « " + name + " » (" + bundleID
            + ") — surveillance du flux CoreAudio…");
        // Reported at once as not playing, before any audio process exists. When one appears,
        // evaluateTargetObjectsAndNotify() reports the application again with its real state.
        if (routingMode.get() == AudioRoutingMode::selectedApps)
            onAssociatedAppActivityDetected_(name, false);
        // Its audio process shows up some time after the launch.
        submitRefresh(300ms);
        // The delays all count from the launch, not from one another: the collections come at 0.3,
        // 1.2 and 2.8 s. One that finds nothing new ends in refreshAudioProcesses() without
        // troubling the main thread.
        submitRefresh(1200ms);
        submitRefresh(2800ms);
        return;
    }
    submitRefresh(300ms);
}

void AudioProcessMonitor::handleTermination(const RunningApplication& application)
{
    // Queued ahead of the refresh submitted below, and the queue is serial, so that collection no
    // longer finds the old resolution even if the pid is already in use again.
    monitorQueue_->async([weak = weak_from_this(), pid = application.processIdentifier] {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->cacheLock_);
            self->pidResolutionCache_.erase(pid);
        }
    });
    runningApplicationsChanged(); // an orphan's parent is another process now
    if (application.bundleIdentifier && selectedBundleIDs.get().contains(*application.bundleIdentifier)) {
        const std::string& bundleID = *application.bundleIdentifier;
        logCapture("Application routée quittée: « " + application.localizedName.value_or(bundleID) + " » (" + bundleID
            + ") — en attente de relance automatique.");
    }
    submitRefresh(0ns);
}

// Replaces any earlier timer, so it serves to start, stop and change the interval alike.
void AudioProcessMonitor::schedulePollTimer(bool forUIVisible)
{
    if (pollTimer_) {
        pollTimer_->cancel();
        pollTimer_.reset();
    }
    // With all audio routed and no list on screen, the listener and the notices suffice: no
    // timer wakes the idle program then.
    if (!monitoring_ || (!forUIVisible && !pollsWhileHidden_.load()))
        return;
    pollTimer_ = DispatchTimer::create(monitorQueue_, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self)
            return;
        // With all audio routed and no list on screen, the listener and the notices suffice.
        if (self->uiVisibleForPoll_.load() || self->pollsWhileHidden_.load())
            self->refreshAudioProcesses();
    });
    // The first beat comes one full interval from now; whoever needs fresh data at once submits a
    // refresh as well.
    const auto interval = forUIVisible ? std::chrono::nanoseconds(2s) : std::chrono::nanoseconds(3s);
    pollTimer_->schedule(interval, interval);
}

void AudioProcessMonitor::setUIVisible(bool visible)
{
    if (visible == isUIVisible_)
        return;
    // The earlier state has to be read before the field changes, because listShownChanged() acts
    // only on a difference between the two.
    const bool wasShown = isListShown();
    isUIVisible_ = visible;
    listShownChanged(wasShown);
}

// Each use adds one to listUses_ and the callback given to the Subscription takes it off. With two
// overlapping uses the count goes 0, 1, 2, 1, 0, so the end of one does not cancel the other.
Subscription AudioProcessMonitor::useApplicationList()
{
    const bool wasShown = isListShown();
    ++listUses_;
    listShownChanged(wasShown);
    return Subscription([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self)
            return;
        const bool wasShown = self->isListShown();
        --self->listUses_;
        self->listShownChanged(wasShown);
    });
}

void AudioProcessMonitor::listShownChanged(bool wasShown)
{
    const bool shown = isListShown();
    if (shown == wasShown)
        return;
    uiVisibleForPoll_.store(shown);
    schedulePollTimer(shown);
    // A list that appears is refreshed now; otherwise it could show an old state until the first
    // beat, 2 s later.
    if (shown)
        submitRefresh(0ns);
}

// MARK: Selection

void AudioProcessMonitor::installChangeHandlers()
{
    // The handlers are kept in changeHandlers_, a member of the monitor, so they hold it weakly; a
    // strong capture would let it keep itself alive.
    std::weak_ptr<AudioProcessMonitor> weak = weak_from_this();
    changeHandlers_.push_back(routingMode.subscribe([weak](const AudioRoutingMode& mode) {
        auto self = weak.lock();
        if (!self)
            return;
        const bool polls = mode == AudioRoutingMode::selectedApps;
        // The timer is rebuilt only when the need to poll changes, and the flag is stored first
        // because schedulePollTimer() reads it.
        if (self->pollsWhileHidden_.exchange(polls) != polls)
            self->schedulePollTimer(self->isListShown());
        self->persistStateIfNeeded();
        if (mode == AudioRoutingMode::selectedApps) {
            const auto& selected = self->selectedBundleIDs.get();
            logCapture("Mode de routage: Sélection d'applications ("
                + joined(std::vector<std::string>(selected.begin(), selected.end()), ", ") + ")");
        } else {
            logCapture("Mode de routage: Tout l'audio du Mac");
        }
        // Forced, so that each change of mode is reported even if the set of objects is the same,
        // for instance empty in both modes.
        self->evaluateTargetObjectsAndNotify(true);
    }));
    changeHandlers_.push_back(selectedBundleIDs.subscribe([weak](const std::set<std::string>& selection) {
        if (auto self = weak.lock()) {
            // Comes first, so that a collection started from here on already works with the new
            // selection.
            self->selectionChanged(selection);
            self->persistStateIfNeeded();
            self->evaluateTargetObjectsAndNotify(true);
        }
    }));
    changeHandlers_.push_back(rememberSourceSelection.subscribe([weak](const bool& remember) {
        auto self = weak.lock();
        if (!self)
            return;
        // The preference itself is stored whatever its value; the call after it then writes the
        // routing, or resets it, according to the new setting.
        self->defaults_->set(rememberSelectionKey, remember);
        self->persistStateIfNeeded();
        logCapture(remember ? "Persistance de la source audio activée."
                            : "Persistance de la source audio désactivée (retour sur « Tout l'audio du Mac » au "
                              "prochain lancement).");
    }));
    changeHandlers_.push_back(singleAudioSourceMode.subscribe([weak](const bool& single) {
        auto self = weak.lock();
        if (!self)
            return;
        self->defaults_->set(singleSourceModeKey, single);
        const auto& selected = self->selectedBundleIDs.get();
        if (single && selected.size() > 1) {
            // Keep the selected application that plays, in display order; else the first identifier.
            std::string keep = *selected.begin();
            for (const auto& app : self->visibleApps_.get()) {
                if (selected.contains(app.id) && app.isPlayingOutputNow) {
                    keep = app.id;
                    break;
                }
            }
            // Goes through the selection handler, which persists the reduced selection and reports
            // the new targets.
            self->selectedBundleIDs.set({ keep });
        }
        logCapture(single ? "Mode « Source audio unique » activé (sélection exclusive par bouton radio)."
                          : "Mode « Multi-sources » activé (interrupteurs cumulables).");
    }));
}

void AudioProcessMonitor::selectionChanged(const std::set<std::string>& selection)
{
    {
        // Collections may run on another thread and cannot read the observable value, so they get
        // a copy under the lock.
        std::lock_guard lock(cacheLock_);
        selectionForCollection_ = selection;
    }
    mustApply_.store(true); // the list shows what is selected
}

void AudioProcessMonitor::selectAllSystemAudio()
{
    // With several sources allowed the selection is kept and its applications stay in the list. No
    // targets come from it all the same, since currentTargetProcessObjectIDs() looks at the mode
    // first.
    if (singleAudioSourceMode.get())
        selectedBundleIDs.set({});
    routingMode.set(AudioRoutingMode::allSystemAudio);
}

void AudioProcessMonitor::toggleAllSystemAudioSwitch(bool on)
{
    if (on) {
        selectAllSystemAudio();
        return;
    }
    // Switching off needs an application to turn to: the first in the list, which is a playing one
    // if there is any. With an empty list the mode stays as it is.
    const auto& list = visibleApps_.get();
    if (list.empty())
        return;
    selectedBundleIDs.set({ list.front().id });
    routingMode.set(AudioRoutingMode::selectedApps);
}

// Has to run before the selection changes, because the handler of that change writes these records
// to the defaults. An application that is not in the visible list has no name to save and is
// passed over.
void AudioProcessMonitor::saveMetadataForToggle(const std::string& bundleID)
{
    const auto& list = visibleApps_.get();
    auto listed = std::find_if(list.begin(), list.end(), [&](const auto& app) { return app.id == bundleID; });
    if (listed == list.end())
        return;
    const auto apps = workspace_->runningApplications();
    std::optional<std::string> path;
    if (const auto* running = firstWithBundleID(apps, bundleID))
        path = running->bundlePath;
    else if (auto saved = savedMetadataByBundleID_.find(bundleID); saved != savedMetadataByBundleID_.end())
        path = saved->second.bundlePath; // not running now: what is known of it stays
    savedMetadataByBundleID_[bundleID] = PersistedAppMetadata { bundleID, listed->displayName, path };
}

// With a single source the application replaces the selection, and choosing it again leaves it
// selected. With several, it is added or removed: from {a}, toggling b gives {a, b}, while
// toggling a leaves nothing and returns to all audio. Coming from all audio, any kept selection is
// replaced by this one application.
void AudioProcessMonitor::toggleAppSelection(const std::string& bundleID)
{
    saveMetadataForToggle(bundleID);
    if (singleAudioSourceMode.get()) {
        selectedBundleIDs.set({ bundleID });
        routingMode.set(AudioRoutingMode::selectedApps);
        return;
    }
    if (routingMode.get() == AudioRoutingMode::selectedApps) {
        auto selection = selectedBundleIDs.get();
        if (!selection.erase(bundleID))
            selection.insert(bundleID);
        if (!selection.empty()) {
            selectedBundleIDs.set(std::move(selection));
        } else {
            selectedBundleIDs.set({});
            routingMode.set(AudioRoutingMode::allSystemAudio);
        }
        return;
    }
    // The selection is set before the mode, so that the mode handler logs, stores and reports the
    // new application and not the previous selection.
    selectedBundleIDs.set({ bundleID });
    routingMode.set(AudioRoutingMode::selectedApps);
}

// An empty result has two meanings, all audio or selected applications without an audio process;
// the mode, reported along with it, tells them apart. The set merges the objects of all selected
// applications in ascending order.
std::vector<AudioObjectID> AudioProcessMonitor::currentTargetProcessObjectIDs() const
{
    if (routingMode.get() == AudioRoutingMode::allSystemAudio)
        return {};
    std::set<AudioObjectID> targets;
    for (const auto& bundleID : selectedBundleIDs.get()) {
        if (auto it = allGroupedAppsByBundleID_.find(bundleID); it != allGroupedAppsByBundleID_.end())
            targets.insert(it->second.processObjectIDs.begin(), it->second.processObjectIDs.end());
    }
    return { targets.begin(), targets.end() };
}

// Compares the selected applications with those of the previous evaluation to report activity,
// then the targets with those last dispatched. `force` affects the second part only.
void AudioProcessMonitor::evaluateTargetObjectsAndNotify(bool force)
{
    std::set<std::string> running;
    std::set<std::string> playing;
    for (const auto& bundleID : selectedBundleIDs.get()) {
        if (auto it = allGroupedAppsByBundleID_.find(bundleID); it != allGroupedAppsByBundleID_.end()) {
            running.insert(bundleID);
            if (it->second.isPlayingOutputNow)
                playing.insert(bundleID);
        }
    }
    if (routingMode.get() == AudioRoutingMode::selectedApps) {
        for (const auto& bundleID : running) {
            if (previouslyRunningSelectedBundles_.contains(bundleID))
                continue;
            const auto& app = allGroupedAppsByBundleID_.at(bundleID);
            logCapture("Flux applicatif connecté pour « " + app.displayName + " » (" + bundleID
                + ") [objIDs=" + objectListText(app.processObjectIDs) + "]");
            onAssociatedAppActivityDetected_(app.displayName, app.isPlayingOutputNow);
        }
        for (const auto& bundleID : playing) {
            // Only an application that was already running and silent counts as resuming. One that
            // appears silent and then plays is reported twice, first with false and then with
            // true; one that appears already playing is reported once, by the loop above.
            if (previouslyPlayingSelectedBundles_.contains(bundleID) || !running.contains(bundleID)
                || !previouslyRunningSelectedBundles_.contains(bundleID))
                continue;
            const auto& app = allGroupedAppsByBundleID_.at(bundleID);
            logCapture("Reprise de lecture détectée sur « " + app.displayName + " » (" + bundleID + ")");
            onAssociatedAppActivityDetected_(app.displayName, true);
        }
    }
    // Updated in both modes, so that after a time in all-audio mode an application that was
    // selected and running throughout is not reported as newly connected.
    previouslyRunningSelectedBundles_ = std::move(running);
    previouslyPlayingSelectedBundles_ = std::move(playing);

    const auto targets = currentTargetProcessObjectIDs();
    const std::set<AudioObjectID> targetSet(targets.begin(), targets.end());
    if (force || routingMode.get() != lastDispatchedMode_ || targetSet != lastDispatchedObjectIDs_) {
        // Recorded before the callback, so that an evaluation it causes compares with what is
        // being sent now.
        lastDispatchedMode_ = routingMode.get();
        lastDispatchedObjectIDs_ = targetSet;
        onRoutingTargetChanged_(routingMode.get(), targets);
    }
}

std::string AudioProcessMonitor::activeRoutingSummary() const
{
    const auto& selected = selectedBundleIDs.get();
    if (routingMode.get() == AudioRoutingMode::allSystemAudio || selected.empty())
        return "All Mac Audio";
    std::vector<std::string> names;
    for (const auto& bundleID : selected) { // a std::set: identifiers in ascending order
        const auto& list = visibleApps_.get();
        auto listed = std::find_if(list.begin(), list.end(), [&](const auto& app) { return app.id == bundleID; });
        if (listed != list.end())
            names.push_back(listed->displayName);
        else if (auto saved = savedMetadataByBundleID_.find(bundleID); saved != savedMetadataByBundleID_.end())
            names.push_back(saved->second.displayName);
        else
            names.push_back(bundleID);
    }
    return joined(names, " + ");
}

bool AudioProcessMonitor::isAnySelectedAppPlayingNow() const
{
    if (routingMode.get() == AudioRoutingMode::allSystemAudio) {
        // The visible list is enough here, because each group that plays is put in it whether
        // selected or not.
        const auto& list = visibleApps_.get();
        return std::any_of(list.begin(), list.end(), [](const auto& app) { return app.isPlayingOutputNow; });
    }
    for (const auto& bundleID : selectedBundleIDs.get()) {
        if (auto it = allGroupedAppsByBundleID_.find(bundleID);
            it != allGroupedAppsByBundleID_.end() && it->second.isPlayingOutputNow)
            return true;
    }
    return false;
}

bool AudioProcessMonitor::isAnySelectedAppRunningNow() const
{
    if (routingMode.get() == AudioRoutingMode::allSystemAudio)
        return true;
    const auto& selected = selectedBundleIDs.get();
    if (selected.empty())
        return false;
    for (const auto& bundleID : selected) {
        if (allGroupedAppsByBundleID_.contains(bundleID))
            return true;
    }
    // Asked last, as the grouped applications answer without a query. This finds a selected
    // application that runs but has no audio process yet.
    const auto apps = workspace_->runningApplications();
    return std::any_of(selected.begin(), selected.end(),
        [&](const std::string& bundleID) { return firstWithBundleID(apps, bundleID) != nullptr; });
}

// MARK: Persistence

void AudioProcessMonitor::persistStateIfNeeded()
{
    // The records are saved even when the selection is not to be remembered; only the mode and the
    // selection depend on that setting.
    const std::string json = encodeSavedAppMetadata(savedMetadataByBundleID_);
    defaults_->set(savedAppMetadataKey, DefaultsData(json.begin(), json.end()));
    if (rememberSourceSelection.get()) {
        defaults_->set(routingModeKey, std::string(rawValue(routingMode.get())));
        const auto& selected = selectedBundleIDs.get(); // ascending
        defaults_->set(selectedBundlesKey, std::vector<std::string>(selected.begin(), selected.end()));
    } else {
        // Stored as all audio with no selection, so nothing of the current choice is left for the
        // next launch.
        defaults_->set(routingModeKey, std::string(rawValue(AudioRoutingMode::allSystemAudio)));
        defaults_->remove(selectedBundlesKey);
    }
}

// Runs before the handlers are installed. Each early return leaves the mode and the selection as
// they were constructed; both preferences count as true when nothing is stored.
void AudioProcessMonitor::loadPersistedState()
{
    rememberSourceSelection.set(defaults_->boolForKey(rememberSelectionKey).value_or(true));
    singleAudioSourceMode.set(defaults_->boolForKey(singleSourceModeKey).value_or(true));
    if (auto data = defaults_->dataForKey(savedAppMetadataKey)) {
        // Data that cannot be decoded leaves the records as they are, and the load goes on.
        if (auto decoded = decodeSavedAppMetadata(std::string(data->begin(), data->end())))
            savedMetadataByBundleID_ = std::move(*decoded);
    }
    if (!rememberSourceSelection.get())
        return; // all audio, nothing selected
    auto stored = defaults_->stringForKey(routingModeKey);
    if (!stored)
        return;
    auto mode = audioRoutingModeFromRawValue(*stored);
    if (!mode)
        return;
    const auto selection = defaults_->stringArrayForKey(selectedBundlesKey).value_or(std::vector<std::string> {});
    if (*mode == AudioRoutingMode::selectedApps && !selection.empty()) {
        // A stored selection of several is cut to its first entry in single-source mode: ["a.app",
        // "b.app"] gives {"a.app"}, as the list was written in ascending order.
        if (singleAudioSourceMode.get())
            selectedBundleIDs.set({ selection.front() });
        else
            selectedBundleIDs.set(std::set<std::string>(selection.begin(), selection.end()));
        routingMode.set(AudioRoutingMode::selectedApps);
        // Set by hand, since the mode handler that normally does it is not installed yet. Without
        // it startMonitoring() would create no poll timer for the restored selection while no list
        // is shown.
        pollsWhileHidden_.store(true);
    }
}

} // namespace tandrel
