/*
 * Works on the top-level window around the given widget; only the minimised bit is cleared, so a
 * maximised window comes back maximised.
 */
#include "ui/desktop/QtAppActivator.h"

namespace tandrel {

QtAppActivator::QtAppActivator(QWidget* window) : window_(window) {}

void QtAppActivator::activate()
{
    if (!window_)
        return;
    QWidget* window = window_->window();
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}

} // namespace tandrel
