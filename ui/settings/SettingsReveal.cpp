#include "ui/settings/SettingsReveal.h"

#include "ui/kit/Motion.h"
#include "ui/kit/UiEnvironment.h"

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QWidget>

namespace tandrel {

namespace {
constexpr const char* kTarget = "revealTarget";
}

void setRevealed(QWidget* block, bool revealed, const MotionCurve& curve)
{
    const QVariant target = block->property(kTarget);
    const bool going = target.isValid() ? target.toBool() : !block->isHidden();
    if (going == revealed)
        return;
    block->setProperty(kTarget, revealed);
    const bool reduceMotion = UiEnvironment::traitsOf(block).reduceMotion;
    // A block that is not on screen has nothing to show moving.
    if (!Motion::isEnabled(reduceMotion) || !block->window()->isVisible()) {
        block->setGraphicsEffect(nullptr);
        block->setVisible(revealed);
        return;
    }
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(block->graphicsEffect());
    if (!fade) {
        fade = new QGraphicsOpacityEffect(block);
        fade->setOpacity(revealed ? 0.0 : 1.0);
        block->setGraphicsEffect(fade);
    }
    if (revealed)
        block->show();
    // The motion that runs the other way gives way to this one.
    for (auto* running : block->findChildren<MotionAnimation*>(kTarget, Qt::FindDirectChildrenOnly)) {
        running->disconnect();
        running->stop();
    }
    const auto settle = [block = QPointer<QWidget>(block), revealed] {
        if (!block)
            return;
        block->setGraphicsEffect(nullptr); // at rest the block draws plainly
        block->setVisible(revealed);
    };
    const qreal to = revealed ? 1.0 : 0.0;
    if (fade->opacity() == to) {
        settle();
        return;
    }
    auto* animation = Motion::animate(block, curve, fade->opacity(), to,
                                      [fade = QPointer<QGraphicsOpacityEffect>(fade)](const QVariant& value) {
                                          if (fade)
                                              fade->setOpacity(value.toReal());
                                      },
                                      reduceMotion);
    animation->setObjectName(kTarget);
    QObject::connect(animation, &QAbstractAnimation::finished, block, settle);
}

} // namespace tandrel
