#include "ui/popover/ColorMotion.h"

#include "ui/kit/UiEnvironment.h"
#include "ui/popover/PopoverPaint.h"

#include <QWidget>

namespace tandrel {

ColorMotion::ColorMotion(QWidget* owner, std::vector<Tint> initial) : owner_(owner), to_(std::move(initial))
{
    from_.resize(to_.size());
}

ColorMotion::~ColorMotion()
{
    // The animation belongs to the owner, which outlives this member: it must not call back.
    delete motion_.data();
}

void ColorMotion::moveTo(std::vector<Tint> targets, const std::optional<MotionCurve>& curve)
{
    if (targets == to_)
        return;
    for (std::size_t i = 0; i < from_.size(); ++i)
        from_[i] = color(i);
    to_ = std::move(targets);
    if (motion_)
        motion_->stop();
    progress_ = 1;
    if (curve) {
        progress_ = 0;
        motion_ = Motion::animate(
            owner_, *curve, 0.0, 1.0,
            [this](const QVariant& value) {
                progress_ = value.toReal();
                owner_->update();
            },
            UiEnvironment::traitsOf(owner_).reduceMotion);
    }
    owner_->update();
}

QColor ColorMotion::resolved(std::size_t index) const
{
    return resolveTint(to_[index], UiEnvironment::paletteOf(owner_), UiEnvironment::traitsOf(owner_).isDark);
}

QColor ColorMotion::color(std::size_t index) const
{
    return progress_ >= 1 ? resolved(index) : mixColors(from_[index], resolved(index), progress_);
}

} // namespace tandrel
