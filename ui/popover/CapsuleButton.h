#pragma once

#include "ui/kit/SymbolIcon.h"
#include "ui/popover/ColorMotion.h"
#include "ui/popover/model/PopoverTint.h"

#include <QAbstractButton>
#include <QFont>

#include <functional>
#include <optional>

namespace tandrel {

// A capsule holding an optional symbol and a text: the topology pill, the details toggle, the
// delay badges and the strip's plain buttons. Colours are roles resolved when painting; the
// capsule is centred in a hit area of at least `minimumHitTarget`. A tag that takes no clicks is
// made with `interactive` false. Main thread only.
class CapsuleButton final : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ symbolName)
public:
    struct Look {
        QString symbolName; // empty: text only
        qreal symbolSize = 9.5;
        SymbolIcon::Weight symbolWeight = SymbolIcon::Weight::semibold;
        QString text;
        QFont font;
        Tint fill;
        std::optional<Tint> border;
        qreal borderWidth = 0.5;
        Tint foreground;
        qreal paddingHorizontal = 6;
        qreal paddingVertical = 2;
        qreal spacing = 4;
        QSizeF minimumHitTarget {0, 0};
    };

    CapsuleButton(Look look, bool interactive, std::function<void()> action, QWidget* parent = nullptr);

    const Look& look() const { return look_; }
    // A new fill moves along `fillMotion` (a hover easing out); the rest lands at once.
    void setLook(Look look, const std::optional<MotionCurve>& fillMotion = std::nullopt);
    // The fill painted now.
    QColor shownFill() const { return fill_.color(0); }
    QString symbolName() const { return look_.symbolName; }
    // The capsule's rectangle inside the button.
    QRectF capsuleRect() const;
    // Told when the pointer enters (true) and leaves (false).
    void setOnHoverChanged(std::function<void(bool)> handler) { onHoverChanged_ = std::move(handler); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QSizeF capsuleSize() const;

    Look look_;
    ColorMotion fill_;
    std::function<void()> action_;
    std::function<void(bool)> onHoverChanged_;
};

} // namespace tandrel
