#pragma once

#include "platform/login/LoginItemService.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace tandrel {

// The login item as an XDG autostart entry, <autostart>/tandrel.desktop, whose Exec starts the
// running executable. Registered means the file parses as a desktop entry and is not marked
// Hidden=true (the desktop's way of switching an entry off).
// Main thread only.
class AutostartLoginItemService final : public LoginItemService {
public:
    static constexpr std::string_view kFileName = "tandrel.desktop";
    static constexpr std::string_view kErrorDomain = "LoginItem";

    // $XDG_CONFIG_HOME/autostart (an absolute value only), else ~/.config/autostart; empty
    // without a home directory.
    static std::filesystem::path defaultAutostartDirectory();
    // The running program's path (/proc/self/exe).
    static std::filesystem::path runningExecutable();

    AutostartLoginItemService(std::filesystem::path autostartDirectory, std::filesystem::path executable);

    const std::filesystem::path& entryPath() const { return entryPath_; }

    LoginItemStatus status() const override;
    // Writes the entry atomically (temporary file, rename), making the folder when needed.
    Status registerItem() override;
    Status unregisterItem() override;

    // The file's text for `executable`.
    static std::string entryText(const std::filesystem::path& executable);
    // One argument of an Exec value, quoted where the desktop-entry rules ask for it and with
    // "%" doubled; not yet escaped for the file (entryText does that).
    static std::string quotedExecArgument(std::string_view argument);

private:
    const std::filesystem::path directory_;
    const std::filesystem::path entryPath_;
    const std::filesystem::path executable_;
};

} // namespace tandrel
