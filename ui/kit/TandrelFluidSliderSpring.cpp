/*
 * Moves a slider's knob with a spring and decides which of its positions are written back as
 * values. User input and outside changes both set targetNormalized_ and start the clock, whose
 * ticks run stepDisplayLink until the knob rests. pendingEmitFromInteraction_ tells the two kinds
 * of motion apart: a tick writes only while it is set, passing values first and the settled one
 * last. lastEmittedValue_ and lastObservedExternalValue_ are the baselines new values are compared
 * with, so that tiny differences cause neither a write nor a motion.
 */
#include "ui/kit/TandrelFluidSliderSpring.h"

#include <algorithm>
#include <cmath>

namespace tandrel {

namespace {
// Both rest limits are in normalised units: on a range of 800 the knob counts as arrived within
// 0.28 of its target.
constexpr double kRestDistance = 3.5e-4;
constexpr double kRestVelocity = 0.003;
// Keeps the emission threshold above zero when the range is empty.
constexpr double kMinimumSpan = 1e-4;
constexpr double kExternalChangeShare = 2e-4; // also the snap's emission threshold
constexpr double kMotionEmitShare = 4e-4;
constexpr double kDisplayEpsilon = 1e-6;
} // namespace

TandrelFluidSliderSpring::TandrelFluidSliderSpring(FrameClock& clock, Range initialRange, double initialValue)
    : range(initialRange), clock_(clock)
{
    const double value = clamp(initialValue);
    displayValue.set(value);
    lastObservedExternalValue_ = lastEmittedValue_ = value;
    displayNormalized_ = targetNormalized_ = normalise(value);
}

TandrelFluidSliderSpring::~TandrelFluidSliderSpring() { clock_.stop(this); }

double TandrelFluidSliderSpring::clamp(double value) const { return std::min(range.upper, std::max(range.lower, value)); }

double TandrelFluidSliderSpring::normalise(double value) const
{
    if (!(range.span() > 0))
        return 0;
    const double normalized = std::min((clamp(value) - range.lower) / range.span(), 1.0);
    return normalized >= 0 ? normalized : 0; // also turns a NaN into 0
}

double TandrelFluidSliderSpring::denormalise(double normalized) const
{
    return clamp(range.lower + normalized * range.span());
}

double TandrelFluidSliderSpring::finalValue(double normalized) const
{
    double value = clamp(denormalise(normalized));
    if (snapTransform)
        value = clamp(snapTransform(value));
    if (roundEmittedToIntegers)
        value = clamp(std::round(value)); // halves away from zero
    return value;
}

double TandrelFluidSliderSpring::emissionThreshold(double shareOfSpan) const
{
    return shareOfSpan * std::max(range.span(), kMinimumSpan);
}

void TandrelFluidSliderSpring::emitValue(double value)
{
    lastEmittedValue_ = value;
    lastObservedExternalValue_ = value;
    // Writing the binding can lead back into observeExternalValue before the callback returns; the
    // flag makes that call do nothing.
    isEmittingToBinding_ = true;
    if (onValueChange)
        onValueChange(value);
    isEmittingToBinding_ = false;
}

void TandrelFluidSliderSpring::publishDisplayValue(double value, bool force)
{
    if (force || std::abs(displayValue.get() - value) > kDisplayEpsilon)
        displayValue.set(value);
}

// Snaps but does not round, so the knob can follow the pointer between integers; rounding is left
// to the emission. A snap result outside the range is caught by normalise.
void TandrelFluidSliderSpring::setInteractiveTarget(double value)
{
    value = clamp(value);
    if (snapTransform)
        value = snapTransform(value);
    pendingEmitFromInteraction_ = true;
    targetNormalized_ = normalise(value);
    startDisplayLinkIfNeeded();
}

void TandrelFluidSliderSpring::setEditing(bool editing)
{
    isEditing_ = editing;
    if (editing)
        return;
    // Aims at the value that will be written, so that the knob settles on it: with rounding and no
    // snap, a release at 12.4 retargets to 12.
    const double value = finalValue(targetNormalized_);
    targetNormalized_ = normalise(value);
    if (std::abs(displayNormalized_ - targetNormalized_) <= kRestDistance
        && std::abs(velocityNormalized_) <= kRestVelocity) {
        snapImmediate(value, true);
        return;
    }
    pendingEmitFromInteraction_ = true;
    startDisplayLinkIfNeeded();
}

void TandrelFluidSliderSpring::observeExternalValue(double value)
{
    if (isEmittingToBinding_)
        return;
    const double external = clamp(value);
    const double threshold = emissionThreshold(kExternalChangeShare);
    if (std::abs(external - lastObservedExternalValue_) <= threshold) {
        lastObservedExternalValue_ = external;
        return;
    }
    lastObservedExternalValue_ = external;
    // A change during a drag is recorded, not followed.
    if (std::abs(external - lastEmittedValue_) > threshold && !isEditing_) {
        // Drops a write still due from an earlier release, so that the glide to the outside value
        // does not overwrite it.
        pendingEmitFromInteraction_ = false;
        lastEmittedValue_ = external;
        targetNormalized_ = normalise(external);
        startDisplayLinkIfNeeded();
    }
}

void TandrelFluidSliderSpring::startDisplayLinkIfNeeded()
{
    // A running clock reads the new target on its next tick.
    if (hasDisplayLink_)
        return;
    // Without a display the motion is skipped: the knob jumps to the settled value, which is
    // written only if the user caused the move.
    if (!clock_.hasDisplay()) {
        snapImmediate(finalValue(targetNormalized_), pendingEmitFromInteraction_);
        return;
    }
    hasDisplayLink_ = true;
    clock_.start(weak_from_this());
}

void TandrelFluidSliderSpring::invalidateDisplayLink()
{
    hasDisplayLink_ = false;
    clock_.stop(this);
}

// Closed-form solution, so the result does not build up integration error with longer frames. From
// rest at 0 towards 1, a step of 1/120 s gives a position of about 0.015 and a velocity of about
// 3.5 per second. Hitting an end of the range also zeroes the velocity.
TandrelFluidSliderSpring::SpringState TandrelFluidSliderSpring::step(double x, double v, double t, double dt)
{
    const double e = std::exp(-kOmega * dt);
    const double g = v + kOmega * (x - t);
    SpringState next { t + e * ((x - t) + dt * g), e * (v - kOmega * dt * g) };
    if (next.position > 1 || next.position < 0) {
        next.position = next.position > 1 ? 1 : 0;
        next.velocity = 0;
    }
    return next;
}

double TandrelFluidSliderSpring::frameInterval(const FrameTime& frame)
{
    if (!(frame.targetTimestamp > 0))
        return 1.0 / 120;
    return std::clamp(frame.targetTimestamp - frame.timestamp, 1.0 / 240, 1.0 / 30);
}

void TandrelFluidSliderSpring::stepDisplayLink(const FrameTime& frame)
{
    const double target = targetNormalized_;
    SpringState next = step(displayNormalized_, velocityNormalized_, target, frameInterval(frame));
    // Both limits are needed, since a fast knob may be close to the target while passing it. While
    // the user holds the knob the clock keeps running, even if nothing moves.
    const bool cameToRest = std::abs(target - next.position) < kRestDistance
        && std::abs(next.velocity) < kRestVelocity && !isEditing_;
    if (cameToRest) {
        invalidateDisplayLink();
        next = { target, 0 };
    }
    displayNormalized_ = next.position;
    velocityNormalized_ = next.velocity;
    const double value = denormalise(next.position);
    // Forced at rest, because the last hop onto the target may be smaller than kDisplayEpsilon.
    publishDisplayValue(value, cameToRest);

    if (!pendingEmitFromInteraction_)
        return; // motion from an external change writes nothing
    if (cameToRest) {
        // Cleared before the callback runs, so that a new target set from inside it keeps its own
        // pending write.
        pendingEmitFromInteraction_ = false;
        emitValue(finalValue(targetNormalized_));
        return;
    }
    // On a range of 800 the threshold is 0.32: with rounding, passing 12.3 and then 12.4 writes 12
    // once, and the next write is 13.
    const double passing = roundEmittedToIntegers ? clamp(std::round(value)) : value;
    if (std::abs(passing - lastEmittedValue_) > emissionThreshold(kMotionEmitShare))
        emitValue(passing);
}

void TandrelFluidSliderSpring::snapImmediate(double value, bool emitIfChanged)
{
    invalidateDisplayLink();
    value = clamp(value);
    displayNormalized_ = targetNormalized_ = normalise(value);
    velocityNormalized_ = 0;
    publishDisplayValue(value, true);
    pendingEmitFromInteraction_ = false;
    if (emitIfChanged && std::abs(value - lastEmittedValue_) > emissionThreshold(kExternalChangeShare))
        emitValue(value);
}

void TandrelFluidSliderSpring::cancelDragAndSync(double value)
{
    isEditing_ = false;
    pendingEmitFromInteraction_ = false;
    value = clamp(value);
    lastObservedExternalValue_ = lastEmittedValue_ = value;
    // The velocity is kept, so the knob turns smoothly towards the new target instead of stopping
    // first.
    targetNormalized_ = normalise(value);
    startDisplayLinkIfNeeded();
}

void TandrelFluidSliderSpring::snapToCurrentValue(double value)
{
    invalidateDisplayLink();
    isEditing_ = false;
    pendingEmitFromInteraction_ = false;
    value = clamp(value);
    displayNormalized_ = targetNormalized_ = normalise(value);
    velocityNormalized_ = 0;
    // Both baselines move along, so a later notice carrying this same value starts no motion.
    lastObservedExternalValue_ = lastEmittedValue_ = value;
    if (displayValue.get() != value)
        displayValue.set(value);
}

} // namespace tandrel
