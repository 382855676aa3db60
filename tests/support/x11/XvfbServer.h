#pragma once

#include "tests/support/dbus/TestProcess.h"

#include <chrono>
#include <memory>
#include <string>

typedef struct _XDisplay Display;

namespace tandrel::testing {

// A private Xvfb server for one test, on a display number it picks itself (-displayfd), ended by
// its pid. Without Xvfb, or without the XTEST extension, skipReason() says why.
class XvfbServer {
public:
    // `screen`: width x height x depth of screen 0.
    explicit XvfbServer(const std::string& screen = "320x240x24");
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& skipReason() const { return skipReason_; }
    const std::string& display() const { return display_; } // ":N"

private:
    std::unique_ptr<TestProcess> server_;
    std::string display_;
    std::string skipReason_;
};

// Another client of the server (the server runs with -noreset: a client that leaves never
// makes it start over under the next one): types keys through XTEST and can hold grabs of its own.
// Test thread only.
class XTestKeyboard {
public:
    explicit XTestKeyboard(const std::string& display);
    ~XTestKeyboard();
    XTestKeyboard(const XTestKeyboard&) = delete;
    XTestKeyboard& operator=(const XTestKeyboard&) = delete;

    bool connected() const { return display_ != nullptr; }
    // Presses the keys named by keysym names ("Super_L", "F12") in order and releases them in
    // reverse; `release` false keeps them down (then call releaseAll).
    void type(const std::vector<std::string>& keys, bool release = true);
    void releaseAll();
    // Toggles a lock key ("Caps_Lock", "Num_Lock").
    void toggle(const std::string& key);
    // Grabs a combination as another program would.
    void grab(const std::string& key, unsigned modifiers);
    // Key presses that reached the root window, as a program without a grab sees them: call
    // watchRoot() first; waits until `count` arrived or the limit passed, and returns how many.
    void watchRoot();
    int waitForRootPresses(int count, std::chrono::milliseconds limit);

private:
    unsigned keycode(const std::string& name) const;
    Display* display_ = nullptr;
    std::vector<unsigned> held_;
    int rootPresses_ = 0;
};

} // namespace tandrel::testing
