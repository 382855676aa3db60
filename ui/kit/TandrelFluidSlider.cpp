/*
 * Draws a horizontal slider whose knob is placed by a spring. Mouse and key input become values
 * that are set as the spring's target; the spring reports values to the binding and publishes a
 * display value, and each change of that repaints the widget. Changes made elsewhere arrive
 * through the binding's observer, if it has one. Showing the widget reads the binding again, and
 * hiding or destroying it invalidates the spring's display link.
 */
#include "ui/kit/TandrelFluidSlider.h"

#include "ui/kit/QtFrameClock.h"
#include "ui/kit/TandrelDoubleClickRegistry.h"
#include "ui/kit/UiEnvironment.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace tandrel {

// The spring takes its first value from the member binding_, as the parameter has been moved from;
// binding_ must be declared before spring_.
TandrelFluidSlider::TandrelFluidSlider(SliderBinding binding, TandrelFluidSliderSpring::Range range, Options options,
                                       QWidget* parent)
    : QWidget(parent), binding_(std::move(binding)), options_(std::move(options)),
      spring_(std::make_shared<TandrelFluidSliderSpring>(kitFrameClock(), range, binding_.get()))
{
    spring_->snapTransform = options_.snapTransform;
    spring_->roundEmittedToIntegers = options_.roundEmittedToIntegers;
    spring_->onValueChange = binding_.set;
    displaySubscription_ = spring_->displayValue.subscribe([this](double) { update(); });
    // Without an observer, a change made elsewhere is picked up when the slider is next shown or
    // reset by a double click.
    if (binding_.observe)
        bindingSubscription_ = binding_.observe([this] { spring_->observeExternalValue(binding_.get()); });
    if (options_.onDoubleClickReset) {
        // The first click of the pair has already set a target. The drag is dropped and the spring
        // synced before the reset callback runs, so that target does not compete with the reset
        // value.
        anchor_ = new TandrelDoubleClickAnchor(this, [this] {
            dragging_ = false;
            spring_->cancelDragAndSync(binding_.get());
            options_.onDoubleClickReset();
        });
    }
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
}

// The spring is shared and may outlive the widget, so its link is ended here explicitly.
TandrelFluidSlider::~TandrelFluidSlider() { spring_->invalidateDisplayLink(); }

TandrelFluidSlider::Metrics TandrelFluidSlider::metrics() const
{
    switch (options_.controlSize) {
    case PlatformControlSize::mini:
        return { 12, 3 };
    case PlatformControlSize::small:
        return { 16, 3.5 };
    default:
        return { 20, 4 };
    }
}

QSize TandrelFluidSlider::sizeHint() const
{
    const Metrics m = metrics();
    // The extra 2 leave room above and below the knob for its shadow: a knob of 20 gives a height
    // of 22.
    return QSize(160, int(m.knob) + 2);
}

QSize TandrelFluidSlider::minimumSizeHint() const
{
    const Metrics m = metrics();
    return QSize(int(m.knob) * 3, int(m.knob) + 2);
}

QPointF TandrelFluidSlider::knobCentre(double value) const
{
    const qreal knob = metrics().knob;
    const qreal usable = std::max(0.0, width() - knob);
    // The centre stays half a knob away from either end. With a width of 220 and a knob of 20, a
    // share of 0.25 lands at 10 + 200 × 0.25 = 60; valueAt() reverses this.
    return { knob / 2 + usable * spring_->normalise(value), height() / 2.0 };
}

double TandrelFluidSlider::valueAt(qreal x) const
{
    const qreal knob = metrics().knob;
    const qreal usable = width() - knob;
    // A widget no wider than its knob has no travel, so the share is 0 and nothing is divided by
    // zero.
    const double share = usable > 0 ? std::clamp((x - knob / 2) / usable, 0.0, 1.0) : 0.0;
    return spring_->denormalise(share);
}

void TandrelFluidSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const qreal x = event->position().x();
    // Uses the displayed value, not the target, so that the grab is judged against the knob the
    // user sees while it is still moving.
    const qreal knobX = knobCentre(spring_->displayValue.get()).x();
    // Taken by the knob it stays under the pointer where it was grabbed; on the track it goes there.
    grabOffset_ = std::abs(x - knobX) <= metrics().knob / 2 ? x - knobX : 0;
    dragging_ = true;
    spring_->setEditing(true);
    // Pressing at 64 with the knob's centre at 60 gives an offset of 4 and a target for 60, so the
    // knob does not jump.
    spring_->setInteractiveTarget(valueAt(x - grabOffset_));
}

void TandrelFluidSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging_)
        spring_->setInteractiveTarget(valueAt(event->position().x() - grabOffset_));
}

void TandrelFluidSlider::mouseReleaseEvent(QMouseEvent* event)
{
    // After a reset by double click the drag is already over, and the release that follows is
    // ignored.
    if (!dragging_ || event->button() != Qt::LeftButton)
        return;
    dragging_ = false;
    spring_->setEditing(false);
}

void TandrelFluidSlider::keyPressEvent(QKeyEvent* event)
{
    int direction = 0;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        direction = -1;
        break;
    case Qt::Key_Right:
    case Qt::Key_Up:
        direction = 1;
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // Repeated keys add to the value last asked for, so small steps still build up if the spring
    // alters the target it is given. A target changed by anything else no longer matches, and
    // stepping starts again from there.
    const bool continuing = keyTarget_ && spring_->targetNormalized() == keyTargetNormalized_;
    const double base = continuing ? *keyTarget_ : spring_->denormalise(spring_->targetNormalized());
    // One step is a hundredth of the range: 2 for a range from 0 to 200.
    keyTarget_ = spring_->clamp(base + direction * spring_->range.span() / 100);
    spring_->setInteractiveTarget(*keyTarget_);
    // Read back after setting, since the comparison at the next key is an exact one.
    keyTargetNormalized_ = spring_->targetNormalized();
}

void TandrelFluidSlider::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The bound value may have changed while the slider was hidden.
    spring_->snapToCurrentValue(binding_.get());
}

void TandrelFluidSlider::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    dragging_ = false;
    spring_->invalidateDisplayLink();
}

void TandrelFluidSlider::paintEvent(QPaintEvent*)
{
    const UiTraits traits = UiEnvironment::traitsOf(this);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    const Metrics m = metrics();
    QPainter painter(this);
    beginKitPaint(painter, this);
    painter.setPen(Qt::NoPen);
    const QPointF knob = knobCentre(spring_->displayValue.get());
    // Reaches half its thickness beyond the knob's end positions, so the rounded caps centre on
    // them: at a width of 220, with knob 20 and track 4, it runs from 8 to 212.
    const QRectF track(m.knob / 2 - m.track / 2, (height() - m.track) / 2, width() - m.knob + m.track, m.track);
    painter.setBrush(withOpacity(palette.primary, traits.isDark ? 0.16 : 0.1));
    painter.drawRoundedRect(track, m.track / 2, m.track / 2);
    QRectF filled = track;
    // Ends at the knob's centre, where the disc drawn later covers its rounded end.
    filled.setRight(knob.x());
    painter.setBrush(palette.accent);
    painter.drawRoundedRect(filled, m.track / 2, m.track / 2);

    const QRectF disc(knob.x() - m.knob / 2, knob.y() - m.knob / 2, m.knob, m.knob);
    painter.setBrush(withOpacity(Qt::black, traits.isDark ? 0.3 : 0.12));
    // The shadow lies half a unit lower and must be drawn before the disc.
    painter.drawEllipse(disc.translated(0, 0.5));
    painter.setBrush(traits.isDark ? grey(0.88) : QColor(Qt::white));
    painter.setPen(QPen(withOpacity(Qt::black, traits.isDark ? 0.25 : 0.12), 0.5));
    // Inset by half the pen's width of 0.5, so the outline stays within the knob's diameter.
    painter.drawEllipse(disc.adjusted(0.25, 0.25, -0.25, -0.25));
}

} // namespace tandrel
