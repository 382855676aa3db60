#include "ui/popover/RevealMotion.h"

#include "ui/kit/Motion.h"
#include "ui/kit/UiEnvironment.h"

#include <QVariantAnimation>
#include <QWidget>

namespace tandrel {

namespace {
constexpr const char* kTarget = "tandrelRevealTarget";
constexpr const char* kMotion = "tandrelRevealMotion"; // the running motion's object name
} // namespace

void revealVertically(QWidget* widget, bool shown, const std::optional<MotionCurve>& curve)
{
    const QVariant target = widget->property(kTarget);
    const bool heading = target.isValid() ? target.toBool() : !widget->isHidden();
    if (heading == shown)
        return;
    widget->setProperty(kTarget, shown);
    if (auto* running = widget->findChild<QVariantAnimation*>(kMotion, Qt::FindDirectChildrenOnly))
        delete running;

    const bool reduceMotion = UiEnvironment::traitsOf(widget).reduceMotion;
    if (!curve || !Motion::isEnabled(reduceMotion)) {
        widget->setMaximumHeight(QWIDGETSIZE_MAX);
        widget->setVisible(shown);
        return;
    }
    const int full = widget->sizeHint().height();
    const int from = widget->isHidden() ? 0 : std::min(widget->height(), full);
    const int to = shown ? full : 0;
    widget->setMaximumHeight(from);
    widget->show();
    auto* motion = Motion::animate(
        widget, *curve, from, to,
        [widget, shown, to](const QVariant& value) {
            const int height = value.toInt();
            widget->setMaximumHeight(std::max(height, 0));
            if (height != to)
                return;
            widget->setMaximumHeight(QWIDGETSIZE_MAX);
            widget->setVisible(shown);
        },
        reduceMotion);
    motion->setObjectName(kMotion);
}

} // namespace tandrel
