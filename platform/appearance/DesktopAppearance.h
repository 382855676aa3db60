#pragma once

#include <functional>
#include <mutex>

namespace tandrel {

// The portal's "color-scheme": 0 no preference, 1 prefer dark, 2 prefer light.
enum class ColorSchemePreference { noPreference, dark, light };

struct DesktopAppearanceValues {
    // False while no settings portal has answered: the window toolkit's own palette then decides
    // the scheme and the other settings keep their defaults.
    bool fromPortal = false;
    ColorSchemePreference colorScheme = ColorSchemePreference::noPreference;
    bool highContrast = false;     // "contrast" 1
    bool animationsEnabled = true; // "enable-animations"

    bool operator==(const DesktopAppearanceValues&) const = default;
};

// What the desktop says about how applications should look.
// Any thread: values() and setChangeHandler() take their locks. The handler runs on the source's
// own thread (see the subclass), only when the values really changed, and never after
// setChangeHandler() has returned with another handler; it must not call setChangeHandler().
class DesktopAppearance {
public:
    using ChangeHandler = std::function<void(const DesktopAppearanceValues&)>;

    DesktopAppearance() = default;
    virtual ~DesktopAppearance() = default;
    DesktopAppearance(const DesktopAppearance&) = delete;
    DesktopAppearance& operator=(const DesktopAppearance&) = delete;

    DesktopAppearanceValues values() const;
    void setChangeHandler(ChangeHandler handler);

protected:
    // Stores the values and tells the handler when they differ from the stored ones.
    void publish(const DesktopAppearanceValues& values);

private:
    mutable std::mutex lock_;
    DesktopAppearanceValues values_;
    std::mutex handlerLock_; // held while the handler runs, so a replacement waits for it
    ChangeHandler handler_;
};

} // namespace tandrel
