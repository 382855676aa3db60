#pragma once

#include <QColor>
#include <QPainterPath>
#include <QString>
#include <QStringList>

class QPainter;
class QRectF;

namespace tandrel {

// The symbols the windows name ("speaker.wave.3.fill", "xmark.circle.fill", ...) drawn from our
// own outlines, so that they look the same whatever the icon theme. Outlines are made at any
// size (the font size the symbol stands in for: its box is size × size) and weight, and filled
// in one colour; ".fill" symbols are solid, with their inner marks cut out. An unknown name draws
// a placeholder box and is logged once. Main thread only.
class SymbolIcon {
public:
    enum class Weight { regular, medium, semibold, bold };

    static bool contains(const QString& name);
    static QStringList names();

    // The outline in a size × size box whose top-left corner is at the origin.
    static QPainterPath path(const QString& name, qreal size, Weight weight);
    // Fills the outline centred in `rect`.
    static void paint(QPainter& painter, const QString& name, const QRectF& rect, qreal size, Weight weight,
                      const QColor& color);
};

} // namespace tandrel
