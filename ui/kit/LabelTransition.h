#pragma once

#include "ui/kit/ButtonLabel.h"
#include "ui/kit/CrossFade.h"

#include <QTimer>

class QWidget;

namespace tandrel {

// A button's label that animates its changes through the motion helper: the old contents fade
// out as the new fade in, and the label's size eases from the old to the new. Also turns the
// spinner, with a timer that runs only while the owner is visible and a spinner is shown.
// Main thread only; owned by the widget it paints.
class LabelTransition {
public:
    explicit LabelTransition(QWidget* owner);
    LabelTransition(const LabelTransition&) = delete;
    LabelTransition& operator=(const LabelTransition&) = delete;

    // `resize` moves the size; the contents fade with `fade`. The first contents land at once.
    void set(const ButtonLabel& next, const MotionCurve& fade, const MotionCurve& resize, bool reduceMotion);
    const ButtonLabel& current() const { return current_; }

    QSizeF size() const;
    void paint(QPainter& painter, const QRectF& rect, const QColor& color) const;
    bool isSpinnerRunning() const { return spinnerTimer_.isActive(); }
    // Call from the owner's show and hide events.
    void visibilityChanged();

private:
    void syncSpinner();

    QWidget* owner_; // the owner outlives this member
    bool hasContents_ = false;
    ButtonLabel current_;
    ButtonLabel previous_;
    CrossFade fade_;
    CrossFade resize_; // only its progress: the size moves on a curve of its own
    QTimer spinnerTimer_;
    qreal spinnerPhase_ = 0;
};

} // namespace tandrel
