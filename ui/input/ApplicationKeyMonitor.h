#pragma once

#include "platform/input/KeyDownMonitor.h"

#include <QObject>

#include <cstdint>
#include <optional>

class QKeyEvent;

namespace tandrel {

// The application-local key-down monitor of shortcut recording: an event filter on the
// application that, while installed, swallows every key press (and the shortcut check before
// it, so no menu shortcut fires) and reports each non-modifier key as a virtual key code and
// Carbon modifiers (Super is command, Alt option). The code comes from the X keycode where the
// event carries one, else from the Qt key and its keypad flag; a key neither names is swallowed
// unreported. Main thread only.
class ApplicationKeyMonitor final : public QObject, public KeyDownMonitor {
public:
    ApplicationKeyMonitor();
    ~ApplicationKeyMonitor() override;

    void install(Handler handler) override;
    void remove() override;
    bool isInstalled() const override { return static_cast<bool>(handler_); }

    // The virtual key code of a key event; none for a modifier alone or an unknown key.
    static std::optional<std::uint16_t> keyCode(const QKeyEvent& event);
    static std::uint32_t carbonModifiers(Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Handler handler_;
};

} // namespace tandrel
