/*
 * Brings the field's palette in line with its window's colours at paint time, just before the
 * normal drawing.
 */
#include "ui/kit/KitLineEdit.h"

#include "ui/kit/UiEnvironment.h"

namespace tandrel {

void KitLineEdit::paintEvent(QPaintEvent* event)
{
    const KitPalette colors = UiEnvironment::paletteOf(this);
    // Setting a palette asks for another paint, so it happens only on a difference; the next pass
    // finds the roles equal.
    if (palette().color(QPalette::Base) != colors.controlBackground || palette().color(QPalette::Text) != colors.primary
        || palette().color(QPalette::PlaceholderText) != colors.secondary) {
        QPalette scheme = palette();
        scheme.setColor(QPalette::Base, colors.controlBackground);
        scheme.setColor(QPalette::Text, colors.primary);
        scheme.setColor(QPalette::PlaceholderText, colors.secondary);
        setPalette(scheme); // repaints once more with these colours
    }
    QLineEdit::paintEvent(event);
}

} // namespace tandrel
