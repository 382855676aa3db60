#pragma once

#include "core/Published.h"
#include "ui/kit/FrameClock.h"

#include <functional>
#include <memory>

namespace tandrel {

// The knob of a fluid slider: a critically damped spring (response 0.28 s) that a frame clock
// steps while it moves. The user's motion is written back to the binding as the knob passes
// (rounded to integers when asked), the final value (snapped) when it comes to rest; a change of
// the bound value made elsewhere only moves the knob. Values are in the slider's own units;
// positions, targets and velocities are normalised to 0...1 of the range. Made with make_shared
// (the clock holds it weakly). Main thread only.
class TandrelFluidSliderSpring final : public FrameClockClient,
                                       public std::enable_shared_from_this<TandrelFluidSliderSpring> {
public:
    struct Range {
        double lower = 0;
        double upper = 1;
        double span() const { return upper - lower; }
    };

    static constexpr double kOmega = 22.439947525641376; // 2π / 0.28 s

    // Starts at rest on clamp(`initialValue`).
    TandrelFluidSliderSpring(FrameClock& clock, Range range, double initialValue);
    ~TandrelFluidSliderSpring();

    // Where the knob is drawn, in the slider's units.
    Published<double> displayValue { 0.0 };

    // Refreshed by the slider before it uses the spring.
    Range range;
    std::function<double(double)> snapTransform;
    bool roundEmittedToIntegers = false;
    std::function<void(double)> onValueChange; // writes the binding

    // The user moved the knob to `value`.
    void setInteractiveTarget(double value);
    // The user pressed (true) or released (false) the knob.
    void setEditing(bool editing);
    // The bound value is now `value`; ignored while the spring itself writes it.
    void observeExternalValue(double value);
    void stepDisplayLink(const FrameTime& frame);
    void snapImmediate(double value, bool emitIfChanged);
    // The knob glides to `value`, the drag ends and nothing is written.
    void cancelDragAndSync(double value);
    void snapToCurrentValue(double value);
    // Stops the clock (the slider left the screen); the knob stays where it is.
    void invalidateDisplayLink();

    bool isAnimating() const { return hasDisplayLink_; }
    double displayNormalized() const { return displayNormalized_; }
    double targetNormalized() const { return targetNormalized_; }
    double velocityNormalized() const { return velocityNormalized_; }
    double lastEmittedValue() const { return lastEmittedValue_; }
    double lastObservedExternalValue() const { return lastObservedExternalValue_; }
    bool isEditing() const { return isEditing_; }
    bool isEmittingToBinding() const { return isEmittingToBinding_; }

    double clamp(double value) const;
    double normalise(double value) const;
    double denormalise(double normalized) const;
    // The value a normalised target settles on: snapped, then rounded when asked.
    double finalValue(double normalized) const;

    // One exact step of the critically damped spring towards `target`, clamped to 0...1.
    struct SpringState {
        double position;
        double velocity;
    };
    static SpringState step(double position, double velocity, double target, double dt);
    // The frame's duration, clamped to 1/240 s ... 1/30 s; 1/120 s without a target time.
    static double frameInterval(const FrameTime& frame);

protected:
    void frameClockTick(const FrameTime& frame) override { stepDisplayLink(frame); }

private:
    void startDisplayLinkIfNeeded();
    void emitValue(double value);
    void publishDisplayValue(double value, bool force);
    double emissionThreshold(double shareOfSpan) const;

    FrameClock& clock_;
    double displayNormalized_ = 0;
    double targetNormalized_ = 0;
    double velocityNormalized_ = 0;
    double lastObservedExternalValue_ = 0;
    double lastEmittedValue_ = 0;
    bool isEditing_ = false;
    bool pendingEmitFromInteraction_ = false;
    bool isEmittingToBinding_ = false;
    bool hasDisplayLink_ = false;
};

} // namespace tandrel
