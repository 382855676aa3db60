#pragma once

#include <xcb/xcb.h>

namespace tandrel {

// Whether translucent windows are composited on this desktop: Wayland always is; on X11 a
// compositing manager owns the `_NET_WM_CM_S<screen>` selection. Without one, a translucent
// window would paint opaque. Main thread only.
bool compositorAvailable();

// The X11 check on a given connection and screen number.
bool x11CompositorRunning(xcb_connection_t* connection, int screen);

} // namespace tandrel
