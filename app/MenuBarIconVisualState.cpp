/*
 * Reduces the connection and stream inputs to one visual state, then maps that state to an opacity
 * for each shape. Both steps depend on their arguments alone, so equal inputs give equal icons.
 */
#include "app/MenuBarIconVisualState.h"

#include "core/AsciiCase.h"

namespace tandrel {

namespace {
constexpr double kLit = 1.0;
constexpr double kDimmed = 0.3;

double lit(bool on)
{
    return on ? kLit : kDimmed;
}
} // namespace

MenuBarIconOpacities opacitiesFor(const MenuBarIconVisualState& state)
{
    using Kind = MenuBarIconVisualState::Kind;
    switch (state.kind) {
    case Kind::connecting: {
        // C++ keeps the sign in a remainder, so -1 % 3 is -1; adding 3 and reducing again gives 2.
        // Phase 4 gives 1, the centre square.
        int step = ((state.phase % 3) + 3) % 3; // -1 is the right bracket
        return {lit(step == 0), lit(step == 1), lit(step == 2)};
    }
    case Kind::activeMono:
        return {lit(state.activeSide == StereoChannelSide::left), kLit, lit(state.activeSide == StereoChannelSide::right)};
    case Kind::noSpeakers:
        return {kDimmed, kLit, kDimmed};
    case Kind::inactive:
        return {kDimmed, kDimmed, kDimmed};
    case Kind::activeStereo:
        break;
    }
    return {kLit, kLit, kLit};
}

MenuBarIconVisualState menuBarIconState(const MenuBarIconInputs& inputs)
{
    // The order of these tests is the priority: connecting shows even with no speaker found, and
    // hides a stream already running.
    if (!inputs.hasLeftSpeaker && !inputs.hasRightSpeaker && !inputs.isConnecting)
        return MenuBarIconVisualState::noSpeakers();
    if (inputs.isConnecting)
        return MenuBarIconVisualState::connecting(inputs.connectingPhase);
    if (!inputs.isStreaming)
        return MenuBarIconVisualState::inactive();
    if (inputs.topology.as<StreamTopologyState::Stereo>())
        return MenuBarIconVisualState::activeStereo();
    // A role without "right" in it, an empty one included, lights the left bracket.
    if (auto* mono = inputs.topology.as<StreamTopologyState::MonoFallback>()) {
        // The role is the transmitter's text ("RIGHT"), compared without regard to case.
        return MenuBarIconVisualState::activeMono(asciiLowercased(mono->activeRole).find("right") != std::string::npos
                                                      ? StereoChannelSide::right
                                                      : StereoChannelSide::left);
    }
    return MenuBarIconVisualState::inactive();
}

} // namespace tandrel
