/*
 * Walks a widget's layout tree depth first, gathers the widgets that accept Tab focus, and links
 * each one to the next with QWidget::setTabOrder().
 */
#include "ui/kit/KitTabChain.h"

#include <QLayout>
#include <QWidget>

#include <vector>

namespace tandrel {

namespace {

void collectStops(QLayout* layout, std::vector<QWidget*>& stops)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget()) {
            // Added before its own layout is searched, so a focusable container comes ahead of the
            // controls inside it.
            if (widget->focusPolicy() & Qt::TabFocus)
                stops.push_back(widget);
            if (widget->layout())
                collectStops(widget->layout(), stops);
        } else if (QLayout* inner = item->layout()) {
            collectStops(inner, stops);
        }
    }
}

} // namespace

void orderTabChainByLayout(QWidget* root)
{
    if (!root->layout())
        return;
    std::vector<QWidget*> stops;
    collectStops(root->layout(), stops);
    for (std::size_t i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);
}

} // namespace tandrel
