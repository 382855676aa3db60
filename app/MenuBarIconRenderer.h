#pragma once

#include "app/MenuBarIconVisualState.h"

#include <QColor>
#include <QIcon>
#include <QPainterPath>
#include <QSizeF>

#include <optional>
#include <string_view>

class QPainter;

namespace tandrel {

// The tray icon, drawn in code: a left bracket, a small centre square and a right bracket, each
// filled in the panel's ink (`trayIconInk`) with its own opacity (lit or dimmed, by state), and
// ringed in a contrasting outline when the panel's shade is not known. The shapes come from three
// fixed SVG path strings in a 160-unit design box, parsed once.
// Main thread only (Qt's painting).
class MenuBarIconRenderer {
public:
    // The icon's own box, in device-independent pixels; the glyph spans x 2.5…17.5, y 1.5…16.5.
    static constexpr QSizeF kIconSize {20, 18};

    // The outline's width in the icon box's units (1.2 px at the usual 22 px tray slot).
    static constexpr double kOutlineWidth = 1.0;

    // An icon drawn on demand at any size and pixel ratio, in `ink` (faded when disabled). A
    // non-empty `name` is what QIcon::name() gives: a tray host that takes names looks it up.
    static QIcon makeIcon(const MenuBarIconVisualState& state, const QColor& ink,
                          const std::optional<QColor>& outline = std::nullopt, const QString& name = {});

    // Draws the glyph into `target` (the 20 × 18 box scaled uniformly and centred there), each
    // shape ringed in `outline` when given; false, drawing nothing, when the painter is not active.
    static bool draw(QPainter& painter, const QRectF& target, const MenuBarIconVisualState& state, const QColor& color,
                     const std::optional<QColor>& outline = std::nullopt);

    // The absolute commands M, C, V, H and Z, numbers apart by spaces, tabs or commas, mapped to
    // the icon box: x' = (x − 64) × 0.09375 + 2.5, y' = (y − 64) × 0.09375 + 1.5. Text outside
    // that grammar ends the parse with what was read so far.
    static QPainterPath parseSVGSubpath(std::string_view text);

    static const QPainterPath& leftBracketPath();
    static const QPainterPath& centerSquarePath();
    static const QPainterPath& rightBracketPath();
};

} // namespace tandrel
