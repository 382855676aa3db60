#pragma once

#include "core/Published.h"
#include "ui/kit/ButtonStyle.h"
#include "ui/kit/TandrelFluidSliderSpring.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace tandrel {

class TandrelDoubleClickAnchor;

// What a slider is bound to: how to read and write the value, and how to hear that it changed
// (each notice leads to a fresh get()). A notice that the slider's own write causes arrives while
// the spring emits and is not taken for a change made elsewhere.
struct SliderBinding {
    std::function<double()> get;
    std::function<void(double)> set;
    std::function<Subscription(std::function<void()>)> observe;
};

// The kit's slider: the knob follows a spring (TandrelFluidSliderSpring) rather than the mouse
// or the bound value. Press, drag and release move the spring's target; the arrow keys move it
// by 1/100 of the range. With `onDoubleClickReset`, a double click ends any drag, lets the knob
// glide to the bound value and runs the reset; without it, double clicks reach the slider as
// presses. Arrow steps add up before the snap, so that a snap wider than a step (the balance's
// centre) can still be left with the keys. Showing puts the knob on the bound value; hiding stops its clock. Main thread only.
class TandrelFluidSlider final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        PlatformControlSize controlSize = PlatformControlSize::regular;
        std::function<double(double)> snapTransform {};
        bool roundEmittedToIntegers = false;
        std::function<void()> onDoubleClickReset {};
    };

    TandrelFluidSlider(SliderBinding binding, TandrelFluidSliderSpring::Range range, Options options,
                       QWidget* parent = nullptr);
    ~TandrelFluidSlider() override;

    TandrelFluidSliderSpring& spring() const { return *spring_; }
    TandrelDoubleClickAnchor* doubleClickAnchor() const { return anchor_; }
    // The knob's centre, in the slider's coordinates, for a value.
    QPointF knobCentre(double value) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Metrics {
        qreal knob;
        qreal track;
    };
    Metrics metrics() const;
    double valueAt(qreal x) const;

    SliderBinding binding_;
    Options options_;
    std::shared_ptr<TandrelFluidSliderSpring> spring_;
    Subscription bindingSubscription_;
    Subscription displaySubscription_;
    TandrelDoubleClickAnchor* anchor_ = nullptr;
    bool dragging_ = false;
    qreal grabOffset_ = 0; // where on the knob the drag took it
    // The last arrow step's target before the snap, while the spring still aims where it sent it.
    std::optional<double> keyTarget_;
    double keyTargetNormalized_ = 0;
};

} // namespace tandrel
