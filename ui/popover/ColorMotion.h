#pragma once

#include "ui/kit/Motion.h"
#include "ui/popover/model/PopoverTint.h"

#include <QColor>

#include <optional>
#include <vector>

class QWidget;

namespace tandrel {

// Colours of one widget that move together from what is shown to new tints along a curve: a
// hover easing out, a selection or a stream state springing over. Without a curve, under reduce
// motion or with motion off they land at once. The tints are resolved against the owner's palette
// when painted, so a scheme switch repaints in the new colours. Main thread only; a member of the
// widget it repaints.
class ColorMotion {
public:
    ColorMotion(QWidget* owner, std::vector<Tint> initial);
    ColorMotion(const ColorMotion&) = delete;
    ColorMotion& operator=(const ColorMotion&) = delete;

    // Heads for `targets` (as many as at construction); asking again for the same ones changes
    // nothing, so a motion under way goes on.
    void moveTo(std::vector<Tint> targets, const std::optional<MotionCurve>& curve);
    const std::vector<Tint>& targets() const { return to_; }
    // The colour shown now for target `index`.
    QColor color(std::size_t index) const;
    bool isMoving() const { return progress_.progress() < 1; }

private:
    QColor resolved(std::size_t index) const;

    QWidget* owner_;
    std::vector<QColor> from_;
    std::vector<Tint> to_;
    MotionProgress progress_;
};

} // namespace tandrel
