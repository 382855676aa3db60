#include "ui/kit/VisibilityMotion.h"

#include <QWidget>

namespace tandrel {

namespace {

constexpr const char* kHeading = "revealTarget";
constexpr const char* kMotion = "revealAnimation";

} // namespace

std::optional<bool> VisibilityMotion::heading(const QWidget* widget)
{
    const QVariant heading = widget->property(kHeading);
    return heading.isValid() ? std::optional(heading.toBool()) : std::nullopt;
}

void VisibilityMotion::turn(QWidget* widget, bool shown)
{
    widget->setProperty(kHeading, shown);
    // A finished motion lingers until the event loop deletes it: every one is looked at, so that
    // the one under way is never missed behind it.
    for (auto* running : widget->findChildren<MotionAnimation*>(kMotion, Qt::FindDirectChildrenOnly)) {
        running->disconnect();
        running->stop(); // deleted later, as every stopped motion
    }
}

MotionAnimation* VisibilityMotion::run(QWidget* widget, const MotionCurve& curve, double from, bool shown,
                                       const Motion::Apply& apply, const std::function<void()>& land,
                                       bool reduceMotion)
{
    auto* motion = Motion::animate(widget, curve, from, shown ? 1.0 : 0.0, apply, reduceMotion);
    motion->setObjectName(kMotion);
    QObject::connect(motion, &QAbstractAnimation::finished, widget, land);
    return motion;
}

void VisibilityMotion::rest(QWidget* widget, bool shown)
{
    widget->setGraphicsEffect(nullptr);
    widget->setMaximumHeight(QWIDGETSIZE_MAX);
    widget->setVisible(shown);
}

} // namespace tandrel
