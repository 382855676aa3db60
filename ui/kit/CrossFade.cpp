#include "ui/kit/CrossFade.h"

#include "ui/kit/UiEnvironment.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace tandrel {

CrossFade::~CrossFade()
{
    // The motion belongs to the owner, which outlives this member: it must not call back.
    delete motion_.data();
}

void CrossFade::start(const std::optional<MotionCurve>& motion, bool reduceMotion)
{
    if (motion_)
        motion_->stop();
    const auto apply = [this](const QVariant& value) {
        progress_ = value.toReal();
        owner_->updateGeometry();
        owner_->update();
    };
    if (!motion) {
        apply(1.0);
        return;
    }
    apply(0.0); // the old contents until the first frame
    motion_ = Motion::animate(owner_, *motion, 0.0, 1.0, apply, reduceMotion);
    if (motion_)
        motion_->setObjectName(QStringLiteral("crossFade"));
}

void CrossFade::changed(const std::optional<MotionCurve>& motion)
{
    if (motion && owner_->isVisible())
        start(motion, UiEnvironment::traitsOf(owner_).reduceMotion);
    else if (!keepsItsStart())
        start(std::nullopt, false);
    owner_->updateGeometry();
    owner_->update();
}

bool CrossFade::isRunning() const { return motion_ && motion_->state() != QAbstractAnimation::Stopped; }

void CrossFade::paint(QPainter& painter, const std::function<void(QPainter&)>& old,
                      const std::function<void(QPainter&)>& current) const
{
    const qreal shown = std::clamp<qreal>(progress_, 0, 1);
    if (shown < 1) {
        painter.save();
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
