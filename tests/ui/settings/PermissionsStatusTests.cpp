/*
 * Checks how raw permission answers become what the permissions page shows, in two stages.
 * readPermissionState() combines a set of probe functions with the app's own settings into a
 * state, and permissionRows() turns such a state, with a few platform facts, into ordered rows of
 * labels, buttons and pages. ScriptedProbes supplies the answers for the first stage; the row
 * tests fill in the state by hand, so each stage is tested alone. loginItemEnabled() is checked
 * separately at the end.
 */
#include "ui/settings/model/PermissionsStatus.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using Mic = MicrophoneAuthorizationStatus;

// Answers for the probes, which a test can change at any moment. The functions returned by
// probes() capture this object's address and read its fields when called, so it must stay in place
// and outlive them.
struct ScriptedProbes {
    bool capture = true;
    Mic microphone = Mic::authorized;
    bool microphoneAvailable = true;
    bool trusted = false;
    // Counts calls to the capture probe, so a test can tell a skipped probe from one whose answer
    // was ignored.
    int captureProbes = 0;

    PermissionProbes probes()
    {
        PermissionProbes p;
        p.audioCapture = [this] {
            ++captureProbes;
            return capture;
        };
        p.microphone = [this] { return microphone; };
        p.microphoneAvailable = [this] { return microphoneAvailable; };
        p.accessibilityTrusted = [this] { return trusted; };
        return p;
    }
};

TEST(PermissionState, ARunningCaptureIsGrantedWithoutProbing)
{
    ScriptedProbes scripted;
    // The probe would say no, so a yes below can only come from the running capture. The count
    // staying at 0 shows the probe wasn't even called; without a capture its answer is used and
    // the count becomes 1.
    scripted.capture = false;
    const auto probes = scripted.probes();
    EXPECT_TRUE(readPermissionState(probes, {.isCapturing = true}).hasAudioCapturePermission);
    EXPECT_EQ(scripted.captureProbes, 0);
    EXPECT_FALSE(readPermissionState(probes, {.isCapturing = false}).hasAudioCapturePermission);
    EXPECT_EQ(scripted.captureProbes, 1);
}

TEST(PermissionState, WithoutAUsableMicrophoneAccessIsRestrictedUnlessDenied)
{
    // A missing microphone turns both authorized and notDetermined into restricted. A denial is
    // kept even then, and a reported restriction isn't lifted by a microphone being there.
    const struct {
        Mic reported;
        bool available;
        Mic expected;
    } cases[] = {
        {Mic::authorized, true, Mic::authorized},
        {Mic::authorized, false, Mic::restricted},
        {Mic::notDetermined, true, Mic::notDetermined},
        {Mic::notDetermined, false, Mic::restricted},
        {Mic::denied, false, Mic::denied},
        {Mic::restricted, true, Mic::restricted},
    };
    for (const auto& c : cases) {
        ScriptedProbes scripted;
        scripted.microphone = c.reported;
        scripted.microphoneAvailable = c.available;
        EXPECT_EQ(readPermissionState(scripted.probes(), {}).micAuthStatus, c.expected)
            << int(c.reported) << " available " << c.available;
    }
}

TEST(PermissionState, NotificationsFollowTheUsersSettingAndAccessibilityTheGrabTrust)
{
    ScriptedProbes scripted;
    scripted.trusted = true;
    // The notification fields follow enableNotifications alone, as no probe is scripted for them,
    // while accessibility repeats the trusted probe. Both inputs are flipped below to show that
    // neither result sticks.
    auto state = readPermissionState(scripted.probes(), {.enableNotifications = true});
    EXPECT_TRUE(state.notificationAuthGranted);
    EXPECT_EQ(state.notificationAuthStatusText, "Active");
    EXPECT_TRUE(state.hasAccessibilityPermission);
    scripted.trusted = false;
    state = readPermissionState(scripted.probes(), {.enableNotifications = false});
    EXPECT_FALSE(state.notificationAuthGranted);
    EXPECT_EQ(state.notificationAuthStatusText, "Disabled");
    EXPECT_FALSE(state.hasAccessibilityPermission);
    // Nothing to ask: the initial view state until the first refresh.
    EXPECT_EQ(PermissionState {}.notificationAuthStatusText, "Checking…");
    // Probes with no functions set are accepted. The result is notDetermined and not restricted,
    // so an absent availability probe doesn't count as an absent microphone.
    EXPECT_EQ(readPermissionState({}, {}).micAuthStatus, Mic::notDetermined);
}

TEST(PermissionRows, TheMicrophoneRowFollowsItsFourStates)
{
    const struct {
        Mic status;
        const char* label;
        bool granted;
        const char* button;
        PermissionAction action;
    } cases[] = {
        {Mic::notDetermined, "On Demand", false, "Allow…", PermissionAction::requestMicrophone},
        {Mic::restricted, "Restricted", false, "System Settings…", PermissionAction::openPane},
        {Mic::denied, "Denied", false, "System Settings…", PermissionAction::openPane},
        {Mic::authorized, "Granted", true, "System Settings…", PermissionAction::openPane},
    };
    for (const auto& c : cases) {
        PermissionRowInputs inputs;
        inputs.state.micAuthStatus = c.status;
        // The microphone is the second row, an order the next test pins down; at() throws if the
        // list is too short, where an index would read past its end.
        const auto row = permissionRows(inputs).at(1);
        EXPECT_EQ(row.title, "Microphone");
        EXPECT_EQ(row.statusLabel, c.label);
        EXPECT_EQ(row.isGranted, c.granted);
        EXPECT_EQ(row.borderedButton, c.granted);
        EXPECT_EQ(row.buttonTitle, c.button);
        EXPECT_EQ(row.action, c.action);
        // Only a button that opens a page carries an address. Asking for access happens in place,
        // so the "Allow…" row has an empty one.
        EXPECT_EQ(row.paneAddress,
                  c.action == PermissionAction::openPane ? permission_panes::microphone : std::string_view());
    }
}

TEST(PermissionRows, RowsInOrderWithTheirLabelsPagesAndTheWaylandNote)
{
    // The microphone status is left at its default, which is why the expected row below reads "On
    // Demand" and has no page.
    PermissionRowInputs inputs;
    inputs.state.hasAudioCapturePermission = false;
    inputs.state.notificationAuthGranted = true;
    inputs.state.notificationAuthStatusText = "Active";
    inputs.localNetworkActive = false;
    inputs.loginItemEnabled = true;
    auto rows = permissionRows(inputs);
    // No local network row anywhere, and accessibility under Wayland only: neither is a
    // permission on this platform, and neither is shown as "Check".
    ASSERT_EQ(rows.size(), 4u);
    // One entry per row, in display order. The granted flag serves twice, as the loop also expects
    // it to decide whether the button is bordered.
    const struct {
        const char* icon;
        const char* title;
        const char* label;
        bool granted;
        std::string_view pane;
        const char* button; // named for what it opens
    } expected[] = {
        {"waveform.badge.mic", "System Audio Capture", "Needed", false, permission_panes::audioCapture, "System Settings…"},
        {"mic.fill", "Microphone", "On Demand", false, {}, "Allow…"},
        {"bell.badge.fill", "Notifications", "Active", true, permission_panes::notifications, "System Settings…"},
        {"power.circle.fill", "Login Items", "Enabled", true, permission_panes::loginItems, "Autostart Folder…"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].icon, expected[i].icon);
        EXPECT_EQ(rows[i].title, expected[i].title);
        EXPECT_EQ(rows[i].statusLabel, expected[i].label);
        EXPECT_EQ(rows[i].isGranted, expected[i].granted);
        EXPECT_EQ(rows[i].borderedButton, expected[i].granted) << rows[i].title;
        EXPECT_EQ(rows[i].paneAddress, expected[i].pane);
        EXPECT_EQ(rows[i].buttonTitle, expected[i].button);
        EXPECT_TRUE(rows[i].note.empty());
    }
    EXPECT_EQ(rows[0].description, "Captures real-time audio from your Mac and selected apps.");

    // The same inputs are reused with Wayland on. Accessibility slips in at index 2 and pushes
    // Notifications to 3, while the now active local network still adds no row, so four rows
    // become five.
    inputs.isWayland = true;
    inputs.localNetworkActive = true;
    inputs.state.hasAccessibilityPermission = true;
    rows = permissionRows(inputs);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[2].title, "Accessibility");
    EXPECT_EQ(rows[2].action, PermissionAction::accessibility);
    EXPECT_EQ(rows[2].paneAddress, permission_panes::accessibility);
    EXPECT_EQ(rows[2].statusLabel, "Granted");
    EXPECT_EQ(rows[3].title, "Notifications");
    EXPECT_EQ(rows[2].note, "Global shortcuts need an X11 session: Wayland does not allow global key grabs.");
}

TEST(PermissionRows, TheLoginItemFollowsItsEntryAndTheSettingOnlyWhenUnreadable)
{
    // A status that could be read wins over the setting, in both directions; std::nullopt stands
    // for an entry that couldn't be read, and only then does the second argument decide.
    EXPECT_TRUE(loginItemEnabled(LoginItemStatus::enabled, false));
    // A failed registration leaves the setting on but the entry missing: not enabled.
    EXPECT_FALSE(loginItemEnabled(LoginItemStatus::notRegistered, true));
    EXPECT_TRUE(loginItemEnabled(std::nullopt, true));
    EXPECT_FALSE(loginItemEnabled(std::nullopt, false));
}

} // namespace
} // namespace tandrel
