#pragma once

#include "ui/kit/Motion.h"

#include <QPointer>
#include <QVariantAnimation>

#include <optional>

class QWidget;

namespace tandrel {

// How a hover highlight comes and goes.
inline MotionCurve hoverFade() { return MotionCurve::easeOut(0.14); }

// A widget's way between two looks: 0 off (away, unselected), 1 on, moving along a curve (at once
// without one, under reduce motion or with motion off). The owner mixes its colours by
// `progress()` when it paints, so they follow the scheme, and is repainted on each step. A
// reversal starts from where the way had got to. Main thread only; a member of its owner.
class TwoStateFade {
public:
    explicit TwoStateFade(QWidget* owner) : owner_(owner) {}
    ~TwoStateFade();
    TwoStateFade(const TwoStateFade&) = delete;
    TwoStateFade& operator=(const TwoStateFade&) = delete;

    void set(bool on, const std::optional<MotionCurve>& curve);
    bool isOn() const { return on_; }
    // 0 to 1; a spring's overshoot is cut at the ends.
    qreal progress() const { return progress_; }

private:
    QWidget* owner_;
    bool on_ = false;
    qreal progress_ = 0;
    QPointer<QVariantAnimation> motion_;
};

} // namespace tandrel
