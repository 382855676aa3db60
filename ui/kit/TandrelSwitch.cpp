/*
 * Paints a two-state switch from the button's checked flag, which QAbstractButton flips on a
 * click. Nothing about the position is stored, so the knob jumps between its two ends.
 */
#include "ui/kit/TandrelSwitch.h"

#include "ui/kit/UiEnvironment.h"

#include <QPainter>

namespace tandrel {

TandrelSwitch::TandrelSwitch(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setFixedSize(sizeHint());
}

void TandrelSwitch::paintEvent(QPaintEvent*)
{
    const UiTraits traits = UiEnvironment::traitsOf(this);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    QPainter painter(this);
    beginKitPaint(painter, this);
    // At 26 × 15 the track is 25 × 14, with ends of radius 7.
    const QRectF track(0.5, 0.5, width() - 1, height() - 1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? palette.accent : withOpacity(traits.isDark ? Qt::white : Qt::black, traits.isDark ? 0.15 : 0.09));
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal knob = track.height() - 2;
    // The knob is 12 wide, 1 from the track's edge: x is 12.5 when on, 1.5 when off.
    const qreal x = isChecked() ? track.right() - 1 - knob : track.left() + 1;
    // A faint copy 0.4 lower, drawn first, serves as the knob's shadow.
    painter.setBrush(withOpacity(Qt::black, 0.12));
    painter.drawEllipse(QRectF(x, track.top() + 1.4, knob, knob));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 1, knob, knob));
}

} // namespace tandrel
