#pragma once

#include "core/StreamTopologyState.h"

namespace tandrel {

// What the tray icon shows: which of its three shapes are lit.
struct MenuBarIconVisualState {
    enum class Kind { connecting, activeMono, noSpeakers, inactive, activeStereo };
    Kind kind = Kind::inactive;
    int phase = 0;                                         // connecting: 0, 1, 2, then again
    StereoChannelSide activeSide = StereoChannelSide::left; // activeMono

    static MenuBarIconVisualState connecting(int phase) { return {Kind::connecting, phase, StereoChannelSide::left}; }
    static MenuBarIconVisualState activeMono(StereoChannelSide side) { return {Kind::activeMono, 0, side}; }
    static MenuBarIconVisualState noSpeakers() { return {Kind::noSpeakers}; }
    static MenuBarIconVisualState inactive() { return {Kind::inactive}; }
    static MenuBarIconVisualState activeStereo() { return {Kind::activeStereo}; }

    bool operator==(const MenuBarIconVisualState&) const = default;
};

// Opacity of each shape: 1.0 lit, 0.3 dimmed.
struct MenuBarIconOpacities {
    double leftBracket;
    double centerSquare;
    double rightBracket;
    bool operator==(const MenuBarIconOpacities&) const = default;
};
MenuBarIconOpacities opacitiesFor(const MenuBarIconVisualState& state);

// The coordinator's and discovery's state the icon is derived from.
struct MenuBarIconInputs {
    bool hasLeftSpeaker = false;
    bool hasRightSpeaker = false;
    bool isConnecting = false;
    bool isStreaming = false;
    StreamTopologyState topology;
    int connectingPhase = 0;
};
MenuBarIconVisualState menuBarIconState(const MenuBarIconInputs& inputs);

} // namespace tandrel
