#include "ui/kit/Motion.h"

#include <QObject>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace tandrel {
namespace {

// The kit's tests run with motion off (KitTestMain); these switch it on for a while.
struct MotionOn {
    MotionOn() { Motion::setEnabledForTesting(true); }
    ~MotionOn() { Motion::setEnabledForTesting(false); }
};

// The spring's equation integrated numerically (RK4, 10 µs steps): x'' = k (1 - x) - c x', unit
// mass, starting at rest at 0. An oracle independent of the closed form.
std::vector<double> integrate(double stiffness, double damping, const std::vector<double>& times)
{
    std::vector<double> positions;
    double x = 0, v = 0, t = 0;
    constexpr double dt = 1e-5;
    auto acceleration = [&](double position, double velocity) { return stiffness * (1 - position) - damping * velocity; };
    for (const double until : times) {
        while (t < until - dt / 2) {
            const double k1x = v, k1v = acceleration(x, v);
            const double k2x = v + dt / 2 * k1v, k2v = acceleration(x + dt / 2 * k1x, v + dt / 2 * k1v);
            const double k3x = v + dt / 2 * k2v, k3v = acceleration(x + dt / 2 * k2x, v + dt / 2 * k2v);
            const double k4x = v + dt * k3v, k4v = acceleration(x + dt * k3x, v + dt * k3v);
            x += dt / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
            v += dt / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
            t += dt;
        }
        positions.push_back(x);
    }
    return positions;
}

TEST(Spring, ClosedFormMatchesTheIntegratedEquation)
{
    const std::vector<double> times { 0.01, 0.05, 0.1, 0.2, 0.3, 0.5 };
    // The kit's springs (0.22 and 0.28 critically damped), the settings window's 0.85, an
    // overshooting one and an over-damped one.
    for (const Spring spring : { Spring { 0.22, 1.0 }, Spring { 0.28, 1.0 }, Spring { 0.35, 0.85 }, Spring { 0.5, 0.3 },
                                 Spring { 0.3, 1.6 } }) {
        const double omega = 2 * std::numbers::pi / spring.response;
        const auto expected = integrate(omega * omega, 2 * spring.dampingFraction * omega, times);
        for (std::size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(spring.value(times[i]), expected[i], 1e-6)
                << "response " << spring.response << " damping " << spring.dampingFraction << " at " << times[i];
    }
}

TEST(Spring, InterpolatingSpringFromMassStiffnessAndDamping)
{
    const Spring spring = Spring::fromPhysics(1, 260, 24);
    const std::vector<double> times { 0.02, 0.08, 0.2, 0.4 };
    const auto expected = integrate(260, 24, times);
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(spring.value(times[i]), expected[i], 1e-6);
}

TEST(Spring, SettlesWithinATolerance)
{
    for (const Spring spring : { Spring { 0.22, 1.0 }, Spring { 0.5, 0.3 }, Spring { 0.3, 1.6 } }) {
        const double settle = spring.settlingDuration();
        for (double t = settle; t < settle + 2; t += 0.001)
            ASSERT_LT(std::abs(1 - spring.value(t)), 1.001e-3) << t;
    }
    // Critically damped: e^-x (1 + x) = 0.001 at x ≈ 9.233, so 0.22 s settles after about 0.323 s.
    EXPECT_NEAR((Spring { 0.22, 1.0 }).settlingDuration(), 9.2335 * 0.22 / (2 * std::numbers::pi), 1e-3);
}

TEST(MotionAnimation, ValuesFollowTheClosedFormAndEndOnTheTarget)
{
    const MotionOn motionOn;
    QObject owner;
    std::vector<double> applied;
    MotionAnimation* animation = Motion::animate(&owner, MotionCurve::spring(0.22, 1.0), 10.0, 30.0,
                                                 [&](const QVariant& value) { applied.push_back(value.toDouble()); },
                                                 false);
    ASSERT_NE(animation, nullptr);
    animation->pause();
    const Spring spring { 0.22, 1.0 };
    EXPECT_NEAR(animation->duration(), spring.settlingDuration() * 1000, 0.5);
    // The animation's duration is whole milliseconds: its clock runs at the settling time's scale.
    const double secondsPerMs = spring.settlingDuration() / animation->duration();
    for (const int ms : { 20, 50, 100, 200 }) {
        animation->setCurrentTime(ms);
        EXPECT_NEAR(animation->currentValue().toDouble(), 10 + 20 * spring.value(ms * secondsPerMs), 1e-9) << ms;
        EXPECT_NEAR(applied.back(), animation->currentValue().toDouble(), 1e-12);
    }
    animation->setCurrentTime(animation->duration());
    EXPECT_EQ(applied.back(), 30.0);
}

TEST(Motion, OffLandsAtOnce)
{
    const MotionOn restoresOffAtTheEnd;
    QObject owner;
    for (const bool reduceMotion : { true, false }) {
        Motion::setEnabledForTesting(reduceMotion); // one reason to be off at a time
        std::vector<double> applied;
        MotionAnimation* animation = Motion::animate(&owner, MotionCurve::spring(0.28, 1.0), 0.0, 1.0,
                                                     [&](const QVariant& value) { applied.push_back(value.toDouble()); },
                                                     reduceMotion);
        EXPECT_EQ(animation, nullptr);
        EXPECT_EQ(applied, std::vector<double> { 1.0 });
    }
}

TEST(MotionCurve, TimedCurves)
{
    const MotionCurve easeOut = MotionCurve::easeOut(0.14);
    EXPECT_DOUBLE_EQ(easeOut.durationSeconds(), 0.14);
    EXPECT_GT(easeOut.progressAt(0.3), 0.3); // ahead of linear: it slows towards the end
    EXPECT_LT(MotionCurve::easeIn(0.2).progressAt(0.3), 0.3);
    EXPECT_NEAR(MotionCurve::easeInOut(0.2).progressAt(0.5), 0.5, 1e-3);
    EXPECT_NEAR(MotionCurve::linear(1).progressAt(0.25), 0.25, 1e-9);
    EXPECT_EQ(easeOut.progressAt(1), 1);
}

} // namespace
} // namespace tandrel
