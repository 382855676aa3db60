#pragma once

#include "platform/appearance/DesktopAppearance.h"

#include <QColor>
#include <QPalette>

#include <optional>

#include <xcb/xcb.h>

namespace tandrel {

// The colour the tray icon is drawn in, for the panel rather than for the application's windows:
// the tray host's own text colour where it publishes one, else white on a dark scheme and black
// on a light one (the portal's colour scheme), else the application palette's text colour.
QColor trayIconInk(const std::optional<QColor>& hostColor, ColorSchemePreference scheme, const QPalette& palette);

// The ring drawn around the glyph when the panel's shade is unknown (no host colour): white
// around a dark ink, black around a light one, so that the glyph reads on a light and a dark
// panel alike. None when the host said what its panel needs.
std::optional<QColor> trayIconOutline(const std::optional<QColor>& hostColor, const QColor& ink);

// The normal (text) colour of `_NET_SYSTEM_TRAY_COLORS` on the owner of `_NET_SYSTEM_TRAY_S<screen>`:
// none without a tray host, or when the host sets no colours.
std::optional<QColor> x11TrayHostColor(xcb_connection_t* connection, int screen);

// The same on the application's own X connection (none on another platform).
std::optional<QColor> currentTrayHostColor();

} // namespace tandrel
