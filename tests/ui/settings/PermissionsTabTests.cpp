/*
 * Drives the permissions tab through a real settings window whose permission probes are scripted.
 * A test sets the probes, shows the window, selects the tab and reads back each row's capsule
 * text, tone and button. Clicks go through Qt mouse events, and the pages they ask for are
 * collected in `fixture.opened` instead of being launched. Rows are found by index, so the checks
 * depend on the tab's row order, which gains an entry under Wayland.
 */
#include "tests/ui/settings/SettingsFixture.h"

#include "ui/kit/KitText.h"
#include "ui/kit/TandrelButton.h"
#include "ui/settings/PermissionsTab.h"
#include "ui/settings/SettingsCapsule.h"

#include <QTest>

#include <set>

namespace tandrel::testing {
namespace {

// Settles after selecting, so that queued refreshes have run before a caller reads the rows. The
// tab belongs to the fixture's view, so the reference must not outlive the fixture.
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
    // The press and release are delivered before this returns, so a page opened by the click is
    // already in `opened`; work left to the main queue still needs `settle()`.
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

TEST(PermissionsTab, RowsShowTheStatesReadWhenTheWindowShows)
{
    SettingsFixture fixture;
    fixture.probes.audioCapture = false;
    fixture.microphonePermission().status = MicrophoneAuthorizationStatus::authorized;
    // Authorized but with no microphone available gives "Restricted"; the same authorization with
    // one available gives "Granted".
    fixture.probes.microphoneAvailable = false;
    // No row reflects this here: outside Wayland the tab has four rows and none is for
    // accessibility.
    fixture.probes.accessibilityTrusted = true;
    fixture.probes.loginItem = LoginItemStatus::enabled;
    fixture.coordinator().setEnableNotifications(false);
    fixture.show();
    auto& tab = permissionsTab(fixture);
    // Asserted, not just expected, because the indexing below would run past the end of a shorter
    // list.
    ASSERT_EQ(tab.rows().size(), 4u);
    EXPECT_EQ(label(tab, 0), "Needed");
    EXPECT_EQ(label(tab, 1), "Restricted");
    EXPECT_EQ(label(tab, 2), "Disabled");
    EXPECT_EQ(label(tab, 3), "Enabled");
    EXPECT_EQ(tab.rows()[0]->status()->tone(), SettingsCapsule::Tone::orange);
    EXPECT_EQ(tab.rows()[3]->status()->tone(), SettingsCapsule::Tone::green);
    // The surface follows the state: a permission still needed gets the glass button, a settled
    // one the bordered button.
    EXPECT_EQ(tab.rows()[0]->button()->options().surface, TandrelButtonSurface::adaptiveGlass);
    EXPECT_EQ(tab.rows()[3]->button()->options().surface, TandrelButtonSurface::bordered);

    // "Refresh" re-reads; so does coming back to the application while the tab shows.
    fixture.probes.audioCapture = true;
    press(tab.refreshButton());
    fixture.settle();
    EXPECT_EQ(label(tab, 0), "Granted");
    fixture.coordinator().setEnableNotifications(true);
    // Emits the application's signal by name, so the tab sees an activation without the desktop
    // having to change the real focus.
    QMetaObject::invokeMethod(qApp, "applicationStateChanged", Qt::DirectConnection,
                              Q_ARG(Qt::ApplicationState, Qt::ApplicationActive));
    fixture.settle();
    EXPECT_EQ(label(tab, 2), "Active");
    fixture.render("settings-permissions-light");
    fixture.setDark(true);
    fixture.render("settings-permissions-dark");
}

TEST(PermissionsTab, AMicrophoneRequestShowsItsAnswerOnceTheMainQueueRuns)
{
    for (bool granted : {true, false}) {
        // A new fixture for each answer, so that the request count and the opened pages start from
        // zero.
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
        // With the question answered either way, the same button now opens the settings page
        // instead of asking again.
        press(microphone->button());
        EXPECT_EQ(fixture.opened, (std::vector<std::string> {std::string(permission_panes::microphone)}));
    }
}

TEST(PermissionsTab, UnderWaylandTheAccessibilityRowTellsWhyAndOpensItsPageWithoutPrompting)
{
    SettingsFixture::Options options;
    // The flag has to be set here, before the view is made. It adds the accessibility row at index
    // 2, making five rows.
    options.adjust = [&](SettingsServices& services) { services.permissions.isWayland = true; };
    SettingsFixture fixture(options);
    fixture.probes.accessibilityTrusted = true;
    fixture.show();
    auto& tab = permissionsTab(fixture);
    ASSERT_EQ(tab.rows().size(), 5u);
    auto* accessibility = tab.rows()[2];
    EXPECT_EQ(accessibility->row().title, "Accessibility");
    EXPECT_TRUE(accessibility->note()->isVisibleTo(accessibility));
    press(accessibility->button());
    EXPECT_EQ(fixture.probes.accessibilityPrompts, 0);
    EXPECT_EQ(fixture.opened, (std::vector<std::string> {std::string(permission_panes::accessibility)}));
    fixture.render("settings-permissions-wayland-light");
}

// A page with no tool here gets no button; the buttons shown share one width, and the microphone's
// "Allow…" stays, as it asks the sound server rather than opening a page.
TEST(PermissionsTab, OnlyButtonsThatOpenSomethingShowAndTheyShareOneWidth)
{
    SettingsFixture::Options options;
    options.adjust = [](SettingsServices& services) {
        // Only these two pages can be opened, so the notifications row loses its button.
        services.canOpenSystemSettingsPane = [](std::string_view address) {
            return address == permission_panes::audioCapture || address == permission_panes::loginItems;
        };
    };
    SettingsFixture fixture(options);
    fixture.microphonePermission().status = MicrophoneAuthorizationStatus::notDetermined;
    fixture.show();
    auto& tab = permissionsTab(fixture);
    ASSERT_EQ(tab.rows().size(), 4u);
    std::vector<std::string> shown;
    // A set keeps one copy of equal widths: three buttons of the same width leave a size of 1.
    std::set<int> widths;
    for (auto* row : tab.rows()) {
        // `isVisibleTo(row)` asks whether the button itself is hidden within its row, whatever the
        // state of the widgets above it.
        if (!row->button()->isVisibleTo(row))
            continue;
        shown.push_back(row->row().title);
        widths.insert(row->button()->width());
    }
    EXPECT_EQ(shown, (std::vector<std::string> {"System Audio Capture", "Microphone", "Login Items"}));
    EXPECT_EQ(widths.size(), 1u);
    // Once asked, the microphone's page has no tool either: its button goes.
    fixture.microphonePermission().status = MicrophoneAuthorizationStatus::denied;
    // Has the tab read the changed status again; with "denied" there is nothing left to ask, only
    // a page that cannot be opened.
    fixture.view().refreshPermissionsStatus();
    fixture.settle();
    EXPECT_FALSE(tab.rows()[1]->button()->isVisibleTo(tab.rows()[1]));
}

TEST(PermissionsTab, EveryOtherRowOpensItsOwnPage)
{
    SettingsFixture fixture;
    fixture.show();
    auto& tab = permissionsTab(fixture);
    // Row 1, the microphone, is left out because its button may ask for permission instead of
    // opening a page. The presses run in the order of the expected list, which the comparison also
    // checks.
    for (int row : {0, 2, 3})
        press(tab.rows()[row]->button());
    EXPECT_EQ(fixture.opened,
              (std::vector<std::string> {std::string(permission_panes::audioCapture),
                                         std::string(permission_panes::notifications),
                                         std::string(permission_panes::loginItems)}));
}

} // namespace
} // namespace tandrel::testing
