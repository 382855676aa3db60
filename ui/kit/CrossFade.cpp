/*
 * Starts or joins a fade when the owner's contents change, and blends the two sets of contents by
 * the motion's progress.
 */
#include "ui/kit/CrossFade.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace tandrel {

void CrossFade::changed(const std::optional<MotionCurve>& motion)
{
    if (motion && owner()->isVisible())
        restart(motion);
    else if (!keepsItsStart())
        restart(std::nullopt);
    owner()->updateGeometry();
    owner()->update();
}

void CrossFade::paint(QPainter& painter, const std::function<void(QPainter&)>& old,
                      const std::function<void(QPainter&)>& current) const
{
    // A curve may overshoot: at 1.05 mix() goes past its target, but opacity must stop at 1.
    const qreal shown = std::clamp<qreal>(progress(), 0, 1);
    if (shown < 1) {
        painter.save();
        // Multiplied, so an opacity the caller has already set still applies.
        painter.setOpacity(painter.opacity() * (1 - shown));
        old(painter);
        painter.restore();
    }
    painter.save();
    painter.setOpacity(painter.opacity() * shown);
    current(painter);
    painter.restore();
}

} // namespace tandrel
