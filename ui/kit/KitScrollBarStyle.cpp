/*
 * Shapes and paints scroll bars, and hands other controls on to QProxyStyle. subControlRect()
 * divides the bar's length into the stretch before the thumb, the thumb and the stretch after it;
 * drawComplexControl() asks it for the thumb, so the painted thumb and the reported one stay in
 * step. The style keeps no state of its own: colours are looked up through the widget at each
 * paint.
 */
#include "ui/kit/KitScrollBarStyle.h"

#include "ui/kit/KitPalette.h"
#include "ui/kit/UiEnvironment.h"

#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include <algorithm>

namespace tandrel {

void KitScrollBarStyle::applyTo(QScrollBar* bar)
{
    auto* style = new KitScrollBarStyle;
    // QWidget::setStyle() takes no ownership, so it is this parent that deletes the style along
    // with the bar.
    style->setParent(bar);
    bar->setStyle(style);
    // Hover and press change the thumb's colour: the bar hears the pointer.
    bar->setAttribute(Qt::WA_Hover);
}

QColor KitScrollBarStyle::thumbColor(const QColor& primary, bool dark, bool active)
{
    const double opacity = active ? (dark ? 0.55 : 0.5) : (dark ? 0.38 : 0.32);
    return withOpacity(primary, opacity);
}

int KitScrollBarStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        return kExtent;
    case PM_ScrollBarSliderMin:
        return kMinimumThumb;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int KitScrollBarStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                 QStyleHintReturn* returned) const
{
    // A click in the track jumps there, as the desktop's own bars do.
    if (hint == SH_ScrollBar_LeftClickAbsolutePosition)
        return true;
    return QProxyStyle::styleHint(hint, option, widget, returned);
}

QRect KitScrollBarStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                        const QWidget* widget) const
{
    const auto* bar = control == CC_ScrollBar ? qstyleoption_cast<const QStyleOptionSlider*>(option) : nullptr;
    if (!bar)
        return QProxyStyle::subControlRect(control, option, sub, widget);
    const bool vertical = bar->orientation == Qt::Vertical;
    const QRect groove = bar->rect;
    const int length = vertical ? groove.height() : groove.width();
    const qint64 range = qint64(bar->maximum) - bar->minimum;
    int thumb = length;
    // The thumb is to the bar as a page is to the whole content: length 200, page 100 and range
    // 300 give 200 * 100 / 400 = 50. The 64-bit product keeps large ranges from overflowing.
    if (range > 0)
        thumb = int(qint64(length) * bar->pageStep / (range + bar->pageStep));
    // std::clamp needs a lower bound no higher than the upper one, hence the inner min: a 20-pixel
    // bar gets a 20-pixel thumb, not 28.
    thumb = std::clamp(thumb, std::min(kMinimumThumb, length), length);
    // The thumb travels only over the length it leaves free: at position 150 of 0 to 300, with 150
    // pixels free, it starts at 75.
    const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - thumb,
                                              bar->upsideDown);
    const auto along = [&](int from, int size) {
        return vertical ? QRect(groove.left(), groove.top() + from, groove.width(), size)
                        : QRect(groove.left() + from, groove.top(), size, groove.height());
    };
    switch (sub) {
    case SC_ScrollBarGroove:
        return groove;
    case SC_ScrollBarSlider:
        return along(start, thumb);
    case SC_ScrollBarSubPage:
        return along(0, start);
    case SC_ScrollBarAddPage:
        return along(start + thumb, length - start - thumb);
    default: // no arrows, no first and last buttons
        return {};
    }
}

void KitScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                           QPainter* painter, const QWidget* widget) const
{
    const auto* bar = control == CC_ScrollBar ? qstyleoption_cast<const QStyleOptionSlider*>(option) : nullptr;
    if (!bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    if (bar->maximum <= bar->minimum)
        return; // nothing to scroll: no thumb
    const QRectF thumb = QRectF(subControlRect(control, option, SC_ScrollBarSlider, widget))
                             .adjusted(kInset, kInset, -kInset, -kInset);
    // The state flags speak for the whole bar, so the active sub-control must also be the thumb
    // before it is drawn stronger.
    const bool active = (bar->activeSubControls & SC_ScrollBarSlider)
        && (bar->state & (State_MouseOver | State_Sunken));
    // Half the shorter side rounds the ends fully: a 10-pixel bar less both insets leaves 6, so
    // the radius is 3.
    const qreal radius = std::min(thumb.width(), thumb.height()) / 2;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(thumbColor(UiEnvironment::paletteOf(widget).primary, UiEnvironment::traitsOf(widget).isDark,
                                 active));
    painter->drawRoundedRect(thumb, radius, radius);
    painter->restore();
}

} // namespace tandrel
