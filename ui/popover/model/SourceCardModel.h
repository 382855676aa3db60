#pragma once

#include "capture/AudioRoutableApp.h"
#include "capture/AudioRoutingMode.h"
#include "ui/popover/model/PopoverTint.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tandrel {

// The line under a source's name, in the popover and in the settings window: green with a dot,
// orange with a dot, or a secondary bullet before the text.
enum class SourceStatusKind { playing, waiting, plain };
struct SourceStatusDisplay {
    SourceStatusKind kind = SourceStatusKind::plain;
    std::string text; // "Playing", "Waiting…", "Paused", "System output"

    // The line as drawn: "• " before a plain status.
    std::string line() const;
    bool operator==(const SourceStatusDisplay&) const = default;
};

// The all-audio row's line: "Playing" while all audio is routed and captured, else "System output".
SourceStatusDisplay allAudioStatus(bool routesAllAudio, bool isCapturing);
// An application's line: "Playing" while its process runs and plays, "Paused" while it runs
// silently, "Waiting…" while it does not run (a remembered choice whose application is closed).
SourceStatusDisplay applicationStatus(const AudioRoutableApp& app);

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
