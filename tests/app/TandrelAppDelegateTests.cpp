#include "app/TandrelAppDelegate.h"

#include "app/SettingsWindowController.h"
#include "app/StatusItemController.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/dispatch/ManualMainLoop.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<TandrelAppDelegate> makeDelegate(std::vector<std::string> arguments)
{
    return std::make_shared<TandrelAppDelegate>(LaunchOptions::parse(arguments),
                                                std::make_shared<InMemoryUserDefaults>());
}

TEST(TandrelAppDelegateTest, OpenSettingsShowsTheWindow350msAfterLaunch)
{
    ManualMainLoop loop;
    auto delegate = makeDelegate({"--open-settings"});
    delegate->applicationDidFinishLaunching();
    auto* window = delegate->settingsWindowController()->window();
    loop.advance(349ms);
    EXPECT_FALSE(window->isVisible());
    loop.advance(1ms);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(delegate->statusItem()->isPopoverShown()); // the popover is left as it is
    window->close();
}

TEST(TandrelAppDelegateTest, WithoutTheIconInATrayAReopenBringsTheSettingsWindow)
{
    ManualMainLoop loop;
    auto delegate = makeDelegate({});
    delegate->applicationDidFinishLaunching();
    loop.advance(1s);
    ASSERT_FALSE(delegate->statusItem()->isPlacedInWindow()); // offscreen: no tray
    EXPECT_FALSE(delegate->settingsWindowController()->window()->isVisible());
    EXPECT_TRUE(delegate->applicationShouldHandleReopen());
    EXPECT_TRUE(delegate->settingsWindowController()->window()->isVisible());
    EXPECT_FALSE(delegate->statusItem()->isPopoverShown());
    delegate->settingsWindowController()->window()->close();
}

TEST(TandrelAppDelegateTest, ThePopoversSettingsButtonClosesItAndOpensTheSettings)
{
    ManualMainLoop loop;
    auto delegate = makeDelegate({});
    delegate->applicationDidFinishLaunching();
    delegate->statusItem()->showPopover();
    auto* button = delegate->statusItem()->popover().findChild<QPushButton*>("settingsButton");
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_FALSE(delegate->statusItem()->isPopoverShown());
    EXPECT_TRUE(delegate->settingsWindowController()->window()->isVisible());
    delegate->settingsWindowController()->window()->close();
}

TEST(TandrelAppDelegateTest, URLsAreKeptInArrivalOrder)
{
    ManualMainLoop loop;
    auto delegate = makeDelegate({});
    delegate->application({"tandrel://a", "tandrel://b"});
    delegate->handleInstanceRequest({InstanceRequest::Kind::url, "tandrel://c"});
    EXPECT_EQ(delegate->pendingURLs(), (std::vector<std::string> {"tandrel://a", "tandrel://b", "tandrel://c"}));
}

} // namespace
} // namespace tandrel
