#pragma once

#include "capture/AudioRoutableApp.h"
#include "capture/AudioRoutingMode.h"
#include "capture/PersistedAppMetadata.h"
#include "core/CallbackSlot.h"
#include "core/Published.h"
#include "platform/audio/AudioHardware.h"
#include "platform/process/ProcessTable.h"
#include "platform/workspace/Workspace.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tandrel {

class DispatchQueue;
class DispatchTimer;
class UserDefaults;

// Knows which applications produce audio, keeps the user's choice of sources, and turns that
// choice into the process objects the capture tap must read.
//
// It reads the audio system's process objects, groups them under the application that owns them
// (helpers count for the application they serve), and publishes the applications the source
// lists show: those playing now and those selected. Snapshots are collected on the monitor queue
// ("com.quillmarsh.Tandrel.ProcessMonitor") and applied on the main thread; they are triggered
// by the process-list listener, the workspace's launch and termination notices and a poll whose
// pace follows whether a source list is on screen.
//
// Threads: every public member is main thread only (the callback setters: any thread, each takes
// its slot's lock), and both callbacks are called on the main thread. The
// monitor queue runs the listener, the poll and the collection of snapshots; it touches only
// the resolution caches (under `cacheLock`) and the two atomics the poll reads.
class AudioProcessMonitor : public std::enable_shared_from_this<AudioProcessMonitor> {
public:
    static constexpr const char* rememberSelectionKey = "Tandrel.RememberSourceSelection";
    static constexpr const char* singleSourceModeKey = "Tandrel.SingleAudioSourceMode";
    static constexpr const char* routingModeKey = "Tandrel.RoutingMode";
    static constexpr const char* selectedBundlesKey = "Tandrel.SelectedBundleIDs";
    static constexpr const char* savedAppMetadataKey = "Tandrel.SavedAppMetadata";

    struct Environment {
        std::shared_ptr<AudioHardware> hardware;
        std::shared_ptr<Workspace> workspace;
        std::shared_ptr<ProcessTable> processes;
        std::shared_ptr<UserDefaults> defaults;
        // None: the monitor's own "com.quillmarsh.Tandrel.ProcessMonitor" queue.
        std::shared_ptr<DispatchQueue> monitorQueue;
        std::int32_t ownPID = 0; // 0: getpid()
    };

    struct Snapshot {
        std::map<std::string, AudioRoutableApp> grouped;
        std::map<std::string, std::string> bundlePaths;
        // The selected applications without an audio process, as the workspace had them (none:
        // not running), taken on the queue so that applying lists no processes on the main thread.
        std::map<std::string, std::optional<RunningApplication>> selectedWithoutAudio;

        bool operator==(const Snapshot&) const = default;
    };

    // Loads the persisted selection; starts nothing and reports nothing.
    static std::shared_ptr<AudioProcessMonitor> create(Environment environment);
    ~AudioProcessMonitor();
    AudioProcessMonitor(const AudioProcessMonitor&) = delete;
    AudioProcessMonitor& operator=(const AudioProcessMonitor&) = delete;

    // The applications the source lists show, playing ones first. Observers subscribe through it;
    // only the monitor sets it.
    const Published<std::vector<AudioRoutableApp>>& visibleApps() const { return visibleApps_; }
    // Settable; each change is persisted and reported (see the handlers in the .cpp).
    Published<AudioRoutingMode> routingMode { AudioRoutingMode::allSystemAudio };
    Published<std::set<std::string>> selectedBundleIDs;
    Published<bool> rememberSourceSelection { true };
    Published<bool> singleAudioSourceMode { true };

    using RoutingTargetHandler = std::function<void(AudioRoutingMode, const std::vector<AudioObjectID>&)>;
    using AppActivityHandler = std::function<void(const std::string& displayName, bool isPlayingNow)>;
    // New capture targets: the mode and the process objects, sorted. Called on the main thread.
    void setOnRoutingTargetChanged(RoutingTargetHandler handler) { onRoutingTargetChanged_.set(std::move(handler)); }
    // A selected application started or resumed audio: its name and whether it plays now. Called
    // on the main thread.
    void setOnAssociatedAppActivityDetected(AppActivityHandler handler)
    {
        onAssociatedAppActivityDetected_.set(std::move(handler));
    }

    void startMonitoring();
    void stopMonitoring();
    // A snapshot on the monitor queue, applied on the main queue.
    void refreshAudioProcesses();
    // A snapshot taken and applied on the calling (main) thread.
    void refreshAudioProcessesImmediately(bool forceNotify);
    void setUIVisible(bool visible);
    // The application list is in use: a view that shows it (the source card, the Audio & Sources
    // tab) takes this when it appears and drops the returned handle (destroy or reset()) when it
    // goes. While any use is held, or a window is visible (setUIVisible), the list is kept fresh:
    // the first use refreshes at once and the poll runs at its shown pace. Main thread only; a
    // handle that outlives the monitor does nothing.
    [[nodiscard]] Subscription useApplicationList();

    void selectAllSystemAudio();
    void toggleAllSystemAudioSwitch(bool on);
    void toggleAppSelection(const std::string& bundleID);

    std::string activeRoutingSummary() const;
    std::vector<AudioObjectID> currentTargetProcessObjectIDs() const;
    bool isAnySelectedAppPlayingNow() const;
    bool isAnySelectedAppRunningNow() const;

    // The audio system's bundle identifier of a process object (may be empty); none when the
    // read fails. Any thread.
    static std::optional<std::string> queryProcessBundleID(AudioHardware& hardware, AudioObjectID object);

private:
    explicit AudioProcessMonitor(Environment environment);

    struct CachedPIDResolution {
        std::string rootBundleID;
        std::string displayName;
        std::optional<ApplicationIcon> icon;
        std::optional<std::string> bundlePath;
    };

    void installChangeHandlers();
    Snapshot collectAudioProcessSnapshot();
    void applyAudioProcessSnapshot(const Snapshot& snapshot, bool forceNotify);
    void schedulePollTimer(bool forUIVisible);
    // Main thread: a window is visible or the list is in use.
    bool isListShown() const { return isUIVisible_ || listUses_ > 0; }
    void listShownChanged(bool wasShown);
    void submitRefresh(std::chrono::nanoseconds delay);
    void runningApplicationsChanged();
    void selectionChanged(const std::set<std::string>& selection);
    void handleLaunch(const RunningApplication& application);
    void handleTermination(const RunningApplication& application);
    void evaluateTargetObjectsAndNotify(bool force);
    void persistStateIfNeeded();
    void loadPersistedState();
    void saveMetadataForToggle(const std::string& bundleID);

    const std::shared_ptr<AudioHardware> hardware_;
    const std::shared_ptr<Workspace> workspace_;
    const std::shared_ptr<ProcessTable> processes_;
    const std::shared_ptr<UserDefaults> defaults_;
    const std::shared_ptr<DispatchQueue> monitorQueue_;
    const std::int32_t ownPID_;

    Published<std::vector<AudioRoutableApp>> visibleApps_;
    CallbackSlot<void(AudioRoutingMode, const std::vector<AudioObjectID>&)> onRoutingTargetChanged_;
    CallbackSlot<void(const std::string&, bool)> onAssociatedAppActivityDetected_;
    std::vector<Subscription> changeHandlers_;

    std::mutex cacheLock_;
    std::map<std::int32_t, CachedPIDResolution> pidResolutionCache_;
    // Clients that nothing placed: not tried again (no process read) until they leave the list
    // or an application launches or ends, which may place them.
    std::set<std::int32_t> unresolvedPIDs_;
    // The selection as the collection sees it (under cacheLock_), set on the main thread.
    std::set<std::string> selectionForCollection_;
    // The last collection's look-ups of selected applications without audio (under cacheLock_):
    // kept until an application launches or ends, so that a poll lists no processes for them.
    std::map<std::string, std::optional<RunningApplication>> selectedWithoutAudio_;
    std::atomic<bool> applicationsChanged_ { true };
    // Monitor queue only: the snapshot last handed to the main thread. An equal one is not handed
    // again (the main thread would wake to change nothing) unless `mustApply_` says the main
    // thread's side changed meanwhile (a selection, a snapshot applied there).
    std::optional<Snapshot> lastHandedSnapshot_;
    std::atomic<bool> mustApply_ { true };

    // Main thread only.
    SavedAppMetadata savedMetadataByBundleID_;
    std::map<std::string, AudioRoutableApp> allGroupedAppsByBundleID_;
    AudioRoutingMode lastDispatchedMode_ = AudioRoutingMode::allSystemAudio;
    std::set<AudioObjectID> lastDispatchedObjectIDs_;
    std::set<std::string> previouslyRunningSelectedBundles_;
    std::set<std::string> previouslyPlayingSelectedBundles_;
    std::shared_ptr<DispatchTimer> pollTimer_;
    PropertyListenerToken listenerToken_;
    std::vector<Workspace::ObserverToken> workspaceObservers_;
    bool monitoring_ = false;
    bool isUIVisible_ = false;
    std::size_t listUses_ = 0;

    // What the poll, on the monitor queue, needs of the main thread's state.
    std::atomic<bool> pollsWhileHidden_ { false }; // routingMode is selectedApps
    std::atomic<bool> uiVisibleForPoll_ { false };
};

} // namespace tandrel
