#pragma once

#include "capture/AudioRoutableApp.h"
#include "capture/AudioRoutingMode.h"
#include "core/Published.h"
#include "platform/audio/AudioTypes.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tandrel {

// What the coordinator uses of the audio process monitor. Main thread only; both handlers are
// called on the main thread.
class ProcessMonitorControl {
public:
    using RoutingTargetHandler = std::function<void(AudioRoutingMode, const std::vector<AudioObjectID>&)>;
    using AppActivityHandler = std::function<void(const std::string& appName, bool isPlayingNow)>;

    virtual ~ProcessMonitorControl() = default;

    virtual const Published<AudioRoutingMode>& routingMode() const = 0;
    virtual const Published<std::set<std::string>>& selectedBundleIDs() const = 0;
    virtual const Published<std::vector<AudioRoutableApp>>& visibleApps() const = 0;
    // Read by the diagnostic snapshot.
    virtual const Published<bool>& singleAudioSourceMode() const = 0;
    virtual const Published<bool>& rememberSourceSelection() const = 0;
    // The user's settings of the source list (the monitor stores them).
    virtual void setSingleAudioSourceMode(bool on) = 0;
    virtual void setRememberSourceSelection(bool on) = 0;
    virtual std::vector<AudioObjectID> currentTargetProcessObjectIDs() const = 0;
    virtual bool isAnySelectedAppPlayingNow() const = 0;
    virtual bool isAnySelectedAppRunningNow() const = 0;
    // The chosen applications' names joined by " + ", or "All Mac Audio".
    virtual std::string activeRoutingSummary() const = 0;
    // Called after any published value of the monitor changed.
    [[nodiscard]] virtual Subscription observeChanges(std::function<void()> handler) const = 0;

    // Replace the handler; an empty one removes it.
    virtual void setOnRoutingTargetChanged(RoutingTargetHandler handler) = 0;
    virtual void setOnAssociatedAppActivityDetected(AppActivityHandler handler) = 0;

    virtual void startMonitoring() = 0;
    virtual void stopMonitoring() = 0;
    // A snapshot taken on the monitor's queue and applied on the main queue.
    virtual void refreshAudioProcesses() = 0;
    // A snapshot taken and applied now, on the calling thread.
    virtual void refreshAudioProcessesImmediately(bool forceNotify) = 0;
    virtual void setUIVisible(bool visible) = 0;

    virtual void selectAllSystemAudio() = 0;
    virtual void toggleAllSystemAudioSwitch(bool on) = 0;
    virtual void toggleAppSelection(const std::string& bundleID) = 0;
    // The selection becomes exactly this one application, then the mode selected applications.
    virtual void selectOnly(const std::string& bundleID) = 0;
};

} // namespace tandrel
