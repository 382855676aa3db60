#include "ui/settings/SettingsReveal.h"

#include "ui/kit/Motion.h"
#include "ui/kit/UiEnvironment.h"

#include <QGraphicsEffect>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace tandrel {

namespace {

constexpr const char* kTarget = "revealTarget";
constexpr const char* kAnimation = "revealAnimation";
constexpr qreal kScaleFrom = 0.94;

// Draws the block's picture, taken at its full size when the motion starts, faded and moved or
// scaled by the progress. A picture, because the block's own layout is squeezed while its height
// grows: the content must not be drawn squeezed.
class RevealEffect final : public QGraphicsEffect {
public:
    RevealEffect(RevealTransition transition, QPixmap picture, qreal progress, QObject* parent)
        : QGraphicsEffect(parent), transition_(transition), picture_(std::move(picture)), progress_(progress)
    {
    }

    qreal progress() const { return progress_; }
    void setProgress(qreal progress)
    {
        progress_ = progress;
        update();
    }

protected:
    void draw(QPainter* painter) override
    {
        const QRectF full(QPointF(0, 0), picture_.deviceIndependentSize());
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->setClipRect(sourceBoundingRect(Qt::LogicalCoordinates), Qt::IntersectClip);
        painter->setOpacity(painter->opacity() * std::clamp(progress_, 0.0, 1.0));
        if (transition_ == RevealTransition::opacityMoveFromTop) {
            painter->translate(0, -(1 - progress_) * full.height());
        } else if (transition_ == RevealTransition::opacityScale) {
            const qreal scale = kScaleFrom + (1 - kScaleFrom) * progress_;
            painter->translate(full.center());
            painter->scale(scale, scale);
            painter->translate(-full.center());
        }
        painter->drawPixmap(QPointF(0, 0), picture_);
        painter->restore();
    }

private:
    RevealTransition transition_;
    QPixmap picture_;
    qreal progress_;
};

bool keepsItsPlace(RevealTransition transition) { return transition == RevealTransition::opacityScale; }

// The block as it looks at `size`, drawn without any effect.
QPixmap pictureAt(QWidget* block, QSize size)
{
    const QRect kept = block->geometry();
    block->setMaximumHeight(QWIDGETSIZE_MAX);
    block->resize(size);
    if (block->layout())
        block->layout()->activate();
    QPixmap picture = block->grab(QRect(QPoint(0, 0), size));
    block->setGeometry(kept);
    return picture;
}

// The block's full size in its place: its layout width (the parent's when it has none yet) and
// its preferred height at that width (wrapping text is taller when narrow).
QSize fullSize(QWidget* block, RevealTransition transition)
{
    if (keepsItsPlace(transition))
        return block->sizeHint();
    if (block->parentWidget() && block->parentWidget()->layout())
        block->parentWidget()->layout()->activate();
    int width = block->width();
    if (width <= 0 && block->parentWidget())
        width = block->parentWidget()->contentsRect().width();
    width = std::max(width, 1);
    const int height = block->hasHeightForWidth() ? block->heightForWidth(width) : block->sizeHint().height();
    return {width, std::max(height, 1)};
}

} // namespace

MotionAnimation* revealBlock(QWidget* block, bool shown, const MotionCurve& curve, RevealTransition transition)
{
    const QVariant target = block->property(kTarget);
    block->setProperty(kTarget, shown);
    if (!target.isValid()) { // the first state is set, not animated
        block->setVisible(shown);
        return nullptr;
    }
    if (target.toBool() == shown)
        return nullptr;

    // The motion running the other way gives way to this one, from where the block is.
    qreal from = block->isHidden() ? 0.0 : 1.0;
    if (auto* running = block->findChild<MotionAnimation*>(kAnimation, Qt::FindDirectChildrenOnly)) {
        running->disconnect();
        running->stop();
        running->deleteLater();
    }
    if (auto* effect = dynamic_cast<RevealEffect*>(block->graphicsEffect()))
        from = effect->progress();
    block->setGraphicsEffect(nullptr);

    const auto settle = [block = QPointer<QWidget>(block), shown] {
        if (!block)
            return;
        block->setGraphicsEffect(nullptr); // at rest the block draws itself
        block->setMaximumHeight(QWIDGETSIZE_MAX);
        block->setVisible(shown);
    };
    const bool reduceMotion = UiEnvironment::traitsOf(block).reduceMotion;
    if (!Motion::isEnabled(reduceMotion) || !block->window()->isVisible()) {
        settle();
        return nullptr;
    }

    if (block->isHidden() && !keepsItsPlace(transition))
        block->setMaximumHeight(0); // no flash at full height before the first frame
    block->setVisible(true);
    const QSize size = fullSize(block, transition);
    auto* effect = new RevealEffect(transition, pictureAt(block, size), from, block);
    block->setGraphicsEffect(effect);
    const int fullHeight = size.height();
    const auto apply = [block = QPointer<QWidget>(block), effect = QPointer<RevealEffect>(effect), fullHeight,
                        transition](const QVariant& value) {
        if (!block || !effect)
            return;
        const qreal progress = value.toReal();
        effect->setProgress(progress);
        if (!keepsItsPlace(transition)) // a spring overshoots: never below nothing
            block->setMaximumHeight(std::max(0, qRound(progress * fullHeight)));
    };
    apply(from);
    auto* animation = Motion::animate(block, curve, from, shown ? 1.0 : 0.0, apply, reduceMotion);
    animation->setObjectName(kAnimation);
    QObject::connect(animation, &QAbstractAnimation::finished, block, settle);
    return animation;
}

double revealProgress(const QWidget* block)
{
    if (const auto* effect = dynamic_cast<const RevealEffect*>(block->graphicsEffect()))
        return effect->progress();
    return block->isHidden() ? 0.0 : 1.0;
}

} // namespace tandrel
