#include "ui/popover/RevealMotion.h"

#include "ui/kit/UiEnvironment.h"

#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>

namespace tandrel {

namespace {

constexpr const char* kTarget = "tandrelRevealTarget";
constexpr const char* kMotion = "tandrelRevealMotion"; // the running motion's object name

void reveal(QWidget* widget, bool shown, const std::optional<MotionCurve>& curve, bool resizes)
{
    const QVariant target = widget->property(kTarget);
    const bool heading = target.isValid() ? target.toBool() : !widget->isHidden();
    if (heading == shown)
        return;
    widget->setProperty(kTarget, shown);
    if (auto* running = widget->findChild<QVariantAnimation*>(kMotion, Qt::FindDirectChildrenOnly)) {
        running->disconnect();
        delete running;
    }

    // At rest the widget draws itself, at its own height.
    const auto settle = [widget, shown] {
        widget->setGraphicsEffect(nullptr);
        widget->setMaximumHeight(QWIDGETSIZE_MAX);
        widget->setVisible(shown);
    };
    const bool reduceMotion = UiEnvironment::traitsOf(widget).reduceMotion;
    if (!curve || !Motion::isEnabled(reduceMotion)) {
        settle();
        return;
    }
    const double from = shownOpacity(widget);
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!fade) {
        fade = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(fade);
    }
    const int full = widget->sizeHint().height();
    const auto apply = [widget, fade, full, resizes](const QVariant& value) {
        const double progress = value.toDouble();
        fade->setOpacity(std::clamp(progress, 0.0, 1.0));
        if (resizes) // a spring overshoots: never below nothing
            widget->setMaximumHeight(std::max(0, qRound(progress * full)));
    };
    apply(from);
    widget->show();
    auto* motion = Motion::animate(widget, *curve, from, shown ? 1.0 : 0.0, apply, reduceMotion);
    motion->setObjectName(kMotion);
    QObject::connect(motion, &QAbstractAnimation::finished, widget, settle);
}

} // namespace

void revealVertically(QWidget* widget, bool shown, const std::optional<MotionCurve>& curve)
{
    reveal(widget, shown, curve, true);
}

void fadeVisibility(QWidget* widget, bool shown, const std::optional<MotionCurve>& curve)
{
    reveal(widget, shown, curve, false);
}

double shownOpacity(const QWidget* widget)
{
    if (const auto* fade = qobject_cast<const QGraphicsOpacityEffect*>(widget->graphicsEffect()))
        return fade->opacity();
    return widget->isHidden() ? 0 : 1;
}

} // namespace tandrel
