/*
 * Acts as a second program on the test's X server: it opens its own Xlib connection and owns one
 * small window, which stays unmapped until showOnTop(). That window also serves as the requestor
 * when the clipboard is pasted. Focus and stacking are read straight from the server, so they show
 * what it holds rather than what Qt believes.
 */
#include "tests/ui/desktop/OtherXClient.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <climits>
#include <thread>

namespace tandrel::testing {

using namespace std::chrono_literals;

OtherXClient::OtherXClient(const std::string& display) : display_(XOpenDisplay(display.c_str()))
{
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 40, 40, 0, 0, 0);
}

OtherXClient::~OtherXClient()
{
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

std::optional<std::string> OtherXClient::pasteClipboard()
{
    const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    const Atom property = XInternAtom(display_, "TANDREL_PASTE", False);
    // The owner answers by writing the text to this property and sending SelectionNotify, which
    // arrives without selecting any event mask.
    XConvertSelection(display_, clipboard, utf8, property, window_, CurrentTime);
    XFlush(display_);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        XEvent event;
        if (XCheckTypedWindowEvent(display_, window_, SelectionNotify, &event)) {
            // None means that the conversion failed, for instance because nobody owns the
            // selection.
            if (event.xselection.property == None)
                return std::nullopt;
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // The length counts 32-bit units, hence the division by 4; True deletes the property
            // once it is read whole.
            XGetWindowProperty(display_, window_, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format,
                               &count, &after, &data);
            std::string text(reinterpret_cast<const char*>(data), count);
            XFree(data);
            return text;
        }
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

void OtherXClient::showOnTop()
{
    XMapRaised(display_, window_);
    // Waits until the server has handled the request, so whatever the test does next comes after
    // it.
    XSync(display_, False);
}

OtherXClient::WindowId OtherXClient::focus()
{
    Window focused = None;
    int revert = 0;
    XGetInputFocus(display_, &focused, &revert);
    return focused;
}

std::vector<OtherXClient::WindowId> OtherXClient::stack()
{
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    // Xlib lists the children bottom first, so the topmost window is last.
    XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count);
    std::vector<WindowId> windows(children, children + count);
    XFree(children);
    return windows;
}

} // namespace tandrel::testing
