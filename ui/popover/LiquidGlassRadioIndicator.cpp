/*
 * Paints a round selection mark whose dot springs in and out. The selected flag picks the disc's
 * fill and border at once, while the animated selection value scales and fades the dot, so the two
 * differ while a motion runs.
 */
#include "ui/popover/LiquidGlassRadioIndicator.h"

#include "ui/kit/Motion.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/popover/PopoverPaint.h"
#include "ui/popover/model/SourceCardModel.h"

#include <QPainter>

namespace tandrel {

LiquidGlassRadioIndicator::LiquidGlassRadioIndicator(bool isSelected, QWidget* parent)
    : QWidget(parent), isSelected_(isSelected), selection_(isSelected ? 1 : 0)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LiquidGlassRadioIndicator::setSelected(bool selected)
{
    // Asking again for the state already headed for leaves a motion under way alone.
    if (selected == isSelected_)
        return;
    isSelected_ = selected;
    if (motion_)
        motion_->stop();
    motion_ = Motion::animate(
        this, MotionCurve::spring(0.24, 0.75), selection_, selected ? 1.0 : 0.0,
        [this](const QVariant& v) {
            selection_ = v.toReal();
            update();
        },
        UiEnvironment::traitsOf(this).reduceMotion);
}

void LiquidGlassRadioIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    const bool dark = UiEnvironment::traitsOf(this).isDark;
    const QRectF disc((width() - kDiameter) / 2, (height() - kDiameter) / 2, kDiameter, kDiameter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(resolveTint(radioIndicatorFill(isSelected_, dark), palette));
    painter.drawEllipse(disc);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(resolveTint(radioIndicatorBorder(isSelected_), palette), 1));
    // Half the 1 wide pen is taken off each side, which keeps the border inside the disc.
    painter.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));

    const qreal scale = std::max(selection_, 0.00001);
    if (selection_ <= 0)
        return;
    const qreal dot = kDotDiameter * scale;
    // Only the opacity is clamped, so a spring value above 1 briefly enlarges the dot: 1.1 gives
    // 6.5 × 1.1 = 7.15 across at full opacity.
    painter.setOpacity(std::clamp(selection_, 0.0, 1.0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(disc.center().x() - dot / 2, disc.center().y() - dot / 2, dot, dot));
}

} // namespace tandrel
