#pragma once

#include "platform/input/GlobalInput.h"

#include <memory>
#include <string>

namespace tandrel {

// Global hot keys and media keys over X11, on a connection of our own: every combination is
// grabbed on the root window four times (without and with Caps Lock and Num Lock) so that the
// lock keys never stop a match. A combination another client holds is refused for that
// registration alone. Command is the modifier holding Super, option the one holding Alt, as the
// server's modifier map says. On Wayland nothing can be grabbed: no trust, every registration
// refused.
//
// Main thread only, handlers included. With `EventSource::pollThread` a thread of our own
// watches the connection and posts the reading to the main queue (command-line modes, tests);
// with `EventSource::external` the event loop watches connectionFd() and calls processEvents().
class X11GlobalInput final : public GlobalInput {
public:
    enum class EventSource { pollThread, external };
    struct Options {
        std::string display; // empty: $DISPLAY
        EventSource source = EventSource::pollThread;
        bool waylandSession = X11GlobalInput::isWaylandSession();
    };

    static bool isWaylandSession();

    explicit X11GlobalInput(Options options);
    ~X11GlobalInput() override;
    X11GlobalInput(const X11GlobalInput&) = delete;
    X11GlobalInput& operator=(const X11GlobalInput&) = delete;

    bool isConnected() const;
    // -1 without a connection.
    int connectionFd() const;
    // Reads every event the connection holds and runs the handlers.
    void processEvents();

    void setHotKeyHandler(HotKeyHandler handler) override;
    std::optional<HotKeyRef> registerHotKey(std::uint32_t keyCode, std::uint32_t carbonModifiers,
                                            std::uint32_t signature, std::uint32_t identifier) override;
    void unregisterHotKey(HotKeyRef ref) override;
    bool isAccessibilityTrusted() const override;
    // Decided by the session when the connection opens; a lost connection is not remade.
    bool trustCanChange() const override { return false; }
    bool startMediaKeyTap(std::uint64_t modifierFlags, MediaKeyHandler handler) override;
    void stopMediaKeyTap() override;
    bool hasMediaKeyTap() const override;

    struct Connection;

private:
    std::shared_ptr<Connection> connection_;
};

} // namespace tandrel
