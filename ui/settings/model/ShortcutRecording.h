#pragma once

#include "hotkeys/HotKeyAction.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tandrel {

class HotKeyControl;
class KeyDownMonitor;

// The recording of one global shortcut from the keyboard: while it runs, an application-local
// key monitor swallows every key. Escape ends it storing nothing; a key without Command, Option,
// Control or Shift is ignored and the recording goes on; any other key is stored for the action
// with those four modifiers only (the manager saves and registers it) and ends it.
// At most one action records at a time. Main thread only.
class ShortcutRecording {
public:
    static constexpr std::uint16_t kEscapeKeyCode = 53;
    static constexpr std::uint32_t kRecordedModifiers = 0x100 | 0x200 | 0x800 | 0x1000;

    // `hotKeys` may be null (no shortcuts in this program): keys are then swallowed and dropped.
    // `changed` runs after every start and stop.
    ShortcutRecording(std::shared_ptr<KeyDownMonitor> monitor, HotKeyControl* hotKeys,
                      std::function<void()> changed);
    ~ShortcutRecording();
    ShortcutRecording(const ShortcutRecording&) = delete;
    ShortcutRecording& operator=(const ShortcutRecording&) = delete;

    // Ends a recording in progress first, of this or another action.
    void start(HotKeyAction action);
    // Removes the monitor when one is installed, then clears the action; harmless when idle.
    void stop();

    const std::optional<HotKeyAction>& recordingAction() const { return recordingAction_; }
    bool hasMonitor() const { return hasMonitor_; }

private:
    void handleKey(std::uint16_t keyCode, std::uint32_t carbonModifiers);

    std::shared_ptr<KeyDownMonitor> monitor_;
    HotKeyControl* hotKeys_; // the coordinator's, which outlives the recording
    std::function<void()> changed_;
    std::optional<HotKeyAction> recordingAction_;
    bool hasMonitor_ = false;
};

} // namespace tandrel
