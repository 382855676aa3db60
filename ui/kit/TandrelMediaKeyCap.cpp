/*
 * Paints a media symbol, with or without a key cap behind it, in a widget sized from its font
 * size. Both constructors end in the one that takes a symbol name, and the fields set there do not
 * change later. The size hint and the painting read the same chrome flag, so the room asked for
 * fits what is drawn.
 */
#include "ui/kit/TandrelMediaKeyCap.h"

#include "ui/kit/ButtonSurface.h"
#include "ui/kit/SymbolIcon.h"
#include "ui/kit/UiEnvironment.h"

#include <QPainter>

namespace tandrel {

namespace {
constexpr qreal kChromeHorizontalPadding = 5.5;
constexpr qreal kChromeVerticalPadding = 2.5;
constexpr qreal kChromeRadius = 4.5;
} // namespace

TandrelMediaKeyCap::TandrelMediaKeyCap(MacMediaKey key, qreal fontSize, bool showKeycapChrome, QWidget* parent)
    : TandrelMediaKeyCap(QString::fromUtf8(symbolName(key)), QString::fromUtf8(accessibilityLabel(key)), fontSize,
                         showKeycapChrome, parent)
{
}

TandrelMediaKeyCap::TandrelMediaKeyCap(const QString& systemName, std::optional<QString> accessibilityLabel,
                                       qreal fontSize, bool showKeycapChrome, QWidget* parent)
    : QWidget(parent), systemName_(systemName), fontSize_(fontSize), showKeycapChrome_(showKeycapChrome)
{
    // Without a label the accessible name is left as it is; a caller that wants one has to set it.
    if (accessibilityLabel)
        setAccessibleName(*accessibilityLabel);
    // Fixed both ways, so a layout neither stretches nor squeezes the cap away from sizeHint().
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TandrelMediaKeyCap::sizeHint() const
{
    const qreal horizontal = showKeycapChrome_ ? 2 * kChromeHorizontalPadding : 0;
    const qreal vertical = showKeycapChrome_ ? 2 * kChromeVerticalPadding : 0;
    // Rounded up so that no fraction is cut off: 11 with chrome gives 22 by 16, 11.5 without gives
    // 12 by 12.
    return QSize(qCeil(fontSize_ + horizontal), qCeil(fontSize_ + vertical));
}

void TandrelMediaKeyCap::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    const bool dark = UiEnvironment::traitsOf(this).isDark;
    const QRectF bounds(rect());
    if (showKeycapChrome_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(palette.primary, dark ? 0.12 : 0.08));
        painter.drawRoundedRect(bounds, kChromeRadius, kChromeRadius);
        // Drawn after the fill, so the translucent border darkens or lightens the fill's edge
        // instead of being covered by it.
        strokeInside(painter, bounds, kChromeRadius, 0.5, withOpacity(palette.primary, dark ? 0.16 : 0.10));
    }
    SymbolIcon::paint(painter, systemName_, bounds, fontSize_, SymbolIcon::Weight::semibold, palette.primary);
}

} // namespace tandrel
