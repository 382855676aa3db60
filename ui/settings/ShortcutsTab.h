#pragma once

#include "hotkeys/FunctionKeyModifier.h"
#include "hotkeys/HotKeyAction.h"

#include <QWidget>

#include <optional>
#include <vector>

class QGridLayout;

namespace tandrel {

class HotKeyControl;
class SettingsView;
class TandrelMenuPicker;
class TandrelSettingsToggleRow;
class TandrelShortcutRecorderButton;

// The "Keyboard Shortcuts" tab: the media-keys switch with, while it is on, the modifier menu
// (175 wide) and the summary badges; the accessibility link; and one recorder (148 wide) per
// customisable action, which starts, moves or ends the view's recording or clears the action's
// shortcut (stored and registered by the hot-key manager). Main thread only.
class ShortcutsTab final : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutsTab(SettingsView& view, QWidget* parent = nullptr);

    TandrelSettingsToggleRow* mediaKeysToggle() const { return mediaKeys_; }
    QWidget* modifierBlock() const { return modifierBlock_; }
    TandrelMenuPicker* modifierPicker() const { return modifierPicker_; }
    const std::vector<TandrelShortcutRecorderButton*>& recorders() const { return recorders_; }

    // What choosing a menu entry does.
    void chooseModifier(FunctionKeyModifier modifier);

private:
    void refresh();
    void toggleRecording(HotKeyAction action);
    void clearShortcut(HotKeyAction action);
    void showBadges(FunctionKeyModifier modifier);

    SettingsView& view_;
    HotKeyControl* hotKeys_; // the coordinator's; null without global shortcuts
    TandrelSettingsToggleRow* mediaKeys_ = nullptr;
    QWidget* modifierBlock_ = nullptr;
    TandrelMenuPicker* modifierPicker_ = nullptr;
    QGridLayout* badges_ = nullptr;
    std::optional<FunctionKeyModifier> shownModifier_;
    std::vector<TandrelShortcutRecorderButton*> recorders_;
};

} // namespace tandrel
