#include "tests/ui/settings/SettingsFixture.h"

#include "ui/kit/KitText.h"
#include "ui/kit/TandrelButton.h"
#include "ui/settings/PermissionsTab.h"
#include "ui/settings/SettingsCapsule.h"

#include <QTest>


namespace tandrel::testing {
namespace {

PermissionsTab& permissionsTab(SettingsFixture& fixture)
{
    fixture.view().selectTab(SettingsTab::permissions);
    fixture.settle();
    return *qobject_cast<PermissionsTab*>(fixture.view().tabContent(SettingsTab::permissions));
}

QString label(PermissionsTab& tab, int row)
{
    return tab.rows().at(row)->status()->text();
}

void press(TandrelButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

TEST(PermissionsTab, RowsShowTheStatesReadWhenTheWindowShows)
{
    SettingsFixture fixture;
    fixture.probes.audioCapture = false;
    fixture.microphonePermission().status = MicrophoneAuthorizationStatus::authorized;
    fixture.probes.microphoneAvailable = false;
    fixture.probes.accessibilityTrusted = true;
    fixture.probes.loginItem = LoginItemStatus::enabled;
    fixture.coordinator().setEnableNotifications(false);
    fixture.show();
    auto& tab = permissionsTab(fixture);
    ASSERT_EQ(tab.rows().size(), 6u);
    EXPECT_EQ(label(tab, 0), "Needed");
    EXPECT_EQ(label(tab, 1), "Restricted");
    EXPECT_EQ(label(tab, 3), "Granted");
    EXPECT_EQ(label(tab, 4), "Disabled");
    EXPECT_EQ(label(tab, 5), "Enabled");
    EXPECT_EQ(tab.rows()[0]->status()->tone(), SettingsCapsule::Tone::orange);
    EXPECT_EQ(tab.rows()[5]->status()->tone(), SettingsCapsule::Tone::green);
    EXPECT_EQ(tab.rows()[0]->button()->options().surface, TandrelButtonSurface::adaptiveGlass);
    EXPECT_EQ(tab.rows()[5]->button()->options().surface, TandrelButtonSurface::bordered);
    // Discovery browses from the start (its browser starts on its own queue, late on a busy
    // machine): the local network is in use.
    ASSERT_TRUE(fixture.waitUntil([&] { return fixture.discovery().isBrowsing().get(); }));
    fixture.settle();
    EXPECT_EQ(label(tab, 2), "Active");

    // "Refresh" re-reads; so does coming back to the application while the tab shows.
    fixture.probes.audioCapture = true;
    press(tab.refreshButton());
    fixture.settle();
    EXPECT_EQ(label(tab, 0), "Granted");
    fixture.probes.accessibilityTrusted = false;
    QMetaObject::invokeMethod(qApp, "applicationStateChanged", Qt::DirectConnection,
                              Q_ARG(Qt::ApplicationState, Qt::ApplicationActive));
    fixture.settle();
    EXPECT_EQ(label(tab, 3), "Optional");
    fixture.render("settings-permissions-light");
    fixture.setDark(true);
    fixture.render("settings-permissions-dark");
}

TEST(PermissionsTab, AMicrophoneRequestShowsItsAnswerOnceTheMainQueueRuns)
{
    for (bool granted : {true, false}) {
        SettingsFixture fixture;
        auto& permission = fixture.microphonePermission();
        permission.status = MicrophoneAuthorizationStatus::notDetermined;
        permission.answer = granted;
        fixture.show();
        auto& tab = permissionsTab(fixture);
        auto* microphone = tab.rows()[1];
        EXPECT_EQ(microphone->status()->text(), "On Demand");
        EXPECT_EQ(microphone->status()->tone(), SettingsCapsule::Tone::orange);
        EXPECT_EQ(microphone->button()->title(), "Allow…");
        EXPECT_EQ(microphone->button()->options().surface, TandrelButtonSurface::adaptiveGlass);

        press(microphone->button());
        EXPECT_EQ(permission.requests, 1);
        EXPECT_TRUE(fixture.opened.empty());
        EXPECT_EQ(microphone->status()->text(), "On Demand"); // not before the main queue runs
        fixture.settle();
        EXPECT_EQ(microphone->status()->text(), granted ? "Granted" : "Denied");
        EXPECT_EQ(microphone->button()->title(), "Desktop Settings…");
        EXPECT_EQ(microphone->button()->options().surface,
                  granted ? TandrelButtonSurface::bordered : TandrelButtonSurface::adaptiveGlass);
        press(microphone->button());
        EXPECT_EQ(fixture.opened, (std::vector<std::string> {std::string(permission_panes::microphone)}));
    }
}

TEST(PermissionsTab, TheAccessibilityButtonPromptsThenOpensItsPageExceptUnderWayland)
{
    for (bool wayland : {false, true}) {
        SettingsFixture::Options options;
        options.adjust = [&](SettingsServices& services) { services.permissions.isWayland = wayland; };
        SettingsFixture fixture(options);
        fixture.probes.accessibilityTrusted = true; // trusted already: the page still opens
        fixture.show();
        auto& tab = permissionsTab(fixture);
        auto* accessibility = tab.rows()[3];
        EXPECT_EQ(accessibility->note()->isVisibleTo(accessibility), wayland);
        press(accessibility->button());
        EXPECT_EQ(fixture.probes.accessibilityPrompts, wayland ? 0 : 1);
        EXPECT_EQ(fixture.opened, (std::vector<std::string> {std::string(permission_panes::accessibility)}));
        if (wayland)
            fixture.render("settings-permissions-wayland-light");
    }
}

TEST(PermissionsTab, EveryOtherRowOpensItsOwnPage)
{
    SettingsFixture fixture;
    fixture.show();
    auto& tab = permissionsTab(fixture);
    for (int row : {0, 2, 4, 5})
        press(tab.rows()[row]->button());
    EXPECT_EQ(fixture.opened,
              (std::vector<std::string> {std::string(permission_panes::audioCapture),
                                         std::string(permission_panes::localNetwork),
                                         std::string(permission_panes::notifications),
                                         std::string(permission_panes::loginItems)}));
}

} // namespace
} // namespace tandrel::testing
