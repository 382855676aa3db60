#pragma once

#include "core/StreamTopologyState.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

class StereoCoordinator;

// The view-local state the popover's sections share; it changes only through their gestures.
struct PopoverViewState {
    std::optional<std::string> hoveredSourceID;
    std::optional<StereoChannelSide> hoveredSpeakerSide;
    bool isHoveringSyncButton = false;
    bool showStreamInfoStrip = false;
    bool copiedVideoDelayFeedback = false;
};

// What the popover asks of the application shell besides the coordinator.
struct PopoverServices {
    // Opens a system settings address (the microphone page) through the desktop's tools.
    std::function<void(std::string_view address)> openSystemSettingsPane;
    // Ends the application (mirror and profile flushed by the shell).
    std::function<void()> terminate;
};

// What every section holds: the coordinator, the shared view state and a way to redraw after a
// change of that state. Owned by the content view; main thread only.
struct PopoverContext {
    StereoCoordinator& coordinator;
    PopoverServices services;
    PopoverViewState state;
    std::function<void()> render;
};

} // namespace tandrel
