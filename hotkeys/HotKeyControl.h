#pragma once

#include "core/Published.h"
#include "hotkeys/HotKeyAction.h"

#include <functional>

namespace tandrel {

// What the coordinator uses of the global hot-key manager: the media-key link and the action
// report. Main thread only; the action handler is called on the main thread.
class HotKeyControl {
public:
    using ActionHandler = std::function<void(HotKeyAction)>;

    virtual ~HotKeyControl() = default;

    // Whether the media keys (with the chosen modifier) are taken for the program.
    virtual bool isMediaKeyForwardingEnabled() const = 0;
    virtual void setMediaKeyForwardingEnabled(bool enabled) = 0;
    virtual void startMediaKeyMonitorsAndTap() = 0;
    virtual void stopMediaKeyMonitorsAndTap() = 0;
    // Registers the shortcuts and, while forwarding is on, the linked F-keys again.
    virtual void rebindAllHotKeys() = 0;
    // Replaces the handler; an empty one removes it.
    virtual void setOnActionTriggered(ActionHandler handler) = 0;
    // Called after any of the manager's published values changed.
    [[nodiscard]] virtual Subscription observeChanges(std::function<void()> handler) const = 0;
};

} // namespace tandrel
