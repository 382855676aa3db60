/*
 * Records shortcuts with the real application key monitor in place, while the test sends keys to
 * the sidebar's search field. Whatever the field receives shows whether a key was swallowed, and
 * the stored defaults show whether anything was saved. Each test starts from one known shortcut
 * and a snapshot of the store taken after it was set.
 */
#include "tests/ui/settings/SettingsFixture.h"

#include "ui/input/ApplicationKeyMonitor.h"
#include "ui/settings/SettingsSidebar.h"
#include "ui/settings/model/ShortcutRecording.h"

#include <QLineEdit>
#include <QTest>

namespace tandrel::testing {
namespace {

// Recording through the application's own key monitor, with keys typed into the focused search
// field: nothing typed during a recording may reach it.
class ShortcutRecordingTest : public ::testing::Test {
protected:
    // `options()` has to be static, because it runs while `fixture` is still being constructed.
    ShortcutRecordingTest() : fixture(options())
    {
        fixture.show();
        field = fixture.view().sidebar()->searchField();
        fixture.hotKeys().setShortcut(KeyCombo {1, 0x100}, HotKeyAction::toggleMute); // ⌘S
        // Taken after the shortcut above is set, so an equal value later means that the recording
        // itself wrote nothing.
        before = fixture.stored(GlobalHotKeyManager::kDefaultsKey);
    }

    static SettingsFixture::Options options()
    {
        SettingsFixture::Options options;
        options.keyMonitor = std::make_shared<ApplicationKeyMonitor>();
        return options;
    }
    // Gives the action's current shortcut, or nothing if it has no entry, so tests can compare
    // both situations with one `EXPECT_EQ`.
    std::optional<KeyCombo> shortcut(HotKeyAction action)
    {
        const auto& shortcuts = fixture.hotKeys().shortcuts().get();
        const auto found = shortcuts.find(action);
        return found == shortcuts.end() ? std::nullopt : std::optional(found->second);
    }

    SettingsFixture fixture;
    QLineEdit* field = nullptr;
    std::optional<DefaultsValue> before;
};

TEST_F(ShortcutRecordingTest, EscapeEndsTheRecordingStoringNothing)
{
    fixture.view().startRecordingShortcut(HotKeyAction::toggleMute);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(fixture.view().recordingAction(), std::nullopt);
    // Escape is neither recorded as the new shortcut nor treated as a request to clear the old
    // one.
    EXPECT_EQ(shortcut(HotKeyAction::toggleMute), (KeyCombo {1, 0x100}));
    EXPECT_EQ(fixture.stored(GlobalHotKeyManager::kDefaultsKey), before);
    // The monitor is gone: keys reach the window again.
    QTest::keyClicks(field, "ab");
    EXPECT_EQ(field->text(), "ab");
}

TEST_F(ShortcutRecordingTest, KeysWithoutAModifierAreSwallowedAndShiftF5IsStoredWithShiftOnly)
{
    fixture.view().startRecordingShortcut(HotKeyAction::volumeUp);
    // Two kinds of key that cannot make a shortcut: a letter without a modifier and a modifier by
    // itself. Both are kept from the field, and the recording waits for the next key.
    QTest::keyClick(field, Qt::Key_M);
    QTest::keyClick(field, Qt::Key_Shift, Qt::ShiftModifier); // a modifier alone
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(fixture.view().recordingAction(), HotKeyAction::volumeUp);
    EXPECT_EQ(fixture.stored(GlobalHotKeyManager::kDefaultsKey), before);

    QTest::keyClick(field, Qt::Key_F5, Qt::ShiftModifier);
    // 96 is the key code stored for F5 and 0x200 the Shift bit. No other bit may be added,
    // although F5 is a function key.
    EXPECT_EQ(shortcut(HotKeyAction::volumeUp), (KeyCombo {96, 0x200}));
    EXPECT_NE(fixture.stored(GlobalHotKeyManager::kDefaultsKey), before);
    EXPECT_EQ(fixture.view().recordingAction(), std::nullopt);
    EXPECT_EQ(shortcut(HotKeyAction::toggleMute), (KeyCombo {1, 0x100})); // the others stay
}

TEST_F(ShortcutRecordingTest, StartingAnotherActionMovesTheRecordingAndHidingEndsIt)
{
    // Read beforehand, so the final check holds whether or not the action starts with a shortcut.
    const auto volumeDown = shortcut(HotKeyAction::volumeDown);
    fixture.view().startRecordingShortcut(HotKeyAction::volumeUp);
    // A second start needs no stop first; it replaces the action being recorded.
    fixture.view().startRecordingShortcut(HotKeyAction::volumeDown);
    EXPECT_EQ(fixture.view().recordingAction(), HotKeyAction::volumeDown);
    fixture.window().hide();
    EXPECT_EQ(fixture.view().recordingAction(), std::nullopt);
    EXPECT_FALSE(fixture.view().shortcutRecording().hasMonitor());
    fixture.show();
    // Ctrl+F6 has a modifier, so a recording that survived the hiding could store it. The
    // unchanged shortcut shows that showing the window again does not resume one.
    QTest::keyClick(field, Qt::Key_F6, Qt::ControlModifier);
    EXPECT_EQ(shortcut(HotKeyAction::volumeDown), volumeDown);
    EXPECT_EQ(field->text(), "");
}

} // namespace
} // namespace tandrel::testing
