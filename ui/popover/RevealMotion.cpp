/*
 * Shows or hides a widget by driving an opacity effect and, for revealVertically, its maximum
 * height too. The target is recorded first; then the widget either settles at once or runs along
 * the curve from its present opacity.
 */
#include "ui/popover/RevealMotion.h"

#include "ui/kit/UiEnvironment.h"
#include "ui/kit/VisibilityMotion.h"

#include <QGraphicsOpacityEffect>
#include <QWidget>

#include <algorithm>

namespace tandrel {

namespace {

void reveal(QWidget* widget, bool shown, const std::optional<MotionCurve>& curve, bool resizes)
{
    // Never sent anywhere yet, it heads where it is.
    if (VisibilityMotion::heading(widget).value_or(!widget->isHidden()) == shown)
        return;
    VisibilityMotion::turn(widget, shown);

    const auto settle = [widget, shown] { VisibilityMotion::rest(widget, shown); };
    const bool reduceMotion = UiEnvironment::traitsOf(widget).reduceMotion;
    if (!curve || !Motion::isEnabled(reduceMotion)) {
        settle();
        return;
    }
    // Read before an effect is created: a hidden widget without one gives 0, while a new
    // QGraphicsOpacityEffect starts at 0.7.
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
        // With a full height of 80, progress 0.5 caps the widget at 40 and 1.05 at 84.
        if (resizes) // a spring overshoots: never below nothing
            widget->setMaximumHeight(std::max(0, qRound(progress * full)));
    };
    // The first frame is set before show(), or a hidden widget could flash at full height.
    apply(from);
    widget->show();
    VisibilityMotion::run(widget, *curve, from, shown, apply, settle, reduceMotion);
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
