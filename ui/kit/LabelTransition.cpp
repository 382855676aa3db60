#include "ui/kit/LabelTransition.h"

#include <QPainter>
#include <QWidget>

namespace tandrel {

namespace {

constexpr int kSpinnerStepMs = 80; // eight spokes: about 0.64 s a turn

qreal mix(qreal from, qreal to, qreal progress) { return from + (to - from) * progress; }

} // namespace

LabelTransition::LabelTransition(QWidget* owner) : owner_(owner)
{
    spinnerTimer_.setInterval(kSpinnerStepMs);
    QObject::connect(&spinnerTimer_, &QTimer::timeout, owner, [this] {
        spinnerPhase_ = std::fmod(spinnerPhase_ + 1.0 / 8, 1.0);
        owner_->update();
    });
}

LabelTransition::~LabelTransition()
{
    // The animations belong to the owner, which outlives this member: they must not call back.
    delete fadeAnimation_.data();
    delete resizeAnimation_.data();
}

void LabelTransition::set(const ButtonLabel& next, const MotionCurve& fade, const MotionCurve& resize,
                          bool reduceMotion)
{
    if (hasContents_ && next == current_)
        return;
    if (!hasContents_) {
        hasContents_ = true;
        current_ = next;
        syncSpinner();
        return;
    }
    previous_ = current_;
    current_ = next;
    fade_ = 0;
    resize_ = 0;
    for (auto* running : { fadeAnimation_.data(), resizeAnimation_.data() }) {
        if (running)
            running->stop();
    }
    fadeAnimation_ = Motion::animate(owner_, fade, 0.0, 1.0, [this](const QVariant& value) {
        fade_ = value.toReal();
        owner_->update();
    }, reduceMotion);
    resizeAnimation_ = Motion::animate(owner_, resize, 0.0, 1.0, [this](const QVariant& value) {
        resize_ = value.toReal();
        owner_->updateGeometry();
        owner_->update();
    }, reduceMotion);
    syncSpinner();
}

QSizeF LabelTransition::size() const
{
    const QSizeF to = current_.size();
    if (resize_ >= 1)
        return to;
    const QSizeF from = previous_.size();
    return QSizeF(mix(from.width(), to.width(), resize_), mix(from.height(), to.height(), resize_));
}

void LabelTransition::paint(QPainter& painter, const QRectF& rect, const QColor& color) const
{
    if (fade_ < 1) {
        painter.save();
        painter.setOpacity(painter.opacity() * (1 - std::clamp(fade_, 0.0, 1.0)));
        previous_.paint(painter, rect, color, spinnerPhase_);
        painter.restore();
    }
    painter.save();
    painter.setOpacity(painter.opacity() * std::clamp(fade_, 0.0, 1.0));
    current_.paint(painter, rect, color, spinnerPhase_);
    painter.restore();
}

void LabelTransition::visibilityChanged() { syncSpinner(); }

void LabelTransition::syncSpinner()
{
    const bool spinning = owner_->isVisible() && current_.lead == ButtonLabel::Lead::spinner;
    if (spinning && !spinnerTimer_.isActive())
        spinnerTimer_.start();
    else if (!spinning)
        spinnerTimer_.stop();
}

} // namespace tandrel
