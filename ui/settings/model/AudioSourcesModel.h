#pragma once

#include "capture/AudioRoutableApp.h"
#include "capture/AudioRoutingMode.h"
#include "ui/popover/model/SourceCardModel.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tandrel {

class StereoCoordinator;

// How a source row's second line looks: the popover's kinds.
using SourceStatusStyle = SourceStatusKind;

// One row of the "Audio Sources" card.
struct AudioSourceRowModel {
    std::string id; // empty for "All Mac Audio", else the application's root bundle id
    std::string title;
    std::string statusText; // "Playing", "Paused", "Waiting…", "System output"
    SourceStatusStyle statusStyle = SourceStatusStyle::plain;
    std::optional<std::string> iconName; // the application's desktop icon (a theme name or a path)
    std::string systemSymbol;            // the tile's symbol where there is no icon
    bool isSelected = false;

    bool isAllAudio() const { return id.empty(); }
    // The line as drawn: "• " before a plain status.
    std::string statusLine() const;

    bool operator==(const AudioSourceRowModel&) const = default;
};

struct AudioSourcesInputs {
    AudioRoutingMode routingMode = AudioRoutingMode::allSystemAudio;
    std::set<std::string> selectedBundleIDs;
    std::vector<AudioRoutableApp> visibleApps;
    bool isCapturing = false;

    static AudioSourcesInputs read(const StereoCoordinator& coordinator);
};

// "All Mac Audio" first, then one row per listed application in the monitor's order. In
// all-audio mode no application is drawn selected, whatever the selection set holds.
std::vector<AudioSourceRowModel> audioSourceRows(const AudioSourcesInputs& inputs);

} // namespace tandrel
