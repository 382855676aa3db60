#pragma once

#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace tandrel::testing {

// Another X client of the test's server, with a small window of its own: what other programs
// see of ours. Kept apart from Qt and gtest, whose names Xlib's macros would clash with.
// One thread at a time.
class OtherXClient {
public:
    using WindowId = unsigned long;

    explicit OtherXClient(const std::string& display);
    ~OtherXClient();
    OtherXClient(const OtherXClient&) = delete;
    OtherXClient& operator=(const OtherXClient&) = delete;

    // The CLIPBOARD selection as UTF-8, asked of its owner as a paste would; none when it does not
    // answer within 20 s. Run it on its own thread while the owner's event loop turns.
    std::optional<std::string> pasteClipboard();
    // Shows this client's window on top of the others, as another program in front.
    void showOnTop();
    WindowId focus();
    // Top-level windows from the bottom of the stack up.
    std::vector<WindowId> stack();
    WindowId window() const { return window_; }

private:
    Display* display_;
    WindowId window_ = 0;
};

} // namespace tandrel::testing
