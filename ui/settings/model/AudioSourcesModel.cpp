#include "ui/settings/model/AudioSourcesModel.h"

#include "coordinator/CaptureControl.h"
#include "coordinator/ProcessMonitorControl.h"
#include "coordinator/StereoCoordinator.h"

namespace tandrel {

namespace {

SourceStatusStyle statusStyle(bool isPlaying, bool isWaiting)
{
    if (isPlaying)
        return SourceStatusStyle::playing;
    return isWaiting ? SourceStatusStyle::waiting : SourceStatusStyle::plain;
}

AudioSourceRowModel allMacAudioRow(const AudioSourcesInputs& inputs)
{
    const bool selected = inputs.routingMode == AudioRoutingMode::allSystemAudio;
    const bool playing = selected && inputs.isCapturing;
    return {"", "All Mac Audio", playing ? "Playing" : "System output", statusStyle(playing, false), std::nullopt,
            "macbook", selected};
}

AudioSourceRowModel appRow(const AudioRoutableApp& app, const AudioSourcesInputs& inputs)
{
    AudioSourceRowModel row;
    row.id = app.id;
    row.title = app.displayName;
    row.statusText = !app.isProcessRunning ? "Waiting…" : app.isPlayingOutputNow ? "Playing" : "Paused";
    // A listed application that plays is green even before its process counts as running.
    row.statusStyle = statusStyle(app.isPlayingOutputNow, !app.isProcessRunning);
    if (app.icon && !app.icon->name.empty())
        row.iconName = app.icon->name;
    row.systemSymbol = "app.fill";
    row.isSelected = inputs.routingMode == AudioRoutingMode::selectedApps && inputs.selectedBundleIDs.contains(app.id);
    return row;
}

} // namespace

std::string AudioSourceRowModel::statusLine() const
{
    return statusStyle == SourceStatusStyle::plain ? "• " + statusText : statusText;
}

AudioSourcesInputs AudioSourcesInputs::read(const StereoCoordinator& coordinator)
{
    const ProcessMonitorControl& monitor = coordinator.processMonitor();
    return {monitor.routingMode().get(), monitor.selectedBundleIDs().get(), monitor.visibleApps().get(),
            coordinator.capture().isCapturing().get()};
}

std::vector<AudioSourceRowModel> audioSourceRows(const AudioSourcesInputs& inputs)
{
    std::vector<AudioSourceRowModel> rows {allMacAudioRow(inputs)};
    for (const AudioRoutableApp& app : inputs.visibleApps)
        rows.push_back(appRow(app, inputs));
    return rows;
}

} // namespace tandrel
