/*
 * Keeps a button's old and new label and animates between them, with one fade for the contents and
 * another progress for the size. set() moves the current label into previous_ and restarts both;
 * size() and paint() read them back. The spinner's timer follows the current label and the owner's
 * visibility, which is why the owner has to report its show and hide events.
 */
#include "ui/kit/LabelTransition.h"

#include "ui/kit/UiEnvironment.h"

#include <QPainter>
#include <QWidget>

namespace tandrel {

namespace {

constexpr int kSpinnerStepMs = 80; // eight spokes: about 0.64 s a turn

} // namespace

LabelTransition::LabelTransition(QWidget* owner) : owner_(owner), fade_(owner), resize_(owner)
{
    spinnerTimer_.setInterval(kSpinnerStepMs);
    QObject::connect(&spinnerTimer_, &QTimer::timeout, owner, [this] {
        // Eight steps make a turn: 0.875 + 0.125 reaches 1, which wraps to 0.
        spinnerPhase_ = std::fmod(spinnerPhase_ + 1.0 / 8, 1.0);
        owner_->update();
    });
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
    // If a change is still under way, the label that was fading in becomes the old one and the one
    // before it is dropped.
    previous_ = current_;
    current_ = next;
    fade_.restart(fade, reduceMotion);
    resize_.restart(resize, reduceMotion);
    syncSpinner();
}

QSizeF LabelTransition::size() const
{
    const QSizeF to = current_.size();
    if (!resize_.isRunning() || resize_.progress() >= 1) // no overshoot past the new size
        return to;
    const QSizeF from = previous_.size();
    return QSizeF(resize_.mix(from.width(), to.width()), resize_.mix(from.height(), to.height()));
}

void LabelTransition::paint(QPainter& painter, const QRectF& rect, const QColor& color) const
{
    fade_.paint(painter, [&](QPainter& p) { previous_.paint(p, rect, color, spinnerPhase_); },
                [&](QPainter& p) { current_.paint(p, rect, color, spinnerPhase_); });
}

void LabelTransition::visibilityChanged() { syncSpinner(); }

void LabelTransition::syncSpinner()
{
    const bool spinning = isOnScreen(owner_) && current_.lead == ButtonLabel::Lead::spinner;
    // Starting an active QTimer again would restart its interval and delay the next step, hence
    // the check.
    if (spinning && !spinnerTimer_.isActive())
        spinnerTimer_.start();
    else if (!spinning)
        spinnerTimer_.stop();
}

} // namespace tandrel
