/*
 * Draws a level as a track with a filled part and moves the fill when the level changes. setLevel
 * stores the new level at once, then starts a spring that carries shownLevel_ towards it and
 * repaints at each step. paintEvent asks fillWidth whether to fill and how wide, so the fill
 * appears or goes with the latest level while its width trails behind.
 */
#include "ui/popover/SliderStyleVUMeterBar.h"

#include "ui/kit/Motion.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/popover/PopoverPaint.h"
#include "ui/popover/model/PopoverReadouts.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace tandrel {

namespace {
qreal shownLevelOf(float level) { return std::clamp(static_cast<qreal>(level), 0.0, 1.0); }
} // namespace

SliderStyleVUMeterBar::SliderStyleVUMeterBar(float level, bool isActive, QWidget* parent)
    : QWidget(parent), level_(level), isActive_(isActive), shownLevel_(shownLevelOf(level))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SliderStyleVUMeterBar::setLevel(float level, bool isActive)
{
    const qreal target = shownLevelOf(level);
    // Compared before level_ is overwritten, and after clamping: going from 1.2 to 1.5 is no move
    // and leaves a running spring alone.
    const bool moved = target != shownLevelOf(level_);
    level_ = level;
    isActive_ = isActive;
    update();
    if (!moved)
        return;
    // Two springs would both write shownLevel_, so the old one stops first; the new one starts
    // from wherever the fill stands.
    if (motion_)
        motion_->stop();
    motion_ = Motion::animate(
        this, MotionCurve::interpolatingSpring(1, 260, 24), shownLevel_, target,
        [this](const QVariant& v) {
            shownLevel_ = v.toReal();
            update();
        },
        UiEnvironment::traitsOf(this).reduceMotion);
}

std::optional<double> SliderStyleVUMeterBar::fillWidth() const
{
    // Whether a fill shows is the level's; its width follows the spring.
    if (!sliderMeterFillWidth(level_, isActive_, width()))
        return std::nullopt;
    // At width 100 a shown level of 0.02 gives 2, raised to 4, so a fill growing from 0 starts as
    // a visible stub.
    return std::max(width() * shownLevel_, 4.0);
}

void SliderStyleVUMeterBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    const bool dark = UiEnvironment::traitsOf(this).isDark;
    const QRectF track(rect());
    const qreal radius = track.height() / 2;
    fillRoundedRect(painter, track, radius, dark ? withOpacity(Qt::white, 0.18) : withOpacity(Qt::black, 0.14));
    const auto width = fillWidth();
    if (!width)
        return;
    const QRectF fill(track.left(), track.top(), *width, track.height());
    QLinearGradient gradient(fill.topLeft(), fill.topRight());
    gradient.setColorAt(0, palette.accent);
    gradient.setColorAt(1, withOpacity(palette.accent, 0.8));
    fillRoundedRect(painter, fill, radius, gradient);
}

} // namespace tandrel
