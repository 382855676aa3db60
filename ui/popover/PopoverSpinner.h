/*
 * Declares a spinner whose timer runs between its show and hide events and drives the phase it
 * paints.
 */
#pragma once

#include "ui/popover/model/PopoverTint.h"

#include <QTimer>
#include <QWidget>

namespace tandrel {

// The platform's indeterminate spinner, turning only while shown. Main thread only.
class PopoverSpinner final : public QWidget {
public:
    PopoverSpinner(qreal diameter, Tint tint, QWidget* parent = nullptr);

    bool isTurning() const { return timer_.isActive(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    qreal diameter_;
    Tint tint_;
    QTimer timer_;
    // Share of a turn, from 0 to below 1; hiding doesn't reset it, so turning resumes where it
    // stopped.
    qreal phase_ = 0;
};

} // namespace tandrel
