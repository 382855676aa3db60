/*
 * Keeps one child widget aligned to the section's bottom edge without using a layout. Both a
 * resize and a changed size hint of the content lead to placeContent().
 */
#include "ui/popover/TopEdgeSection.h"

#include <QEvent>

#include <algorithm>

namespace tandrel {

TopEdgeSection::TopEdgeSection(QWidget* content, QWidget* parent) : QWidget(parent), content_(content)
{
    content_->setParent(this);
    setSizePolicy(content_->sizePolicy());
}

bool TopEdgeSection::event(QEvent* event)
{
    // The content's size hint changed: it has no layout of ours to tell.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        placeContent();
    }
    return QWidget::event(event);
}

void TopEdgeSection::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeContent();
}

void TopEdgeSection::placeContent()
{
    // With height 40 and a content hint of 100, the content gets y = -60 and its lower 40 show;
    // with height 120 it fills the section from y = 0.
    const int contentHeight = std::max(height(), content_->sizeHint().height());
    content_->setGeometry(0, height() - contentHeight, width(), contentHeight);
}

} // namespace tandrel
