#include "ui/popover/TwoStateFade.h"

#include "ui/kit/UiEnvironment.h"

#include <QWidget>

#include <algorithm>

namespace tandrel {

TwoStateFade::~TwoStateFade()
{
    // The animation belongs to the owner, which outlives this member: it must not call back.
    delete motion_.data();
}

void TwoStateFade::set(bool on, const std::optional<MotionCurve>& curve)
{
    if (on == on_)
        return;
    on_ = on;
    if (motion_)
        motion_->stop();
    const qreal target = on ? 1 : 0;
    auto apply = [this](const QVariant& v) {
        progress_ = std::clamp<qreal>(v.toReal(), 0, 1);
        owner_->update();
    };
    if (!curve) {
        apply(target);
        return;
    }
    motion_ = Motion::animate(owner_, *curve, progress_, target, apply, UiEnvironment::traitsOf(owner_).reduceMotion);
}

} // namespace tandrel
