/*
 * Paints a spinner from a phase that a timer moves on by a twelfth of a turn. The show and hide
 * events start and stop the timer, so a hidden spinner causes no repaints.
 */
#include "ui/popover/PopoverSpinner.h"

#include "ui/kit/ButtonLabel.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/popover/PopoverPaint.h"

#include <QPainter>
#include <QtMath>

#include <cmath>

namespace tandrel {

namespace {
constexpr int kStepMs = 83; // one of the twelve spokes a step, a turn a second
} // namespace

PopoverSpinner::PopoverSpinner(qreal diameter, Tint tint, QWidget* parent)
    : QWidget(parent), diameter_(diameter), tint_(tint)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    timer_.setInterval(kStepMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // fmod drops whole turns, so the phase stays below 1 however long the spinner runs.
        phase_ = std::fmod(phase_ + 1.0 / 12, 1.0);
        update();
    });
}

QSize PopoverSpinner::sizeHint() const { return {qCeil(diameter_), qCeil(diameter_)}; }

void PopoverSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    // Centred, because the hint is rounded up: a diameter of 15.5 in a 16 px widget leaves 0.25 on
    // each side.
    const QRectF box((width() - diameter_) / 2, (height() - diameter_) / 2, diameter_, diameter_);
    paintSpinner(painter, box, phase_,
                 resolveTint(tint_, UiEnvironment::paletteOf(this)));
}

void PopoverSpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    timer_.start();
}

void PopoverSpinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    timer_.stop();
}

} // namespace tandrel
