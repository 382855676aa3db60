/*
 * Turns the coordinator's routing, selection and capture state into the rows of a source list.
 * AudioSourcesInputs::read() collects the values in one go, and audioSourceRows() builds the rows
 * from them without going back to the coordinator.
 */
#include "ui/settings/model/AudioSourcesModel.h"

#include "coordinator/CaptureControl.h"
#include "coordinator/ProcessMonitorControl.h"
#include "coordinator/StereoCoordinator.h"

namespace tandrel {

namespace {

AudioSourceRowModel allMacAudioRow(const AudioSourcesInputs& inputs)
{
    const bool selected = inputs.routingMode == AudioRoutingMode::allSystemAudio;
    const SourceStatusDisplay status = allAudioStatus(selected, inputs.isCapturing);
    // The values follow the member order of AudioSourceRowModel, so reordering its fields would
    // misplace them. The empty id is what isAllAudio() tests.
    return {"", "All Mac Audio", status.text, status.kind, std::nullopt, "macbook", selected};
}

AudioSourceRowModel appRow(const AudioRoutableApp& app, const AudioSourcesInputs& inputs)
{
    AudioSourceRowModel row;
    row.id = app.id;
    row.title = app.displayName;
    const SourceStatusDisplay status = applicationStatus(app);
    row.statusText = status.text;
    // A listed application that plays is green even before its process counts as running.
    row.statusStyle = app.isPlayingOutputNow ? SourceStatusStyle::playing : status.kind;
    // An icon with an empty name counts as none and leaves iconName unset; the symbol below is
    // filled in either way.
    if (app.icon && !app.icon->name.empty())
        row.iconName = app.icon->name;
    row.systemSymbol = "app.fill";
    row.isSelected = inputs.routingMode == AudioRoutingMode::selectedApps && inputs.selectedBundleIDs.contains(app.id);
    return row;
}

} // namespace

std::string AudioSourceRowModel::statusLine() const { return SourceStatusDisplay {statusStyle, statusText}.line(); }

AudioSourcesInputs AudioSourcesInputs::read(const StereoCoordinator& coordinator)
{
    const ProcessMonitorControl& monitor = coordinator.processMonitor();
    return {monitor.routingMode().get(), monitor.selectedBundleIDs().get(), monitor.visibleApps().get(),
            coordinator.capture().isCapturing().get()};
}

std::vector<AudioSourceRowModel> audioSourceRows(const AudioSourcesInputs& inputs)
{
    // The result is never empty: no listed applications give one row, two give three.
    std::vector<AudioSourceRowModel> rows {allMacAudioRow(inputs)};
    for (const AudioRoutableApp& app : inputs.visibleApps)
        rows.push_back(appRow(app, inputs));
    return rows;
}

} // namespace tandrel
