/*
 * Draws a lone symbol with no background: the base class gets the symbol, its size and the action,
 * while this class gives a square size hint and picks the colour at each paint, a palette function
 * first, then a valid fixed tint, then the accent.
 */
#include "ui/kit/TandrelBorderlessIconButton.h"

#include "ui/kit/UiEnvironment.h"

#include <QPainter>

namespace tandrel {

// iconSize_ is read from options_, so options_ must stay declared before it in the class; members
// are initialised in that order.
TandrelBorderlessIconButton::TandrelBorderlessIconButton(const QString& systemName, Options options,
                                                         std::function<void()> action, QWidget* parent)
    : KitSymbolButton(systemName, options.iconSize.value_or(defaultBorderlessIconSize(options.controlSize)),
                      SymbolIcon::Weight::medium, std::move(action), parent),
      options_(std::move(options)), iconSize_(options_.iconSize.value_or(defaultBorderlessIconSize(options_.controlSize)))
{
    setOptionalAccessibilityLabel(options_.accessibilityLabel);
}

QSize TandrelBorderlessIconButton::sizeHint() const
{
    // Rounded up, so a fractional icon size isn't cut short.
    const int side = qCeil(std::max(iconSize_, options_.hitTargetSize));
    return QSize(side, side);
}

void TandrelBorderlessIconButton::setPaletteTint(QColor (*paletteTint)(const KitPalette&))
{
    options_.paletteTint = paletteTint;
    update();
}

void TandrelBorderlessIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(contentOpacity());
    const KitPalette palette = UiEnvironment::paletteOf(this);
    const QColor tint = options_.paletteTint ? options_.paletteTint(palette)
        : options_.tint.isValid()            ? options_.tint
                                             : palette.accent;
    label_.paint(painter, rect(), tint);
}

} // namespace tandrel
