#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// What the command line asks of the process. Read from argv before the application object exists,
// since Qt takes its own options out of it. Each switch is matched as a whole argument anywhere on
// the line; an argument whose scheme is "tandrel" (in any case) is a URL to hand to the commands.
struct LaunchOptions {
    bool selfTest = false;        // "--self-test"
    bool verifyCoreAudio = false; // "--verify-coreaudio"
    bool verifyChildTone = false; // "--verify-child-tone"
    bool replayIntro = false;     // "--replay-intro"
    bool openSettings = false;    // "--open-settings"
    std::vector<std::string> urls; // in command-line order

    static LaunchOptions parse(const std::vector<std::string>& arguments); // arguments after the program's name
    static LaunchOptions parse(int argc, char** argv);

    // The switches that start the copy in place, whatever copy is installed.
    bool skipsRelocationCheck() const { return selfTest || verifyCoreAudio || verifyChildTone || replayIntro; }
};

bool isTandrelURL(std::string_view argument);

// The installed location: a copy started from another application bundle hands over to it.
inline constexpr std::string_view kInstalledLocation = "/Applications/Tandrel.app";

// Whether this copy hands over to the installed one and quits. `bundlePath` is the application
// bundle the executable runs from, or the executable's folder; on Linux it never names a ".app"
// bundle, so the program always starts in place.
bool shouldHandOffToInstalledCopy(std::string_view bundlePath, bool installedCopyExists, const LaunchOptions& options);

} // namespace tandrel
