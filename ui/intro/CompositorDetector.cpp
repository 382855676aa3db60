/*
 * The platform name settles every case but X11, where the owner of a per-screen selection decides;
 * any failure on the way counts as no compositor.
 */
#include "ui/intro/CompositorDetector.h"

#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <string>

namespace tandrel {

bool x11CompositorRunning(xcb_connection_t* connection, int screen)
{
    if (!connection || xcb_connection_has_error(connection))
        return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    // The zero lets the server create the atom if it is new, so a missing compositor shows up
    // later, as a selection without an owner.
    const auto atomCookie = xcb_intern_atom(connection, 0, std::uint16_t(name.size()), name.c_str());
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, atomCookie, nullptr), &std::free);
    if (!atom)
        return false;
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr), &std::free);
    return owner && owner->owner != XCB_NONE;
}

bool compositorAvailable()
{
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland")))
        return true;
    if (platform != QLatin1String("xcb"))
        return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return false;
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    // A null name makes xcb read `DISPLAY`: ":0.1" gives screen 1. The host string is allocated
    // only on success and is ours to free.
    if (xcb_parse_display(nullptr, &host, &display, &screen))
        std::free(host);
    else
        screen = 0;
    return x11CompositorRunning(x11->connection(), screen);
}

} // namespace tandrel
