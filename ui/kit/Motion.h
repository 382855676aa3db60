#pragma once

#include <QEasingCurve>
#include <QPointer>
#include <QString>
#include <QVariantAnimation>

#include <functional>
#include <optional>
#include <variant>

class QObject;
class QWidget;

namespace tandrel {

// A spring pulled from 0 to 1, starting at rest. `response` is the period in seconds of the
// undamped spring (angular frequency 2π / response) and `dampingFraction` the ratio to critical
// damping: 1 arrives without overshoot, below 1 overshoots, above 1 creeps.
struct Spring {
    double response = 0.5;
    double dampingFraction = 1.0;

    // The same spring given by mass, stiffness and damping (an "interpolating" spring).
    static Spring fromPhysics(double mass, double stiffness, double damping);

    // Closed form of the position at `seconds` (0 at 0, towards 1).
    double value(double seconds) const;
    // When the motion has come within 0.001 of the target for good; the animation ends there
    // and lands exactly on the target.
    double settlingDuration() const;
};

// How a change moves: a spring, or a timed curve of a given duration (ease-out etc.).
class MotionCurve {
public:
    static MotionCurve spring(double response, double dampingFraction);
    static MotionCurve interpolatingSpring(double mass, double stiffness, double damping);
    // The cubic Bézier timing curves of the platform the windows were designed on.
    static MotionCurve easeOut(double seconds);
    static MotionCurve easeIn(double seconds);
    static MotionCurve easeInOut(double seconds);
    static MotionCurve linear(double seconds);

    double durationSeconds() const;
    // The eased progress (0 to 1, beyond 1 while a spring overshoots) at a linear progress.
    double progressAt(double linearProgress) const;

private:
    struct Timed {
        double seconds;
        QEasingCurve easing;
    };
    explicit MotionCurve(std::variant<Spring, Timed> form) : form_(std::move(form)) {}
    std::variant<Spring, Timed> form_;
};

// A QVariantAnimation whose easing is the curve's closed form; the animation's own easing curve
// stays linear and its duration is the curve's.
class MotionAnimation final : public QVariantAnimation {
public:
    MotionAnimation(const MotionCurve& curve, QObject* parent = nullptr);

protected:
    QVariant interpolated(const QVariant& from, const QVariant& to, qreal progress) const override;

private:
    MotionCurve curve_;
};

// The one entry for every animation of the windows. Main thread only.
//
//   Motion::animate(this, MotionCurve::spring(0.22, 1.0), 0.0, 1.0,
//                   [this](const QVariant& v) { progress_ = v.toDouble(); update(); }, reduceMotion);
//
// Calls `apply` with the interpolated value on each frame and last with `to`. With `reduceMotion`
// (the desktop's setting) or while motion is switched off for tests, `apply(to)` runs at once and
// no animation is made. The animation belongs to `owner` and stops with it; a caller that starts
// a new motion for the same value stops the previous one (the returned pointer) first.
class Motion {
public:
    using Apply = std::function<void(const QVariant&)>;

    static MotionAnimation* animate(QObject* owner, const MotionCurve& curve, const QVariant& from, const QVariant& to,
                                    Apply apply, bool reduceMotion);

    // Tests switch motion off so that every change lands at once.
    static void setEnabledForTesting(bool enabled);
    static bool isEnabled(bool reduceMotion);
};

// A change's way from the old look to the new, 0 to 1 (past 1 while a spring overshoots): the
// owner mixes the two by `progress()` when it paints and is repainted at each step (and re-laid
// too when its size follows the way). Main thread only; a member of the widget it repaints.
class MotionProgress {
public:
    enum class Step { repaints, relaysAndRepaints };

    // `motionName` names the motion, the owner's child, for those who look for it.
    explicit MotionProgress(QWidget* owner, Step step = Step::repaints, const QString& motionName = {})
        : owner_(owner), step_(step), motionName_(motionName)
    {
    }
    ~MotionProgress();
    MotionProgress(const MotionProgress&) = delete;
    MotionProgress& operator=(const MotionProgress&) = delete;

    // Stops the way under way and starts again from 0 along `curve`; at 1 at once without a curve,
    // under reduce motion (the owner's, unless given) or with motion off.
    void restart(const std::optional<MotionCurve>& curve);
    void restart(const std::optional<MotionCurve>& curve, bool reduceMotion);
    qreal progress() const { return progress_; }
    bool isRunning() const { return motion_ && motion_->state() != QAbstractAnimation::Stopped; }
    // The motion under way, for an owner that acts when it ends; none at rest.
    MotionAnimation* motion() const { return motion_; }

protected:
    QWidget* owner() const { return owner_; }

private:
    void apply(qreal progress);

    QWidget* owner_; // the owner outlives this member
    Step step_;
    QString motionName_;
    qreal progress_ = 1;
    QPointer<MotionAnimation> motion_;
};

} // namespace tandrel
