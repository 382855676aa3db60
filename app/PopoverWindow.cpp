/*
 * Hosts the content widget in a popup window, sizes it to the content and places it by the anchor.
 * A layout change in the content reaches the window through an event filter and resizes it,
 * without moving it again.
 */
#include "app/PopoverWindow.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace tandrel {

PopoverWindow::PopoverWindow(std::unique_ptr<QWidget> content)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint)
    , content_(content.release())
{
    setObjectName(QStringLiteral("TandrelPopover"));
    setProperty("cornerRadius", kCornerRadius);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the content a child of this window, which then deletes it; the constructor
    // released the unique_ptr for that.
    layout->addWidget(content_);
    resize(kContentSize);
    content_->installEventFilter(this);
}

void PopoverWindow::showFrom(const QRect& anchor)
{
    QRect target = anchor.isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : anchor;
    // The size must be settled first, since placement() computes the corner from it.
    followContentSize();
    QScreen* screen = QGuiApplication::screenAt(target.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size());
    move(placement(target, size(), area));
    show();
    raise();
    activateWindow();
}

QPoint PopoverWindow::placement(const QRect& anchor, const QSize& size, const QRect& screenArea)
{
    int x = anchor.center().x() - size.width() / 2;
    // QRect's bottom() and right() are the last pixel inside, hence the + 1 here and below.
    int y = anchor.bottom() + 1;
    if (y + size.height() > screenArea.bottom() + 1 && anchor.top() - size.height() >= screenArea.top())
        y = anchor.top() - size.height();
    // On an area 0 to 1919 wide, a 372-wide popover goes no further right than 1548. The max keeps
    // the bounds ordered, as clamp requires, and pins an oversized popover to the left edge.
    x = std::clamp(x, screenArea.left(), std::max(screenArea.left(), screenArea.right() + 1 - size.width()));
    y = std::clamp(y, screenArea.top(), std::max(screenArea.top(), screenArea.bottom() + 1 - size.height()));
    return {x, y};
}

void PopoverWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (onClosed)
        onClosed();
}

bool PopoverWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == content_ && event->type() == QEvent::LayoutRequest)
        followContentSize();
    return QWidget::eventFilter(watched, event);
}

void PopoverWindow::followContentSize()
{
    auto hint = content_->sizeHint();
    if (hint.isValid() && hint != size())
        resize(hint);
}

} // namespace tandrel
