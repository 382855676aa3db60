#pragma once

#include "platform/workspace/DesktopEntry.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tandrel {

// The application entries of the desktop, and which of them a process belongs to.
// Immutable once scanned; any thread may read it.
class DesktopEntryIndex {
public:
    // Reads every desktop file under the applications folders, the preferred folder first (the
    // user's XDG_DATA_HOME, then XDG_DATA_DIRS in order). An id found in an earlier folder hides
    // the same id in later ones; a Hidden entry hides its id and is not listed. Programs named
    // without a slash are looked up in `searchPath`.
    static DesktopEntryIndex scan(const std::vector<std::filesystem::path>& applicationFolders,
        std::string_view language, const std::vector<std::filesystem::path>& searchPath);

    // <XDG_DATA_HOME or ~/.local/share>/applications, then <each of XDG_DATA_DIRS or
    // /usr/local/share:/usr/share>/applications.
    static std::vector<std::filesystem::path> defaultApplicationFolders();
    // The folders of PATH.
    static std::vector<std::filesystem::path> defaultSearchPath();

    const std::vector<DesktopEntry>& entries() const { return entries_; }
    const DesktopEntry* entryForFile(const std::filesystem::path& file) const;

    // The entry that a process with this executable belongs to, or none. In order:
    // 1. `launchedDesktopFile`, the file that the desktop says it launched this very process from;
    // 2. the executable is the entry's Exec or TryExec program (after the PATH look-up);
    // 3. the executable's file name is that program's file name;
    // 4. the entry's id is the file name, or ends with "." and the file name, ignoring case.
    // Interpreters and launchers (sh, python3, env, flatpak, ...) never match by 2 or 3: a shell
    // would otherwise pass for every entry that starts one. Among entries that match equally
    // well, one whose id also matches by 4 comes first, then a displayed one, then the
    // earlier one.
    const DesktopEntry* match(const std::string& executablePath, const std::string& launchedDesktopFile) const;

private:
    struct Programs {
        std::string execPath, execName, tryExecPath, tryExecName;
        std::string canonicalFile;
    };
    std::vector<DesktopEntry> entries_;
    std::vector<Programs> programs_; // parallel to entries_
};

} // namespace tandrel
