/*
 * Puts a shared AudioProcessMonitor behind the ProcessMonitorControl interface, so that its users
 * depend on neither the monitor's type nor its header. State, selection and callbacks stay in the
 * monitor; the adapter adds no copy that could drift from it.
 */
#pragma once

#include "coordinator/ProcessMonitorControl.h"

#include <memory>

namespace tandrel {

class AudioProcessMonitor;

// The process-monitor seam over the landed AudioProcessMonitor: every call is forwarded and the
// published values are the monitor's own. Main thread only.
class AudioProcessMonitorControl final : public ProcessMonitorControl {
public:
    explicit AudioProcessMonitorControl(std::shared_ptr<AudioProcessMonitor> monitor);

    // Gives access to the concrete monitor for what the interface does not offer. The reference is
    // valid while the adapter lives.
    const std::shared_ptr<AudioProcessMonitor>& monitor() const { return monitor_; }

    const Published<AudioRoutingMode>& routingMode() const override;
    const Published<std::set<std::string>>& selectedBundleIDs() const override;
    const Published<std::vector<AudioRoutableApp>>& visibleApps() const override;
    const Published<bool>& singleAudioSourceMode() const override;
    const Published<bool>& rememberSourceSelection() const override;
    void setSingleAudioSourceMode(bool on) override;
    void setRememberSourceSelection(bool on) override;
    std::vector<AudioObjectID> currentTargetProcessObjectIDs() const override;
    bool isAnySelectedAppPlayingNow() const override;
    bool isAnySelectedAppRunningNow() const override;
    std::string activeRoutingSummary() const override;
    // Covers five values: the visible apps, the routing mode, the selected IDs and the two Bool
    // settings. A published value added to the interface has to be added to the implementation as
    // well, or its changes go unnoticed here.
    Subscription observeChanges(std::function<void()> handler) const override;

    void setOnRoutingTargetChanged(RoutingTargetHandler handler) override;
    void setOnAssociatedAppActivityDetected(AppActivityHandler handler) override;

    void startMonitoring() override;
    void stopMonitoring() override;
    void refreshAudioProcesses() override;
    void refreshAudioProcessesImmediately(bool forceNotify) override;
    void setUIVisible(bool visible) override;

    void selectAllSystemAudio() override;
    void toggleAllSystemAudioSwitch(bool on) override;
    void toggleAppSelection(const std::string& bundleID) override;
    void selectOnly(const std::string& bundleID) override;

private:
    // Shared ownership keeps the monitor, and with it the Published objects the getters refer to,
    // alive at least as long as the adapter.
    const std::shared_ptr<AudioProcessMonitor> monitor_;
};

} // namespace tandrel
