/*
 * Runs a timer between show and hide that moves a phase, from which paintEvent() draws the
 * spinner.
 */
#include "ui/settings/SettingsSpinner.h"

#include "ui/kit/ButtonLabel.h"
#include "ui/kit/UiEnvironment.h"

#include <QPainter>
#include <QTimer>

namespace tandrel {

SettingsSpinner::SettingsSpinner(qreal diameter, QWidget* parent)
    : QWidget(parent), timer_(new QTimer(this))
{
    setFixedSize(qCeil(diameter), qCeil(diameter));
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        // Eight steps of 0.125 make one turn in 640 ms; 0.875 goes back to 0.
        phase_ = std::fmod(phase_ + 0.125, 1.0);
        update();
    });
}

void SettingsSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    paintSpinner(painter, QRectF(rect()), phase_, UiEnvironment::paletteOf(this).secondary);
}

void SettingsSpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // With reduced motion the timer stays off and the spinner stands still at its phase.
    if (!UiEnvironment::traitsOf(this).reduceMotion)
        timer_->start();
}

void SettingsSpinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    timer_->stop();
}

} // namespace tandrel
