/*
 * Checks which command-line arguments are taken as switches or URLs, and when a copy of the
 * program should give way to the installed one. The hand-off decision takes parsed options, so the
 * second test depends on the parsing that the first one checks.
 */
#include "app/LaunchOptions.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

TEST(LaunchOptionsTest, SwitchesAreWholeArgumentsAnywhereAndURLsKeepTheirOrder)
{
    // "TANDREL:toggle" counts as a URL because the scheme is compared without regard to case,
    // while the http address and "-platform xcb" are passed over.
    auto options = LaunchOptions::parse(std::vector<std::string> {"tandrel://volume?set=50", "-platform", "xcb",
                                                                  "--open-settings", "TANDREL:toggle", "--self-test=1",
                                                                  "--replay", "--verify-coreaudio", "http://x"});
    EXPECT_TRUE(options.openSettings);
    EXPECT_TRUE(options.verifyCoreAudio);
    EXPECT_FALSE(options.selfTest);      // "--self-test=1" is not the switch
    EXPECT_FALSE(options.replayIntro);   // no abbreviations
    EXPECT_FALSE(options.verifyChildTone);
    EXPECT_EQ(options.urls, (std::vector<std::string> {"tandrel://volume?set=50", "TANDREL:toggle"}));

    char program[] = "tandrel";
    char selfTest[] = "--self-test";
    // The count passed below is 2, so the closing null pointer is not an argument.
    char* argv[] = {program, selfTest, nullptr};
    EXPECT_TRUE(LaunchOptions::parse(2, argv).selfTest);
}

TEST(LaunchOptionsTest, RelocationHandsOverOnlyFromAnotherBundleWhileTheInstalledCopyExists)
{
    struct Row {
        const char* name;
        const char* bundlePath;
        bool installedExists;
        std::vector<std::string> arguments;
        bool handOff;
    };
    // A hand-off takes three things at once: a bundle path other than the installed one, an
    // existing installed copy, and no switch that asks this copy itself to act. --open-settings is
    // not such a switch, and the path with a trailing slash stays too.
    const Row rows[] = {
        {"installed copy itself", "/Applications/Tandrel.app", true, {}, false},
        {"not a bundle", "/home/u/tandrel/build/release/app", true, {}, false},
        {"Linux build folder", "/usr/local/bin", true, {}, false},
        {"other bundle, installed exists", "/Users/u/Downloads/Tandrel.app", true, {}, true},
        {"other bundle, none installed", "/Users/u/Downloads/Tandrel.app", false, {}, false},
        {"--self-test", "/Users/u/Downloads/Tandrel.app", true, {"--self-test"}, false},
        {"--verify-coreaudio", "/Users/u/Downloads/Tandrel.app", true, {"--verify-coreaudio"}, false},
        {"--verify-child-tone", "/Users/u/Downloads/Tandrel.app", true, {"--verify-child-tone"}, false},
        {"--replay-intro", "/Users/u/Downloads/Tandrel.app", true, {"--replay-intro"}, false},
        {"--open-settings alone", "/Users/u/Downloads/Tandrel.app", true, {"--open-settings"}, true},
        {"trailing slash is another path", "/Applications/Tandrel.app/", true, {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shouldHandOffToInstalledCopy(row.bundlePath, row.installedExists, LaunchOptions::parse(row.arguments)),
                  row.handOff);
    }
}

} // namespace
} // namespace tandrel
