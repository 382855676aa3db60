#pragma once

#include "ui/kit/Motion.h"

#include <QPointer>

#include <functional>
#include <optional>

class QPainter;
class QWidget;

namespace tandrel {

// A change of contents shown as a cross-fade: the old contents fade out as the new fade in along
// a motion, and a size read through mix() moves from the old one to the new one with it. The
// owner keeps both contents while the fade runs, paints them through paint() and is repainted
// and re-laid on each step. Without a motion, under reduce motion or with motion off the new
// contents land at once. Main thread only; a member of the widget it paints.
class CrossFade {
public:
    explicit CrossFade(QWidget* owner) : owner_(owner) {}
    ~CrossFade();
    CrossFade(const CrossFade&) = delete;
    CrossFade& operator=(const CrossFade&) = delete;

    // From what is shown now to the new contents; a fade under way starts again from 0. The
    // motion is the owner's child named "crossFade".
    void start(const std::optional<MotionCurve>& motion, bool reduceMotion);
    // A change of the owner's contents, in three steps: keep the contents shown as the old ones
    // unless keepsItsStart(), set the new ones, then changed(). A second change before the fade's
    // first frame joins that fade, from the same old contents. At once while the owner is not on
    // screen or under the desktop's reduce motion.
    bool keepsItsStart() const { return isRunning() && progress_ == 0; }
    void changed(const std::optional<MotionCurve>& motion);
    // 0 as the fade starts, 1 at rest (a spring passes 1 briefly on its way).
    qreal progress() const { return progress_; }
    bool isRunning() const;
    // From `from` (the old contents' value) towards `to`, overshoot included.
    qreal mix(qreal from, qreal to) const { return from + (to - from) * progress_; }
    // `old` fades out under `current`; only `current` at rest.
    void paint(QPainter& painter, const std::function<void(QPainter&)>& old,
               const std::function<void(QPainter&)>& current) const;

private:
    QWidget* owner_; // the owner outlives this member
    qreal progress_ = 1;
    QPointer<MotionAnimation> motion_;
};

} // namespace tandrel
