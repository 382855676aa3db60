#pragma once

#include "ui/kit/KitPalette.h"
#include "ui/popover/model/PopoverTint.h"

#include <QBrush>
#include <QColor>
#include <QRectF>

class QPainter;

namespace tandrel {

// A popover colour in the window's palette: the roles the kit knows, and fixed white and black.
QColor resolveTint(const Tint& tint, const KitPalette& palette);

// A rounded rectangle filled, then stroked inside its edge (the stroke stays within `rect`).
void fillRoundedRect(QPainter& painter, const QRectF& rect, qreal radius, const QBrush& fill);
void strokeRoundedRectInside(QPainter& painter, const QRectF& rect, qreal radius, const QBrush& stroke, qreal width);

} // namespace tandrel

#include <QWidget>

namespace tandrel {

// A popover card: the kit's section surface with corner radius 12 behind the card's own layout.
class PopoverCard : public QWidget {
public:
    static constexpr qreal kCornerRadius = 12;
    explicit PopoverCard(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tandrel
