#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// What the coordinator knows of the process it runs in.
struct AppEnvironment {
    std::vector<std::string> arguments; // the command line, program name first
    // Runs as the installed application (its desktop entry is known to the desktop), so that
    // the desktop may be asked for notification rights. False in tests and from a build tree.
    bool hasBundleIdentifier = false;

    bool hasArgument(std::string_view argument) const
    {
        return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
    }
};

} // namespace tandrel
