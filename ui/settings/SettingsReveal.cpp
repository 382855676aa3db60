#include "ui/settings/SettingsReveal.h"

#include "ui/kit/Motion.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/kit/VisibilityMotion.h"

#include <QEvent>
#include <QGraphicsEffect>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace tandrel {

namespace {

constexpr const char* kFrame = "revealFrame";
constexpr qreal kScaleFrom = 0.94;

// A block without a layout of its own has nothing to lay out at its full size: like the scaling
// transition it keeps its whole place and only its drawing moves.
bool keepsItsPlace(const QWidget* block, RevealTransition transition)
{
    return transition == RevealTransition::opacityScale || !block->layout();
}

// Draws the block as it is now, faded and, for the scaling transition, scaled about its centre.
class RevealEffect final : public QGraphicsEffect {
public:
    RevealEffect(RevealTransition transition, qreal progress, QObject* parent)
        : QGraphicsEffect(parent), transition_(transition), progress_(progress)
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
        QPoint offset;
        // Rendered again whenever the block changes: what moves is the live block.
        const QPixmap drawn = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        if (drawn.isNull())
            return;
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->setOpacity(painter->opacity() * std::clamp(progress_, 0.0, 1.0));
        if (transition_ == RevealTransition::opacityScale) {
            const QPointF centre = QRectF(offset, drawn.deviceIndependentSize()).center();
            const qreal scale = kScaleFrom + (1 - kScaleFrom) * progress_;
            painter->translate(centre);
            painter->scale(scale, scale);
            painter->translate(-centre);
        }
        painter->drawPixmap(offset, drawn);
        painter->restore();
    }

private:
    RevealTransition transition_;
    qreal progress_;
};

// The width the block has in its place; before its first layout, the parent's.
int placeWidth(const QWidget* block)
{
    int width = block->width();
    if (width <= 0 && block->parentWidget())
        width = block->parentWidget()->contentsRect().width();
    return std::max(width, 1);
}

// The block's height at full size for its width (wrapping text is taller when narrow).
int fullHeight(const QWidget* block, int width)
{
    const int height = block->hasHeightForWidth() ? block->heightForWidth(width) : block->sizeHint().height();
    return std::max({height, block->minimumHeight(), 1});
}

// While a growing block moves, keeps its contents at their full size, moved by the transition,
// however little of the block its place shows yet: where its layout puts each child at full
// size is taken as the motion starts, and the children are put back there, moved, after each
// pass of the block's layout (the layout hears the block's events before its filters do). The
// children stay live widgets. The frame is kept on the block for the blocks that paint a
// surface of their own (revealedFrame()).
class RevealFrame final : public QObject {
public:
    RevealFrame(QWidget* block, RevealTransition transition, qreal progress)
        : QObject(block), block_(block), transition_(transition), progress_(progress)
    {
        setObjectName(QString::fromLatin1(kFrame));
        const QRect kept = block->geometry();
        const int maximum = block->maximumHeight();
        block->setMaximumHeight(QWIDGETSIZE_MAX);
        size_ = QSize(placeWidth(block), tandrel::fullHeight(block, placeWidth(block)));
        block->resize(size_);
        block->layout()->activate();
        for (int i = 0; i < block->layout()->count(); ++i) {
            if (QWidget* child = block->layout()->itemAt(i)->widget())
                children_.push_back({child, child->geometry()});
        }
        block->setMaximumHeight(maximum);
        block->setGeometry(kept);
        block->installEventFilter(this);
    }
    // At rest the block's layout fills the block again.
    static void end(QWidget* block)
    {
        delete block->findChild<QObject*>(kFrame, Qt::FindDirectChildrenOnly);
        block->setProperty(kFrame, {});
        if (block->layout())
            block->layout()->invalidate();
    }

    int fullHeight() const { return size_.height(); }

    void setProgress(qreal progress)
    {
        progress_ = progress;
        apply();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
            apply();
        return false;
    }

private:
    struct Placed {
        QPointer<QWidget> child;
        QRect atFullSize;
    };

    void apply()
    {
        // Moving from the top, the block's lower part shows first.
        const int top
            = transition_ == RevealTransition::opacityMoveFromTop ? -qRound((1 - progress_) * size_.height()) : 0;
        block_->setProperty(kFrame, QRect(QPoint(0, top), size_));
        for (const Placed& placed : children_) {
            if (placed.child)
                placed.child->setGeometry(placed.atFullSize.translated(0, top));
        }
        block_->update();
    }

    QWidget* block_; // the parent
    RevealTransition transition_;
    qreal progress_;
    QSize size_;
    std::vector<Placed> children_;
};

} // namespace

MotionAnimation* revealBlock(QWidget* block, bool shown, const MotionCurve& curve, RevealTransition transition)
{
    const std::optional<bool> heading = VisibilityMotion::heading(block);
    if (heading == shown)
        return nullptr;
    // The motion running the other way gives way to this one, from where the block is.
    VisibilityMotion::turn(block, shown);
    if (!heading) { // the first state is set, not animated
        block->setVisible(shown);
        return nullptr;
    }
    qreal from = block->isHidden() ? 0.0 : 1.0;
    if (auto* effect = dynamic_cast<RevealEffect*>(block->graphicsEffect()))
        from = effect->progress();
    block->setGraphicsEffect(nullptr);
    RevealFrame::end(block);

    const auto settle = [block = QPointer<QWidget>(block), shown] {
        if (!block)
            return;
        RevealFrame::end(block);
        VisibilityMotion::rest(block, shown);
    };
    const bool reduceMotion = UiEnvironment::traitsOf(block).reduceMotion;
    if (!Motion::isEnabled(reduceMotion) || !block->window()->isVisible()) {
        settle();
        return nullptr;
    }

    const bool grows = !keepsItsPlace(block, transition);
    if (block->isHidden() && grows)
        block->setMaximumHeight(0); // no flash at full height before the first frame
    block->setVisible(true);
    if (block->parentWidget() && block->parentWidget()->layout())
        block->parentWidget()->layout()->activate(); // the block's width in its place
    auto* effect = new RevealEffect(transition, from, block);
    block->setGraphicsEffect(effect);
    auto* frame = grows ? new RevealFrame(block, transition, from) : nullptr;
    const auto apply = [block = QPointer<QWidget>(block), effect = QPointer<RevealEffect>(effect),
                        frame = QPointer<QObject>(frame)](const QVariant& value) {
        if (!block || !effect)
            return;
        const qreal progress = value.toReal();
        effect->setProgress(progress);
        if (auto* growing = static_cast<RevealFrame*>(frame.data())) {
            growing->setProgress(progress);
            // A spring overshoots: never below nothing.
            block->setMaximumHeight(std::max(0, qRound(progress * growing->fullHeight())));
        }
    };
    apply(from);
    return VisibilityMotion::run(block, curve, from, shown, apply, settle, reduceMotion);
}

double revealProgress(const QWidget* block)
{
    if (const auto* effect = dynamic_cast<const RevealEffect*>(block->graphicsEffect()))
        return effect->progress();
    return block->isHidden() ? 0.0 : 1.0;
}

QRect revealedFrame(const QWidget* block)
{
    const QVariant frame = block->property(kFrame);
    return frame.isValid() ? frame.toRect() : block->rect();
}

} // namespace tandrel
