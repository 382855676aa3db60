/*
 * Checks the coordinator's user settings and the small actions around them: storing, logging, side
 * effects, window visibility, opening the settings window, calibration state and notices. A setter
 * given the current value does nothing; a real change is stored, usually logged, and passed on to
 * the DSP object or to a service. The fixture's fakes record the calls they receive, so tests
 * clear those records after building the coordinator when start-up calls would get in the way.
 * Tests with several cases drop the old coordinator before preparing the store for the next one.
 */
#include "capture/DSPProcessor.h"
#include "tests/coordinator/support/CoordinatorFixture.h"

#include <gmock/gmock.h>

#include <thread>

namespace tandrel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using SettingsTest = CoordinatorFixture;

// One row per setting: the value that changes it, how it is stored, its line and its effect.
struct SettingCase {
    std::string name;
    // Sets the value the setting already has when the store is empty, so each row also pins that
    // default. If a default changes, this is the half of the test that fails.
    std::function<void(StereoCoordinator&)> assignCurrent;
    std::function<void(StereoCoordinator&)> change;
    std::string_view key;
    DefaultsValue stored;
    std::optional<std::string> line; // the exact message; none: nothing is logged
    LogCategory category;
    // Runs last, after the store and the log have been checked, and gets the fixture so that it
    // can look into the fakes.
    std::function<void(SettingsTest&, StereoCoordinator&)> checkEffect;
};

std::vector<SettingCase> settingCases()
{
    using C = StereoCoordinator;
    auto nothing = [](SettingsTest&, C&) {};
    // Settings that start switched on, such as the volume keys and notifications, change to false;
    // those that start off change to true. The minutes go from 10 to 30. The mode row expects
    // stereo output to stay, because a new mode alters the output only during a mono fallback,
    // which a later test covers.
    return {
        {"launchAtLogin", [](C& c) { c.setLaunchAtLogin(false); }, [](C& c) { c.setLaunchAtLogin(true); },
            C::launchAtLoginKey, true, "Ouverture au démarrage du Mac activée.", LogCategory::sync,
            [](SettingsTest& t, C&) { EXPECT_THAT(t.loginItem_->calls, ElementsAre("register")); }},
        {"autoConnectOnLaunch", [](C& c) { c.setAutoConnectOnLaunch(false); },
            [](C& c) { c.setAutoConnectOnLaunch(true); }, C::autoConnectOnLaunchKey, true,
            "Connexion automatique au lancement: Activée", LogCategory::sync, nothing},
        {"autoResumeWithAssociatedApp", [](C& c) { c.setAutoResumeWithAssociatedApp(true); },
            [](C& c) { c.setAutoResumeWithAssociatedApp(false); }, C::autoResumeAssociatedAppKey, false,
            "Reprise automatique avec l'application associée: Désactivée", LogCategory::sync, nothing},
        {"linkHardwareVolumeKeys", [](C& c) { c.setLinkHardwareVolumeKeys(true); },
            [](C& c) { c.setLinkHardwareVolumeKeys(false); }, C::linkVolumeKeysKey, false,
            "Contrôle par touches multimédia (F8/F10/F11/F12): Désactivé", LogCategory::dsp,
            [](SettingsTest& t, C&) { EXPECT_THAT(t.hotKeys_->calls, ElementsAre("setForwarding:off", "stop", "rebind")); }},
        {"enableNotifications", [](C& c) { c.setEnableNotifications(true); },
            [](C& c) { c.setEnableNotifications(false); }, C::enableNotificationsKey, false, std::nullopt,
            LogCategory::sync,
            [](SettingsTest& t, C&) { EXPECT_THAT(t.notifications_->authorizationRequests, IsEmpty()); }},
        {"autoPauseOnHeadphones", [](C& c) { c.setAutoPauseOnHeadphones(true); },
            [](C& c) { c.setAutoPauseOnHeadphones(false); }, C::autoPauseHeadphonesKey, false,
            "Bascule automatique Casque / AirPods: Désactivée", LogCategory::sync, nothing},
        {"autoStopOnSilenceEnabled", [](C& c) { c.setAutoStopOnSilenceEnabled(false); },
            [](C& c) { c.setAutoStopOnSilenceEnabled(true); }, C::autoStopOnSilenceKey, true,
            "Extinction automatique après silence prolongé: Activée (10 min)", LogCategory::sync,
            [](SettingsTest&, C& c) { EXPECT_GT(c.dsp()->lastAudioActivityTimestamp(), 0.0); }},
        {"autoStopSilenceMinutes", [](C& c) { c.setAutoStopSilenceMinutes(10); },
            [](C& c) { c.setAutoStopSilenceMinutes(30); }, C::autoStopSilenceMinutesKey, 30,
            "Délai d'extinction après silence réglé sur 30 min.", LogCategory::sync, nothing},
        {"showBalanceInPopover", [](C& c) { c.setShowBalanceInPopover(false); },
            [](C& c) { c.setShowBalanceInPopover(true); }, C::showBalanceInPopoverKey, true,
            "Balance gauche-droite affichée dans le menu.", LogCategory::dsp, nothing},
        {"showStreamQualityInMenuBar", [](C& c) { c.setShowStreamQualityInMenuBar(false); },
            [](C& c) { c.setShowStreamQualityInMenuBar(true); }, C::showStreamQualityInMenuBarKey, true, std::nullopt,
            LogCategory::sync, nothing},
        {"showAcousticSyncInPopover", [](C& c) { c.setShowAcousticSyncInPopover(false); },
            [](C& c) { c.setShowAcousticSyncInPopover(true); }, C::showAcousticSyncInPopoverKey, true,
            "Bouton de synchronisation acoustique affiché dans le menu.", LogCategory::sync, nothing},
        {"singleSpeakerMode", [](C& c) { c.setSingleSpeakerMode(SingleSpeakerMode::monoMixdown); },
            [](C& c) { c.setSingleSpeakerMode(SingleSpeakerMode::dedicatedChannel); }, C::singleSpeakerModeKey,
            "Single Channel", "Comportement enceinte unique: Single Channel", LogCategory::dsp,
            [](SettingsTest&, C& c) { EXPECT_EQ(c.dsp()->outputMode.get(), DSPOutputMode::stereo); }},
        {"scaleVUMeterToSpeakerVolume", [](C& c) { c.setScaleVUMeterToSpeakerVolume(false); },
            [](C& c) { c.setScaleVUMeterToSpeakerVolume(true); }, C::scaleVUMeterToSpeakerVolumeKey, true,
            "VU-mètre calibré sur le volume des enceintes activé.", LogCategory::dsp,
            [](SettingsTest&, C& c) { EXPECT_TRUE(c.dsp()->scaleMeterToSpeakerVolume.load()); }},
    };
}

// Records the category of each line, which LogLines leaves out.
class CategoryLog final : public LogSink {
public:
    std::vector<std::pair<LogCategory, std::string>> lines;
    void writeConsoleLine(std::string_view) override { }
    void writeSystemLog(LogCategory category, std::string_view message, bool) override
    {
        // The view need not outlive the call, so the text is copied for the checks that read it
        // later.
        lines.emplace_back(category, std::string(message));
    }
};

TEST_F(SettingsTest, EachSettingStoresAppliesAndLogsOnlyOnARealChange)
{
    for (const auto& setting : settingCases()) {
        SCOPED_TRACE(setting.name);
        coordinator_.reset();
        // Emptying the store gives each row the defaults that assignCurrent counts on, whatever
        // the previous row stored.
        for (const auto& [key, value] : defaults_->dictionaryRepresentation())
            defaults_->remove(key);
        *loginItem_ = FakeLoginItemService();
        auto& c = create();
        hotKeys_->calls.clear();
        auto categories = std::make_shared<CategoryLog>();
        // The sink is swapped after the coordinator is built, so lines from start-up do not count
        // towards this row. The shared logger gets the fixture's log back at the end of the row.
        DiagnosticLogger::shared().setSink(categories);

        setting.assignCurrent(c);
        // Setting the current value must not even write it: the key stays absent, so the store
        // holds no trace of a choice the user did not make.
        EXPECT_FALSE(defaults_->contains(setting.key));
        EXPECT_THAT(categories->lines, IsEmpty());
        EXPECT_THAT(hotKeys_->calls, IsEmpty());

        setting.change(c);
        EXPECT_EQ(stored(setting.key), setting.stored);
        if (setting.line) {
            ASSERT_EQ(categories->lines.size(), 1u);
            EXPECT_EQ(categories->lines[0].first, setting.category);
            EXPECT_EQ(categories->lines[0].second, *setting.line);
        } else {
            EXPECT_THAT(categories->lines, IsEmpty());
        }
        setting.checkEffect(*this, c);
        DiagnosticLogger::shared().setSink(log_);
    }
}

TEST_F(SettingsTest, RelinkingTheMediaKeysRebindsOnlyWhenTheManagerFlagChanges)
{
    struct Case {
        bool managerForwards;
        bool storedLink;
        bool newLink;
        std::vector<std::string> calls;
    };
    // The flag is set and the keys are stopped in each case. "rebind" appears when the manager's
    // flag differs from the new value, and "start" when linking is turned on. The second row has
    // both: the manager was off and the new value is on.
    const Case cases[] = {
        {true, false, true, {"setForwarding:on", "stop", "start"}},
        {false, false, true, {"setForwarding:on", "stop", "rebind", "start"}},
        {true, true, false, {"setForwarding:off", "stop", "rebind"}},
        {false, true, false, {"setForwarding:off", "stop"}},
    };
    for (const auto& test : cases) {
        coordinator_.reset();
        // The stored link is the opposite of the new one in each row, because the setter would
        // otherwise see no change and make no calls.
        defaults_->set(StereoCoordinator::linkVolumeKeysKey, test.storedLink);
        auto& c = create();
        // Set after construction, so that start-up cannot overwrite the flag this case needs.
        hotKeys_->forwarding = test.managerForwards;
        hotKeys_->calls.clear();
        c.setLinkHardwareVolumeKeys(test.newLink);
        EXPECT_EQ(hotKeys_->calls, test.calls);
    }
}

TEST_F(SettingsTest, MinutesOutsideTheRangeAreStoredAndAnnouncedClamped)
{
    auto& c = create();
    std::vector<int> seen;
    auto watch = c.autoStopSilenceMinutes().subscribe([&](int minutes) { seen.push_back(minutes); });

    c.setAutoStopSilenceMinutes(0);
    EXPECT_EQ(c.autoStopSilenceMinutes().get(), 1);
    EXPECT_EQ(stored(StereoCoordinator::autoStopSilenceMinutesKey), DefaultsValue(1));
    EXPECT_EQ(log_->count("Délai d'extinction après silence réglé sur 1 min."), 1u);

    // One above the upper limit, as 0 above was one below the lower: the accepted range is 1 to
    // 600, and the store gets the clamped number, not the request.
    c.setAutoStopSilenceMinutes(601);
    EXPECT_EQ(stored(StereoCoordinator::autoStopSilenceMinutesKey), DefaultsValue(600));
    EXPECT_EQ(log_->count("réglé sur 600 min."), 1u);

    // Out of range onto the same accepted value: no news for observers, but the request is
    // stored, logged and restarts the countdown.
    defaults_->remove(StereoCoordinator::autoStopSilenceMinutesKey);
    const double before = c.dsp()->lastAudioActivityTimestamp();
    std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the wall clock must move for the check
    c.setAutoStopSilenceMinutes(9000);
    // The key was removed just before, so finding 600 here proves a new write and not the value
    // left by the request for 601.
    EXPECT_EQ(stored(StereoCoordinator::autoStopSilenceMinutesKey), DefaultsValue(600));
    EXPECT_EQ(log_->count("réglé sur 600 min."), 2u);
    EXPECT_GT(c.dsp()->lastAudioActivityTimestamp(), before);

    c.setAutoStopSilenceMinutes(600); // in range and current: nothing
    EXPECT_EQ(log_->count("réglé sur 600 min."), 2u);
    // 9000 was clamped to the 600 already in force, so observers hear of two values although three
    // requests were stored.
    EXPECT_THAT(seen, ElementsAre(1, 600));
}

TEST_F(SettingsTest, AFailingLoginItemKeepsTheChoiceWithOneInformationLine)
{
    loginItem_->failure = Error{"LoginItem", 13, "create /x/autostart: Permission denied"};
    auto& c = create();
    c.setLaunchAtLogin(true);
    EXPECT_TRUE(c.launchAtLogin().get());
    EXPECT_EQ(stored(StereoCoordinator::launchAtLoginKey), DefaultsValue(true));
    // This is the whole log: the failure replaces the usual line saying that opening at login is
    // on, and it is reported at information level because the setting itself is kept.
    EXPECT_THAT(log_->lines(), ElementsAre("I Info démarrage automatique: create /x/autostart: Permission denied"));
}

TEST_F(SettingsTest, TurningNotificationsOnAsksForRightsOnlyFromAnInstalledApplication)
{
    for (bool bundled : {false, true}) {
        coordinator_.reset();
        // Notifications start on by default, so they are stored as off first; otherwise turning
        // them on would be no change and no request could be expected.
        defaults_->set(StereoCoordinator::enableNotificationsKey, false);
        app_.hasBundleIdentifier = bundled;
        notifications_->authorizationRequests.clear();
        auto& c = create();
        c.setEnableNotifications(true);
        EXPECT_EQ(stored(StereoCoordinator::enableNotificationsKey), DefaultsValue(true));
        EXPECT_EQ(notifications_->authorizationRequests.size(), bundled ? 1u : 0u);
    }
}

// Builds an AirPlay speaker in which only the identifier and the name vary. The name matters
// because the status banners below quote it.
AirPlaySpeaker speaker(const std::string& id, const std::string& name)
{
    return AirPlaySpeaker(id, id + "@" + name, name, "host.local", "127.0.0.2", 7000, "model", "", "0,1", "0", "0x4",
        SpeakerTransportKind::airPlay);
}

TEST_F(SettingsTest, SingleSpeakerModeRedrawsTheFallbackOnlyWhileOneSpeakerPlays)
{
    discovery_->setSpeakers({speaker("A", "Kitchen"), speaker("B", "Den")});
    discovery_->setLeftSpeakerID("A");
    discovery_->setRightSpeakerID("B");
    auto& c = create();

    c.setSingleSpeakerMode(SingleSpeakerMode::dedicatedChannel);
    EXPECT_EQ(c.statusBanner().get(), "Ready to stream");
    EXPECT_EQ(c.dsp()->outputMode.get(), DSPOutputMode::stereo);

    // The report reaches the coordinator through the loop, so the topology is not yet updated
    // until the pending work has run.
    transmitter_->reportTopology(StreamTopologyState::monoFallback("LEFT", "Kitchen", "RIGHT"));
    loop_.runPending();
    ASSERT_TRUE(c.topologyState().get().as<StreamTopologyState::MonoFallback>());
    // The mode was left on dedicatedChannel above, so this is a real change. During the fallback
    // it switches both the output and the banner, where the same setter left them alone before.
    c.setSingleSpeakerMode(SingleSpeakerMode::monoMixdown);
    EXPECT_EQ(c.dsp()->outputMode.get(), DSPOutputMode::monoFallback);
    EXPECT_EQ(c.statusBanner().get(), "Mono on Kitchen • Waiting for right");
    c.setSingleSpeakerMode(SingleSpeakerMode::dedicatedChannel);
    EXPECT_EQ(c.dsp()->outputMode.get(), DSPOutputMode::stereo);
    EXPECT_EQ(c.statusBanner().get(), "Left channel on Kitchen • Waiting for right");

    // With one speaker selected there is nothing to wait for.
    discovery_->setRightSpeakerID(std::nullopt);
    // The topology still names RIGHT as missing, so the shorter banner comes from the selection:
    // with no right speaker chosen, the waiting part is dropped.
    c.setSingleSpeakerMode(SingleSpeakerMode::monoMixdown);
    EXPECT_EQ(c.statusBanner().get(), "Mono on Kitchen");
}

TEST_F(SettingsTest, WindowVisibilityDrivesTheMetersAndThePolling)
{
    auto& c = create();
    auto meters = [&] { return c.dsp()->isUIVisible(); };
    struct Step {
        std::optional<bool> popover;
        std::optional<bool> settings;
        bool visible;
    };
    // The steps build on each other. nullopt leaves that window's last known state as it was, and
    // the interface counts as visible while either window is open, so the third step stays true
    // and the fourth turns false.
    const Step steps[] = {
        {true, std::nullopt, true},
        {std::nullopt, true, true},
        {false, std::nullopt, true}, // the settings window is still open: meters keep running
        {std::nullopt, false, false}, // the last window closed
        {std::nullopt, std::nullopt, false},
    };
    for (const auto& step : steps) {
        monitor_->calls.clear();
        c.updateUIVisibility(step.popover, step.settings);
        EXPECT_EQ(meters(), step.visible);
        // The monitor is told on each call, even when nothing changed, as in the second and the
        // last step.
        EXPECT_THAT(monitor_->calls, ElementsAre(step.visible ? "setUIVisible:1" : "setUIVisible:0"));
    }
    // Closing zeroes the levels a quantum left behind.
    c.updateUIVisibility(true, std::nullopt);
    // Loud samples processed while a window is open give the meters a level above zero, without
    // which the check after closing would prove nothing.
    std::vector<float> loud(704, 0.9f);
    (void)c.dsp()->processStereoQuantum(loud);
    EXPECT_GT(c.dsp()->readMeterLevels().first, 0.0f);
    c.updateUIVisibility(false, std::nullopt);
    EXPECT_EQ(c.dsp()->readMeterLevels(), std::make_pair(0.0f, 0.0f));
}

TEST_F(SettingsTest, OpenSettingsAsksTheShellAndKeepsAnEarlierTab)
{
    auto& c = create();
    c.openSettings(std::nullopt); // no tab, no handler: nothing
    EXPECT_EQ(c.requestedSettingsTab().get(), std::nullopt);

    int opened = 0;
    c.setOnRequestOpenSettings([&] { ++opened; });
    c.openSettings(SettingsTab::shortcuts);
    EXPECT_EQ(c.requestedSettingsTab().get(), SettingsTab::shortcuts);
    // Asking without a tab still opens the window but must not clear the tab requested before.
    c.openSettings(std::nullopt);
    EXPECT_EQ(c.requestedSettingsTab().get(), SettingsTab::shortcuts);
    // The call made before the handler was set is not replayed, so the count is two and not three.
    EXPECT_EQ(opened, 2);
}

TEST_F(SettingsTest, CalibrationCountsAsRunningOnlyInItsWorkingPhases)
{
    auto& c = create();
    const std::pair<AcousticCalibrationPhase, bool> cases[] = {
        {AcousticCalibrationPhase::idle(), false},
        {AcousticCalibrationPhase::requestingPermission(), true},
        {AcousticCalibrationPhase::connectingSpeakers(), true},
        {AcousticCalibrationPhase::preparingStream(), true},
        {AcousticCalibrationPhase::listeningLeft(), true},
        {AcousticCalibrationPhase::listeningRight(), true},
        {AcousticCalibrationPhase::analyzing(), true},
        {AcousticCalibrationPhase::succeeded(1.5f, 20.0f, "Mic"), false},
        {AcousticCalibrationPhase::failed("no", true), false},
    };
    for (const auto& [phase, running] : cases) {
        c.setCalibrationPhase(phase);
        EXPECT_EQ(c.isCalibratingAcousticSync(), running);
    }
    // The last phase in the table is a failure, so this also shows that cancelling returns to idle
    // and logs its line when no calibration is running.
    c.cancelAcousticCalibration();
    EXPECT_EQ(c.calibrationPhase().get(), AcousticCalibrationPhase::idle());
    EXPECT_EQ(log_->count("Synchronisation acoustique annulée."), 1u);
}

TEST_F(SettingsTest, NoticesArePostedOnlyWhileEnabledEachWithItsOwnIdentifier)
{
    auto& c = create();
    c.postMinimalNotification("Stereo Restored", "Kitchen and Den are streaming again.");
    c.postMinimalNotification("Auto-Sleep", "No audio for 1 minute. Streaming stopped.");
    ASSERT_EQ(notifications_->added.size(), 2u);
    // Refers into the recorded list, so use it before posting anything more: a growing vector may
    // move its elements.
    const auto& first = notifications_->added[0];
    EXPECT_EQ(first.title, "Stereo Restored");
    EXPECT_EQ(first.body, "Kitchen and Den are streaming again.");
    EXPECT_TRUE(first.playsDefaultSound);
    EXPECT_TRUE(first.identifier.starts_with("com.quillmarsh.Tandrel."));
    // The prefix is followed by 36 characters, the length of a UUID in text form, and the two
    // notices must not share one.
    EXPECT_EQ(first.identifier.size(), std::string("com.quillmarsh.Tandrel.").size() + 36);
    EXPECT_NE(first.identifier, notifications_->added[1].identifier);

    c.setEnableNotifications(false);
    c.postMinimalNotification("Streaming Paused", "Another device is using Den.");
    EXPECT_EQ(notifications_->added.size(), 2u);
}

TEST_F(SettingsTest, AutoStartOnSourceSelectionNeedsAPairAndNoStream)
{
    // The first argument must be true and the other two false. Each line after this one flips a
    // single argument, which shows that any of them alone is enough to prevent the start.
    EXPECT_TRUE(StereoCoordinator::shouldAutoStartOnSourceSelection(true, false, false));
    EXPECT_FALSE(StereoCoordinator::shouldAutoStartOnSourceSelection(false, false, false));
    EXPECT_FALSE(StereoCoordinator::shouldAutoStartOnSourceSelection(true, true, false));
    EXPECT_FALSE(StereoCoordinator::shouldAutoStartOnSourceSelection(true, false, true));
}

} // namespace
} // namespace tandrel::testing
