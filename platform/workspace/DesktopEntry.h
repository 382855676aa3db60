#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// One application entry of the desktop (a .desktop file of Type=Application).
struct DesktopEntry {
    std::string id; // desktop-file id: path under the applications folder, '/' -> '-', no suffix
    std::filesystem::path file; // where it was read from
    std::string name; // Name, localized for the language given to parse()
    std::optional<std::string> icon;
    std::string execProgram; // the program that Exec starts, as written ("firefox", "/opt/x/bin/x")
    std::string tryExecProgram; // TryExec, as written
    bool noDisplay = false; // not shown in launchers
    bool hidden = false; // deleted: masks entries of the same id in later folders

    // Parses the text of a desktop file. None when it has no [Desktop Entry] group, is not of
    // Type=Application, or lacks a Name. `language` is a POSIX locale name ("de_DE.UTF-8@euro");
    // the localized Name follows the usual order: lang_COUNTRY@MODIFIER, lang_COUNTRY,
    // lang@MODIFIER, lang, then the plain Name.
    static std::optional<DesktopEntry> parse(std::string_view text, std::string_view language);

    // The id of the file at `relativePath` under an applications folder: "kde4/kate.desktop"
    // gives "kde4-kate".
    static std::string idForRelativePath(const std::filesystem::path& relativePath);

    // The program an Exec value starts: the first argument after the quoting rules, skipping an
    // "env" launcher and its NAME=value assignments. Empty when nothing is left.
    static std::string programOfExec(std::string_view exec);

    // The language the desktop shows: LC_ALL, else LC_MESSAGES, else LANG; empty when unset.
    static std::string currentLanguage();
};

} // namespace tandrel
