#pragma once

#include "ui/kit/LabelTransition.h"
#include "ui/popover/ColorMotion.h"
#include "ui/popover/model/HeroCardModel.h"

#include <QAbstractButton>

#include <optional>

namespace tandrel {

class PopoverSpinner;

// The hero card's round stream button: a 40 pt disc on its gradient with a faint white rim, the
// topology's symbol on it, or a white spinner while connecting; a hit target of 42 × 42. A new
// symbol replaces the old one with the kit's symbol transition; the colours move along the
// curve the card gives. Main thread only.
class HeroOrbButton final : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ symbolName)
public:
    static constexpr qreal kDiameter = 40;
    static constexpr int kHitTarget = 42;

    explicit HeroOrbButton(QWidget* parent = nullptr);

    void setLook(const HeroOrbLook& look, bool isConnecting, const std::optional<MotionCurve>& colorMotion);
    const HeroOrbLook& look() const { return look_; }
    QString symbolName() const { return QString::fromStdString(look_.symbolName); }
    bool showsSpinner() const;
    // The disc's top-leading colour painted now.
    QColor shownFill() const { return colors_.color(0); }

    QSize sizeHint() const override { return {kHitTarget, kHitTarget}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    HeroOrbLook look_;
    PopoverSpinner* spinner_;
    LabelTransition symbol_ {this};
    ColorMotion colors_; // gradient start and end, symbol, rim

};

} // namespace tandrel
