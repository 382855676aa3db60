#pragma once

#include "app/MenuBarIconVisualState.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {

// The tray icon as named symbolic icons, one per drawing, so that a StatusNotifierItem host can
// look them up and tint them for its own panel. The files are written at build time into
// share/icons/hicolor/symbolic/apps beside the program's folder and installed with the same layout.

// "tandrel-stereo-symbolic", "tandrel-connecting-1-symbolic", …
std::string trayIconName(const MenuBarIconVisualState& state);
// The SVG of that drawing: the glyph's shapes in one fill, dimmed ones at 0.3 opacity.
std::string trayIconSvg(const MenuBarIconVisualState& state);
// Every distinct drawing: the five states, mono on either side, the three connecting frames.
std::vector<MenuBarIconVisualState> trayIconDrawings();

// Where this program's icons are, and whether a host finds them by name: their share folder is
// one of the desktop's data folders ($XDG_DATA_HOME or ~/.local/share, $XDG_DATA_DIRS or
// /usr/local/share:/usr/share).
struct TrayIconTheme {
    std::filesystem::path appsFolder;
    bool onDataPath = false;
};
struct DataFolders {
    const char* dataHome = nullptr;
    const char* dataDirs = nullptr;
    const char* home = nullptr;
};
std::optional<TrayIconTheme> findTrayIconTheme(const std::filesystem::path& executable, const DataFolders& folders);
// The program's own, from /proc/self/exe and the environment (looked up once).
const std::optional<TrayIconTheme>& installedTrayIconTheme();

// The name the item offers: the bare name where the host's lookup finds it, the file's path where
// it does not (an uninstalled build), nothing without the file (the drawn icon stands alone).
std::string publishedTrayIconName(const MenuBarIconVisualState& state, const std::optional<TrayIconTheme>& theme);

// The tray's tooltip for what the icon shows.
std::string trayToolTip(const MenuBarIconVisualState& state);

} // namespace tandrel
