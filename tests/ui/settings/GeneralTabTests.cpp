/*
 * Drives the general settings tab through a fixture that supplies the window, the coordinator and
 * the stored defaults. A test shows the window, opens the tab, then clicks, types or calls the
 * coordinator, and compares the widgets with the stored values. Calls to settle separate switch
 * clicks, typed input and coordinator changes from the checks that depend on them. Links are
 * checked through the list of URLs the fixture records.
 */
#include "tests/ui/settings/TabTestSupport.h"

#include "ui/kit/KitText.h"
#include "ui/kit/TandrelMenuPicker.h"
#include "ui/kit/TandrelNumericStepperField.h"
#include "ui/kit/TandrelSettingsToggleRow.h"
#include "ui/kit/TandrelSwitch.h"
#include "ui/kit/TandrelButton.h"
#include "ui/settings/GeneralTab.h"
#include "ui/settings/model/GeneralTabModel.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

namespace tandrel::testing {
namespace {

void typeInto(QLineEdit* field, const QString& text)
{
    // Selecting everything first makes the typed text replace the old value; otherwise a 7 would
    // be added to the 30 already in the field. Return then finishes the edit, as a user would.
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// From a preset to "Custom…" and the stepper, through the coordinator into the file store.
TEST(GeneralTab, TimeoutMenuAndStepperStoreTheMinutes)
{
    SettingsFixture fixture;
    // The window has to be shown before any visibility check, since a Qt widget reports itself
    // visible only when its ancestors are too.
    fixture.show();
    GeneralTab& tab = showTab<GeneralTab>(fixture, SettingsTab::general);
    EXPECT_FALSE(tab.timeoutBlock()->isVisible()); // "Stop after silence" is off at first
    // Toggles are addressed by position from here on, and index 4 is the silence switch. Adding or
    // moving a row means updating the indices in these tests.
    ASSERT_EQ(tab.toggles().size(), 6u);
    QTest::mouseClick(tab.toggles()[4]->toggle(), Qt::LeftButton);
    fixture.settle();
    EXPECT_EQ(fixture.stored("Tandrel.AutoStopOnSilenceEnabled"), DefaultsValue(true));
    EXPECT_TRUE(tab.timeoutBlock()->isVisible());
    EXPECT_EQ(tab.timeoutPicker()->width(), 150);
    EXPECT_EQ(tab.timeoutPicker()->title(), "10 minutes");
    // 10 is a preset, so the block appears with the menu alone and without the stepper row.
    EXPECT_FALSE(tab.customRow()->isVisible());

    tab.chooseTimeout(30);
    EXPECT_EQ(fixture.stored("Tandrel.AutoStopSilenceMinutes"), DefaultsValue(30));
    EXPECT_EQ(tab.timeoutPicker()->title(), "30 minutes");

    // "Custom…" keeps the minutes until the stepper changes them.
    tab.chooseTimeout(SilenceTimeoutPicker::customTag);
    EXPECT_EQ(tab.timeoutPicker()->title(), "Custom…");
    EXPECT_TRUE(tab.customRow()->isVisible());
    EXPECT_EQ(tab.customStepper()->value(), 30);
    // Both the stepper and the coordinator still hold the 30 picked before, so choosing "Custom…"
    // changes only what is shown.
    EXPECT_EQ(fixture.coordinator().autoStopSilenceMinutes().get(), 30);
    typeInto(tab.customStepper()->field(), "7");
    fixture.settle();
    // 7 is not a preset, so this title would read "Custom…" even without the flag; the 15 typed
    // next is what tells the two apart.
    EXPECT_EQ(fixture.stored("Tandrel.AutoStopSilenceMinutes"), DefaultsValue(7));
    EXPECT_EQ(tab.timeoutPicker()->title(), "Custom…");

    // The stepper reaching a preset keeps "Custom…"; picking a preset from the menu ends it.
    typeInto(tab.customStepper()->field(), "15");
    fixture.settle();
    EXPECT_EQ(tab.timeoutPicker()->title(), "Custom…");
    EXPECT_TRUE(tab.customRow()->isVisible());
    tab.chooseTimeout(30);
    EXPECT_FALSE(tab.customRow()->isVisible());
    // The preset overwrites the typed 15 in the store as well as hiding the stepper row.
    EXPECT_EQ(fixture.stored("Tandrel.AutoStopSilenceMinutes"), DefaultsValue(30));

    // Turned off and on again, the block comes back as it was.
    QTest::mouseClick(tab.toggles()[4]->toggle(), Qt::LeftButton);
    fixture.settle();
    EXPECT_FALSE(tab.timeoutBlock()->isVisible());
    // Switching the feature off hides the block but leaves the chosen minutes stored.
    EXPECT_EQ(fixture.stored("Tandrel.AutoStopSilenceMinutes"), DefaultsValue(30));
}

// Old stored minutes go through the coordinator's load rule; a value outside the presets shows
// "Custom…" with the stepper, and the shell's flag keeps it while the minutes change under it.
TEST(GeneralTab, StoredMinutesOnOpening)
{
    struct Case {
        std::int64_t stored;
        QString title;
        int stepper;
    };
    // 7 is kept although no preset matches it, 0 falls back to 10, 999 is cut to 600 and so counts
    // as custom, and 15 opens as a plain preset.
    const Case cases[] = {{7, "Custom…", 7}, {0, "10 minutes", 10}, {999, "Custom…", 600}, {15, "15 minutes", 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Each case needs its own fixture with the values seeded beforehand, because the rule
        // under test applies when stored minutes are loaded.
        SettingsFixture fixture(seededOptions([&](UserDefaults& defaults) {
            defaults.set("Tandrel.AutoStopOnSilenceEnabled", true);
            defaults.set("Tandrel.AutoStopSilenceMinutes", c.stored);
        }));
        fixture.show();
        GeneralTab& tab = showTab<GeneralTab>(fixture, SettingsTab::general);
        EXPECT_EQ(tab.timeoutPicker()->title(), c.title);
        EXPECT_EQ(tab.customRow()->isVisible(), c.title == "Custom…");
        EXPECT_EQ(tab.customStepper()->value(), c.stepper);
        // Asserted rather than expected, since the next line dereferences the pointer.
        ASSERT_NE(tab.customStepper()->unit(), nullptr);
        EXPECT_EQ(tab.customStepper()->unit()->text(), "min");
    }

    // Here the minutes change while the tab is open, through the coordinator instead of the menu
    // or the stepper.
    SettingsFixture fixture;
    fixture.show();
    GeneralTab& tab = showTab<GeneralTab>(fixture, SettingsTab::general);
    fixture.coordinator().setAutoStopOnSilenceEnabled(true);
    fixture.coordinator().setAutoStopSilenceMinutes(45);
    fixture.settle();
    EXPECT_EQ(tab.timeoutPicker()->title(), "Custom…");
    // 45 has already turned the menu to "Custom…", so the preset 10 no longer brings back "10
    // minutes". Opening the tab with a stored preset, as with 15 above, does show the preset
    // title.
    fixture.coordinator().setAutoStopSilenceMinutes(10);
    fixture.settle();
    EXPECT_EQ(tab.timeoutPicker()->title(), "Custom…");
}

TEST(GeneralTab, SwitchesStoreTheirKeysAndLinksOpenTheirPages)
{
    SettingsFixture fixture;
    fixture.show();
    GeneralTab& tab = showTab<GeneralTab>(fixture, SettingsTab::general);
    // Pairs a toggle's position with the key it must store. Index 4 is left out here because the
    // timeout test covers it.
    expectSwitchesStore(fixture, tab.toggles(), {{1, "Tandrel.AutoConnectOnLaunch"},
                                                    {2, "Tandrel.AutoResumeWithAssociatedApp"},
                                                    {3, "Tandrel.AutoPauseOnHeadphones"},
                                                    {5, "Tandrel.EnableNotifications"}});
    EXPECT_EQ(tab.toggles()[3]->subtitle(),
              "Pauses speakers while headphones are connected, then resumes.");

    // Clicks every TandrelButton in the tab, so the comparison of the whole list also fails when a
    // new button opens a further page or when the order changes.
    for (auto* button : tab.findChildren<TandrelButton*>())
        QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(fixture.opened, (std::vector<std::string> {
                                  "x-apple.systempreferences:com.apple.LoginItems-Settings.extension",
                                  "x-apple.systempreferences:com.apple.Notifications-Settings.extension"}));
}

// The autostart button is named for the folder it opens; where nothing opens it, a message over
// the window names the folder.
TEST(GeneralTab, TheAutostartFolderThatDoesNotOpenIsNamedInAMessage)
{
    SettingsFixture fixture;
    fixture.show();
    GeneralTab& tab = showTab<GeneralTab>(fixture, SettingsTab::general);
    TandrelButton* folder = nullptr;
    // The button is found by its visible title, because that wording is part of what the test
    // checks.
    for (auto* button : tab.findChildren<TandrelButton*>())
        if (button->title() == QStringLiteral("Autostart Folder\u2026"))
            folder = button;
    ASSERT_TRUE(folder) << "no button named for the autostart folder";
    QTest::mouseClick(folder, Qt::LeftButton);
    ASSERT_EQ(fixture.opened, (std::vector<std::string> {"x-apple.systempreferences:com.apple.LoginItems-Settings.extension"}));
    // The handler is called below, so the test must stop here if none was handed over. No message
    // may exist yet: asking for the folder alone is not a failure.
    ASSERT_TRUE(fixture.lastOpenFailure);
    EXPECT_FALSE(fixture.window().findChild<QMessageBox*>(QStringLiteral("openFailure")));

    // The test reports the failure itself by calling the handler with a path, so the outcome does
    // not depend on what the machine can open.
    fixture.lastOpenFailure("/home/someone/.config/autostart");
    fixture.settle();
    // The message is looked up by its object name among the window's children, so it must be
    // parented to the window and keep that name.
    auto* message = fixture.window().findChild<QMessageBox*>(QStringLiteral("openFailure"));
    ASSERT_TRUE(message) << "a failed open shows nothing";
    EXPECT_TRUE(message->isVisible());
    EXPECT_TRUE(message->text().contains(QStringLiteral("/home/someone/.config/autostart"))) << message->text().toStdString();
    message->close();
}

TEST(GeneralTab, Renders)
{
    // 7 minutes with the switch on brings up the timeout block and the custom stepper row, so the
    // rendering includes the parts that are hidden by default.
    SettingsFixture fixture(seededOptions([](UserDefaults& defaults) {
        defaults.set("Tandrel.AutoStopOnSilenceEnabled", true);
        defaults.set("Tandrel.AutoStopSilenceMinutes", std::int64_t(7));
    }));
    fixture.show();
    showTab<GeneralTab>(fixture, SettingsTab::general);
    renderBothSchemes(fixture, "settings-general");
}

} // namespace
} // namespace tandrel::testing
