#pragma once

#include "ui/kit/ButtonStyle.h"
#include "ui/kit/KitPalette.h"
#include "ui/kit/UiEnvironment.h"

#include <QFont>
#include <QRectF>

#include <optional>

class QPainter;

namespace tandrel {

// The platform's bordered button at each control size: height, side padding and title font.
struct BezelMetrics {
    qreal height;
    qreal horizontalPadding;
    qreal fontSize;
};
BezelMetrics bezelMetrics(TandrelControlSize size);

// How much of its tint a bordered (not prominent) button's fill takes.
double bezelTintOpacity(const UiTraits& traits);
// Background of a bordered or bordered prominent button (others draw none): a rounded rectangle,
// or a capsule for the adaptive glass fallback; prominent ones are filled with the tint (the
// accent by default), the others with a faint tint or neutral fill.
void paintBezel(QPainter& painter, const QRectF& rect, ButtonLook look, bool capsule, const QColor& tint,
                const KitPalette& palette, const UiTraits& traits);

// The tinted pill's background (the fallbacks; glass never reaches here): a fill, a veil laid over
// it (clear but on the material), and the border.
struct PillSurface {
    QColor fill;
    QColor veil;
    QColor border;
};
PillSurface pillSurface(PillBackground background, const std::optional<QColor>& tint, const KitPalette& palette,
                        const UiTraits& traits);
void paintPillSurface(QPainter& painter, const QRectF& rect, const PillSurface& surface);

// A capsule border of `width` drawn inside `rect`.
void strokeInside(QPainter& painter, const QRectF& rect, qreal radius, qreal width, const QColor& color);

} // namespace tandrel
