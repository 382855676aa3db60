#include "capture/RootApplicationResolver.h"

#include "platform/process/ScriptedProcessTable.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

TEST(RootApplicationResolverTest, StripsHelperSuffixesInOnePass)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "com.google.Chrome.helper.renderer", "com.google.Chrome" },
        { "com.google.Chrome.helper.GPU", "com.google.Chrome" },
        { "com.google.Chrome.Helper.Plugin", "com.google.Chrome" },
        { "com.brave.Browser.helper.alerts", "com.brave.Browser" },
        { "com.example.App.helper", "com.example.App" },
        { "com.example.App.helper.xpc", "com.example.App.helper" }, // ".helper" was tested before ".xpc"
        { "com.example.App.xpc.helper", "com.example.App" }, // ".helper", then ".xpc" on what is left
        { "com.apple.WebKit.WebContent", "com.apple.WebKit" },
        { "com.apple.WebKitWebContent", "com.apple.WebKitWebContent" }, // no dot before the suffix
        { "org.mozilla.firefox.modulehost", "org.mozilla.firefox" },
        { "com.x.NotificationCenter", "com.x" },
        { ".helper", "" },
        { "", "" },
    };
    for (auto [raw, expected] : cases)
        EXPECT_EQ(RootApplicationResolver::normalizeHelperBundleID(raw), expected) << raw;
}

RunningApplication app(std::int32_t pid, std::optional<std::string> id, bool regular,
    std::optional<std::string> path = std::nullopt, std::optional<std::string> name = std::nullopt)
{
    RunningApplication a;
    a.processIdentifier = pid;
    a.bundleIdentifier = std::move(id);
    a.isRegular = regular;
    a.bundlePath = std::move(path);
    a.localizedName = name ? std::move(name) : a.bundleIdentifier;
    return a;
}

// A desktop session: launchd-like process 1, a terminal with a shell, a browser with helpers.
class ResolutionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        process(1, 0);
        process(100, 1); // terminal
        process(110, 100); // shell
        process(120, 110); // a command-line player
        process(200, 1); // browser
        process(210, 200); // browser helper with a record of its own
        process(300, 1); // a web-content service without a regular ancestor
        process(400, 1); // a helper whose identifier names its application
    }
    void process(std::int32_t pid, std::int32_t parent) { table_.add(ProcessInfo { pid, parent, 0, "p", "", 0 }); }
    std::optional<std::string> resolve(std::int32_t pid, std::string_view raw = "")
    {
        auto found = RootApplicationResolver::resolveRootApplication(pid, raw, apps_, table_);
        if (!found)
            return std::nullopt;
        return found->bundleIdentifier.value_or("(no id)") + "#" + std::to_string(found->processIdentifier);
    }

    ScriptedProcessTable table_;
    std::vector<RunningApplication> apps_ = {
        app(100, "org.gnome.Terminal", true),
        app(110, "bash", false),
        app(200, "com.google.Chrome", true, "/Applications/Google Chrome.app"),
        app(210, "com.google.Chrome.framework.AlertNotificationService", false,
            "/Applications/Google Chrome.app/Contents/Frameworks/Alerts.app"),
        app(300, "com.apple.WebKit.WebContent", false, std::nullopt, "Safari Web Content"),
        app(900, "com.apple.Safari", true, "/Applications/Safari.app", "Safari"),
        app(950, "com.Example.Player", true),
    };
};

TEST_F(ResolutionTest, ARegularApplicationOwnsItsProcessWithoutAWalkUpTheTree)
{
    EXPECT_EQ(resolve(100), "org.gnome.Terminal#100");
    EXPECT_EQ(table_.parentLookupCount(), 0u);
}

TEST_F(ResolutionTest, ANestedHelperBundleResolvesToTheOutermostBundle)
{
    EXPECT_EQ(resolve(210), "com.google.Chrome#200");
    EXPECT_EQ(table_.parentLookupCount(), 0u);
}

TEST_F(ResolutionTest, AProcessBelongsToItsNearestRegularAncestor)
{
    EXPECT_EQ(resolve(120), "org.gnome.Terminal#100"); // player -> shell -> terminal
    EXPECT_EQ(resolve(110), "org.gnome.Terminal#100"); // the shell has a record, but not a regular one
}

TEST_F(ResolutionTest, ARegularRecordWithoutIdentifierDoesNotOwnItsProcess)
{
    apps_.push_back(app(120, "", true));
    EXPECT_EQ(resolve(120), "org.gnome.Terminal#100");
}

TEST_F(ResolutionTest, TheWalkStopsAfterEightProcesses)
{
    // 1000 -> 1001 -> ... -> 1008 -> 100 (the terminal is the ninth process).
    for (std::int32_t pid = 1000; pid < 1008; ++pid)
        process(pid, pid + 1);
    process(1008, 100);
    EXPECT_EQ(resolve(1000), std::nullopt);
    EXPECT_EQ(resolve(1000, "com.example.player.helper.renderer"), "com.Example.Player#950"); // step 4 still applies
    EXPECT_EQ(resolve(1001), std::nullopt);
    EXPECT_EQ(resolve(1002), "org.gnome.Terminal#100"); // the terminal is the eighth process examined
}

TEST_F(ResolutionTest, TheWalkStopsAtALoopAndAtUnknownProcesses)
{
    process(2000, 2001);
    process(2001, 2000);
    EXPECT_EQ(resolve(2000), std::nullopt);
    EXPECT_EQ(resolve(4242), std::nullopt); // not in the table: parent 0 ends the walk
    EXPECT_EQ(resolve(0), std::nullopt);
}

TEST_F(ResolutionTest, WebContentHelpersResolveByTheirApplicationsName)
{
    EXPECT_EQ(resolve(300, "com.apple.WebKit.WebContent"), "com.apple.Safari#900");
    // Only for the web engine's identifier.
    EXPECT_EQ(resolve(300, "org.example.Other"), std::nullopt);

    apps_[4].localizedName = "Safari Graphismes et multimédia";
    EXPECT_EQ(resolve(300, "COM.APPLE.WEBKIT.GPU"), "com.apple.Safari#900");
    apps_[4].localizedName = "Safari Helper";
    EXPECT_EQ(resolve(300, "com.apple.WebKit.GPU"), std::nullopt);
}

TEST_F(ResolutionTest, TheIdentifierWithoutHelperSuffixNamesARegularApplication)
{
    EXPECT_EQ(resolve(400, "com.example.player.helper.renderer"), "com.Example.Player#950");
    EXPECT_EQ(resolve(400, "com.example.player"), "com.Example.Player#950");
    EXPECT_EQ(resolve(400, "bash"), std::nullopt); // only regular applications
    EXPECT_EQ(resolve(400, ""), std::nullopt);
    EXPECT_EQ(resolve(400, ".helper"), std::nullopt);
}

} // namespace
} // namespace tandrel
