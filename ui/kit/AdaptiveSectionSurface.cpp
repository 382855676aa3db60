/*
 * Draws a section's card in two passes with the children between them: the widget's own paintEvent
 * fills the background, and a child widget kept on top strokes the border. A resize cuts the mask
 * anew and stretches the border, and each widget child added later makes the border rise again.
 * The drawing itself sits in static functions that take traits and palette, so a card can also be
 * painted without a widget.
 */
#include "ui/kit/AdaptiveSectionSurface.h"

#include "ui/kit/ButtonSurface.h"
#include "ui/kit/UiEnvironment.h"

#include <QChildEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tandrel {

namespace {

// The hairline, over the card's children.
class SectionSurfaceBorder final : public QWidget {
public:
    explicit SectionSurfaceBorder(AdaptiveSectionSurface* surface) : QWidget(surface), surface_(surface)
    {
        // The border covers the whole card, so without this it would take the clicks meant for the
        // children below it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        AdaptiveSectionSurface::paintBorder(painter, QRectF(rect()), surface_->cornerRadius(),
                                            UiEnvironment::traitsOf(surface_), UiEnvironment::paletteOf(surface_));
    }

private:
    AdaptiveSectionSurface* surface_; // the parent
};

} // namespace

AdaptiveSectionSurface::AdaptiveSectionSurface(qreal cornerRadius, QWidget* parent)
    : QWidget(parent), cornerRadius_(cornerRadius)
{
    border_ = new SectionSurfaceBorder(this);
}

QRegion AdaptiveSectionSurface::roundedRegion(const QSize& size, qreal cornerRadius)
{
    const int width = size.width();
    const int height = size.height();
    // Limited to half the shorter side, so that opposite corners cannot overlap: a radius of 30 on
    // 100 by 40 becomes 20, and the two bands then fill the whole height.
    const qreal radius = std::clamp<qreal>(cornerRadius, 0, std::min(width, height) / 2.0);
    const int band = qCeil(radius);
    // The middle may be empty. At height 15 and radius 7.5 the band is 8, and row 7 is added from
    // both ends, which a union allows.
    QRegion region(0, band, width, std::max(0, height - 2 * band));
    for (int y = 0; y < band; ++y) {
        // A row reaches furthest out at its edge nearest the middle.
        const qreal dy = radius - std::min<qreal>(y + 1, radius);
        // Rounding the inset down keeps the pixels the arc merely crosses. With radius 10, row 0
        // has dy 9, the root of 100 − 81 is about 4.36, and the inset of 5.64 becomes 5.
        const int inset = qFloor(radius - std::sqrt(radius * radius - dy * dy));
        region += QRect(inset, y, width - 2 * inset, 1);
        region += QRect(inset, height - 1 - y, width - 2 * inset, 1);
    }
    return region;
}

void AdaptiveSectionSurface::resizeEvent(QResizeEvent*)
{
    setMask(roundedRegion(size(), cornerRadius_));
    // The border is not part of the caller's layout, so it has to be resized here.
    border_->setGeometry(rect());
}

void AdaptiveSectionSurface::childEvent(QChildEvent* event)
{
    QWidget::childEvent(event);
    // Creating the border sends this event while border_ is still null, hence the null test. A
    // child may still be under construction at this point, so nothing beyond its being a widget is
    // asked of it.
    if (event->added() && border_ && event->child() != border_ && event->child()->isWidgetType())
        border_->raise();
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
        // Sets only the brush: the shared drawRoundedRect after the branches lays this veil over
        // the material just drawn.
        painter.setBrush(traits.isDark ? withOpacity(Qt::white, 0.04) : withOpacity(Qt::black, 0.02));
    } else if (traits.isCapturingIntroSnapshot) {
        // Capturing wins over reduced transparency: with both set, the card is this flat white and
        // not the control background.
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
    // The border is the overlay's, over the children.
    QPainter painter(this);
    paintBackground(painter, QRectF(rect()), cornerRadius_, UiEnvironment::traitsOf(this),
                    UiEnvironment::paletteOf(this));
}

} // namespace tandrel
