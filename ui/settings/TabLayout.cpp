#include "ui/settings/TabLayout.h"

#include "ui/kit/Motion.h"
#include "ui/kit/UiEnvironment.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>

namespace tandrel {

QHBoxLayout* plainRow(QWidget* owner, int spacing)
{
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

void revealBlock(QWidget* block, bool shown, const MotionCurve& curve)
{
    if (!block->property("revealTarget").isValid()) { // the first state is set, not animated
        block->setProperty("revealTarget", shown);
        block->setVisible(shown);
        return;
    }
    if (block->property("revealTarget").toBool() == shown)
        return;
    // The block owns its animation; a finished one is gone.
    if (auto* running = block->findChild<QVariantAnimation*>(QStringLiteral("revealAnimation"), Qt::FindDirectChildrenOnly))
    {
        running->setObjectName({});
        running->stop();
    }
    block->setProperty("revealTarget", shown);
    const int from = block->isHidden() ? 0 : block->height();
    const int to = shown ? block->sizeHint().height() : 0;
    block->setMaximumHeight(from);
    block->setVisible(true);
    // The end: a shown block may grow again, a hidden one leaves the layout.
    auto settle = [guard = QPointer<QWidget>(block), shown] {
        if (!guard)
            return;
        guard->setMaximumHeight(QWIDGETSIZE_MAX);
        guard->setVisible(shown);
    };
    auto* animation = Motion::animate(block, curve, qreal(from), qreal(to), [guard = QPointer<QWidget>(block)](const QVariant& value) {
        if (guard) // a spring overshoots: never below nothing
            guard->setMaximumHeight(std::max(0, qRound(value.toReal())));
    }, UiEnvironment::traitsOf(block).reduceMotion);
    if (!animation) {
        settle();
        return;
    }
    animation->setObjectName(QStringLiteral("revealAnimation"));
    QObject::connect(animation, &QAbstractAnimation::finished, block, settle);
}

} // namespace tandrel
