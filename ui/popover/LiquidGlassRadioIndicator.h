#pragma once

#include <QWidget>

class QVariantAnimation;

namespace tandrel {

// A round selection mark in the style of a radio button, 18 across: accent with a white dot when
// selected, a faint grey disc otherwise; the change springs (0.24 s, 0.75). Not placed by any
// screen at present. Main thread only.
class LiquidGlassRadioIndicator final : public QWidget {
public:
    static constexpr qreal kDiameter = 18;
    static constexpr qreal kDotDiameter = 6.5;

    explicit LiquidGlassRadioIndicator(bool isSelected, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return isSelected_; }
    // 0 unselected ... 1 selected: the dot's scale and opacity.
    qreal selection() const { return selection_; }

    QSize sizeHint() const override { return {18, 18}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isSelected_;
    qreal selection_;
    QVariantAnimation* motion_ = nullptr;
};

} // namespace tandrel
