#include "ui/kit/KitFocusRing.h"

#include "ui/kit/KitPalette.h"
#include "ui/kit/UiEnvironment.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>

namespace tandrel {

namespace {
// The focus leaves for another window or a menu the control opened, and comes back to where it was.
bool keepsRing(Qt::FocusReason reason)
{
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
}
} // namespace

KitFocusRing::KitFocusRing(QWidget* host) : QWidget(host), host_(host)
{
    setObjectName(QStringLiteral("KitFocusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(host->rect());
    host->installEventFilter(this);
    // A focus change's reason only reaches the widget that gains it.
    qApp->installEventFilter(this);
    hide();
}

KitFocusRing::~KitFocusRing()
{
    qApp->removeEventFilter(this);
    track(false);
}

QRectF KitFocusRing::ringRect() const
{
    if (!target_ || isHidden())
        return {};
    const QRect frame(target_->mapTo(host_, QPoint(0, 0)), target_->size());
    const qreal out = kGap + kWidth;
    return QRectF(frame).adjusted(-out, -out, out, out);
}

void KitFocusRing::follow(QWidget* widget)
{
    track(false);
    target_ = widget;
    if (!widget) {
        hide();
        return;
    }
    track(true);
    place();
}

void KitFocusRing::track(bool on)
{
    if (!on) {
        for (const auto& widget : tracked_) {
            if (widget)
                widget->removeEventFilter(this);
        }
        tracked_.clear();
        return;
    }
    // A scroll moves the page's canvas, a layout the control or a row: any of them moves the ring.
    for (QWidget* widget = target_; widget && widget != host_; widget = widget->parentWidget()) {
        widget->installEventFilter(this);
        tracked_.append(widget);
    }
}

void KitFocusRing::place()
{
    setGeometry(host_->rect());
    const bool shown = target_ && target_->isVisible();
    setVisible(shown);
    if (shown)
        raise();
    update();
}

bool KitFocusRing::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::FocusIn: {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !host_->isAncestorOf(widget))
            break;
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        const bool byKeyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
            || reason == Qt::ShortcutFocusReason;
        if (keepsRing(reason) && widget == target_)
            break; // the window or a menu over it gave the focus back: the ring stays as it was
        follow(byKeyboard && !widget->property(kOwnsFocusRing).toBool() ? widget : nullptr);
        break;
    }
    case QEvent::FocusOut:
        if (watched == target_ && !keepsRing(static_cast<QFocusEvent*>(event)->reason()))
            follow(nullptr);
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        if (watched == host_ || tracked_.contains(qobject_cast<QWidget*>(watched)))
            place();
        break;
    case QEvent::Destroy:
        if (watched == target_)
            follow(nullptr);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void KitFocusRing::paintEvent(QPaintEvent*)
{
    if (!target_)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Clipped to what shows of the control's page: a ring never runs over the title or sidebar.
    QRect visible = target_->visibleRegion().boundingRect();
    visible.moveTopLeft(target_->mapTo(host_, visible.topLeft()));
    const int room = int(kGap + kWidth) + 1;
    QWidget* clipper = target_->parentWidget();
    while (clipper && clipper != host_ && !clipper->inherits("QAbstractScrollArea"))
        clipper = clipper->parentWidget();
    QRect clip = rect();
    if (clipper && clipper != host_)
        clip = QRect(clipper->mapTo(host_, QPoint(0, 0)), clipper->size());
    painter.setClipRect(clip.intersected(visible.adjusted(-room, -room, room, room)));
    // The accent as the scheme reads it on its surfaces (at least 4.5:1, above the 3:1 a
    // control's outline needs).
    const QColor ink = UiEnvironment::paletteOf(this).live;
    const QRectF ring = ringRect().adjusted(kWidth / 2, kWidth / 2, -kWidth / 2, -kWidth / 2);
    const qreal radius = std::min<qreal>(ring.height() / 2, 7);
    painter.setPen(QPen(ink, kWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(ring, radius, radius);
}

} // namespace tandrel
