#include "ui/kit/KitButtonBase.h"

namespace tandrel {

KitButtonBase::KitButtonBase(std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), label_(this), action_(std::move(action))
{
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_)
            action_();
    });
}

void KitButtonBase::setOptionalAccessibilityLabel(const std::optional<QString>& label)
{
    if (label)
        setAccessibleName(*label);
}

qreal KitButtonBase::contentOpacity() const
{
    if (!isEnabled())
        return 0.45;
    return isDown() ? 0.75 : 1.0;
}

void KitButtonBase::showEvent(QShowEvent* event)
{
    QAbstractButton::showEvent(event);
    label_.visibilityChanged();
}

void KitButtonBase::hideEvent(QHideEvent* event)
{
    QAbstractButton::hideEvent(event);
    label_.visibilityChanged();
}

} // namespace tandrel
