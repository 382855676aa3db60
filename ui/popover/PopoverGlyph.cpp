/*
 * Draws one symbol over the whole widget, working out its colour from the palette at each paint,
 * so the setters just store values and ask for a repaint.
 */
#include "ui/popover/PopoverGlyph.h"

#include "ui/kit/UiEnvironment.h"
#include "ui/popover/PopoverPaint.h"

#include <QPainter>
#include <QtMath>

namespace tandrel {

PopoverGlyph::PopoverGlyph(const QString& symbolName, qreal size, SymbolIcon::Weight weight, Tint tint, QWidget* parent)
    : QWidget(parent), symbolName_(symbolName), size_(size), weight_(weight), tint_(tint)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PopoverGlyph::setSymbol(const QString& symbolName, SymbolIcon::Weight weight, Tint tint)
{
    symbolName_ = symbolName;
    weight_ = weight;
    tint_ = tint;
    update();
}

void PopoverGlyph::setSymbolSize(qreal size)
{
    if (size_ == size)
        return;
    size_ = size;
    // The size hint comes from size_, so the layout has to ask again; setSymbol leaves the size
    // alone and needs only a repaint.
    updateGeometry();
    update();
}

QSize PopoverGlyph::sizeHint() const { return {qCeil(size_), qCeil(size_)}; }

void PopoverGlyph::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    SymbolIcon::paint(painter, symbolName_, QRectF(rect()), size_, weight_,
                      resolveTint(tint_, UiEnvironment::paletteOf(this)));
}

} // namespace tandrel
