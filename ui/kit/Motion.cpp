/*
 * Turns the description of a curve into a running Qt animation. A MotionCurve holds a spring or a
 * timed easing and tells how long it lasts and where it stands at a given linear progress;
 * MotionAnimation takes its duration from the one and its values from the other. Motion::animate()
 * starts such an animation under an owner, or applies the end value directly when motion is off.
 * MotionProgress builds on it to keep the progress a widget reads while painting.
 */
#include "ui/kit/Motion.h"

#include "ui/kit/UiEnvironment.h"

#include <QPointF>
#include <QWidget>

#include <cmath>
#include <numbers>

namespace tandrel {

namespace {

constexpr double kSettleTolerance = 0.001;
bool motionEnabled = true;

QEasingCurve bezier(double x1, double y1, double x2, double y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The segment starts at (0, 0) implicitly and has to end at (1, 1) to form a complete easing
    // curve.
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

} // namespace

Spring Spring::fromPhysics(double mass, double stiffness, double damping)
{
    // For example, mass 1, stiffness 100 and damping 20 give omega 10, so a response of about
    // 0.628 s and a damping fraction of 20 / (2 * 10) = 1.
    const double omega = std::sqrt(stiffness / mass);
    return Spring { 2 * std::numbers::pi / omega, damping / (2 * std::sqrt(stiffness * mass)) };
}

double Spring::value(double t) const
{
    if (t <= 0)
        return 0;
    const double omega = 2 * std::numbers::pi / response;
    const double zeta = dampingFraction;
    // Critical damping needs its own form: at a fraction of 1 both omegaD and r2 - r1 below become
    // 0 and would be divided by.
    if (std::abs(zeta - 1) < 1e-9)
        return 1 - std::exp(-omega * t) * (1 + omega * t);
    if (zeta < 1) {
        const double omegaD = omega * std::sqrt(1 - zeta * zeta);
        return 1
            - std::exp(-zeta * omega * t) * (std::cos(omegaD * t) + zeta * omega / omegaD * std::sin(omegaD * t));
    }
    const double root = omega * std::sqrt(zeta * zeta - 1);
    const double r1 = -zeta * omega + root; // the slow pole
    const double r2 = -zeta * omega - root;
    return 1 - (r2 * std::exp(r1 * t) - r1 * std::exp(r2 * t)) / (r2 - r1);
}

double Spring::settlingDuration() const
{
    const double omega = 2 * std::numbers::pi / response;
    const double zeta = dampingFraction;
    // A bound on the distance to the target that only decreases, found by bisection.
    auto bound = [&](double t) {
        // Below critical damping the position swings around the target, so its distance crosses
        // the tolerance more than once. The envelope of the swings falls steadily, which the
        // bisection relies on.
        if (zeta < 1)
            return std::exp(-zeta * omega * t) / std::sqrt(1 - zeta * zeta);
        return 1 - value(t);
    };
    double low = 0;
    double high = response;
    // Doubles the upper end until it lies past the settling time, then halves the range. With
    // response 0.5 and fraction 1, the bound at 0.5 s is about 0.014, so high becomes 1 s and the
    // search closes in on about 0.73 s. Returning high picks the side that is within the
    // tolerance.
    while (bound(high) > kSettleTolerance)
        high *= 2;
    for (int i = 0; i < 60; ++i) {
        const double middle = (low + high) / 2;
        (bound(middle) > kSettleTolerance ? low : high) = middle;
    }
    return high;
}

MotionCurve MotionCurve::spring(double response, double dampingFraction)
{
    return MotionCurve(Spring { response, dampingFraction });
}

MotionCurve MotionCurve::interpolatingSpring(double mass, double stiffness, double damping)
{
    return MotionCurve(Spring::fromPhysics(mass, stiffness, damping));
}

MotionCurve MotionCurve::easeOut(double seconds) { return MotionCurve(Timed { seconds, bezier(0, 0, 0.58, 1) }); }
MotionCurve MotionCurve::easeIn(double seconds) { return MotionCurve(Timed { seconds, bezier(0.42, 0, 1, 1) }); }
MotionCurve MotionCurve::easeInOut(double seconds) { return MotionCurve(Timed { seconds, bezier(0.42, 0, 0.58, 1) }); }
MotionCurve MotionCurve::linear(double seconds) { return MotionCurve(Timed { seconds, QEasingCurve(QEasingCurve::Linear) }); }

double MotionCurve::durationSeconds() const
{
    if (const auto* spring = std::get_if<Spring>(&form_))
        return spring->settlingDuration();
    return std::get<Timed>(form_).seconds;
}

double MotionCurve::progressAt(double linearProgress) const
{
    if (linearProgress >= 1)
        return 1;
    // Linear progress is scaled to the spring's own time: for a spring that settles in 0.74 s, 0.5
    // asks for its position at 0.37 s.
    if (const auto* spring = std::get_if<Spring>(&form_))
        return spring->value(linearProgress * spring->settlingDuration());
    return std::get<Timed>(form_).easing.valueForProgress(linearProgress);
}

MotionAnimation::MotionAnimation(const MotionCurve& curve, QObject* parent) : QVariantAnimation(parent), curve_(curve)
{
    // QVariantAnimation counts in whole milliseconds; the minimum of 1 keeps a very short curve
    // from rounding to no duration.
    setDuration(std::max(1, int(std::lround(curve.durationSeconds() * 1000))));
}

QVariant MotionAnimation::interpolated(const QVariant& from, const QVariant& to, qreal progress) const
{
    return QVariantAnimation::interpolated(from, to, curve_.progressAt(progress));
}

MotionAnimation* Motion::animate(QObject* owner, const MotionCurve& curve, const QVariant& from, const QVariant& to,
                                 Apply apply, bool reduceMotion)
{
    if (!isEnabled(reduceMotion)) {
        apply(to);
        return nullptr;
    }
    auto* animation = new MotionAnimation(curve, owner);
    animation->setStartValue(from);
    animation->setEndValue(to);
    QObject::connect(animation, &QVariantAnimation::valueChanged, animation, apply);
    // The animation deletes itself once it stops, so a caller that keeps the returned pointer
    // needs a QPointer, as MotionProgress has.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

MotionProgress::~MotionProgress()
{
    // The motion belongs to the owner, which outlives this member: it must not call back.
    delete motion_.data();
}

void MotionProgress::restart(const std::optional<MotionCurve>& curve)
{
    restart(curve, UiEnvironment::traitsOf(owner_).reduceMotion);
}

void MotionProgress::restart(const std::optional<MotionCurve>& curve, bool reduceMotion)
{
    // The earlier motion has to stop first, or two animations would write progress_ in turn.
    if (motion_)
        motion_->stop();
    if (!curve) {
        apply(1);
        return;
    }
    apply(0); // the old look until the first frame
    motion_ = Motion::animate(
        owner_, *curve, 0.0, 1.0, [this](const QVariant& value) { apply(value.toReal()); }, reduceMotion);
    if (motion_)
        motion_->setObjectName(motionName_);
}

void MotionProgress::apply(qreal progress)
{
    progress_ = progress;
    // A changed size hint reaches the parent's layout only through updateGeometry(); update()
    // alone repaints at the old size.
    if (step_ == Step::relaysAndRepaints)
        owner_->updateGeometry();
    owner_->update();
}

void Motion::setEnabledForTesting(bool enabled) { motionEnabled = enabled; }

bool Motion::isEnabled(bool reduceMotion) { return motionEnabled && !reduceMotion; }

} // namespace tandrel
