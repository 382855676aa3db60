#pragma once

#include "core/Published.h"
#include "hotkeys/FunctionKeyModifier.h"
#include "hotkeys/HotKeyAction.h"
#include "hotkeys/KeyCombo.h"

#include <functional>
#include <map>
#include <optional>

namespace tandrel {

using HotKeyShortcuts = std::map<HotKeyAction, KeyCombo>;

// What the coordinator and the windows use of the global hot-key manager: the media-key link, the
// action report, the stored shortcuts and modifier, and the accessibility trust the grabs need.
// Main thread only; the action handler is called on the main thread.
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
    virtual const Published<HotKeyShortcuts>& shortcuts() const = 0;
    virtual const Published<FunctionKeyModifier>& functionKeyModifier() const = 0;
    // Both stored, and registered again.
    virtual void setShortcut(std::optional<KeyCombo> combo, HotKeyAction action) = 0;
    virtual void setFunctionKeyModifier(FunctionKeyModifier modifier) = 0;
    virtual const Published<bool>& isAccessibilityGranted() const = 0;
    virtual void requestAccessibilityPermissionPrompt() = 0;
    // Called after any of the manager's published values changed.
    [[nodiscard]] virtual Subscription observeChanges(std::function<void()> handler) const = 0;
};

} // namespace tandrel
