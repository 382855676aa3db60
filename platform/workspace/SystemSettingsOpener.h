#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// Opens the desktop's own settings page that stands for one of the system settings addresses the
// windows link to ("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"),
// chosen by XDG_CURRENT_DESKTOP. A page without an equivalent on this desktop, and a tool that
// cannot be started or fails, give one log line. Main thread only (the tool's end is reported there).
class SystemSettingsOpener {
public:
    enum class Desktop { gnome, kde, other };

    // XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME"); the first known name wins.
    static Desktop desktopFromEnvironment(const char* currentDesktop);

    // The command line that opens `address` on `desktop`, or none when nothing stands for it.
    static std::optional<std::vector<std::string>> commandFor(std::string_view address, Desktop desktop,
                                                              const std::filesystem::path& autostartFolder);

    // `autostartFolder` is where the login items live (the login item service's folder); the
    // desktop comes from XDG_CURRENT_DESKTOP.
    explicit SystemSettingsOpener(std::filesystem::path autostartFolder);
    SystemSettingsOpener(Desktop desktop, std::filesystem::path autostartFolder);

    // A tool that cannot be started or that fails also tells `onFailed`, on the main thread, what
    // did not open: the autostart folder's path, or the tool's name.
    void openSystemSettingsPane(std::string_view address,
                                std::function<void(const std::string& target)> onFailed = {}) const;

    // Whether `address` opens something here: a page stands for it on this desktop and the tool
    // that shows it is on PATH. The windows offer no button that would only write a log line.
    bool canOpen(std::string_view address) const;
    // The same for a given desktop and PATH value (colon-separated folders).
    static bool canOpen(std::string_view address, Desktop desktop, const std::filesystem::path& autostartFolder,
                        std::string_view searchPath);

private:
    Desktop desktop_;
    std::filesystem::path autostartFolder_;
};

} // namespace tandrel
