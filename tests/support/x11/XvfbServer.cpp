/*
 * Starts an Xvfb, learns its display number from its output and probes it for XTEST before a test
 * relies on it. The keyboard is a separate X client that injects key events, and its methods end
 * in XSync so that the server has handled the requests when they return. Apart from `connected()`,
 * its methods need an open display. Destroy it before the server, because Xlib by default ends the
 * whole program when a connection breaks.
 */
#include "tests/support/x11/XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <thread>

namespace tandrel::testing {

XvfbServer::XvfbServer(const std::string& screen)
{
    const auto program = findProgram("Xvfb");
    if (!program) {
        skipReason_ = "no Xvfb on this machine";
        return;
    }
    // Xvfb picks a free display and writes its number to descriptor 1, the captured standard
    // output, so tests running side by side do not collide.
    server_ = std::make_unique<TestProcess>(
        std::vector<std::string>{*program, "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", screen},
        true);
    if (!server_->started()) {
        skipReason_ = "Xvfb did not start: " + server_->error();
        return;
    }
    const auto number = server_->readLine(std::chrono::seconds(20));
    if (!number || number->empty()) {
        skipReason_ = "Xvfb gave no display number";
        return;
    }
    // A line "99" becomes ":99".
    display_ = ":" + *number;
    Display* probe = XOpenDisplay(display_.c_str());
    int event = 0, error = 0, major = 0, minor = 0;
    if (!probe || !XTestQueryExtension(probe, &event, &error, &major, &minor))
        skipReason_ = "Xvfb without the XTEST extension";
    if (probe)
        XCloseDisplay(probe);
}

XvfbServer::~XvfbServer() = default;

XTestKeyboard::XTestKeyboard(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

XTestKeyboard::~XTestKeyboard()
{
    if (display_) {
        // Keys still down would otherwise stay pressed on the server for its other clients.
        releaseAll();
        XCloseDisplay(display_);
    }
}

unsigned XTestKeyboard::keycode(const std::string& name) const
{
    // Gives 0 for a name that is no keysym or that no key on this keyboard produces.
    return XKeysymToKeycode(display_, XStringToKeysym(name.c_str()));
}

void XTestKeyboard::type(const std::vector<std::string>& keys, bool release)
{
    std::vector<unsigned> pressed;
    for (const auto& key : keys) {
        pressed.push_back(keycode(key));
        XTestFakeKeyEvent(display_, pressed.back(), True, CurrentTime);
    }
    if (release) {
        // {"Super_L", "F12"} goes down in that order and comes up F12 first, so the modifier is
        // held for as long as the key it modifies.
        std::for_each(pressed.rbegin(), pressed.rend(),
                      [&](unsigned code) { XTestFakeKeyEvent(display_, code, False, CurrentTime); });
    } else {
        // Appended, not replaced: several calls can each leave keys down, and `releaseAll` lifts
        // them all, the last pressed first.
        held_.insert(held_.end(), pressed.begin(), pressed.end());
    }
    XSync(display_, False);
}

void XTestKeyboard::releaseAll()
{
    std::for_each(held_.rbegin(), held_.rend(),
                  [&](unsigned code) { XTestFakeKeyEvent(display_, code, False, CurrentTime); });
    held_.clear();
    XSync(display_, False);
}

void XTestKeyboard::toggle(const std::string& key)
{
    // A lock key changes state on a full press and release, so a second call turns it back.
    type({key});
}

void XTestKeyboard::grab(const std::string& key, unsigned modifiers)
{
    // The modifiers must match exactly: a grab for one set does not fire while Caps Lock adds
    // another bit. The async modes keep the keyboard from freezing when the grab fires.
    XGrabKey(display_, static_cast<int>(keycode(key)), modifiers, DefaultRootWindow(display_), False, GrabModeAsync,
             GrabModeAsync);
    XSync(display_, False);
}

} // namespace tandrel::testing

namespace tandrel::testing {

void XTestKeyboard::watchRoot()
{
    // Selecting before the keys are typed matters: the server does not deliver earlier presses
    // afterwards.
    XSelectInput(display_, DefaultRootWindow(display_), KeyPressMask);
    XSync(display_, False);
}

int XTestKeyboard::waitForRootPresses(int count, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // `rootPresses_` is never reset, so `count` is a running total: after two presses were seen,
    // waiting for one more takes a count of 3.
    while (rootPresses_ < count && std::chrono::steady_clock::now() < deadline) {
        // XNextEvent blocks on an empty queue, so XPending guards it and the deadline holds. The
        // queue is drained whole, so the result can exceed `count`.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == KeyPress)
                ++rootPresses_;
        }
        if (rootPresses_ < count)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return rootPresses_;
}

} // namespace tandrel::testing
