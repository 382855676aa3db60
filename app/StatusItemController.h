#pragma once

#include "app/MenuBarIconVisualState.h"
#include "app/PopoverWindow.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>

namespace tandrel {

// The tray icon and the popover it opens. A left click (Trigger) and a right click (Context) both
// toggle the popover; the icon has no menu. A popover closed by a click elsewhere reports the
// close at once; when that click was on the tray icon itself, the tray's own click follows a
// moment later and must not open the popover again. Main thread only.
class StatusItemController final : public QObject {
public:
    static constexpr std::chrono::milliseconds kReopenGuard {250};

    struct Callbacks {
        std::function<void()> popoverWillShow;
        std::function<void()> popoverDidClose;
    };

    StatusItemController(std::unique_ptr<QWidget> popoverContent, Callbacks callbacks);

    // The icon for `state`, drawn in `ink` (the panel's text colour) and ringed in `outline` when
    // the panel's shade is unknown, named where the program's symbolic icons are found, and the
    // tooltip that says what it shows.
    void setIconState(const MenuBarIconVisualState& state, const QColor& ink,
                      const std::optional<QColor>& outline = std::nullopt);
    const MenuBarIconVisualState& iconState() const { return iconState_; }
    // The tray has placed the icon: there is a tray to show it in and it is shown.
    bool isPlacedInWindow() const;
    bool isPopoverShown() const { return popover_.isVisible(); }

    void handleStatusBarButtonClick();
    void showPopover();
    void closePopover();

    QSystemTrayIcon& trayIcon() { return tray_; }
    PopoverWindow& popover() { return popover_; }

private:
    void popoverHidden();

    QSystemTrayIcon tray_;
    PopoverWindow popover_;
    Callbacks callbacks_;
    MenuBarIconVisualState iconState_;
    bool closingByRequest_ = false;
    std::optional<DispatchTime> closedOnItsOwnAt_;
};

} // namespace tandrel
