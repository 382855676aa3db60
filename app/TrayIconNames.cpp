/*
 * Turns the icon's state into what a tray host needs: an icon name or file path, the SVG drawing
 * and the tooltip. The name is published bare only when the theme folder beside the executable
 * lies on the desktop's data path; otherwise the file's full path is used. The theme is looked up
 * once per process, but the icon's file is checked at each call.
 */
#include "app/TrayIconNames.h"

#include "app/TrayGlyphPaths.h"

#include <cstdlib>
#include <sstream>

namespace tandrel {

namespace fs = std::filesystem;

std::string trayIconName(const MenuBarIconVisualState& state)
{
    using Kind = MenuBarIconVisualState::Kind;
    switch (state.kind) {
    case Kind::connecting:
        // Brings any phase into 0 to 2, also a negative one, for which % alone gives a negative
        // result: 4 becomes 1, and -1 becomes -1, then 2, then 2.
        return "tandrel-connecting-" + std::to_string(((state.phase % 3) + 3) % 3) + "-symbolic";
    case Kind::activeMono:
        return state.activeSide == StereoChannelSide::right ? "tandrel-mono-right-symbolic" : "tandrel-mono-left-symbolic";
    case Kind::noSpeakers:
        return "tandrel-no-speakers-symbolic";
    case Kind::inactive:
        return "tandrel-idle-symbolic";
    // Leaves the switch, so stereo shares the final return with any value outside the enumeration.
    case Kind::activeStereo:
        break;
    }
    return "tandrel-stereo-symbolic";
}

std::string trayIconSvg(const MenuBarIconVisualState& state)
{
    const auto opacities = opacitiesFor(state);
    std::ostringstream svg;
    // The glyph box with the drawn icon's margins (2.5 of 20 points across, 1.5 of 18 down),
    // made square for the hosts' square slots.
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"48 48 192 192\">\n";
    // All three shapes are drawn in each state; states differ only in the opacities.
    const std::pair<const char*, double> shapes[] = {
        {trayglyph::kLeftBracket, opacities.leftBracket},
        {trayglyph::kCenterSquare, opacities.centerSquare},
        {trayglyph::kRightBracket, opacities.rightBracket},
    };
    for (const auto& [path, opacity] : shapes) {
        svg << "  <path fill=\"#2e3436\"";
        // Full opacity is SVG's default, so the attribute is written only below 1.
        if (opacity < 1)
            svg << " opacity=\"" << opacity << "\"";
        svg << " d=\"" << path << "\"/>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}

// One state for each name that trayIconName can return, eight in all. A new name there needs its
// state here.
std::vector<MenuBarIconVisualState> trayIconDrawings()
{
    using State = MenuBarIconVisualState;
    return {State::activeStereo(), State::activeMono(StereoChannelSide::left), State::activeMono(StereoChannelSide::right),
            State::noSpeakers(), State::inactive(), State::connecting(0), State::connecting(1), State::connecting(2)};
}

namespace {

// Splits a colon-separated list and skips empty entries. The fallback is used when the variable is
// unset or empty.
std::vector<fs::path> split(const char* list, const char* fallback)
{
    std::vector<fs::path> folders;
    std::string text = list && *list ? list : fallback;
    std::size_t start = 0;
    while (start <= text.size()) {
        // When no colon is left, find returns npos and min cuts it to the text's end. For "a:" the
        // first pass adds "a"; the second has start and end both at 2 and adds nothing; start then
        // becomes 3 and the loop ends.
        const auto end = std::min(text.find(':', start), text.size());
        if (end > start)
            folders.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

// Compares the folders themselves rather than their spelling, so a symbolic link to the same
// folder matches. A folder that does not exist gives false instead of an exception.
bool sameFolder(const fs::path& a, const fs::path& b)
{
    std::error_code error;
    return fs::equivalent(a, b, error);
}

} // namespace

// An executable at /usr/bin/tandrel leads to /usr/share/icons/hicolor/symbolic/apps. With the
// default data folders /usr/share matches, so onDataPath is set; under /opt/tandrel/bin it would
// not be, unless the environment lists that share folder.
std::optional<TrayIconTheme> findTrayIconTheme(const fs::path& executable, const DataFolders& folders)
{
    const fs::path share = executable.parent_path().parent_path() / "share";
    TrayIconTheme theme {share / "icons" / "hicolor" / "symbolic" / "apps"};
    std::error_code error;
    if (!fs::is_directory(theme.appsFolder, error))
        return std::nullopt;
    std::vector<fs::path> data;
    // HOME is consulted only when XDG_DATA_HOME is unset or empty.
    if (folders.dataHome && *folders.dataHome)
        data.emplace_back(folders.dataHome);
    else if (folders.home && *folders.home)
        data.push_back(fs::path(folders.home) / ".local" / "share");
    for (auto& folder : split(folders.dataDirs, "/usr/local/share:/usr/share"))
        data.push_back(std::move(folder));
    for (const auto& folder : data)
        theme.onDataPath = theme.onDataPath || sameFolder(folder, share);
    return theme;
}

const std::optional<TrayIconTheme>& installedTrayIconTheme()
{
    // Worked out at the first call and kept, so later changes to the environment or the installed
    // folder have no effect on it.
    static const std::optional<TrayIconTheme> theme = [] {
        std::error_code error;
        const auto executable = fs::read_symlink("/proc/self/exe", error);
        return error ? std::nullopt
                     : findTrayIconTheme(executable,
                                         {std::getenv("XDG_DATA_HOME"), std::getenv("XDG_DATA_DIRS"), std::getenv("HOME")});
    }();
    return theme;
}

// An empty result means that there is no installed icon to name, either because no theme folder
// was found or because this state's file is missing from it.
std::string publishedTrayIconName(const MenuBarIconVisualState& state, const std::optional<TrayIconTheme>& theme)
{
    if (!theme)
        return {};
    const std::string name = trayIconName(state);
    const fs::path file = theme->appsFolder / (name + ".svg");
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return {};
    // Hosts take a file's path as well; GTK's treat a "-symbolic.svg" file as symbolic still.
    return theme->onDataPath ? name : file.string();
}

// Makes the same distinctions as trayIconName except for the phase, so the text stays unchanged
// while the connecting icon is animated.
std::string trayToolTip(const MenuBarIconVisualState& state)
{
    using Kind = MenuBarIconVisualState::Kind;
    switch (state.kind) {
    case Kind::connecting:
        return "Tandrel — Connecting to the speakers…";
    case Kind::activeMono:
        return state.activeSide == StereoChannelSide::right ? "Tandrel — Streaming to the right speaker only"
                                                             : "Tandrel — Streaming to the left speaker only";
    case Kind::noSpeakers:
        return "Tandrel — No speakers chosen";
    case Kind::inactive:
        return "Tandrel — Not streaming";
    case Kind::activeStereo:
        break;
    }
    return "Tandrel — Stereo Streaming";
}

} // namespace tandrel
