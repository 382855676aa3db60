/*
 * Draws the backgrounds of the button family: bordered bezels and tinted pills. paintBezel()
 * resolves its colours and paints in one go, while a pill takes two steps, pillSurface() choosing
 * the colours and paintPillSurface() laying them down. Both finish their outlines through
 * strokeInside(), and each painting function restores the painter it was given.
 */
#include "ui/kit/ButtonSurface.h"

#include <QPainter>
#include <QPainterPath>

namespace tandrel {

BezelMetrics bezelMetrics(TandrelControlSize size)
{
    switch (size) {
    case TandrelControlSize::large:
        return { 28, 12, 13 };
    case TandrelControlSize::regular:
        return { 22, 9, 13 };
    case TandrelControlSize::small:
        return { 18, 7, 11 };
    case TandrelControlSize::mini:
        return { 15, 5, 9 };
    }
    return { 22, 9, 13 };
}

void strokeInside(QPainter& painter, const QRectF& rect, qreal radius, qreal width, const QColor& color)
{
    // A pen straddles its path, so moving the path in by half the width keeps the whole line
    // inside the rectangle. The radius shrinks equally to stay concentric: a 0.65 line on a radius
    // of 13 is drawn at 12.675.
    const qreal inset = width / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    const qreal r = std::max<qreal>(0, radius - inset);
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), r, r);
    painter.restore();
}

double bezelTintOpacity(const UiTraits& traits) { return traits.isDark ? 0.25 : 0.15; }

void paintBezel(QPainter& painter, const QRectF& rect, ButtonLook look, bool capsule, const QColor& tint,
                const KitPalette& palette, const UiTraits& traits)
{
    if (look != ButtonLook::bordered && look != ButtonLook::borderedProminent)
        return;
    // A quarter of the height, capped at 6: a 22 px bezel gets 5.5, and a 28 px one gets 6 instead
    // of 7.
    const qreal radius = capsule ? rect.height() / 2 : std::min<qreal>(6, rect.height() / 4);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (look == ButtonLook::borderedProminent) {
        painter.setBrush(tint.isValid() ? tint : palette.accent);
    } else if (tint.isValid()) {
        painter.setBrush(withOpacity(tint, bezelTintOpacity(traits)));
    } else {
        painter.setBrush(traits.isDark ? withOpacity(Qt::white, 0.16) : QColor(Qt::white));
    }
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
    // Only the plain white fill of the light scheme gets a hairline, which sets it off from a
    // light background.
    if (look == ButtonLook::bordered && !tint.isValid() && !traits.isDark)
        strokeInside(painter, rect, radius, 0.5, withOpacity(Qt::black, 0.18));
}

PillSurface pillSurface(PillBackground background, const std::optional<QColor>& tint, const KitPalette& palette,
                        const UiTraits& traits)
{
    // This desktop has no glass effect: a glass pill is drawn as its fallback.
    if (background == PillBackground::glass)
        background = tint ? PillBackground::tintFill : PillBackground::material;
    PillSurface surface;
    // Set explicitly because a default QColor is invalid yet reports full alpha, so
    // paintPillSurface() would not skip it.
    surface.veil = QColor(0, 0, 0, 0);
    switch (background) {
    case PillBackground::glass:
    case PillBackground::tintFill:
        // Opaque: its white label reads on the tint, which a light card showing through would pale.
        surface.fill = tint.value_or(palette.accent);
        break;
    case PillBackground::snapshotFlat:
        surface.fill = traits.isDark ? withOpacity(Qt::white, 0.14) : withOpacity(Qt::black, 0.07);
        break;
    case PillBackground::material:
        surface.fill = palette.material;
        surface.veil = traits.isDark ? withOpacity(Qt::white, 0.08) : withOpacity(Qt::black, 0.04);
        break;
    }
    // The border follows the tint, not the background: a tint passed with the material still gives
    // a white border.
    surface.border = tint ? withOpacity(Qt::white, 0.22) : withOpacity(palette.primary, traits.isDark ? 0.16 : 0.12);
    return surface;
}

void paintPillSurface(QPainter& painter, const QRectF& rect, const PillSurface& surface)
{
    const qreal radius = rect.height() / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The order matters: the veil must lie over the fill.
    for (const QColor& layer : { surface.fill, surface.veil }) {
        if (layer.alpha() == 0)
            continue;
        painter.setBrush(layer);
        painter.drawRoundedRect(rect, radius, radius);
    }
    painter.restore();
    strokeInside(painter, rect, radius, 0.65, surface.border);
}

} // namespace tandrel
