#include "ui/kit/KitSymbol.h"

#include "ui/kit/UiEnvironment.h"

#include <QPainter>

namespace tandrel {

KitSymbol::KitSymbol(const QString& systemName, qreal size, SymbolIcon::Weight weight, Role role, QWidget* parent)
    : QWidget(parent), systemName_(systemName), size_(size), weight_(weight), role_(role)
{
    setFixedSize(qCeil(size), qCeil(size));
}

void KitSymbol::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    const QColor color = role_ == Role::primary ? palette.primary
        : role_ == Role::accent                 ? palette.accent
                                                : palette.secondary;
    SymbolIcon::paint(painter, systemName_, QRectF(rect()), size_, weight_, color);
}

} // namespace tandrel
