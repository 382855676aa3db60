/*
 * Draws a symbol once into a transparent 32 × 32 pixmap and wraps it as an icon, whose colour is
 * therefore fixed when it is made.
 */
#include "ui/popover/PopoverSymbols.h"

#include "ui/kit/SymbolIcon.h"

#include <QPainter>
#include <QPixmap>

namespace tandrel {

QIcon popoverSymbolIcon(const QString& symbolName, const QColor& color)
{
    constexpr int kSize = 32;
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    SymbolIcon::paint(painter, symbolName, QRectF(0, 0, kSize, kSize), kSize * 0.8, SymbolIcon::Weight::regular, color);
    return QIcon(pixmap);
}

} // namespace tandrel
