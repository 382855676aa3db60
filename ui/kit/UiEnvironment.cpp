#include "ui/kit/UiEnvironment.h"

#include "ui/kit/DesktopAppearanceBridge.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace tandrel {

UiEnvironment::UiEnvironment(QWidget* window, DesktopAppearanceBridge* appearance)
    : QObject(window), window_(window), appearance_(appearance)
{
    if (appearance)
        connect(appearance, &DesktopAppearanceBridge::changed, this, &UiEnvironment::refresh);
    window->installEventFilter(this);
    refresh();
}

UiEnvironment* UiEnvironment::of(const QWidget* widget)
{
    if (!widget)
        return nullptr;
    return widget->window()->findChild<UiEnvironment*>(QString(), Qt::FindDirectChildrenOnly);
}

UiTraits UiEnvironment::traitsOf(const QWidget* widget)
{
    if (const UiEnvironment* environment = of(widget))
        return environment->traits();
    return fallbackTraits(widget);
}

KitPalette UiEnvironment::paletteOf(const QWidget* widget)
{
    return KitPalette::make(traitsOf(widget), widget ? widget->palette() : QApplication::palette());
}

void UiEnvironment::setCapturingIntroSnapshot(bool capturing)
{
    capturingIntroSnapshot_ = capturing;
    refresh();
}

bool UiEnvironment::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::PaletteChange)
        refresh();
    return QObject::eventFilter(watched, event);
}

UiTraits UiEnvironment::fallbackTraits(const QWidget* widget)
{
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    UiTraits traits;
    traits.isDark = palette.color(QPalette::Window).lightness() < 128;
    return traits;
}

void UiEnvironment::refresh()
{
    UiTraits next = fallbackTraits(window_);
    if (appearance_) {
        const DesktopAppearanceValues desktop = appearance_->values();
        if (desktop.colorScheme != ColorSchemePreference::noPreference)
            next.isDark = desktop.colorScheme == ColorSchemePreference::dark;
        next.increasedContrast = desktop.highContrast;
        next.reduceTransparency = desktop.highContrast;
        next.reduceMotion = !desktop.animationsEnabled;
    }
    next.isCapturingIntroSnapshot = capturingIntroSnapshot_;
    if (next == traits_)
        return;
    traits_ = next;
    if (window_) {
        window_->update();
        for (QWidget* child : window_->findChildren<QWidget*>())
            child->update();
    }
    Q_EMIT changed();
}

void beginKitPaint(QPainter& painter, const QWidget* widget)
{
    painter.setRenderHint(QPainter::Antialiasing);
    if (!widget->isEnabled())
        painter.setOpacity(kDisabledOpacity);
}

} // namespace tandrel
