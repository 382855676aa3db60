#pragma once

#include <cstdint>
#include <functional>

namespace tandrel {

// An application-local monitor of key-down events: while installed, it swallows the program's
// own key presses and reports each as a virtual key code and Carbon modifiers. Presses of a
// modifier alone are not reported. Main thread only.
class KeyDownMonitor {
public:
    using Handler = std::function<void(std::uint16_t keyCode, std::uint32_t carbonModifiers)>;

    virtual ~KeyDownMonitor() = default;
    // Replaces a handler already installed.
    virtual void install(Handler handler) = 0;
    virtual void remove() = 0;
    virtual bool isInstalled() const = 0;
};

// The tests' monitor: the test types the keys. Main thread only.
class ScriptedKeyDownMonitor final : public KeyDownMonitor {
public:
    void install(Handler handler) override { handler_ = std::move(handler); }
    void remove() override { handler_ = nullptr; }
    bool isInstalled() const override { return static_cast<bool>(handler_); }

    // Whether a monitor took the key.
    bool press(std::uint16_t keyCode, std::uint32_t carbonModifiers)
    {
        if (!handler_)
            return false;
        auto handler = handler_; // the handler may remove the monitor
        handler(keyCode, carbonModifiers);
        return true;
    }

private:
    Handler handler_;
};

} // namespace tandrel
