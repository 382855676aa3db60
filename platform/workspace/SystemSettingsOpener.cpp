/*
 * Turns a macOS settings address into a command for the current desktop and starts it as a
 * detached process. Both canOpen() and openSystemSettingsPane() get their command from
 * commandFor(), so they agree on which pages have one. canOpen() then looks for the tool in the
 * search path, while opening just tries the launch and reports a failure through the log and
 * onFailed. An address without a command is only logged.
 */
#include "platform/workspace/SystemSettingsOpener.h"

#include "core/DiagnosticLogger.h"
#include "platform/workspace/DetachedLaunch.h"

#include <cstdlib>
#include <strings.h>
#include <unistd.h>

namespace tandrel {

namespace {

struct PageCommands {
    std::string_view address;
    std::vector<std::string> gnome; // empty: nothing stands for the page there
    std::vector<std::string> kde;
    std::vector<std::string> other;
};

const std::vector<PageCommands>& pageTable()
{
    static const std::vector<PageCommands> table = {
        {"x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture",
         {"gnome-control-center", "sound"}, {"systemsettings", "kcm_pulseaudio"}, {"pavucontrol", "--tab=2"}},
        {"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
         {"gnome-control-center", "sound"}, {"systemsettings", "kcm_pulseaudio"}, {"pavucontrol", "--tab=4"}},
        {"x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork",
         {"gnome-control-center", "network"}, {"systemsettings", "kcm_networkmanagement"}, {}},
        {"x-apple.systempreferences:com.apple.Notifications-Settings.extension",
         {"gnome-control-center", "notifications"}, {"systemsettings", "kcm_notifications"}, {}},
    };
    return table;
}

constexpr std::string_view kLoginItemsPage = "x-apple.systempreferences:com.apple.LoginItems-Settings.extension";

void logLine(const std::string& message, bool isError)
{
    DiagnosticLogger::shared().log(LogCategory::sync, message, isError);
}

} // namespace

SystemSettingsOpener::Desktop SystemSettingsOpener::desktopFromEnvironment(const char* currentDesktop)
{
    std::string_view names = currentDesktop ? currentDesktop : "";
    // Goes through the colon-separated names from the left and stops at the first known one:
    // "ubuntu:GNOME" passes over "ubuntu" and gives gnome. An unset or empty variable never enters
    // the loop and gives other.
    while (!names.empty()) {
        auto end = names.find(':');
        // strcasecmp needs a terminated string, which a view into the middle of the list is not,
        // hence the copy.
        std::string name(names.substr(0, end));
        if (::strcasecmp(name.c_str(), "GNOME") == 0 || ::strcasecmp(name.c_str(), "Unity") == 0)
            return Desktop::gnome;
        if (::strcasecmp(name.c_str(), "KDE") == 0)
            return Desktop::kde;
        // The last name has no colon after it; without the npos case, end + 1 would wrap to 0 and
        // the same name would be read forever.
        names = end == std::string_view::npos ? std::string_view() : names.substr(end + 1);
    }
    return Desktop::other;
}

std::optional<std::vector<std::string>> SystemSettingsOpener::commandFor(std::string_view address, Desktop desktop,
                                                                         const std::filesystem::path& autostartFolder)
{
    // This command contains the caller's folder, so it cannot be a row of the static table; it is
    // the same on every desktop.
    if (address == kLoginItemsPage)
        return std::vector<std::string> {"xdg-open", autostartFolder.string()};
    for (const auto& page : pageTable()) {
        if (page.address != address)
            continue;
        const auto& command = desktop == Desktop::gnome ? page.gnome : desktop == Desktop::kde ? page.kde : page.other;
        // A known page may have no tool on this desktop: Privacy_LocalNetwork with Desktop::other
        // ends here, with the same result as an unknown address. Callers rely on this check, since
        // they take front() of any command they get.
        if (command.empty())
            return std::nullopt;
        return command;
    }
    return std::nullopt;
}

SystemSettingsOpener::SystemSettingsOpener(std::filesystem::path autostartFolder)
    : SystemSettingsOpener(desktopFromEnvironment(std::getenv("XDG_CURRENT_DESKTOP")), std::move(autostartFolder))
{
}

SystemSettingsOpener::SystemSettingsOpener(Desktop desktop, std::filesystem::path autostartFolder)
    : desktop_(desktop)
    , autostartFolder_(std::move(autostartFolder))
{
}

bool SystemSettingsOpener::canOpen(std::string_view address) const
{
    const char* path = std::getenv("PATH");
    return canOpen(address, desktop_, autostartFolder_, path ? path : "");
}

bool SystemSettingsOpener::canOpen(std::string_view address, Desktop desktop,
                                   const std::filesystem::path& autostartFolder, std::string_view searchPath)
{
    const auto command = commandFor(address, desktop, autostartFolder);
    if (!command)
        return false;
    // Tries the folders in order: "/usr/bin::/opt/bin" checks /usr/bin, skips the empty middle
    // part, then checks /opt/bin. An empty search path is a single empty part and gives false.
    // Only the tool's file is looked for, not whether the tool knows the page named in its
    // arguments.
    while (true) {
        const auto end = searchPath.find(':');
        const std::string_view folder = searchPath.substr(0, end);
        if (!folder.empty()) {
            const auto candidate = std::filesystem::path(folder) / command->front();
            // X_OK also succeeds for a directory that may be entered, so a folder with the tool's
            // name has to be ruled out separately.
            if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate))
                return true;
        }
        if (end == std::string_view::npos)
            return false;
        searchPath.remove_prefix(end + 1);
    }
}

void SystemSettingsOpener::openSystemSettingsPane(std::string_view address,
                                                  std::function<void(const std::string& target)> onFailed) const
{
    auto command = commandFor(address, desktop_, autostartFolder_);
    if (!command) {
        logLine("Aucune page de réglages du bureau pour " + std::string(address), false);
        return;
    }
    if (address == kLoginItemsPage) {
        // The folder of login items may not exist before the first one is made; a page that
        // cannot be shown helps nobody.
        std::error_code ignored;
        // A failure here does not stop the launch, which is still tried with the folder as its
        // argument.
        std::filesystem::create_directories(autostartFolder_, ignored);
    }
    const std::string tool = command->front();
    // A folder is named in the line: where nothing opens it, the user goes there by hand.
    const std::string target = address == kLoginItemsPage ? autostartFolder_.string() : tool;
    // Empty for ordinary tools, which the messages name already; for login items the tool is
    // xdg-open, so the folder is added in brackets.
    const std::string opening = target == tool ? std::string() : " (" + target + ")";
    // Captures by value, so the exit callback can use it after this call has returned and without
    // this object. Every failure below goes through it and hands onFailed the same target.
    const auto failed = [target, onFailed = std::move(onFailed)](const std::string& line) {
        logLine(line, true);
        if (onFailed)
            onFailed(target);
    };
    // An exit with status 0 is reported to nobody. The kind decides how status reads: an exit code
    // such as 1, or the number of the signal that ended the tool.
    auto started = launchDetached(*command, [tool, opening, failed](const DetachedExit& exit) {
        if (exit.kind == DetachedExit::Kind::exited && exit.status != 0)
            failed("Réglages du bureau : " + tool + " a quitté avec le statut " + std::to_string(exit.status) + opening);
        else if (exit.kind == DetachedExit::Kind::killedBySignal)
            failed("Réglages du bureau : " + tool + " a été arrêté par le signal " + std::to_string(exit.status) + opening);
    });
    if (!started)
        failed("Réglages du bureau impossibles à ouvrir : " + started.error().message + opening);
}

} // namespace tandrel
