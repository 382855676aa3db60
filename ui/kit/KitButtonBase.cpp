/*
 * Connects a button's click to a replaceable action and its contents to an animated label. Showing
 * and hiding are passed on to the label after the base class has handled them. The symbol button
 * builds a complete, title-less label for every name and hands it to the same transition, which
 * also serves as the store for the current name.
 */
#include "ui/kit/KitButtonBase.h"

#include "ui/kit/UiEnvironment.h"

namespace tandrel {

KitButtonBase::KitButtonBase(std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), label_(this), action_(std::move(action))
{
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Read at click time, so an action set later replaces the old one without reconnecting; an
        // empty action makes the click do nothing.
        if (action_)
            action_();
    });
}

void KitButtonBase::setOptionalAccessibilityLabel(const std::optional<QString>& label)
{
    // No label leaves the accessible name as it was; it does not clear it.
    if (label)
        setAccessibleName(*label);
}

qreal KitButtonBase::contentOpacity() const
{
    // Tested first, so a disabled button has the disabled opacity even while down.
    if (!isEnabled())
        return kDisabledOpacity;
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

KitSymbolButton::KitSymbolButton(const QString& systemName, qreal iconSize, SymbolIcon::Weight weight,
                                 std::function<void()> action, QWidget* parent)
    : KitButtonBase(std::move(action), parent), iconSize_(iconSize), weight_(weight)
{
    // The first symbol appears at once: both curves have zero length and motion is passed as
    // reduced.
    label_.set(symbolLabel(systemName), MotionCurve::linear(0), MotionCurve::linear(0), true);
}

void KitSymbolButton::setSystemName(const QString& systemName)
{
    // The platform's replace transition; its timing is the label's spring.
    const MotionCurve fade = MotionCurve::spring(0.22, 1.0);
    label_.set(symbolLabel(systemName), fade, fade, UiEnvironment::traitsOf(this).reduceMotion);
}

ButtonLabel KitSymbolButton::symbolLabel(const QString& systemName) const
{
    ButtonLabel label;
    label.lead = ButtonLabel::Lead::icon;
    label.icon = systemName;
    label.iconSize = iconSize_;
    label.iconWeight = weight_;
    label.showTitle = false;
    return label;
}

} // namespace tandrel
