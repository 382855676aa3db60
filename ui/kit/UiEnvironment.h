#pragma once

#include "ui/kit/KitPalette.h"

#include <QObject>
#include <QPalette>
#include <QPointer>

class QPainter;
class QWidget;

namespace tandrel {

class DesktopAppearanceBridge;

// What the kit's looks depend on besides their own values.
struct UiTraits {
    bool isDark = false;
    bool reduceTransparency = false;
    bool increasedContrast = false;
    bool reduceMotion = false;
    // Set while the popover is rendered into an image for the introduction: glass and material
    // looks draw their flat fallbacks so that the image shows them.
    bool isCapturingIntroSnapshot = false;

    bool operator==(const UiTraits&) const = default;
};

// Glass looks need a compositor effect that this desktop does not offer: every glass look of the
// kit takes its fallback. The decisions still ask, as the windows were designed.
constexpr bool glassAvailable() { return false; }

// The environment of one top-level window, a child object of it: the desktop's appearance (a
// high contrast setting asks for increased contrast and reduced transparency, disabled
// animations for reduced motion; without a portal the scheme comes from the palette) and the
// window's own snapshot flag. The window wears the scheme's Qt palette (`KitPalette::qtPalette`),
// so it paints its own background and what Qt draws follows the scheme. A change repaints every widget of the window. Main thread only.
class UiEnvironment final : public QObject {
    Q_OBJECT
public:
    // `appearance` may be null (the palette alone decides); it must outlive the environment.
    UiEnvironment(QWidget* window, DesktopAppearanceBridge* appearance);

    // The environment of the widget's window, or null when the window has none.
    static UiEnvironment* of(const QWidget* widget);
    // The traits the widget paints with: its window's, or the palette's when it has none.
    static UiTraits traitsOf(const QWidget* widget);
    static KitPalette paletteOf(const QWidget* widget);

    const UiTraits& traits() const { return traits_; }
    void setCapturingIntroSnapshot(bool capturing);

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static UiTraits fallbackTraits(const QWidget* widget);
    static UiTraits fallbackTraits(const QPalette& palette);
    void refresh();
    void applyPalette();

    QPointer<QWidget> window_;
    QPointer<DesktopAppearanceBridge> appearance_;
    bool capturingIntroSnapshot_ = false;
    UiTraits traits_;
    // The palette the window had from the application or its owner: the scheme without a portal,
    // and the accent. The one the environment puts on the window is derived from it.
    QPalette source_;
    bool applyingPalette_ = false;
};

// Whether the widget can be seen: shown and its window not minimised (a minimised window's
// widgets stay "visible" to Qt). What frame-clock clients and spinners ask before they run; its
// window's hide and show events, sent on minimising and restoring too, tell them to ask again.
bool isOnScreen(const QWidget* widget);

// How every kit control starts painting: antialiased, and faded while the widget is disabled.
void beginKitPaint(QPainter& painter, const QWidget* widget);

} // namespace tandrel
