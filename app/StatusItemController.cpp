/*
 * Turns tray clicks into opening or closing the popover, and keeps the icon and tooltip in step
 * with the state last set. A close reported through onClosed lands in popoverHidden(), which notes
 * the time unless closePopover() asked for it; the next click that finds the popover hidden is
 * compared against that time.
 */
#include "app/StatusItemController.h"

#include "app/MenuBarIconRenderer.h"
#include "app/TrayIconNames.h"
#include "platform/dispatch/MainQueue.h"

namespace tandrel {

StatusItemController::StatusItemController(std::unique_ptr<QWidget> popoverContent, Callbacks callbacks)
    : popover_(std::move(popoverContent))
    , callbacks_(std::move(callbacks))
{
    tray_.setToolTip(QString::fromStdString(trayToolTip(iconState_)));
    connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as a double or middle click, do nothing.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
            handleStatusBarButtonClick();
    });
    popover_.onClosed = [this] { popoverHidden(); };
}

void StatusItemController::setIconState(const MenuBarIconVisualState& state, const QColor& ink,
                                        const std::optional<QColor>& outline)
{
    iconState_ = state;
    tray_.setIcon(MenuBarIconRenderer::makeIcon(
        state, ink, outline, QString::fromStdString(publishedTrayIconName(state, installedTrayIconTheme()))));
    const auto tip = QString::fromStdString(trayToolTip(state));
    if (tray_.toolTip() != tip)
        tray_.setToolTip(tip);
}

bool StatusItemController::isPlacedInWindow() const
{
    return QSystemTrayIcon::isSystemTrayAvailable() && tray_.isVisible();
}

void StatusItemController::handleStatusBarButtonClick()
{
    if (popover_.isVisible()) {
        closePopover();
        return;
    }
    // A popover closed at 1000 ms ignores a click at 1100 (100 < 250) but opens for one at 1300.
    // Clearing the time lets the very next click open it.
    if (closedOnItsOwnAt_ && mainQueue().now() - *closedOnItsOwnAt_ < kReopenGuard) {
        closedOnItsOwnAt_.reset(); // the click that closed it, reaching the tray late
        return;
    }
    showPopover();
}

void StatusItemController::showPopover()
{
    if (callbacks_.popoverWillShow)
        callbacks_.popoverWillShow();
    closedOnItsOwnAt_.reset();
    popover_.showFrom(tray_.geometry());
}

void StatusItemController::closePopover()
{
    // Held only while hide() runs, so a close reported from inside it is not taken for one the
    // popover made by itself.
    closingByRequest_ = true;
    popover_.hide();
    closingByRequest_ = false;
}

void StatusItemController::popoverHidden()
{
    if (!closingByRequest_)
        closedOnItsOwnAt_ = mainQueue().now();
    if (callbacks_.popoverDidClose)
        callbacks_.popoverDidClose();
}

} // namespace tandrel
