/*
 * Turns colour roles into palette colours and draws the rounded shapes and the card background of
 * the popover. The two rounded-rectangle helpers use the caller's painter as it stands, so
 * antialiasing is up to the caller, while PopoverCard opens its own painter and turns it on.
 */
#include "ui/popover/PopoverPaint.h"

#include <QPainter>
#include <QPainterPath>

namespace tandrel {

QColor resolveTint(const Tint& tint, const KitPalette& palette)
{
    QColor color;
    // There is no default branch: a role without a case would leave `color` an invalid QColor.
    switch (tint.role) {
    case ColorRole::accent: color = palette.accent; break;
    case ColorRole::live: color = palette.live; break;
    case ColorRole::primary: color = palette.primary; break;
    case ColorRole::secondary: color = palette.secondary; break;
    case ColorRole::white: color = Qt::white; break;
    case ColorRole::black: color = Qt::black; break;
    case ColorRole::green: color = palette.green; break;
    case ColorRole::orange: color = palette.orange; break;
    case ColorRole::yellow: color = palette.yellow; break;
    case ColorRole::red: color = palette.red; break;
    case ColorRole::onAccent: color = textOnFill(palette.accent); break;
    case ColorRole::onOrange: color = textOnFill(palette.orange); break;
    }
    // The role's own alpha (a secondary grey is translucent) times the tint's opacity.
    return withOpacity(color, color.alphaF() * tint.opacity);
}

void fillRoundedRect(QPainter& painter, const QRectF& rect, qreal radius, const QBrush& fill)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, fill);
}

void strokeRoundedRectInside(QPainter& painter, const QRectF& rect, qreal radius, const QBrush& stroke, qreal width)
{
    // A pen straddles its path, so the path moves in by half the width. With radius 12 and width 2
    // it is inset by 1 with radius 11, and the stroke's outer edge falls on `rect`.
    const qreal inset = width / 2;
    QPainterPath path;
    path.addRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
    painter.strokePath(path, QPen(stroke, width));
}

} // namespace tandrel

#include "ui/kit/AdaptiveSectionSurface.h"
#include "ui/kit/UiEnvironment.h"

namespace tandrel {

PopoverCard::PopoverCard(QWidget* parent) : QWidget(parent) {}

void PopoverCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    AdaptiveSectionSurface::paint(painter, QRectF(rect()), kCornerRadius, UiEnvironment::traitsOf(this),
                                  UiEnvironment::paletteOf(this));
}

} // namespace tandrel
