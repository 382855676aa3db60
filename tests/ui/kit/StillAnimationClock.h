#pragma once

#include "ui/kit/Motion.h"

#include <QAnimationDriver>

namespace tandrel::testing {

// An animation clock that stands still: motions start and then move only when a test sets them,
// however long a busy machine takes between two steps of a test.
class StillAnimationClock final : public QAnimationDriver {
public:
    StillAnimationClock() { install(); }
    ~StillAnimationClock() override { uninstall(); }
    qint64 elapsed() const override { return 0; }
};

// Motion on, on the still clock, for one test.
struct MotionOn {
    MotionOn() { Motion::setEnabledForTesting(true); }
    ~MotionOn() { Motion::setEnabledForTesting(false); }
    StillAnimationClock clock;
};

} // namespace tandrel::testing
