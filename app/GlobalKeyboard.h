#pragma once

#include <QSocketNotifier>

#include <memory>
#include <string>

namespace tandrel {

class KeyLayout;
class X11GlobalInput;

// The X11 keyboard of the program's global shortcuts, read by the event loop: a socket notifier on
// the X connection hands its events to the input's handlers, so no thread of its own polls it.
// Also the keyboard layout that names keys in shortcuts. Without an X server there is no
// connection: the input then grants no trust and every registration fails silently.
// Main thread only.
class GlobalKeyboard final {
public:
    // Empty `display`: $DISPLAY.
    explicit GlobalKeyboard(const std::string& display = {});
    ~GlobalKeyboard();
    GlobalKeyboard(const GlobalKeyboard&) = delete;
    GlobalKeyboard& operator=(const GlobalKeyboard&) = delete;

    const std::shared_ptr<X11GlobalInput>& input() const { return input_; }
    const KeyLayout& layout() const { return *layout_; }

private:
    std::shared_ptr<X11GlobalInput> input_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<KeyLayout> layout_;
};

} // namespace tandrel
