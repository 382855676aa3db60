/*
 * Runs X11GlobalInput on a private Xvfb while a second client types, and checks which presses
 * become hot key or media key callbacks and which go on to the desktop. A test registers its keys
 * or starts the tap first, then types, runs the manual main loop until enough callbacks have come,
 * and compares the recorded lists. The last test covers a display that cannot be reached and a
 * connection that works but is refused global input.
 */
#include "platform/input/X11GlobalInput.h"

#include "platform/dispatch/ManualMainLoop.h"
#include "platform/input/KeyModifiers.h"
#include "tests/support/LogLines.h"
#include "tests/support/x11/XvfbServer.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

constexpr std::uint32_t kSignature = 0x51564E54; // "QVNT"

// Our connection and another client's keyboard on a private Xvfb; the main queue by hand.
class X11GlobalInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Checked before the clients are made, since both need the server's display.
        if (!server.skipReason().empty())
            GTEST_SKIP() << server.skipReason();
        keyboard = std::make_unique<testing::XTestKeyboard>(server.display());
        ASSERT_TRUE(keyboard->connected());
        input = std::make_unique<X11GlobalInput>(X11GlobalInput::Options{server.display()});
        ASSERT_TRUE(input->isAccessibilityTrusted());
        // The signature is checked here and only the identifier is kept, so the tests compare
        // plain lists of the numbers given at registration.
        input->setHotKeyHandler([this](std::uint32_t signature, std::uint32_t identifier) {
            EXPECT_EQ(signature, kSignature);
            hotKeys.push_back(identifier);
        });
    }

    // Returns as soon as at least `count` hot keys have arrived; the tests then compare the whole
    // list, so extra ones show.
    bool waitForHotKeys(std::size_t count)
    {
        return loop.runUntil([&] { return hotKeys.size() >= count; });
    }
    bool waitForMediaKeys(std::size_t count)
    {
        return loop.runUntil([&] { return mediaKeys.size() >= count; });
    }

    // Members are destroyed in reverse order: `input` and `keyboard` go before the server they
    // talk to, and the loop goes last.
    ManualMainLoop loop;
    testing::LogSinkReset reset;
    std::shared_ptr<testing::LogLines> lines = testing::LogLines::install();
    testing::XvfbServer server;
    std::unique_ptr<testing::XTestKeyboard> keyboard;
    std::unique_ptr<X11GlobalInput> input;
    std::vector<std::uint32_t> hotKeys;
    std::vector<SystemDefinedEvent> mediaKeys;
};

TEST_F(X11GlobalInputTest, HotKeyFiresOnPressOnlyWhateverTheLockKeys)
{
    ASSERT_TRUE(input->registerHotKey(111, kCarbonCommand, kSignature, 104)); // Super+F12
    ASSERT_TRUE(input->registerHotKey(96, kCarbonCommand | kCarbonShift, kSignature, 1)); // Super+Shift+F5

    keyboard->type({"Super_L", "F12"});
    ASSERT_TRUE(waitForHotKeys(1));
    keyboard->type({"F12"});                      // without the modifier: not ours
    keyboard->type({"Super_L", "Shift_L", "F5"}); // the release of F12 gave nothing either
    ASSERT_TRUE(waitForHotKeys(2));
    // Exactly two entries: a callback for a release or for the bare F12 would have put another 104
    // before the 1.
    EXPECT_EQ(hotKeys, (std::vector<std::uint32_t>{104, 1}));

    // X11 reports lock keys as modifier bits, and a grab matches the exact modifier state. The
    // steps below therefore try Caps Lock alone, then both locks, then Num Lock alone.
    keyboard->toggle("Caps_Lock");
    keyboard->type({"Super_L", "F12"});
    ASSERT_TRUE(waitForHotKeys(3));
    keyboard->toggle("Num_Lock");
    keyboard->type({"Super_L", "F12"});
    ASSERT_TRUE(waitForHotKeys(4));
    keyboard->toggle("Caps_Lock");
    keyboard->type({"Super_L", "F12"});
    ASSERT_TRUE(waitForHotKeys(5));
    EXPECT_EQ(hotKeys, (std::vector<std::uint32_t>{104, 1, 104, 104, 104}));
}

TEST_F(X11GlobalInputTest, CombinationHeldElsewhereIsRefusedAloneAndUnregisteringReleases)
{
    keyboard->grab("F11", 1U << 6); // Mod4, Super on this server: // another program holds Super+F11
    // X lets only one client grab a given key and modifier combination, so this registration is
    // refused.
    EXPECT_FALSE(input->registerHotKey(103, kCarbonCommand, kSignature, 103));
    // The refusal of F11 must not affect the next registration.
    const auto f10 = input->registerHotKey(109, kCarbonCommand, kSignature, 102);
    ASSERT_TRUE(f10);
    EXPECT_FALSE(input->registerHotKey(109, kCarbonCommand, kSignature, 4)); // ours already
    EXPECT_FALSE(input->registerHotKey(52, kCarbonCommand, kSignature, 5));  // no such key
    EXPECT_TRUE(lines->contains("code de touche 52 inconnu"));

    keyboard->type({"Super_L", "F10"});
    ASSERT_TRUE(waitForHotKeys(1));
    EXPECT_EQ(hotKeys, std::vector<std::uint32_t>{102});

    input->unregisterHotKey(*f10);
    ASSERT_TRUE(input->registerHotKey(122, kCarbonCommand, kSignature, 7)); // Super+F1
    // The released F10 should give nothing, and silence cannot be waited for. F1 is typed behind
    // it as a marker: once 7 has arrived, a 102 from this F10 would already stand before it.
    keyboard->type({"Super_L", "F10"});
    keyboard->type({"Super_L", "F1"});
    ASSERT_TRUE(waitForHotKeys(2));
    EXPECT_EQ(hotKeys, (std::vector<std::uint32_t>{102, 7}));
}

TEST_F(X11GlobalInputTest, MediaKeysWithTheModifierBecomeSystemDefinedEvents)
{
    ASSERT_TRUE(input->startMediaKeyTap(kModifierCommand, [this](const SystemDefinedEvent& event) {
        mediaKeys.push_back(event);
        return true;
    }));
    // From here the second client counts the presses that reach the root window, which shows
    // whether a key was grabbed or passed on.
    keyboard->watchRoot();

    keyboard->type({"Super_L", "Alt_L", "XF86AudioRaiseVolume"}); // not grabbed: reaches the desktop
    EXPECT_EQ(keyboard->waitForRootPresses(3, std::chrono::seconds(10)), 3);
    keyboard->type({"Super_L", "XF86AudioRaiseVolume"});
    keyboard->type({"Super_L", "Shift_L", "XF86AudioMute"});
    keyboard->type({"Super_L", "XF86AudioPlay"}, false);
    // Two full combinations give a press and a release each, so four events. The Play keys are
    // still held and add only the fifth; releaseAll brings the sixth.
    ASSERT_TRUE(waitForMediaKeys(5));
    keyboard->releaseAll();
    ASSERT_TRUE(waitForMediaKeys(6));

    using E = SystemDefinedEvent;
    // Shift, unlike Alt, does not keep the key from the tap; it is carried along in the event's
    // modifiers.
    const std::vector<SystemDefinedEvent> expected = {
        E::mediaKey(E::kSoundUp, E::kPressed, kModifierCommand),
        E::mediaKey(E::kSoundUp, E::kReleased, kModifierCommand),
        E::mediaKey(E::kMute, E::kPressed, kModifierCommand | kModifierShift),
        E::mediaKey(E::kMute, E::kReleased, kModifierCommand | kModifierShift),
        E::mediaKey(E::kPlay, E::kPressed, kModifierCommand),
        E::mediaKey(E::kPlay, E::kReleased, kModifierCommand),
    };
    EXPECT_EQ(mediaKeys, expected);
    // The grabbed presses never reached the root window: only Super, Alt and the volume key of
    // the first combination, then the modifiers of the others.
    EXPECT_EQ(keyboard->waitForRootPresses(7, std::chrono::seconds(10)), 7);

    input->stopMediaKeyTap();
    EXPECT_FALSE(input->hasMediaKeyTap());
    keyboard->type({"Super_L", "XF86AudioRaiseVolume"});
    // The count goes on from 3 + 1 + 2 + 1 = 7. With the tap stopped, both Super and the volume
    // key reach the root, which makes 9.
    EXPECT_EQ(keyboard->waitForRootPresses(9, std::chrono::seconds(10)), 9);
    // Runs what is still pending, so that a late media key event would show in the size check.
    loop.runPending();
    EXPECT_EQ(mediaKeys.size(), 6U);
}

TEST(X11GlobalInput, NoServerOrWaylandMeansNoTrust)
{
    ManualMainLoop loop;
    testing::LogSinkReset reset;
    auto lines = testing::LogLines::install();
    // With no server on this display the object can still be built; its calls then return false or
    // nothing, and the log names the cause.
    X11GlobalInput absent({":9999"});
    EXPECT_FALSE(absent.isConnected());
    EXPECT_FALSE(absent.isAccessibilityTrusted());
    EXPECT_FALSE(absent.registerHotKey(111, kCarbonCommand, kSignature, 1));
    EXPECT_FALSE(absent.startMediaKeyTap(kModifierCommand, [](const SystemDefinedEvent&) { return true; }));
    EXPECT_TRUE(lines->contains("Pas de serveur X11"));

    testing::XvfbServer server;
    if (!server.skipReason().empty())
        GTEST_SKIP() << server.skipReason();
    // With the last option set, the connection works and has a descriptor, yet trust and
    // registration are refused: being connected is not enough.
    X11GlobalInput wayland({server.display(), X11GlobalInput::EventSource::external, true});
    EXPECT_TRUE(wayland.isConnected());
    EXPECT_GE(wayland.connectionFd(), 0);
    EXPECT_FALSE(wayland.isAccessibilityTrusted());
    EXPECT_FALSE(wayland.registerHotKey(111, kCarbonCommand, kSignature, 1));
}

} // namespace
} // namespace tandrel
