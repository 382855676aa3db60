#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tandrel {

// An application's icon as the desktop names it: an icon-theme name ("firefox") or the absolute
// path of an image file. The user interface turns it into pixels.
struct ApplicationIcon {
    std::string name;

    bool operator==(const ApplicationIcon&) const = default;
};

// One running application as the workspace reports it.
//
// On Linux (see LinuxWorkspace) a process that belongs to a desktop entry carries that entry's id
// as its bundle identifier ("org.mozilla.firefox"), the entry's localized name and icon, and the
// entry's file as its bundle path; any other process of the user carries its executable's file
// name as identifier and name, and the executable's path as bundle path. `isRegular` (an
// application with a place in the desktop's launcher, the counterpart of a Dock icon) holds for
// the topmost process of a displayed desktop entry only.
struct RunningApplication {
    std::int32_t processIdentifier = 0;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    std::optional<ApplicationIcon> icon;
    std::optional<std::string> bundlePath;
    bool isRegular = false;

    bool operator==(const RunningApplication&) const = default;
};

} // namespace tandrel
