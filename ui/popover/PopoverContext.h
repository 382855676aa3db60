#pragma once

#include "core/StreamTopologyState.h"
#include "ui/kit/Motion.h"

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
    // Opens a system settings address (the microphone page) through the desktop's tools; where
    // that fails, `onFailed` hears what did not open.
    std::function<void(std::string_view address, std::function<void(const std::string& target)> onFailed)>
        openSystemSettingsPane;
    // Ends the application (mirror and profile flushed by the shell).
    std::function<void()> terminate;
    // Whether this desktop has a page for that address; none: every address opens.
    std::function<bool(std::string_view address)> canOpenSystemSettingsPane;
};

// What every section holds: the coordinator, the shared view state and a way to redraw after a
// change of that state. Owned by the content view; main thread only.
struct PopoverContext {
    StereoCoordinator& coordinator;
    PopoverServices services;
    PopoverViewState state;
    std::function<void()> render;
    // The motion of the redraw under way when a gesture asked for one; none otherwise.
    std::optional<MotionCurve> transaction;

    // Runs a gesture's action and redraws at once, so that what the action changed moves along
    // `curve` wherever a section has no spring of its own for the change.
    void animated(const MotionCurve& curve, const std::function<void()>& action)
    {
        transaction = curve;
        action();
        render();
        transaction.reset();
    }
};

// Tells whether a value that a section's spring is keyed on changed since the last redraw; the
// first redraw changes nothing.
template <typename T>
class KeyedValue {
public:
    bool changed(const T& now)
    {
        const bool changed = last_.has_value() && *last_ != now;
        last_ = now;
        return changed;
    }

private:
    std::optional<T> last_;
};

} // namespace tandrel
