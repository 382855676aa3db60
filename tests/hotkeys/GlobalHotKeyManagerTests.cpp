/*
 * Drives a hot key manager over in-memory defaults, a scripted input and a hand-run main loop, so
 * no desktop or real clock is involved. Stored data goes in before the manager is created, because
 * creation loads it and registers what it finds. Changes then come through the setters or through
 * simulated key presses, and are checked in the registrations, the tap, the saved bytes and the
 * log. Actions reach the callback only when the loop runs. Two clocks are independent: `uptime`
 * dates the key presses and the loop's own time drives the trust poll.
 */
#include "hotkeys/GlobalHotKeyManager.h"

#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "platform/input/KeyModifiers.h"
#include "platform/input/ScriptedGlobalInput.h"
#include "tests/support/LogLines.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using Registration = ScriptedGlobalInput::Registration;
// Third field of each expected registration; the fourth is the identifier that leads back to the
// action.
constexpr std::uint32_t kQVNT = GlobalHotKeyManager::kSignature;

DefaultsData bytes(const std::string& text)
{
    return DefaultsData(text.begin(), text.end());
}

std::string text(const std::optional<DefaultsData>& data)
{
    return data ? std::string(data->begin(), data->end()) : "<none>";
}

// The manager's lambdas capture the fixture, so a manager must not outlive it; the tests keep
// theirs in locals, which go first. make() reads `defaults` and `input` when called, so a test may
// replace either one beforehand.
class GlobalHotKeyManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<GlobalHotKeyManager> make()
    {
        // The clock reads `uptime` on each call, so assigning to the member moves time for a
        // manager that already exists.
        auto manager = GlobalHotKeyManager::create(defaults, input, [this] { return uptime; });
        manager->setOnActionTriggered([this](HotKeyAction action) { actions.push_back(action); });
        return manager;
    }

    ManualMainLoop loop;
    testing::LogSinkReset reset;
    std::shared_ptr<testing::LogLines> lines = testing::LogLines::install();
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<ScriptedGlobalInput> input = std::make_shared<ScriptedGlobalInput>();
    // In seconds: a step of 0.030 is 30 ms.
    double uptime = 100;
    std::vector<HotKeyAction> actions;
};

TEST_F(GlobalHotKeyManagerTest, LoadsStoredShortcutsSkippingUnknownNames)
{
    // 4352 is 0x1100, Control (0x1000) plus Command (0x100). The second name belongs to no action,
    // and it must cost only its own entry, not the valid one beside it.
    defaults->set(GlobalHotKeyManager::kDefaultsKey,
                  bytes(R"({"toggleStream":{"keyCode":49,"carbonModifiers":4352},"launchRockets":{"keyCode":1,"carbonModifiers":256}})"));
    auto manager = make();
    ASSERT_EQ(manager->shortcuts().get().size(), 1U);
    EXPECT_EQ(manager->shortcuts().get().at(HotKeyAction::toggleStream).displayString(nullptr), "⌃⌘Space");
    // Loading alone registers the hot key, with no setter called. The last field, 1, is the
    // identifier of toggleStream.
    EXPECT_EQ(input->registrations(), (std::vector<Registration>{{49, 4352, kQVNT, 1}}));
    // A skipped name does not make the data unreadable, so no copy is set aside.
    EXPECT_FALSE(defaults->contains(std::string(GlobalHotKeyManager::kDefaultsKey) + ".unreadable"));
}

TEST_F(GlobalHotKeyManagerTest, UnreadableShortcutsAreKeptAsideAndTheDefaultsUsed)
{
    // One bad entry rejects the whole value, unlike an unknown name. The third case is 2^32, one
    // more than 32 unsigned bits can hold.
    const std::string cases[] = {
        R"({"toggleMute":{"keyCode":46}})",                           // a key missing
        R"({"toggleMute":{"keyCode":-1,"carbonModifiers":0}})",       // not unsigned
        R"({"toggleMute":{"keyCode":4294967296,"carbonModifiers":0}})", // wider than 32 bits
        R"({"toggleMute":{"keyCode":"46","carbonModifiers":0}})",
        R"(not json)",
        R"([1,2])",
    };
    for (const auto& stored : cases) {
        // Each case needs new stores, or the copy and the registrations of the case before would
        // still be there. They must be in place before make(), which passes them on.
        defaults = std::make_shared<InMemoryUserDefaults>();
        input = std::make_shared<ScriptedGlobalInput>();
        lines->clear();
        defaults->set(GlobalHotKeyManager::kDefaultsKey, bytes(stored));
        auto manager = make();
        EXPECT_TRUE(manager->shortcuts().get().empty()) << stored;
        EXPECT_TRUE(input->registrations().empty()) << stored;
        // The copy is compared as raw text, so it has to be the original bytes and not a
        // re-encoding.
        EXPECT_EQ(text(defaults->dataForKey(std::string(GlobalHotKeyManager::kDefaultsKey) + ".unreadable")), stored);
        EXPECT_EQ(lines->count("Raccourcis enregistrés illisibles"), 1U) << stored;
        // The first save then overwrites the damaged data; the copy stays.
        manager->setShortcut(KeyCombo{46, 0x900}, HotKeyAction::toggleMute);
        // The object is written with its keys in alphabetical order, which this text comparison
        // relies on. 2304 is 0x900, Option (0x800) plus Command (0x100).
        EXPECT_EQ(text(defaults->dataForKey(GlobalHotKeyManager::kDefaultsKey)),
                  R"({"toggleMute":{"carbonModifiers":2304,"keyCode":46}})");
    }
}

// Loading reads the modifier and never writes it. An absent or unknown value falls back to command
// in memory while the store keeps what it had, as storedAfter shows.
TEST_F(GlobalHotKeyManagerTest, StoredModifier)
{
    const struct {
        std::optional<std::string> stored;
        FunctionKeyModifier expected;
        std::optional<std::string> storedAfter;
    } cases[] = {
        {std::nullopt, FunctionKeyModifier::command, std::nullopt},
        {"option", FunctionKeyModifier::option, "option"},
        {"hyper", FunctionKeyModifier::command, "hyper"}, // left until the modifier changes
    };
    for (const auto& c : cases) {
        defaults = std::make_shared<InMemoryUserDefaults>();
        if (c.stored)
            defaults->set(GlobalHotKeyManager::kFunctionModifierKey, *c.stored);
        auto manager = make();
        EXPECT_EQ(manager->functionKeyModifier().get(), c.expected);
        EXPECT_EQ(defaults->stringForKey(GlobalHotKeyManager::kFunctionModifierKey), c.storedAfter);
    }
}

TEST_F(GlobalHotKeyManagerTest, LinkedFunctionKeysFollowLinkingAndModifier)
{
    // The combination is taken before the manager exists, so its later attempt to register it is
    // refused.
    input->takeByOtherProgram(1, kCarbonCommand);
    auto manager = make();
    manager->setShortcut(KeyCombo{1, kCarbonCommand}, HotKeyAction::toggleStream); // held elsewhere
    manager->setShortcut(KeyCombo{2, kCarbonControl}, HotKeyAction::toggleMute);
    // Only the second shortcut got through; 4 is the identifier of toggleMute. The refused one is
    // kept as a shortcut, which the size check at the end of the test relies on.
    EXPECT_EQ(input->registrations(), (std::vector<Registration>{{2, kCarbonControl, kQVNT, 4}}));

    manager->setMediaVolumeKeysLinked(true);
    // Linking adds six registrations after the custom one, with identifiers 101 to 106. The last
    // two are the fine volume steps: the same keys 103 and 111 with Shift (0x200) added, so 0x100
    // becomes 0x300.
    const std::vector<Registration> linkedWithCommand = {
        {2, kCarbonControl, kQVNT, 4}, {100, 0x100, kQVNT, 101}, {109, 0x100, kQVNT, 102},
        {103, 0x100, kQVNT, 103},      {111, 0x100, kQVNT, 104}, {103, 0x300, kQVNT, 105},
        {111, 0x300, kQVNT, 106}};
    EXPECT_EQ(input->registrations(), linkedWithCommand);
    EXPECT_TRUE(input->hasMediaKeyTap());
    EXPECT_EQ(input->tapModifierFlags(), kModifierCommand);

    // Calls are counted because removing and registering the same keys again would leave an
    // identical list and go unnoticed.
    const int callsBefore = input->registerCalls();
    manager->setFunctionKeyModifier(FunctionKeyModifier::command); // the same: nothing happens
    EXPECT_EQ(input->registerCalls(), callsBefore);

    manager->setFunctionKeyModifier(FunctionKeyModifier::commandControl);
    EXPECT_EQ(defaults->stringForKey(GlobalHotKeyManager::kFunctionModifierKey), "commandControl");
    // Index 0 is still the custom shortcut, so the linked keys fill 1 to 6. Command with Control
    // is 0x1100, and the fine variant adds Shift to give 0x1300.
    EXPECT_EQ(input->registrations()[1], (Registration{100, 0x1100, kQVNT, 101}));
    EXPECT_EQ(input->registrations()[6], (Registration{111, 0x1300, kQVNT, 106}));
    EXPECT_EQ(input->tapModifierFlags(), kModifierCommand | kModifierControl);

    manager->setMediaVolumeKeysLinked(false);
    // Unlinking takes away the linked keys and the tap but leaves the custom registration alone.
    EXPECT_EQ(input->registrations(), (std::vector<Registration>{{2, kCarbonControl, kQVNT, 4}}));
    EXPECT_FALSE(input->hasMediaKeyTap());
    EXPECT_EQ(manager->shortcuts().get().size(), 2U);
}

TEST_F(GlobalHotKeyManagerTest, ResetStoresCommandAndAnEmptyObject)
{
    defaults->set(GlobalHotKeyManager::kFunctionModifierKey, "option");
    auto manager = make();
    manager->setShortcut(KeyCombo{2, kCarbonControl}, HotKeyAction::toggleMute);
    manager->resetToDefaults();
    // Reset writes the default out explicitly instead of removing the key, so the earlier "option"
    // is replaced by "command".
    EXPECT_EQ(defaults->stringForKey(GlobalHotKeyManager::kFunctionModifierKey), "command");
    EXPECT_EQ(text(defaults->dataForKey(GlobalHotKeyManager::kDefaultsKey)), "{}");
    EXPECT_TRUE(input->registrations().empty());
    // Clearing an action that has no shortcut is harmless, and the store still holds an empty
    // object.
    manager->setShortcut(std::nullopt, HotKeyAction::toggleMute);
    EXPECT_EQ(text(defaults->dataForKey(GlobalHotKeyManager::kDefaultsKey)), "{}");
}

// The decision depends only on the event and the modifier, so no fixture or manager is needed.
TEST(GlobalHotKeyManagerMediaKeys, Evaluation)
{
    using E = SystemDefinedEvent;
    constexpr auto cmd = kModifierCommand;
    // The held modifiers must match the chosen one exactly, except that Shift selects the fine
    // volume step and Caps Lock is ignored. Mute has no fine variant, so Shift changes nothing
    // there. A release is consumed without an action, so one press acts once. The last two rows
    // reuse the data1 of a valid press, which leaves only their first two numbers as the reason
    // for refusing them.
    const struct {
        SystemDefinedEvent event;
        FunctionKeyModifier modifier;
        bool consume;
        std::optional<HotKeyAction> action;
    } cases[] = {
        {E::mediaKey(E::kSoundUp, E::kPressed, cmd), FunctionKeyModifier::command, true, HotKeyAction::volumeUp},
        {E::mediaKey(E::kSoundUp, E::kPressed, cmd | kModifierShift), FunctionKeyModifier::command, true,
         HotKeyAction::volumeUpFine},
        {E::mediaKey(E::kSoundDown, E::kPressed, cmd | kModifierShift | kModifierCapsLock),
         FunctionKeyModifier::command, true, HotKeyAction::volumeDownFine},
        {E::mediaKey(E::kMute, E::kPressed, cmd | kModifierShift), FunctionKeyModifier::command, true,
         HotKeyAction::toggleMute},
        {E::mediaKey(E::kPlay, E::kPressed, kModifierControl | cmd), FunctionKeyModifier::commandControl, true,
         HotKeyAction::toggleStream},
        {E::mediaKey(E::kSoundUp, E::kReleased, cmd), FunctionKeyModifier::command, true, std::nullopt},
        {E::mediaKey(E::kSoundUp, E::kPressed, cmd | kModifierOption), FunctionKeyModifier::command, false,
         std::nullopt},
        {E::mediaKey(E::kSoundUp, E::kPressed, 0), FunctionKeyModifier::command, false, std::nullopt},
        {E::mediaKey(E::kSoundUp, 0x0C, cmd), FunctionKeyModifier::command, false, std::nullopt},
        {E::mediaKey(2, E::kPressed, cmd), FunctionKeyModifier::command, false, std::nullopt}, // brightness
        {{14, 7, E::mediaKey(E::kSoundUp, E::kPressed, cmd).data1, cmd}, FunctionKeyModifier::command, false,
         std::nullopt},
        {{10, 8, E::mediaKey(E::kSoundUp, E::kPressed, cmd).data1, cmd}, FunctionKeyModifier::command, false,
         std::nullopt},
    };
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const auto& c = cases[index];
        // The row index goes into the failure message to tell which case broke.
        const auto [consume, action] = GlobalHotKeyManager::evaluateMediaKeySystemDefinedEvent(c.event, c.modifier);
        EXPECT_EQ(consume, c.consume) << index;
        EXPECT_EQ(action, c.action) << index;
    }
}

TEST_F(GlobalHotKeyManagerTest, SameActionWithin55MillisecondsReachesTheCoordinatorOnce)
{
    auto manager = make();
    manager->setMediaVolumeKeysLinked(true);
    using E = SystemDefinedEvent;
    const auto volumeUp = E::mediaKey(E::kSoundUp, E::kPressed, kModifierCommand);
    const auto mute = E::mediaKey(E::kMute, E::kPressed, kModifierCommand);
    // Repeats 30 ms apart: 100.000 dispatched, .030 and .054 dropped (the time of the last
    // dispatched one counts), .060 dispatched; mute 10 ms later is another action.
    const struct {
        double at;
        const SystemDefinedEvent* event;
    } timeline[] = {{100.000, &volumeUp}, {100.030, &volumeUp}, {100.054, &volumeUp},
                    {100.060, &volumeUp}, {100.070, &mute},     {100.080, &volumeUp}};
    for (const auto& step : timeline) {
        // The time must be set before the event is sent, since the manager takes it from this
        // member.
        uptime = step.at;
        // A dropped repeat is still consumed, so it does not go on to change the system volume.
        EXPECT_EQ(input->sendMediaKey(*step.event), true);
        loop.runPending();
    }
    // The last volumeUp comes only 20 ms after the one at .060, yet it passes: mute was dispatched
    // in between, and just the latest dispatched action is compared. Six events therefore give
    // four actions.
    EXPECT_EQ(actions, (std::vector<HotKeyAction>{HotKeyAction::volumeUp, HotKeyAction::volumeUp,
                                                  HotKeyAction::toggleMute, HotKeyAction::volumeUp}));

    // A hot key and the tap together: once.
    uptime = 200;
    // Option keeps this apart from the linked Command combination on key 111, which means
    // volumeUp. volumeDown can now arrive by three routes: the linked key, the tap and this custom
    // shortcut.
    manager->setShortcut(KeyCombo{111, kCarbonCommand | kCarbonOption}, HotKeyAction::volumeDown);
    ASSERT_TRUE(input->pressHotKey(103, kCarbonCommand)); // linked F11
    EXPECT_EQ(input->sendMediaKey(E::mediaKey(E::kSoundDown, E::kPressed, kModifierCommand)), true);
    ASSERT_TRUE(input->pressHotKey(111, kCarbonCommand | kCarbonOption));
    EXPECT_EQ(actions.size(), 4U); // nothing before the main queue runs
    loop.runPending();
    // The three triggers share one uptime, so they fall inside the 55 ms window and add a single
    // action to the four.
    EXPECT_EQ(actions.size(), 5U);
    EXPECT_EQ(actions.back(), HotKeyAction::volumeDown);
}

TEST_F(GlobalHotKeyManagerTest, TrustGrantedWhileLinkedStartsTheTapWithinOnePoll)
{
    input->setTrusted(false);
    auto manager = make();
    manager->setMediaVolumeKeysLinked(true);
    EXPECT_FALSE(input->hasMediaKeyTap());
    // Linking without trust starts a poll in place of the tap.
    EXPECT_TRUE(manager->hasAccessibilityPollTimer());
    EXPECT_FALSE(manager->isAccessibilityGranted().get());
    // Polls that find no trust change nothing, and the timer goes on.
    loop.advance(std::chrono::milliseconds(5000));
    EXPECT_FALSE(input->hasMediaKeyTap());

    input->setTrusted(true);
    // Long enough for one poll to fall due after the grant.
    loop.advance(std::chrono::milliseconds(2500));
    EXPECT_TRUE(input->hasMediaKeyTap());
    EXPECT_TRUE(manager->isAccessibilityGranted().get());
    EXPECT_FALSE(manager->hasAccessibilityPollTimer());
    // With the timer gone, more time must not install the tap again; the log line counted below
    // would then appear twice.
    loop.advance(std::chrono::milliseconds(10000));
    EXPECT_EQ(lines->count("Interception HID active des touches multimédia"), 1U);
}

TEST_F(GlobalHotKeyManagerTest, ATrustThatCannotChangeIsNotPolled)
{
    input->setTrusted(false);
    // Set before the manager is created, so that it never sees a trust worth waiting for.
    input->setTrustCanChange(false);
    auto manager = make();
    manager->setMediaVolumeKeysLinked(true);
    EXPECT_FALSE(input->hasMediaKeyTap());
    EXPECT_FALSE(manager->isAccessibilityGranted().get());
    EXPECT_FALSE(manager->hasAccessibilityPollTimer());
    EXPECT_EQ(loop.advance(std::chrono::milliseconds(10000)), 0U); // nothing wakes the main thread
}

} // namespace
} // namespace tandrel
