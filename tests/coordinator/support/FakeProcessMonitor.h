/*
 * Stands in for the process monitor in coordinator tests: getters answer from fields and published
 * values the test sets, monitoring and selection commands append a text to one call log, and the
 * report methods invoke the handlers installed through the interface. Commands change the
 * published state just in selectOnly, in the two mode setters, and in toggleAppSelection while
 * applyToggles is on; otherwise the test moves selection and routing itself. A report passes on
 * its arguments and leaves the published state alone.
 */
#pragma once

#include "coordinator/ProcessMonitorControl.h"

#include <string>
#include <vector>

namespace tandrel::testing {

// A process monitor with settable state that records its calls and lets the test fire its
// reports. Main thread only.
class FakeProcessMonitor final : public ProcessMonitorControl {
public:
    std::vector<std::string> calls;
    std::vector<AudioObjectID> targets;
    bool anyPlaying = false;
    bool anyRunning = false;
    std::string routingSummary = "All Mac Audio";
    Published<AudioRoutingMode> routing {AudioRoutingMode::allSystemAudio};
    Published<bool> singleSource {true};
    Published<bool> rememberSelection {true};

    // Neither routing nor targets follows the report, so a test that wants the getters to agree
    // with what the handler was told sets them as well. Without a handler the report is dropped.
    void reportRoutingTarget(AudioRoutingMode mode, const std::vector<AudioObjectID>& objects)
    {
        if (onRouting_)
            onRouting_(mode, objects);
    }
    void reportActivity(const std::string& name, bool playing)
    {
        if (onActivity_)
            onActivity_(name, playing);
    }
    void setSelected(std::set<std::string> ids) { selected_.set(std::move(ids)); }
    void setVisibleApps(std::vector<AudioRoutableApp> apps) { visible_.set(std::move(apps)); }
    // Returned by value, so a test can keep a handler and call it after the coordinator has
    // replaced or cleared it.
    RoutingTargetHandler routingHandler() const { return onRouting_; }
    AppActivityHandler activityHandler() const { return onActivity_; }

    const Published<AudioRoutingMode>& routingMode() const override { return routing; }
    const Published<std::set<std::string>>& selectedBundleIDs() const override { return selected_; }
    const Published<std::vector<AudioRoutableApp>>& visibleApps() const override { return visible_; }
    const Published<bool>& singleAudioSourceMode() const override { return singleSource; }
    const Published<bool>& rememberSourceSelection() const override { return rememberSelection; }
    void setSingleAudioSourceMode(bool on) override { singleSource.set(on); }
    void setRememberSourceSelection(bool on) override { rememberSelection.set(on); }
    std::vector<AudioObjectID> currentTargetProcessObjectIDs() const override { return targets; }
    bool isAnySelectedAppPlayingNow() const override { return anyPlaying; }
    bool isAnySelectedAppRunningNow() const override { return anyRunning; }
    std::string activeRoutingSummary() const override { return routingSummary; }
    Subscription observeChanges(std::function<void()> handler) const override
    {
        // Only a routing change reaches the handler; changes of the selection, the visible apps or
        // the two modes do not. The new mode is dropped, so the handler reads what it needs
        // through the getters.
        return routing.subscribe([handler = std::move(handler)](AudioRoutingMode) { handler(); });
    }

    void setOnRoutingTargetChanged(RoutingTargetHandler handler) override { onRouting_ = std::move(handler); }
    void setOnAssociatedAppActivityDetected(AppActivityHandler handler) override { onActivity_ = std::move(handler); }

    void startMonitoring() override { calls.push_back("startMonitoring"); }
    void stopMonitoring() override { calls.push_back("stopMonitoring"); }
    void refreshAudioProcesses() override { calls.push_back("refreshAudioProcesses"); }
    // The flag is not logged: both values leave the same text.
    void refreshAudioProcessesImmediately(bool) override { calls.push_back("refreshAudioProcessesImmediately"); }
    void setUIVisible(bool visible) override { calls.push_back(std::string("setUIVisible:") + (visible ? "1" : "0")); }
    // Logged only; unlike selectOnly it leaves routing as it was.
    void selectAllSystemAudio() override { calls.push_back("selectAllSystemAudio"); }
    void toggleAllSystemAudioSwitch(bool on) override
    {
        calls.push_back(std::string("toggleAllSystemAudioSwitch:") + (on ? "1" : "0"));
    }
    // With `applyToggles`, a toggle also changes the selection, as the real monitor does at once.
    bool applyToggles = false;
    void toggleAppSelection(const std::string& bundleID) override
    {
        calls.push_back("toggleAppSelection:" + bundleID);
        if (!applyToggles)
            return;
        auto selected = selected_.get();
        // erase returns how many elements it removed, so zero means the app was not selected and
        // is added now. From {a}, toggling a gives an empty set and toggling b gives {a, b}.
        // Routing stays as it is even when the set becomes empty.
        if (!selected.erase(bundleID))
            selected.insert(bundleID);
        selected_.set(std::move(selected));
    }
    void selectOnly(const std::string& bundleID) override
    {
        calls.push_back("selectOnly:" + bundleID);
        // The selection goes first, so code that reacts to the routing change already reads the
        // one selected app.
        selected_.set({bundleID});
        routing.set(AudioRoutingMode::selectedApps);
    }

private:
    Published<std::set<std::string>> selected_;
    Published<std::vector<AudioRoutableApp>> visible_;
    RoutingTargetHandler onRouting_;
    AppActivityHandler onActivity_;
};

} // namespace tandrel::testing
