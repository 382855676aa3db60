/*
 * Checks the mapping between key codes and Linux evdev codes in both directions, first with fixed
 * pairs and then with a sweep over the key codes 0 to 127.
 */
#include "platform/input/KeyCodeTable.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <set>

namespace tandrel {
namespace {

TEST(KeyCodeTable, MapsPositionsBothWays)
{
    const struct {
        std::uint16_t keyCode;
        std::uint16_t evdev;
    } cases[] = {{0, KEY_A}, {1, KEY_S}, {49, KEY_SPACE}, {53, KEY_ESC}, {36, KEY_ENTER}, {83, KEY_KP1},
                 {96, KEY_F5}, {100, KEY_F8}, {109, KEY_F10}, {103, KEY_F11}, {111, KEY_F12}, {126, KEY_UP}};
    for (const auto& c : cases) {
        EXPECT_EQ(evdevCodeForKeyCode(c.keyCode), c.evdev) << c.keyCode;
        EXPECT_EQ(keyCodeForEvdevCode(c.evdev), c.keyCode) << c.keyCode;
    }
    EXPECT_EQ(evdevCodeForKeyCode(52), std::nullopt); // no key there
    // A code far beyond the swept range gives nullopt, just like a gap inside it.
    EXPECT_EQ(evdevCodeForKeyCode(300), std::nullopt);
    EXPECT_EQ(keyCodeForEvdevCode(KEY_POWER), std::nullopt);
}

TEST(KeyCodeTable, NoTwoKeysShareAnEvdevCode)
{
    std::set<std::uint16_t> seen;
    for (std::uint16_t keyCode = 0; keyCode < 128; ++keyCode) {
        if (auto evdev = evdevCodeForKeyCode(keyCode)) {
            // `second` is false when the set already held the code, so a shared evdev code fails
            // here.
            EXPECT_TRUE(seen.insert(*evdev).second) << keyCode;
            EXPECT_EQ(keyCodeForEvdevCode(*evdev), keyCode);
        }
    }
}

} // namespace
} // namespace tandrel
