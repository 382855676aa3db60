#pragma once

#include "platform/appearance/DesktopAppearance.h"

#include <chrono>
#include <condition_variable>
#include <optional>
#include <string>
#include <thread>

namespace tandrel {

// The desktop's appearance from the freedesktop settings portal
// (org.freedesktop.portal.Settings on the session bus): "color-scheme" and "contrast" of
// "org.freedesktop.appearance", "enable-animations" of "org.gnome.desktop.interface", read once
// and then followed through SettingChanged.
//
// Its thread "com.quillmarsh.Tandrel.Appearance" owns the bus connection: it reads, listens and
// calls the change handler. Without a session bus or a portal the values stay the defaults with
// `fromPortal` false; a portal that starts later is picked up by its first SettingChanged.
// Constructor, destructor and waitForFirstReading() on any one thread; values() any thread.
class PortalDesktopAppearance final : public DesktopAppearance {
public:
    struct Options {
        std::optional<std::string> busAddress; // none: the user's session bus
        std::chrono::milliseconds callTimeout { 2000 };
    };

    PortalDesktopAppearance() : PortalDesktopAppearance(Options {}) {}
    explicit PortalDesktopAppearance(Options options);
    ~PortalDesktopAppearance() override; // stops and joins the thread

    // Waits until the first reading has been published (or found no portal); false on time-out.
    bool waitForFirstReading(std::chrono::milliseconds limit);

private:
    class Connection;
    void run();

    const Options options_;
    int wakeFd_ = -1; // an eventfd that ends the thread's poll
    std::mutex readLock_;
    std::condition_variable readChanged_;
    bool firstReadingDone_ = false;
    std::thread thread_;
};

} // namespace tandrel
