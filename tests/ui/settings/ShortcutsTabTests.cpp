#include "tests/ui/settings/TabTestSupport.h"

#include "ui/input/ApplicationKeyMonitor.h"
#include "ui/kit/KitText.h"
#include "ui/kit/TandrelBorderlessIconButton.h"
#include "ui/kit/TandrelButton.h"
#include "ui/kit/TandrelKeyComboLabel.h"
#include "ui/kit/TandrelMediaShortcutBadge.h"
#include "ui/kit/TandrelMenuPicker.h"
#include "ui/kit/TandrelSettingsToggleRow.h"
#include "ui/kit/TandrelShortcutRecorderButton.h"
#include "ui/kit/TandrelSwitch.h"
#include "ui/settings/ShortcutsTab.h"
#include "ui/settings/model/ShortcutRecording.h"

#include <QAbstractButton>
#include <QTest>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tandrel::testing {
namespace {

using Look = TandrelShortcutRecorderButton::Look;

void click(TandrelShortcutRecorderButton* recorder)
{
    QTest::mouseClick(recorder->capsule(), Qt::LeftButton, {}, recorder->capsule()->rect().center());
}

// The stored shortcuts as the file holds them.
nlohmann::json storedShortcuts(SettingsFixture& fixture)
{
    const auto value = fixture.stored("Tandrel.GlobalHotKeys.v2");
    const DefaultsData* data = value ? value->as<DefaultsData>() : nullptr;
    if (!data)
        return nullptr;
    return nlohmann::json::parse(data->begin(), data->end());
}

// Through the application's key monitor: a key without a modifier is swallowed and recording
// goes on; Shift + F5 is stored with the Shift bit alone and ends it.
TEST(ShortcutsTab, ARecordedShortcutReachesTheStore)
{
    SettingsFixture fixture(monitorOptions(std::make_shared<ApplicationKeyMonitor>()));
    fixture.show();
    ShortcutsTab& tab = showTab<ShortcutsTab>(fixture, SettingsTab::shortcuts);
    ASSERT_EQ(tab.recorders().size(), 4u);
    for (auto* recorder : tab.recorders())
        EXPECT_EQ(recorder->width(), 148);
    auto* stream = tab.recorders()[0];
    EXPECT_EQ(stream->look(), Look::unassigned);

    click(stream);
    EXPECT_EQ(fixture.view().recordingAction(), HotKeyAction::toggleStream);
    EXPECT_EQ(stream->look(), Look::recording);
    QTest::keyClick(&fixture.window(), Qt::Key_A);
    EXPECT_EQ(stream->look(), Look::recording);
    QTest::keyClick(&fixture.window(), Qt::Key_F5, Qt::ShiftModifier);
    fixture.settle();
    EXPECT_EQ(fixture.view().recordingAction(), std::nullopt);
    EXPECT_EQ(stream->look(), Look::assigned);
    EXPECT_EQ(qobject_cast<TandrelKeyComboLabel*>(stream->caption())->text(), "⇧F5");
    EXPECT_EQ(storedShortcuts(fixture),
              nlohmann::json::parse(R"({"toggleStream":{"keyCode":96,"carbonModifiers":512}})"));

    // The capsule again starts a new recording; Escape ends it and keeps the shortcut.
    click(stream);
    QTest::keyClick(&fixture.window(), Qt::Key_Escape);
    fixture.settle();
    EXPECT_EQ(stream->look(), Look::assigned);
    EXPECT_EQ(fixture.hotKeys().shortcuts().get().at(HotKeyAction::toggleStream), (KeyCombo {96, 0x200}));
}

TEST(ShortcutsTab, RecordingMovesBetweenRowsAndClearingStores)
{
    auto monitor = std::make_shared<ScriptedKeyDownMonitor>();
    SettingsFixture fixture(monitorOptions(monitor));
    fixture.show();
    ShortcutsTab& tab = showTab<ShortcutsTab>(fixture, SettingsTab::shortcuts);
    auto* stream = tab.recorders()[0];
    auto* down = tab.recorders()[2];

    click(stream);
    click(down); // moves the recording: one monitor, one recording row
    EXPECT_EQ(fixture.view().recordingAction(), HotKeyAction::volumeDown);
    EXPECT_TRUE(monitor->isInstalled());
    EXPECT_EQ(stream->look(), Look::unassigned);
    EXPECT_EQ(down->look(), Look::recording);
    click(down); // the recording row's own capsule ends it
    EXPECT_EQ(fixture.view().recordingAction(), std::nullopt);
    EXPECT_FALSE(monitor->isInstalled());

    // Recording, then cleared from the same row: recording ends and the removal is stored.
    click(down);
    monitor->press(109, 0x100 | 0x800);
    fixture.settle();
    EXPECT_EQ(down->look(), Look::assigned);
    click(down);
    EXPECT_FALSE(down->clearButton()->isVisible()); // no clear button while recording
    fixture.view().stopRecordingShortcut();
    fixture.settle();
    QTest::mouseClick(down->clearButton(), Qt::LeftButton);
    EXPECT_EQ(down->look(), Look::unassigned);
    EXPECT_EQ(storedShortcuts(fixture), nlohmann::json::object());

    // Clearing an assigned action from its row.
    fixture.hotKeys().setShortcut(KeyCombo {49, 0x1000}, HotKeyAction::toggleMute);
    fixture.settle();
    QTest::mouseClick(tab.recorders()[3]->clearButton(), Qt::LeftButton);
    EXPECT_EQ(storedShortcuts(fixture), nlohmann::json::object());
    EXPECT_FALSE(tab.recorders()[3]->clearButton()->isVisible());
}

// The clear rule holds for an action without a shortcut too: the list is saved again and every
// key registered again. (The row hides its clear button then, so its action is called directly.)
TEST(ShortcutsTab, ClearingAnEmptyActionStillSavesAndRegistersAgain)
{
    SettingsFixture fixture;
    fixture.show();
    ShortcutsTab& tab = showTab<ShortcutsTab>(fixture, SettingsTab::shortcuts);
    fixture.hotKeys().setShortcut(KeyCombo {96, 0x200}, HotKeyAction::toggleStream);
    fixture.hotKeys().setShortcut(std::nullopt, HotKeyAction::toggleMute);
    fixture.settle();
    auto* mute = tab.recorders()[3];
    ASSERT_EQ(mute->look(), Look::unassigned);
    fixture.defaults().remove("Tandrel.GlobalHotKeys.v2");
    const int registersBefore = fixture.input().registerCalls();

    mute->clearButton()->click();
    fixture.settle();
    EXPECT_EQ(storedShortcuts(fixture),
              nlohmann::json::parse(R"({"toggleStream":{"keyCode":96,"carbonModifiers":512}})"));
    EXPECT_GT(fixture.input().registerCalls(), registersBefore);
    const auto registrations = fixture.input().registrations();
    EXPECT_TRUE(std::ranges::any_of(registrations, [](const auto& registration) {
        return registration.keyCode == 96u && registration.carbonModifiers == 0x200u;
    }));
    EXPECT_EQ(mute->look(), Look::unassigned);
}

TEST(ShortcutsTab, MediaKeysSwitchModifierAndBadges)
{
    SettingsFixture fixture;
    fixture.show();
    ShortcutsTab& tab = showTab<ShortcutsTab>(fixture, SettingsTab::shortcuts);
    EXPECT_TRUE(tab.mediaKeysToggle()->isOn()); // linked by default
    EXPECT_TRUE(tab.modifierBlock()->isVisible());
    EXPECT_EQ(tab.modifierPicker()->width(), 175);
    EXPECT_EQ(tab.modifierPicker()->title(), "Super (Default)");

    tab.chooseModifier(FunctionKeyModifier::commandControl);
    EXPECT_EQ(fixture.stored("Tandrel.FunctionKeyModifier.v1"),
              DefaultsValue(std::string(rawValue(FunctionKeyModifier::commandControl))));
    EXPECT_EQ(tab.modifierPicker()->title(), "Ctrl + Super");
    QStringList modifierTexts;
    for (auto* badge : tab.findChildren<TandrelMediaShortcutBadge*>())
        modifierTexts << badge->findChildren<KitText*>().first()->text();
    EXPECT_EQ(modifierTexts, (QStringList {"Ctrl+Super +", "Ctrl+Super +", "Ctrl+Super +", "Ctrl+Super + Shift +"}));
    renderBothSchemes(fixture, "settings-shortcuts");

    QTest::mouseClick(tab.mediaKeysToggle()->toggle(), Qt::LeftButton);
    fixture.settle();
    EXPECT_EQ(fixture.stored("Tandrel.LinkHardwareVolumeKeys"), DefaultsValue(false));
    EXPECT_FALSE(tab.modifierBlock()->isVisible());
    QTest::mouseClick(tab.findChildren<TandrelButton*>().first(), Qt::LeftButton); // accessibility, still shown
    EXPECT_EQ(fixture.opened, (std::vector<std::string> {
                                  "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"}));
}

} // namespace
} // namespace tandrel::testing
