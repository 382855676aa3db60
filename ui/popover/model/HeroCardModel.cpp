/*
 * Maps the stream's topology and flags to the looks and texts of the hero card, as pure functions
 * that keep no state. Each one tests its cases in order and returns at the first match, so the
 * order of the tests decides which case wins. Equal inputs give equal looks, which callers can
 * compare with ==.
 */
#include "ui/popover/model/HeroCardModel.h"

#include <cctype>

namespace tandrel {

// While streaming, the symbol takes the colour that reads on the filled orb, otherwise the primary
// one. The standby look ignores `isStreaming` except for the rim. A topology that matches none of
// the three tests gets the neutral look at the end.
HeroOrbLook heroOrbLook(const StreamTopologyState& topology, bool isStreaming)
{
    const double rim = isStreaming ? 0.38 : 0.18;
    if (topology.as<StreamTopologyState::Stereo>())
        return {"hifispeaker.2.fill", {ColorRole::accent}, {ColorRole::accent, 0.85},
                isStreaming ? Tint {ColorRole::onAccent} : Tint {ColorRole::primary}, rim};
    if (topology.as<StreamTopologyState::MonoFallback>())
        return {"hifispeaker.fill", {ColorRole::orange}, {ColorRole::orange, 0.85},
                isStreaming ? Tint {ColorRole::onOrange} : Tint {ColorRole::primary}, rim};
    // A faint fill: the glyph keeps the orange ink, which reads on it (white did not in light).
    if (topology.as<StreamTopologyState::StandbyExternalTakeover>())
        return {"pause.fill", {ColorRole::yellow, 0.32}, {ColorRole::orange, 0.22}, {ColorRole::orange}, rim};
    return {"hifispeaker.2", {ColorRole::primary, 0.11}, {ColorRole::primary, 0.06},
            isStreaming ? Tint {ColorRole::white} : Tint {ColorRole::primary}, rim};
}

std::optional<ColorRole> heroPillTint(const StreamTopologyState& topology, bool isStreaming)
{
    if (!isStreaming)
        return std::nullopt;
    // Mono fallback also gets the accent here, although its orb and topology pill are orange.
    return topology.as<StreamTopologyState::StandbyExternalTakeover>() ? ColorRole::orange : ColorRole::accent;
}

std::string streamButtonTitle(bool isStreaming, bool isConnecting)
{
    // Streaming is tested first, so it wins when both flags are set; the tooltip below uses the
    // same order to stay in step with the title.
    if (isStreaming)
        return "Live";
    return isConnecting ? "\u2026" : "Stream";
}

std::string streamButtonTooltip(bool isStreaming, bool isConnecting)
{
    if (isStreaming)
        return "Stop streaming";
    return isConnecting ? "Cancel" : "Start streaming";
}

std::optional<TopologyPillLook> topologyPill(const StreamTopologyState& topology, SingleSpeakerMode mode)
{
    if (topology.as<StreamTopologyState::Stereo>())
        return TopologyPillLook {"STEREO", {ColorRole::green, 0.18}, {ColorRole::green, 0.32}, {ColorRole::green}};
    if (const auto* mono = topology.as<StreamTopologyState::MonoFallback>()) {
        std::string text = "MONO";
        if (mode == SingleSpeakerMode::dedicatedChannel) {
            std::string role = mono->activeRole;
            // Lowercased so that the search ignores case: "Front Right" gives "CH R". The cast to
            // unsigned char is needed because std::tolower is undefined for negative values other
            // than EOF.
            for (auto& c : role)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // A role without "right" in it, an empty one included, reads as the left channel.
            text = role.find("right") != std::string::npos ? "CH R" : "CH L";
        }
        return TopologyPillLook {text, {ColorRole::orange, 0.2}, {ColorRole::orange, 0.35}, {ColorRole::orange}};
    }
    if (topology.as<StreamTopologyState::StandbyExternalTakeover>())
        return TopologyPillLook {"PAUSED", {ColorRole::yellow, 0.22}, {ColorRole::orange, 0.32}, {ColorRole::orange}};
    return std::nullopt;
}

StripChoice chooseStrip(bool showAcousticSyncInPopover, const AcousticCalibrationPhase& phase, bool hasLeftSpeaker,
                        bool hasRightSpeaker)
{
    // With the option off and no run in progress the speakers do not matter. Otherwise their
    // number decides: a run with one speaker gives `single`, and with none there is still no
    // strip.
    if (!showAcousticSyncInPopover && !phase.isRunning())
        return StripChoice::none;
    if (hasLeftSpeaker && hasRightSpeaker)
        return StripChoice::pair;
    if (hasLeftSpeaker || hasRightSpeaker)
        return StripChoice::single;
    return StripChoice::none;
}

} // namespace tandrel
