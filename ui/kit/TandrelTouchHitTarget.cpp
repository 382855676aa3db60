/*
 * Enlarges the area in which a button can be pressed by forwarding mouse events from the space
 * around it. Presses that the content accepts itself don't arrive here. The press is tracked in
 * pressing_ from press to release, while the target button is looked up again at each event.
 */
#include "ui/kit/TandrelTouchHitTarget.h"

#include <QAbstractButton>
#include <QLayoutItem>
#include <QMouseEvent>
#include <QStyle>

namespace tandrel {

TandrelTouchHitTarget::TandrelTouchHitTarget(QWidget* content, qreal minWidth, qreal minHeight,
                                             Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent), content_(content), minimum_(qCeil(minWidth), qCeil(minHeight)), alignment_(alignment)
{
    content_->setParent(this);
}

// The content's sizes as a layout reads them: its hints within its own minimum and maximum.
QSize TandrelTouchHitTarget::sizeHint() const
{
    // A 24 × 24 content with a 44 × 44 minimum gives 44 × 44. The temporary layout item doesn't
    // own the widget.
    return (content_ ? QWidgetItem(content_).sizeHint() : QSize(0, 0)).expandedTo(minimum_);
}

QSize TandrelTouchHitTarget::minimumSizeHint() const
{
    return (content_ ? QWidgetItem(content_).minimumSize() : QSize(0, 0)).expandedTo(minimum_);
}

void TandrelTouchHitTarget::resizeEvent(QResizeEvent*)
{
    // alignedRect() mirrors left and right alignment in right-to-left layouts.
    if (content_)
        content_->setGeometry(QStyle::alignedRect(layoutDirection(), alignment_,
                                                  QWidgetItem(content_).sizeHint().boundedTo(size()), rect()));
}

QAbstractButton* TandrelTouchHitTarget::button() const
{
    // Null for a deleted content, one that isn't a button, or a disabled button, so none of these
    // gets clicked.
    auto* button = qobject_cast<QAbstractButton*>(content_.data());
    return button && button->isEnabled() ? button : nullptr;
}

void TandrelTouchHitTarget::mousePressEvent(QMouseEvent* event)
{
    QAbstractButton* target = button();
    if (!target || event->button() != Qt::LeftButton) {
        // Lets the press go on to the parent.
        event->ignore();
        return;
    }
    pressing_ = true;
    target->setDown(true);
}

void TandrelTouchHitTarget::mouseMoveEvent(QMouseEvent* event)
{
    if (QAbstractButton* target = button(); target && pressing_)
        target->setDown(rect().contains(event->position().toPoint()));
}

void TandrelTouchHitTarget::mouseReleaseEvent(QMouseEvent* event)
{
    QAbstractButton* target = button();
    if (!pressing_ || event->button() != Qt::LeftButton)
        return;
    // Cleared before the target check, so a button that vanished or was disabled during the press
    // leaves no press pending.
    pressing_ = false;
    if (!target)
        return;
    target->setDown(false);
    // The click comes last, and no member is read after its handlers have run.
    if (rect().contains(event->position().toPoint()))
        target->click();
}

} // namespace tandrel
