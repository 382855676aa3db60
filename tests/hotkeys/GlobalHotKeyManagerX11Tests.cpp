/*
 * Checks the whole path from a typed key to an action, with the real X11 input in place of the
 * scripted one. A private server is started first, then a second client types on it while the main
 * loop delivers the actions. Each wait lets one action arrive before the next keys are typed, so
 * their order is fixed.
 */
#include "hotkeys/GlobalHotKeyManager.h"

#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "platform/input/X11GlobalInput.h"
#include "tests/support/LogLines.h"
#include "tests/support/x11/XvfbServer.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

// The manager on a real X server: keys typed by another client through XTEST.
TEST(GlobalHotKeyManagerX11, LinkedKeysAndMediaKeysBecomeActions)
{
    ManualMainLoop loop;
    testing::LogSinkReset reset;
    auto lines = testing::LogLines::install();
    testing::XvfbServer server;
    // Without a usable server the test is skipped, and this must come before its display is used.
    if (!server.skipReason().empty())
        GTEST_SKIP() << server.skipReason();
    testing::XTestKeyboard keyboard(server.display());
    ASSERT_TRUE(keyboard.connected());
    auto input = std::make_shared<X11GlobalInput>(X11GlobalInput::Options{server.display()});
    auto manager = GlobalHotKeyManager::create(std::make_shared<InMemoryUserDefaults>(), input);
    std::vector<HotKeyAction> actions;
    manager->setOnActionTriggered([&](HotKeyAction action) { actions.push_back(action); });
    manager->setMediaVolumeKeysLinked(true);
    EXPECT_TRUE(manager->isAccessibilityGranted().get());
    manager->setShortcut(KeyCombo{46, 0x1100}, HotKeyAction::toggleMute); // Control+Super+M

    // A count above the target also ends the wait; the comparison of the full list at the end
    // catches any extra action.
    const auto waitFor = [&](std::size_t count) { return loop.runUntil([&] { return actions.size() >= count; }); };
    // Super stands for Command and F12 is the linked volumeUp key.
    keyboard.type({"Super_L", "F12"});
    ASSERT_TRUE(waitFor(1));
    keyboard.type({"Super_L", "Alt_L", "XF86AudioRaiseVolume"}); // not ours
    keyboard.type({"Super_L", "Shift_L", "XF86AudioRaiseVolume"});
    ASSERT_TRUE(waitFor(2));
    // Num Lock stays on while the shortcut is typed, so a lock modifier must not stop the match.
    keyboard.toggle("Num_Lock");
    keyboard.type({"Control_L", "Super_L", "m"});
    ASSERT_TRUE(waitFor(3));
    EXPECT_EQ(actions, (std::vector<HotKeyAction>{HotKeyAction::volumeUp, HotKeyAction::volumeUpFine,
                                                  HotKeyAction::toggleMute}));
}

} // namespace
} // namespace tandrel
