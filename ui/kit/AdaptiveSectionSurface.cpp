#include "ui/kit/AdaptiveSectionSurface.h"

#include "ui/kit/ButtonSurface.h"
#include "ui/kit/UiEnvironment.h"

#include <QGraphicsEffect>
#include <QPainter>
#include <QPainterPath>

namespace tandrel {

namespace {

// Draws the card with its children (the effect's source) cut to the rounded rectangle, then the
// border over them. A widget's own clip cannot do it: masks and clip regions are not antialiased.
class SectionSurfaceClip final : public QGraphicsEffect {
public:
    explicit SectionSurfaceClip(AdaptiveSectionSurface* surface) : QGraphicsEffect(surface), surface_(surface) {}

protected:
    void draw(QPainter* painter) override
    {
        QPoint offset;
        const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        if (source.isNull())
            return;
        QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage shape(image.size(), QImage::Format_ARGB32_Premultiplied);
        shape.setDevicePixelRatio(image.devicePixelRatio());
        shape.fill(Qt::transparent);
        const QRectF card(surface_->rect());
        const qreal radius = surface_->cornerRadius();
        {
            QPainter cut(&shape);
            cut.setRenderHint(QPainter::Antialiasing);
            cut.translate(-offset);
            QPainterPath rounded;
            rounded.addRoundedRect(card, radius, radius);
            cut.fillPath(rounded, Qt::black);
        }
        {
            QPainter compose(&image);
            compose.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            compose.drawImage(QPoint(), shape);
            compose.setCompositionMode(QPainter::CompositionMode_SourceOver);
            compose.translate(-offset);
            AdaptiveSectionSurface::paintBorder(compose, card, radius, UiEnvironment::traitsOf(surface_),
                                                UiEnvironment::paletteOf(surface_));
        }
        painter->drawImage(offset, image);
    }

private:
    AdaptiveSectionSurface* surface_; // the effect's owner
};

} // namespace

AdaptiveSectionSurface::AdaptiveSectionSurface(qreal cornerRadius, QWidget* parent)
    : QWidget(parent), cornerRadius_(cornerRadius)
{
    setGraphicsEffect(new SectionSurfaceClip(this));
}

void AdaptiveSectionSurface::paint(QPainter& painter, const QRectF& rect, qreal cornerRadius, const UiTraits& traits,
                                   const KitPalette& palette)
{
    paintBackground(painter, rect, cornerRadius, traits, palette);
    paintBorder(painter, rect, cornerRadius, traits, palette);
}

void AdaptiveSectionSurface::paintBackground(QPainter& painter, const QRectF& rect, qreal cornerRadius,
                                             const UiTraits& traits, const KitPalette& palette)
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
}

void AdaptiveSectionSurface::paintBorder(QPainter& painter, const QRectF& rect, qreal cornerRadius,
                                         const UiTraits& traits, const KitPalette& palette)
{
    if (traits.increasedContrast)
        strokeInside(painter, rect, cornerRadius, 1.0, palette.separator);
    else
        strokeInside(painter, rect, cornerRadius, 0.5,
                     traits.isDark ? withOpacity(Qt::white, 0.12) : withOpacity(Qt::black, 0.08));
}

void AdaptiveSectionSurface::paintEvent(QPaintEvent*)
{
    // The border comes with the clip, over the children.
    QPainter painter(this);
    paintBackground(painter, QRectF(rect()), cornerRadius_, UiEnvironment::traitsOf(this),
                    UiEnvironment::paletteOf(this));
}

} // namespace tandrel
