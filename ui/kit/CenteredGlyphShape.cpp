#include "ui/kit/CenteredGlyphShape.h"

#include "ui/kit/KitFont.h"

#include <QRawFont>

namespace tandrel {

QPainterPath CenteredGlyphShape::path(const QRectF& rect) const
{
    if (character.isEmpty())
        return {};
    QRawFont font = QRawFont::fromFont(kitFont(fontSize, QFont::Bold));
    if (!font.isValid())
        return {};
    font.setPixelSize(fontSize);
    const QChar unit = character.at(0);
    // Half of a pair outside the Basic Multilingual Plane has no glyph of its own (Qt would
    // substitute the replacement character).
    if (unit.isSurrogate())
        return {};
    const QList<quint32> glyphs = font.glyphIndexesForString(QString(unit));
    if (glyphs.isEmpty() || glyphs.first() == 0)
        return {};
    // Qt's glyph outlines already grow downwards, as the widget's coordinates do.
    const QPainterPath outline = font.pathForGlyph(glyphs.first());
    if (outline.isEmpty())
        return {};
    // The ink box: boundingRect() follows the curves, controlPointRect() would not.
    const QRectF ink = outline.boundingRect();
    qreal nudge = 0;
    if (character == QLatin1String("L"))
        nudge = 0.25;
    else if (character == QLatin1String("R") || character == QLatin1String("D"))
        nudge = 0.15;
    return outline.translated(rect.center().x() - ink.center().x() + nudge, rect.center().y() - ink.center().y());
}

} // namespace tandrel
