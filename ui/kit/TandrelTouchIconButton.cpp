/*
 * Paints a symbol over an optional badge, both centred in a widget that may be larger than they
 * are. The size hint makes room for the hit area, while painting uses only the visual size.
 */
#include "ui/kit/TandrelTouchIconButton.h"

#include "ui/kit/UiEnvironment.h"

#include <QPainter>

namespace tandrel {

TandrelTouchIconButton::TandrelTouchIconButton(const QString& systemName, Options options,
                                               std::function<void()> action, QWidget* parent)
    : KitSymbolButton(systemName, options.iconSize, SymbolIcon::Weight::semibold, std::move(action), parent),
      options_(std::move(options))
{
    // Read from the member because the parameter has been moved from; the base class took its icon
    // size before that.
    setOptionalAccessibilityLabel(options_.accessibilityLabel);
}

QSize TandrelTouchIconButton::sizeHint() const
{
    // A 24 × 24 visual with a hit size of 44 gives 44 × 44; with 0 it stays 24 × 24.
    return QSize(qCeil(std::max(options_.visualSize.width(), options_.hitTargetSize)),
                 qCeil(std::max(options_.visualSize.height(), options_.hitTargetSize)));
}

void TandrelTouchIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(contentOpacity());
    const QRectF visual(QPointF(0, 0), options_.visualSize);
    // In a 44 × 44 widget, a 24 × 24 badge moves by 10 each way.
    const QRectF badge = visual.translated(QRectF(rect()).center() - visual.center());
    const KitPalette palette = UiEnvironment::paletteOf(this);
    if (options_.badgeBackground || options_.paletteBadge) {
        painter.setPen(Qt::NoPen);
        // The palette function wins over the fixed colour, which is dereferenced only when there
        // is no function; the condition above then guarantees it holds a value.
        painter.setBrush(options_.paletteBadge ? options_.paletteBadge(palette) : *options_.badgeBackground);
        if (options_.isCircular)
            painter.drawEllipse(badge);
        else
            painter.drawRoundedRect(badge, options_.cornerRadius, options_.cornerRadius);
    }
    const QColor foreground = options_.paletteForeground ? options_.paletteForeground(palette)
        : options_.foreground.isValid()                   ? options_.foreground
                                                          : palette.primary;
    label_.paint(painter, badge, foreground);
}

} // namespace tandrel
