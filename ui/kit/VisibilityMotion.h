#pragma once

#include "ui/kit/Motion.h"

#include <functional>
#include <optional>

class QWidget;

namespace tandrel {

// What every way of showing or hiding a widget along a motion keeps on the widget: where it is
// heading, so that asking again for that changes nothing, and the one motion that takes it there,
// which a change of mind stops before it can land. How the widget looks on its way (what fades,
// what grows, through a graphics effect and its maximum height) is the caller's. Main thread only.
class VisibilityMotion {
public:
    // Where `widget` was last sent; none before the first time.
    static std::optional<bool> heading(const QWidget* widget);
    // Sends `widget` towards `shown`: the motion under way stops where it is and never lands.
    static void turn(QWidget* widget, bool shown);
    // Moves `widget` from `from` to 1 (shown) or 0 (hidden) along `curve` through `apply`, and
    // calls `land` at the end. Only with motion on (Motion::isEnabled); the motion belongs to
    // the widget, named "revealAnimation".
    static MotionAnimation* run(QWidget* widget, const MotionCurve& curve, double from, bool shown,
                                const Motion::Apply& apply, const std::function<void()>& land, bool reduceMotion);
    // At rest the widget draws itself, at its own height, shown or hidden.
    static void rest(QWidget* widget, bool shown);
};

} // namespace tandrel
