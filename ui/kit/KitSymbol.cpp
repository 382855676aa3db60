#include "ui/kit/KitSymbol.h"

#include "ui/kit/UiEnvironment.h"

#include <QPainter>

namespace tandrel {

KitSymbol::KitSymbol(const QString& systemName, qreal size, SymbolIcon::Weight weight, Role role, QWidget* parent)
    : QWidget(parent), systemName_(systemName), size_(size), weight_(weight), role_(role)
{
    setFixedSize(qCeil(size), qCeil(size));
}

void KitSymbol::setSystemName(const QString& systemName)
{
    systemName_ = systemName;
    update();
}

void KitSymbol::setRole(Role role)
{
    role_ = role;
    update();
}

void KitSymbol::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    QColor color = palette.secondary;
    switch (role_) {
    case Role::primary:
        color = palette.primary;
        break;
    case Role::accent:
        color = palette.accent;
        break;
    case Role::orange:
        color = palette.orange;
        break;
    case Role::green:
        color = palette.green;
        break;
    case Role::secondary:
        break;
    }
    SymbolIcon::paint(painter, systemName_, QRectF(rect()), size_, weight_, color);
}

} // namespace tandrel
