#pragma once

#include "ui/kit/Motion.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace tandrel {

// A row of equal segments on a track; the chosen one sits on an accent capsule that slides to a
// new choice on the owner's curve. A click on a segment calls `onChoose` with its index; the
// picker never changes its own choice: the owner shows it. Main thread only.
class SettingsSegmentedPicker final : public QWidget {
    Q_OBJECT
public:
    SettingsSegmentedPicker(const QStringList& titles, std::function<void(int)> onChoose, QWidget* parent = nullptr);

    int currentIndex() const { return current_; }
    // Without `motion` (or on the first call) the capsule jumps.
    void setCurrentIndex(int index, const std::optional<MotionCurve>& motion = std::nullopt);
    // The capsule's left edge in segments (1.5 is halfway between the second and third).
    qreal selectionPosition() const { return position_; }
    QRectF segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QStringList titles_;
    std::function<void(int)> onChoose_;
    int current_ = -1;
    qreal position_ = 0;
    QPointer<MotionAnimation> motion_;
};

} // namespace tandrel
