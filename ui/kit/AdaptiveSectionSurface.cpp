#include "ui/kit/AdaptiveSectionSurface.h"

#include "ui/kit/ButtonSurface.h"
#include "ui/kit/UiEnvironment.h"

#include <QPainter>

namespace tandrel {

AdaptiveSectionSurface::AdaptiveSectionSurface(qreal cornerRadius, QWidget* parent)
    : QWidget(parent), cornerRadius_(cornerRadius)
{
}

void AdaptiveSectionSurface::paint(QPainter& painter, const QRectF& rect, qreal cornerRadius, const UiTraits& traits,
                                   const KitPalette& palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (!traits.reduceTransparency && !traits.isCapturingIntroSnapshot) {
        painter.setBrush(palette.material);
        painter.drawRoundedRect(rect, cornerRadius, cornerRadius);
        painter.setBrush(traits.isDark ? withOpacity(Qt::white, 0.04) : withOpacity(Qt::black, 0.02));
    } else if (traits.isCapturingIntroSnapshot) {
        painter.setBrush(withOpacity(Qt::white, traits.isDark ? 0.09 : 0.72));
    } else {
        painter.setBrush(palette.controlBackground);
    }
    painter.drawRoundedRect(rect, cornerRadius, cornerRadius);
    painter.restore();
    if (traits.increasedContrast)
        strokeInside(painter, rect, cornerRadius, 1.0, palette.separator);
    else
        strokeInside(painter, rect, cornerRadius, 0.5,
                     traits.isDark ? withOpacity(Qt::white, 0.12) : withOpacity(Qt::black, 0.08));
}

void AdaptiveSectionSurface::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), cornerRadius_, UiEnvironment::traitsOf(this), UiEnvironment::paletteOf(this));
}

} // namespace tandrel
