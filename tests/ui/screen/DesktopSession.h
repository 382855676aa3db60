#pragma once

#include "tests/support/dbus/TestProcess.h"
#include "tests/support/x11/XvfbServer.h"

#include <QImage>
#include <QRect>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <xcb/xcb.h>

namespace tandrel::testing {

// A desktop on a private Xvfb as a user has one: openbox, picom on its software (xrender)
// backend, and trayer as the XEmbed tray host (stalonetray, the usual choice, has no package on
// this Debian) on a panel of the given colour at the top right. The desktop is a mid blue. Each
// program is started here, waited for by the selection it takes, and ended by its pid with the
// session; error() says which did not come up. Test thread only.
class DesktopSession {
public:
    DesktopSession(QRgb panel, const std::filesystem::path& home);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const std::string& error() const { return error_; }
    const std::string& display() const { return xvfb_.display(); }
    QSize screenSize() const;

    static constexpr QRgb kDesktop = 0xff5a7a9a;
    QRgb panel() const { return panel_; }

    // The pixels on screen, read from the root window: what the compositor shows.
    QImage grab(const QRect& area) const;
    // `area` once it has not changed for `quiet` (an animation has ended), it no longer shows
    // mostly the desktop (a window mapped but not drawn yet) and `ready` holds for it (a window
    // that draws in steps), or none at the deadline. The only wait on time here: a
    // picture has no event that says it is final.
    std::optional<QImage> grabSettled(const std::function<std::optional<QRect>()>& area,
                                      const std::function<bool(const QImage&)>& ready = {},
                                      std::chrono::milliseconds quiet = std::chrono::milliseconds(400),
                                      std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    // Mapped top-level windows of the program, on screen coordinates: override-redirect ones (the
    // popover, the overlay) and those openbox manages (the settings window).
    struct Window {
        xcb_window_t id = XCB_NONE;
        QRect frame;
        bool overrideRedirect = false;
    };
    std::vector<Window> programWindows(const std::string& classPart) const;
    // trayer's panel on screen, once it is mapped.
    std::optional<QRect> trayPanel() const;
    // A left click at a point of the screen, through XTEST.
    bool click(const QPoint& at);
    // Asks for a window's size as a user's drag would: the window manager keeps it within the
    // window's own limits.
    void resize(xcb_window_t window, const QSize& size);

    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t root() const { return root_; }

private:
    bool launch(std::vector<std::string> argv, const std::string& selection);
    void paintDesktop();
    std::string windowClass(xcb_window_t window) const;
    std::optional<QRect> mappedFrame(xcb_window_t window, bool* overrideRedirect = nullptr) const;

    XvfbServer xvfb_;
    QRgb panel_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    std::vector<std::unique_ptr<TestProcess>> programs_;
    std::string error_;
};

// The contrast ratio of two colours as the accessibility guidelines define it (1 to 21).
double contrastRatio(QRgb first, QRgb second);

// The colour most pixels of `image` have, and the pixel farthest from it in contrast: the
// background of a text or an icon, and its ink (where the strokes are whole; antialiased edges
// and translucent parts lie between the two).
struct InkOnBackground {
    QRgb background = 0;
    QRgb ink = 0;
    QRgb commonest = 0; // the colour most pixels apart from the background's have
    double contrast() const { return contrastRatio(background, ink); }
};
InkOnBackground inkOnBackground(const QImage& image);

std::string colourName(QRgb colour);

} // namespace tandrel::testing
