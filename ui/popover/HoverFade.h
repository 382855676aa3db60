#pragma once

#include <QPointer>
#include <QVariantAnimation>

class QWidget;

namespace tandrel {

// A hover highlight that eases out over 0.14 s between its two looks: 0 away, 1 hovered. The
// owner mixes its fills by `progress()` and is repainted on each step. Main thread only.
class HoverFade {
public:
    explicit HoverFade(QWidget* owner) : owner_(owner) {}

    void setHovered(bool hovered);
    qreal progress() const { return progress_; }

private:
    QWidget* owner_;
    qreal progress_ = 0;
    QPointer<QVariantAnimation> motion_;
};

} // namespace tandrel
