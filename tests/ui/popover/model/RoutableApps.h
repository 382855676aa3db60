/*
 * Builds an application value for tests from an id, a name, two state flags and an optional icon
 * name, leaving the other fields at their defaults.
 */
#pragma once

#include "capture/AudioRoutableApp.h"

#include <optional>
#include <string>

namespace tandrel::testing {

// An application as the process monitor lists it.
inline AudioRoutableApp routableApp(const std::string& id, const std::string& name, bool running, bool playing,
                                    std::optional<std::string> icon = std::nullopt)
{
    AudioRoutableApp app;
    app.id = id;
    app.displayName = name;
    app.isProcessRunning = running;
    app.isPlayingOutputNow = playing;
    // An empty string still sets an icon, unlike nullopt, so tests can tell the two cases apart.
    if (icon)
        app.icon = ApplicationIcon {*icon};
    return app;
}

} // namespace tandrel::testing
