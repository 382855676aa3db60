/*
 * Checks that a keyboard layout, built from a layout name or read from an X server, turns key
 * codes into the character each key types without modifiers.
 */
#include "platform/input/XkbKeyLayout.h"

#include "tests/support/x11/XvfbServer.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

TEST(XkbKeyLayout, NamedLayoutsGiveTheKeysBaseCharacter)
{
    const auto us = XkbKeyLayout::fromNames("us");
    const auto german = XkbKeyLayout::fromNames("de");
    ASSERT_TRUE(us && german) << "xkeyboard-config data missing";
    // Codes stand for key positions and are not X keycodes, which start at 8: here 0 is the "a"
    // key.
    EXPECT_EQ(us->characterForKeyCode(0), "a");
    EXPECT_EQ(us->characterForKeyCode(18), "1");
    EXPECT_EQ(german->characterForKeyCode(6), "y"); // the key left of X
    EXPECT_EQ(german->characterForKeyCode(41), "ö");
    EXPECT_EQ(us->characterForKeyCode(36), "");  // Return types a control character
    EXPECT_EQ(us->characterForKeyCode(122), ""); // F1 types nothing
    EXPECT_EQ(us->characterForKeyCode(52), "");  // no key
}

TEST(XkbKeyLayout, ReadsTheServersLayout)
{
    testing::XvfbServer server;
    if (!server.skipReason().empty())
        GTEST_SKIP() << server.skipReason();
    const auto layout = XkbKeyLayout::fromServer(server.display());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->characterForKeyCode(0), "a");
    // A display that cannot be reached gives an empty result, not a layout.
    EXPECT_FALSE(XkbKeyLayout::fromServer(":9999"));
}

} // namespace
} // namespace tandrel
