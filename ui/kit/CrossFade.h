#pragma once

#include "ui/kit/Motion.h"

#include <functional>
#include <optional>

class QPainter;
class QWidget;

namespace tandrel {

// A change of contents shown as a cross-fade: the old contents fade out as the new fade in along
// a motion, and a size read through mix() moves from the old one to the new one with it. The
// owner keeps both contents while the fade runs, paints them through paint() and is repainted
// and re-laid on each step. Without a motion, under reduce motion or with motion off the new
// contents land at once. restart() goes from what is shown now to the new contents (a fade under
// way starts again from 0); the motion is the owner's child named "crossFade". Main thread only;
// a member of the widget it paints.
class CrossFade : public MotionProgress {
public:
    explicit CrossFade(QWidget* owner)
        : MotionProgress(owner, Step::relaysAndRepaints, QStringLiteral("crossFade"))
    {
    }

    // A change of the owner's contents, in three steps: keep the contents shown as the old ones
    // unless keepsItsStart(), set the new ones, then changed(). A second change before the fade's
    // first frame joins that fade, from the same old contents. At once while the owner is not on
    // screen or under the desktop's reduce motion.
    bool keepsItsStart() const { return isRunning() && progress() == 0; }
    void changed(const std::optional<MotionCurve>& motion);
    // From `from` (the old contents' value) towards `to`, overshoot included.
    qreal mix(qreal from, qreal to) const { return from + (to - from) * progress(); }
    // `old` fades out under `current`; only `current` at rest.
    void paint(QPainter& painter, const std::function<void(QPainter&)>& old,
               const std::function<void(QPainter&)>& current) const;
};

} // namespace tandrel
