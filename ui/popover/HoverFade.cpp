/*
 * Fades a widget's hover highlight through one animated progress value, starting each time from
 * the value reached.
 */
#include "ui/popover/HoverFade.h"

#include "ui/kit/Motion.h"
#include "ui/kit/UiEnvironment.h"

#include <QWidget>

namespace tandrel {

void HoverFade::setHovered(bool hovered)
{
    const qreal target = hovered ? 1 : 0;
    // Stopped before the early return: if the pointer leaves before the first step, progress is
    // still 0 and the old motion must not run on to 1.
    if (motion_)
        motion_->stop();
    if (target == progress_)
        return;
    motion_ = Motion::animate(
        owner_, MotionCurve::easeOut(0.14), progress_, target,
        [this](const QVariant& v) {
            progress_ = v.toReal();
            owner_->update();
        },
        UiEnvironment::traitsOf(owner_).reduceMotion);
}

} // namespace tandrel
