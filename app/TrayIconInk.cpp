/*
 * Chooses the colours of the tray icon. On X11 it asks the tray host for its text colour through
 * the system tray selection and a property on the owner's window. Any failure on that path gives
 * none, and the ink then falls back to the desktop's scheme and the palette, with an outline
 * added.
 */
#include "app/TrayIconInk.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace tandrel {

namespace {

// XCB allocates replies with malloc and leaves them to the caller, hence std::free as the deleter.
template <class Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

// The 0 asks the server to create an unknown atom, so XCB_ATOM_NONE comes back only when the
// request itself fails.
xcb_atom_t internAtom(xcb_connection_t* connection, const std::string& name)
{
    const XcbReply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::uint16_t(name.size()), name.c_str()), nullptr),
        &std::free);
    return atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

QColor trayIconInk(const std::optional<QColor>& hostColor, ColorSchemePreference scheme, const QPalette& palette)
{
    if (hostColor)
        return *hostColor;
    switch (scheme) {
    case ColorSchemePreference::dark:
        return Qt::white;
    case ColorSchemePreference::light:
        return Qt::black;
    case ColorSchemePreference::noPreference:
        break;
    }
    return palette.color(QPalette::Normal, QPalette::WindowText);
}

std::optional<QColor> trayIconOutline(const std::optional<QColor>& hostColor, const QColor& ink)
{
    if (hostColor)
        return std::nullopt;
    // Black has lightness 0 and gets a white ring, white has 1 and gets a black one; exactly 0.5
    // gets black.
    return ink.lightnessF() < 0.5 ? QColor(Qt::white) : QColor(Qt::black);
}

std::optional<QColor> x11TrayHostColor(xcb_connection_t* connection, int screen)
{
    if (!connection || xcb_connection_has_error(connection))
        return std::nullopt;
    const xcb_atom_t selection = internAtom(connection, "_NET_SYSTEM_TRAY_S" + std::to_string(screen));
    const xcb_atom_t colours = internAtom(connection, "_NET_SYSTEM_TRAY_COLORS");
    if (selection == XCB_ATOM_NONE || colours == XCB_ATOM_NONE)
        return std::nullopt;
    const XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr), &std::free);
    if (!owner || owner->owner == XCB_NONE)
        return std::nullopt;
    // Twelve cardinals: normal, error, warning and success, each red, green and blue in 16 bits.
    const XcbReply<xcb_get_property_reply_t> property(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, owner->owner, colours, XCB_ATOM_CARDINAL, 0, 12), nullptr),
        &std::free);
    // The length is in bytes. Twelve are enough, so a host that sets only the normal colour is
    // accepted too.
    if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < int(3 * sizeof(std::uint32_t)))
        return std::nullopt;
    const auto* rgb = static_cast<const std::uint32_t*>(xcb_get_property_value(property.get()));
    // Keeps the high byte of 16 bits: 0xffff gives 255 and 0x8000 gives 128. Larger values are
    // capped first, so QColor gets 0 to 255.
    const auto channel = [](std::uint32_t value) { return int(std::min<std::uint32_t>(value, 0xffff) >> 8); };
    return QColor(channel(rgb[0]), channel(rgb[1]), channel(rgb[2]));
}

std::optional<QColor> currentTrayHostColor()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11)
        return std::nullopt;
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    // A null name makes XCB read DISPLAY, so ":0.1" gives screen 1. The host string is ours to
    // free on success.
    if (xcb_parse_display(nullptr, &host, &display, &screen))
        std::free(host);
    else
        screen = 0;
    return x11TrayHostColor(x11->connection(), screen);
}

} // namespace tandrel
