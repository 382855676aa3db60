/*
 * Blends a widget's colours from those shown towards new tints by one shared progress. Starting
 * colours are stored resolved, while targets stay tints and are resolved at each read.
 */
#include "ui/popover/ColorMotion.h"

#include "ui/kit/UiEnvironment.h"
#include "ui/popover/PopoverPaint.h"

#include <QWidget>

namespace tandrel {

ColorMotion::ColorMotion(QWidget* owner, std::vector<Tint> initial)
    : owner_(owner), to_(std::move(initial)), progress_(owner)
{
    from_.resize(to_.size());
}

void ColorMotion::moveTo(std::vector<Tint> targets, const std::optional<MotionCurve>& curve)
{
    if (targets == to_)
        return;
    // Captures the shown colours before the targets and the progress change, so an interrupted
    // motion goes on from its mixed colour without a jump.
    for (std::size_t i = 0; i < from_.size(); ++i)
        from_[i] = color(i);
    to_ = std::move(targets);
    progress_.restart(curve);
    owner_->update();
}

QColor ColorMotion::resolved(std::size_t index) const
{
    return resolveTint(to_[index], UiEnvironment::paletteOf(owner_));
}

QColor ColorMotion::color(std::size_t index) const
{
    return progress_.progress() >= 1 ? resolved(index) : mixColors(from_[index], resolved(index), progress_.progress());
}

} // namespace tandrel
