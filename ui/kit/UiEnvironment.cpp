/*
 * Works out how one window should look and puts the matching palette on it. The appearance signal,
 * the window's palette events and the snapshot setter all end in refresh(), which rebuilds the
 * traits from scratch, restyles the window and emits changed() only if a trait differs. Widgets
 * don't hold an environment: the static lookups find it through their window each time, falling
 * back to a palette.
 */
#include "ui/kit/UiEnvironment.h"

#include "ui/kit/DesktopAppearanceBridge.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace tandrel {

UiEnvironment::UiEnvironment(QWidget* window, DesktopAppearanceBridge* appearance)
    : QObject(window), window_(window), appearance_(appearance), source_(window->palette())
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
    // Direct children only, so a dialog parented to this window can't lend it the environment that
    // belongs to the dialog.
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
    // setPalette() delivers PaletteChange before it returns. Without the flag the derived palette
    // would be taken for the owner's, overwrite source_ and start refresh() again.
    if (watched == window_ && !applyingPalette_) {
        if (event->type() == QEvent::ApplicationPaletteChange) {
            source_ = QApplication::palette(window_);
            refresh();
        } else if (event->type() == QEvent::PaletteChange) {
            source_ = window_->palette(); // the owner set one of its own
            refresh();
        }
    }
    return QObject::eventFilter(watched, event);
}

UiTraits UiEnvironment::fallbackTraits(const QWidget* widget)
{
    return fallbackTraits(widget ? widget->palette() : QApplication::palette());
}

UiTraits UiEnvironment::fallbackTraits(const QPalette& palette)
{
    UiTraits traits;
    // Lightness runs from 0 to 255: a #202020 window gives 32 and counts as dark, white gives 255
    // and counts as light.
    traits.isDark = palette.color(QPalette::Window).lightness() < 128;
    return traits;
}

void UiEnvironment::refresh()
{
    UiTraits next = fallbackTraits(source_);
    if (appearance_) {
        const DesktopAppearanceValues desktop = appearance_->values();
        // With no preference the scheme read from source_ stands; the other desktop values apply
        // either way.
        if (desktop.colorScheme != ColorSchemePreference::noPreference)
            next.isDark = desktop.colorScheme == ColorSchemePreference::dark;
        next.increasedContrast = desktop.highContrast;
        next.reduceTransparency = desktop.highContrast;
        next.reduceMotion = !desktop.animationsEnabled;
    }
    next.isCapturingIntroSnapshot = capturingIntroSnapshot_;
    const bool differs = next != traits_;
    traits_ = next;
    // Runs even when the traits are equal, since source_ may have brought a new accent. In that
    // case changed() stays silent.
    applyPalette();
    if (!differs)
        return;
    if (window_) {
        window_->update();
        for (QWidget* child : window_->findChildren<QWidget*>())
            child->update();
    }
    Q_EMIT changed();
}

void UiEnvironment::applyPalette()
{
    if (!window_)
        return;
    applyingPalette_ = true;
    window_->setPalette(KitPalette::make(traits_, source_).qtPalette(source_));
    applyingPalette_ = false;
}

bool isOnScreen(const QWidget* widget)
{
    return widget && widget->isVisible() && !widget->window()->isMinimized();
}

void beginKitPaint(QPainter& painter, const QWidget* widget)
{
    painter.setRenderHint(QPainter::Antialiasing);
    if (!widget->isEnabled())
        painter.setOpacity(kDisabledOpacity);
}

} // namespace tandrel
