/*
 * Turns the routing state and the application list into the rows of the audio source card, and
 * picks the tints for their parts. sourceRows asks the two status functions for each row's line
 * and settles which rows are selected; the tint functions take that selection back as a plain
 * flag. Results depend on the arguments alone, so the functions can be called in any order.
 */
#include "ui/popover/model/SourceCardModel.h"

namespace tandrel {

namespace {

Tint whiteOrBlack(bool isDark, double dark, double light)
{
    return isDark ? Tint {ColorRole::white, dark} : Tint {ColorRole::black, light};
}

} // namespace

std::string SourceStatusDisplay::line() const { return kind == SourceStatusKind::plain ? "\u2022 " + text : text; }

SourceStatusDisplay allAudioStatus(bool routesAllAudio, bool isCapturing)
{
    if (routesAllAudio && isCapturing)
        return {SourceStatusKind::playing, "Playing"};
    return {SourceStatusKind::plain, "System output"};
}

SourceStatusDisplay applicationStatus(const AudioRoutableApp& app)
{
    // The process check comes first, so an application marked as playing whose process is gone
    // still reads as waiting.
    if (!app.isProcessRunning)
        return {SourceStatusKind::waiting, "Waiting\u2026"};
    if (app.isPlayingOutputNow)
        return {SourceStatusKind::playing, "Playing"};
    return {SourceStatusKind::plain, "Paused"};
}

std::vector<SourceRowModel> sourceRows(const SourceCardInputs& inputs)
{
    const bool allAudio = inputs.routingMode == AudioRoutingMode::allSystemAudio;
    std::vector<SourceRowModel> rows;
    rows.push_back({kAllMacAudioRowID, "All Mac Audio", allAudioStatus(allAudio, inputs.isCapturing), std::nullopt,
                    "macbook", allAudio, true});
    for (const auto& app : inputs.visibleApps) {
        std::optional<std::string> icon;
        // An icon with an empty name counts as no icon, which leaves the row with its symbol.
        if (app.icon && !app.icon->name.empty())
            icon = app.icon->name;
        // While all audio is routed no application row is selected, even if its id is in
        // selectedBundleIDs; the set counts again once the mode differs.
        rows.push_back({app.id, app.displayName, applicationStatus(app), icon, "app.fill",
                        !allAudio && inputs.selectedBundleIDs.contains(app.id), false});
    }
    return rows;
}

Tint sourceRowFill(bool isSelected, bool isHovered, bool isDark)
{
    // Selection is tested before hover, so a selected row keeps its fill under the pointer.
    if (isSelected)
        return {ColorRole::accent, isDark ? 0.16 : 0.11};
    if (isHovered)
        return whiteOrBlack(isDark, 0.06, 0.04);
    return whiteOrBlack(isDark, 0.025, 0.018);
}

Tint sourceRowBorder(bool isSelected, bool isDark)
{
    if (isSelected)
        return {ColorRole::accent, 0.38};
    return {ColorRole::white, isDark ? 0.07 : 0.25};
}

Tint sourceTileFill(bool isSelected, bool isDark)
{
    return isSelected ? Tint {ColorRole::accent, 0.18} : whiteOrBlack(isDark, 0.07, 0.05);
}

Tint sourceTileBorder(bool isSelected, bool isDark)
{
    return isSelected ? Tint {ColorRole::accent, 0.35} : whiteOrBlack(isDark, 0.12, 0.09);
}

Tint radioIndicatorFill(bool isSelected, bool isDark)
{
    return isSelected ? Tint {ColorRole::accent} : whiteOrBlack(isDark, 0.08, 0.06);
}

Tint radioIndicatorBorder(bool isSelected)
{
    return isSelected ? Tint {ColorRole::white, 0.35} : Tint {ColorRole::primary, 0.24};
}

} // namespace tandrel
