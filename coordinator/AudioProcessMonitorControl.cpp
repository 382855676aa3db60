/*
 * Implements the process-monitor seam on top of one shared AudioProcessMonitor. Getters hand out
 * the monitor's own Published objects or ask it for a value at the time of the call, and commands
 * and handlers go straight through. Two methods do more: observeChanges joins five subscriptions
 * into one, and selectOnly writes two published values in a fixed order.
 */
#include "coordinator/AudioProcessMonitorControl.h"

#include "capture/AudioProcessMonitor.h"
#include "coordinator/ChangeNotice.h"

namespace tandrel {

// The monitor must not be null, since the methods dereference it without a check.
AudioProcessMonitorControl::AudioProcessMonitorControl(std::shared_ptr<AudioProcessMonitor> monitor)
    : monitor_(std::move(monitor))
{
}

const Published<AudioRoutingMode>& AudioProcessMonitorControl::routingMode() const { return monitor_->routingMode; }
const Published<std::set<std::string>>& AudioProcessMonitorControl::selectedBundleIDs() const
{
    return monitor_->selectedBundleIDs;
}
const Published<bool>& AudioProcessMonitorControl::singleAudioSourceMode() const
{
    return monitor_->singleAudioSourceMode;
}
const Published<bool>& AudioProcessMonitorControl::rememberSourceSelection() const
{
    return monitor_->rememberSourceSelection;
}

// Writes the monitor's published value directly, so a change made here also reaches handlers
// registered through observeChanges.
void AudioProcessMonitorControl::setSingleAudioSourceMode(bool on) { monitor_->singleAudioSourceMode.set(on); }

void AudioProcessMonitorControl::setRememberSourceSelection(bool on) { monitor_->rememberSourceSelection.set(on); }
const Published<std::vector<AudioRoutableApp>>& AudioProcessMonitorControl::visibleApps() const
{
    return monitor_->visibleApps();
}
std::vector<AudioObjectID> AudioProcessMonitorControl::currentTargetProcessObjectIDs() const
{
    return monitor_->currentTargetProcessObjectIDs();
}
bool AudioProcessMonitorControl::isAnySelectedAppPlayingNow() const { return monitor_->isAnySelectedAppPlayingNow(); }
bool AudioProcessMonitorControl::isAnySelectedAppRunningNow() const { return monitor_->isAnySelectedAppRunningNow(); }
std::string AudioProcessMonitorControl::activeRoutingSummary() const { return monitor_->activeRoutingSummary(); }

Subscription AudioProcessMonitorControl::observeChanges(std::function<void()> handler) const
{
    // Each of the five values gets its own copy of the handler, and the new value is dropped, so
    // the handler has to read again what it needs. An operation that changes two of the values, as
    // selectOnly can, may call it twice.
    std::vector<Subscription> parts;
    parts.push_back(monitor_->visibleApps().subscribe([handler](const auto&) { handler(); }));
    parts.push_back(monitor_->routingMode.subscribe([handler](const auto&) { handler(); }));
    parts.push_back(monitor_->selectedBundleIDs.subscribe([handler](const auto&) { handler(); }));
    parts.push_back(monitor_->rememberSourceSelection.subscribe([handler](const auto&) { handler(); }));
    parts.push_back(monitor_->singleAudioSourceMode.subscribe([handler](const auto&) { handler(); }));
    // The five subscriptions now live in the one returned. The caller must hold it for as long as
    // it wants notices, and ending it ends all five.
    return combinedSubscription(std::move(parts));
}

void AudioProcessMonitorControl::setOnRoutingTargetChanged(RoutingTargetHandler handler)
{
    monitor_->setOnRoutingTargetChanged(std::move(handler));
}

void AudioProcessMonitorControl::setOnAssociatedAppActivityDetected(AppActivityHandler handler)
{
    monitor_->setOnAssociatedAppActivityDetected(std::move(handler));
}

void AudioProcessMonitorControl::startMonitoring() { monitor_->startMonitoring(); }
void AudioProcessMonitorControl::stopMonitoring() { monitor_->stopMonitoring(); }
void AudioProcessMonitorControl::refreshAudioProcesses() { monitor_->refreshAudioProcesses(); }
void AudioProcessMonitorControl::refreshAudioProcessesImmediately(bool forceNotify)
{
    monitor_->refreshAudioProcessesImmediately(forceNotify);
}
void AudioProcessMonitorControl::setUIVisible(bool visible) { monitor_->setUIVisible(visible); }
void AudioProcessMonitorControl::selectAllSystemAudio() { monitor_->selectAllSystemAudio(); }
void AudioProcessMonitorControl::toggleAllSystemAudioSwitch(bool on) { monitor_->toggleAllSystemAudioSwitch(on); }
void AudioProcessMonitorControl::toggleAppSelection(const std::string& bundleID)
{
    monitor_->toggleAppSelection(bundleID);
}
// Replaces the whole selection instead of adding to it: with "a" and "b" selected, a call with "c"
// leaves just "c". The ID is stored as given, without a look at the visible apps.
void AudioProcessMonitorControl::selectOnly(const std::string& bundleID)
{
    // The selection is written before the mode, so whoever reacts to the mode finds the new
    // selection in place. The other way round, selectedApps would for a moment apply to the old
    // selection.
    monitor_->selectedBundleIDs.set({bundleID});
    monitor_->routingMode.set(AudioRoutingMode::selectedApps);
}

} // namespace tandrel
