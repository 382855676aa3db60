#pragma once

#include "capture/AudioRoutableApp.h"
#include "capture/AudioRoutingMode.h"
#include "ui/popover/model/PopoverTint.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tandrel {

// The line under a source's name.
enum class SourceStatusKind { playing, waiting, plain };
struct SourceStatusDisplay {
    SourceStatusKind kind = SourceStatusKind::plain;
    std::string text; // "Playing", "Waiting…", "Paused", "System output"

    bool operator==(const SourceStatusDisplay&) const = default;
};

inline constexpr const char* kAllMacAudioRowID = "__all_mac__";

// One row of the audio source card.
struct SourceRowModel {
    std::string id; // "__all_mac__" or the application's root bundle id
    std::string title;
    SourceStatusDisplay status;
    std::optional<std::string> iconName; // the application's desktop icon (a theme name or a path)
    std::string systemSymbol; // drawn on a tile when there is no icon
    bool isSelected = false;
    bool isAllAudio = false;

    bool operator==(const SourceRowModel&) const = default;
};

struct SourceCardInputs {
    AudioRoutingMode routingMode = AudioRoutingMode::allSystemAudio;
    bool isCapturing = false;
    std::vector<AudioRoutableApp> visibleApps;
    std::set<std::string> selectedBundleIDs;
};
// The all-audio row, then one row per listed application in the monitor's order.
std::vector<SourceRowModel> sourceRows(const SourceCardInputs& inputs);

// The row's rounded background and inside border.
Tint sourceRowFill(bool isSelected, bool isHovered, bool isDark);
Tint sourceRowBorder(bool isSelected, bool isDark);
// The tile that stands in for a missing icon.
Tint sourceTileFill(bool isSelected, bool isDark);
Tint sourceTileBorder(bool isSelected, bool isDark);

// The unused radio mark: fill and edge by selection and scheme.
Tint radioIndicatorFill(bool isSelected, bool isDark);
Tint radioIndicatorBorder(bool isSelected);

} // namespace tandrel
