/*
 * Wraps the given content in a top-level widget, left hidden, and turns its showing and closing
 * into callbacks. showSettingsWindow() reports before the window appears; an event filter on the
 * window reports a close. Either callback may be empty and is then skipped.
 */
#include "app/SettingsWindowController.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace tandrel {

SettingsWindowController::SettingsWindowController(std::unique_ptr<QWidget> content, Callbacks callbacks)
    : window_(std::make_unique<QWidget>())
    , callbacks_(std::move(callbacks))
{
    window_->setWindowTitle(QStringLiteral("Tandrel Settings"));
    window_->setObjectName(QStringLiteral("TandrelSettings"));
    window_->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                            | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout sits on the window, so adding the content makes the window its parent: release()
    // passes ownership to Qt.
    layout->addWidget(content.release());
    window_->setMinimumSize(kMinimumSize);
    window_->resize(kContentSize);
    if (auto* screen = QGuiApplication::primaryScreen()) {
        auto area = screen->availableGeometry();
        // For an area of 1920x1040 at (0, 0) the centre is (959, 519), which puts the corner at
        // (544, 209).
        window_->move(area.center() - QPoint(kContentSize.width() / 2, kContentSize.height() / 2));
    }
    window_->installEventFilter(this);
}

SettingsWindowController::~SettingsWindowController()
{
    window_->removeEventFilter(this);
}

void SettingsWindowController::showSettingsWindow()
{
    // Runs on a repeated call too, so true can be reported twice with no false between.
    if (callbacks_.visibilityChanged)
        callbacks_.visibilityChanged(true);
    if (callbacks_.refreshSources)
        callbacks_.refreshSources();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

bool SettingsWindowController::eventFilter(QObject* watched, QEvent* event)
{
    // The window's close button hides it (no delete-on-close): the same window comes back.
    if (watched == window_.get() && event->type() == QEvent::Close && event->isAccepted()
        && callbacks_.visibilityChanged)
        callbacks_.visibilityChanged(false);
    return QObject::eventFilter(watched, event);
}

} // namespace tandrel
