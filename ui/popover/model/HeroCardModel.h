#pragma once

#include "calibration/AcousticCalibrationPhase.h"
#include "coordinator/SingleSpeakerMode.h"
#include "core/StreamTopologyState.h"
#include "ui/popover/model/PopoverTint.h"

#include <optional>
#include <string>

namespace tandrel {

// The hero card's orb: symbol, gradient (top-leading to bottom-trailing) and symbol colour.
struct HeroOrbLook {
    std::string symbolName;
    Tint gradientStart;
    Tint gradientEnd;
    Tint foreground;
    // The white of the border's top-leading end; its other end is white at 0.04.
    double borderOpacity = 0.18;

    bool operator==(const HeroOrbLook&) const = default;
};
HeroOrbLook heroOrbLook(const StreamTopologyState& topology, bool isStreaming);

// The stream pill's tint: none (the pill's own look) while not streaming.
std::optional<ColorRole> heroPillTint(const StreamTopologyState& topology, bool isStreaming);

// "Live", "…" or "Stream".
std::string streamButtonTitle(bool isStreaming, bool isConnecting);
// The orb's and the pill's tooltip: "Stop streaming", "Cancel" or "Start streaming".
std::string streamButtonTooltip(bool isStreaming, bool isConnecting);

// The pill beside the product name; none while disconnected.
struct TopologyPillLook {
    std::string text;
    Tint fill;
    Tint border;
    Tint textColor;

    bool operator==(const TopologyPillLook&) const = default;
};
std::optional<TopologyPillLook> topologyPill(const StreamTopologyState& topology, SingleSpeakerMode mode);

// Which strip the hero card's last row holds.
enum class StripChoice { none, pair, single };
// A running phase keeps its strip even with the option off, so that a run stays visible; the
// selected speakers may be live or remembered.
StripChoice chooseStrip(bool showAcousticSyncInPopover, const AcousticCalibrationPhase& phase, bool hasLeftSpeaker,
                        bool hasRightSpeaker);

} // namespace tandrel
