/*
 * Records one shortcut through a key monitor that exists only while a recording runs. start()
 * installs it, its callback feeds handleKey(), and stop() removes it, whether reached by Escape, a
 * stored key or the caller.
 */
#include "ui/settings/model/ShortcutRecording.h"

#include "hotkeys/HotKeyControl.h"
#include "platform/input/KeyDownMonitor.h"

namespace tandrel {

ShortcutRecording::ShortcutRecording(std::shared_ptr<KeyDownMonitor> monitor,
                                     HotKeyControl* hotKeys, std::function<void()> changed)
    : monitor_(std::move(monitor)), hotKeys_(hotKeys), changed_(std::move(changed))
{
}

ShortcutRecording::~ShortcutRecording()
{
    // No monitor outlives the window that installed it.
    if (hasMonitor_ && monitor_)
        monitor_->remove();
}

void ShortcutRecording::start(HotKeyAction action)
{
    // Removes an earlier monitor before another is installed; changed_ therefore runs twice per
    // start, first with no action set.
    stop();
    recordingAction_ = action;
    if (monitor_) {
        // The callback captures this, which is why the destructor must remove the monitor.
        monitor_->install([this](std::uint16_t keyCode, std::uint32_t modifiers) { handleKey(keyCode, modifiers); });
        hasMonitor_ = true;
    }
    if (changed_)
        changed_();
}

void ShortcutRecording::stop()
{
    if (hasMonitor_) {
        monitor_->remove();
        hasMonitor_ = false;
    }
    recordingAction_.reset();
    if (changed_)
        changed_();
}

void ShortcutRecording::handleKey(std::uint16_t keyCode, std::uint32_t carbonModifiers)
{
    if (keyCode == kEscapeKeyCode) {
        stop();
        return;
    }
    const auto modifiers = carbonModifiers & kRecordedModifiers;
    if (modifiers == 0 || !recordingAction_)
        return;
    // setShortcut stores the shortcuts and registers them again.
    if (hotKeys_)
        hotKeys_->setShortcut(KeyCombo {keyCode, modifiers}, *recordingAction_);
    // Comes after setShortcut because stop() clears the action passed there.
    stop();
}

} // namespace tandrel
