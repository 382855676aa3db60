#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QString>

namespace tandrel {

// One character's outline from the bold system font, its ink box centred in the frame, with a
// small rightward optical nudge for "L" (0.25) and "R" and "D" (0.15). Only the first UTF-16
// unit is looked up: an empty text, a character the font has no glyph for, or one outside the
// Basic Multilingual Plane gives an empty path. Made afresh on every call. Main thread only.
struct CenteredGlyphShape {
    QString character;
    qreal fontSize = 0; // in pixels, fractions kept

    QPainterPath path(const QRectF& rect) const;
};

} // namespace tandrel
