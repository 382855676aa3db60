/*
 * Turns the argument list into switches and URLs, and decides from them whether this copy yields
 * to the installed one. Arguments that match nothing are passed over without an error, so Qt's own
 * options can stand among them.
 */
#include "app/LaunchOptions.h"

#include "platform/url/URL.h"

namespace tandrel {

bool isTandrelURL(std::string_view argument)
{
    return URL::parse(argument).scheme() == "tandrel";
}

LaunchOptions LaunchOptions::parse(const std::vector<std::string>& arguments)
{
    LaunchOptions options;
    for (const auto& argument : arguments) {
        if (argument == "--self-test")
            options.selfTest = true;
        else if (argument == "--verify-coreaudio")
            options.verifyCoreAudio = true;
        else if (argument == "--verify-child-tone")
            options.verifyChildTone = true;
        else if (argument == "--replay-intro")
            options.replayIntro = true;
        else if (argument == "--open-settings")
            options.openSettings = true;
        else if (isTandrelURL(argument))
            options.urls.push_back(argument);
    }
    return options;
}

LaunchOptions LaunchOptions::parse(int argc, char** argv)
{
    std::vector<std::string> arguments;
    // Index 0 is the program's name; an argc of 0 gives an empty list.
    for (int index = 1; index < argc; ++index)
        arguments.emplace_back(argv[index]);
    return parse(arguments);
}

bool shouldHandOffToInstalledCopy(std::string_view bundlePath, bool installedCopyExists, const LaunchOptions& options)
{
    if (options.skipsRelocationCheck())
        return false;
    if (!bundlePath.ends_with(".app"))
        return false;
    // Without this test the installed copy would hand over to itself. The match is exact text.
    if (bundlePath == kInstalledLocation)
        return false;
    return installedCopyExists;
}

} // namespace tandrel
