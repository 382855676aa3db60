/*
 * Checks what a coordinator shows and does right after create(). A test first seeds the fixture's
 * doubles, such as the store, the login item and the hot keys, because the settings are read
 * during creation; it then compares properties, stored values, log text and recorded calls. Tests
 * that start up more than once drop coordinator_ before the next create(), while the store and the
 * log carry over unless the test changes them. Work queued on loop_ runs only when the test pumps
 * the loop.
 */
#include "capture/DSPProcessor.h"
#include "tests/coordinator/support/CoordinatorFixture.h"

#include <gmock/gmock.h>

namespace tandrel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using StartupTest = CoordinatorFixture;

TEST_F(StartupTest, EmptyStoreKeepsTheDefaultsAndWritesNothing)
{
    auto& c = create();
    EXPECT_FLOAT_EQ(c.dsp()->masterVolume.get(), 0.65f);
    EXPECT_FLOAT_EQ(c.dsp()->balance.get(), 0.0f);
    EXPECT_FLOAT_EQ(c.dsp()->interSpeakerDelayMs.get(), 0.0f);
    EXPECT_FALSE(c.launchAtLogin().get());
    EXPECT_FALSE(c.autoConnectOnLaunch().get());
    EXPECT_TRUE(c.autoResumeWithAssociatedApp().get());
    EXPECT_TRUE(c.linkHardwareVolumeKeys().get());
    EXPECT_TRUE(c.enableNotifications().get());
    EXPECT_TRUE(c.autoPauseOnHeadphones().get());
    EXPECT_FALSE(c.autoStopOnSilenceEnabled().get());
    EXPECT_EQ(c.autoStopSilenceMinutes().get(), 10);
    EXPECT_EQ(c.singleSpeakerMode().get(), SingleSpeakerMode::monoMixdown);
    EXPECT_FALSE(c.scaleVUMeterToSpeakerVolume().get());
    EXPECT_EQ(c.statusBanner().get(), "Ready to stream");
    EXPECT_EQ(c.preferredMicrophoneName().get(), "Mac Microphone");
    // The whole store is compared, so a handler that wrote a start value back while loading would
    // fail here.
    EXPECT_THAT(defaults_->dictionaryRepresentation(), IsEmpty());
    EXPECT_THAT(loginItem_->calls, IsEmpty());
    // The media keys are linked by default: the manager is switched on once.
    EXPECT_THAT(hotKeys_->calls, ElementsAre("setForwarding:on", "stop", "rebind", "start"));
}

TEST_F(StartupTest, LoginItemReportedEnabledWinsAndNothingIsWritten)
{
    // The store has no flag at this point, so the true seen below can come only from the login
    // item's report. It is shown but not copied into the store, and no register call goes back to
    // the login item.
    loginItem_->reported = LoginItemStatus::enabled;
    auto& c = create();
    EXPECT_TRUE(c.launchAtLogin().get());
    EXPECT_FALSE(defaults_->contains(StereoCoordinator::launchAtLoginKey));
    EXPECT_THAT(loginItem_->calls, IsEmpty());
    EXPECT_FALSE(log_->contains("démarrage"));
}

TEST_F(StartupTest, StoredLaunchAtLoginIsShownWithoutRegistering)
{
    defaults_->set(StereoCoordinator::launchAtLoginKey, true);
    auto& c = create();
    EXPECT_TRUE(c.launchAtLogin().get());
    // Showing the stored flag must not be taken for a user's change, which would call the login
    // item.
    EXPECT_THAT(loginItem_->calls, IsEmpty());
}

TEST_F(StartupTest, StoredMinutesAreBroughtIntoRange)
{
    struct Case {
        DefaultsValue stored;
        int expected;
    };
    // 1 and 600 are the ends of the range and pass unchanged. 601 is cut to 600 and 30.7 loses its
    // fraction, but 0 and -3 give the default 10 and not the lower bound 1. Text gives 10 as well,
    // and so does true, which is not read as the number 1.
    const Case cases[] = {
        {0, 10}, {-3, 10}, {601, 600}, {1, 1}, {600, 600}, {45, 45}, {30.7, 30}, {"soon", 10}, {true, 10}};
    for (const auto& c : cases) {
        // The previous coordinator goes before the store changes, so each case is a start-up of
        // its own that reads only its own value.
        coordinator_.reset();
        defaults_->set(StereoCoordinator::autoStopSilenceMinutesKey, c.stored);
        auto& coordinator = create();
        EXPECT_EQ(coordinator.autoStopSilenceMinutes().get(), c.expected);
    }
}

// Every setting whose stored value differs from its start value goes through its handler:
// written back in its kind and logged; an equal stored value does nothing.
TEST_F(StartupTest, StoredSettingsAreAssignedThroughTheirHandlers)
{
    defaults_->set(StereoCoordinator::autoConnectOnLaunchKey, 1); // an integer reads as a Bool
    defaults_->set(StereoCoordinator::autoResumeAssociatedAppKey, true); // equal to the start value
    // The text "no" reads as false. That differs from the start value true, so the handler runs
    // and replaces the text with a Bool; "YES" below reads as true in the same way.
    defaults_->set(StereoCoordinator::autoPauseHeadphonesKey, "no");
    defaults_->set(StereoCoordinator::showAcousticSyncInPopoverKey, "YES");
    defaults_->set(StereoCoordinator::autoStopSilenceMinutesKey, 0);
    auto& c = create();

    EXPECT_TRUE(c.autoConnectOnLaunch().get());
    EXPECT_EQ(stored(StereoCoordinator::autoConnectOnLaunchKey), DefaultsValue(true));
    EXPECT_TRUE(log_->contains("Connexion automatique au lancement: Activée"));
    // Stored true equals the start value true, so the handler is not entered and logs nothing.
    EXPECT_FALSE(log_->contains("Reprise automatique"));
    EXPECT_FALSE(c.autoPauseOnHeadphones().get());
    EXPECT_EQ(stored(StereoCoordinator::autoPauseHeadphonesKey), DefaultsValue(false));
    EXPECT_TRUE(log_->contains("Bascule automatique Casque / AirPods: Désactivée"));
    EXPECT_TRUE(c.showAcousticSyncInPopover().get());
    // 0 minutes reads as "never set": the start value 10 stays and nothing is written.
    EXPECT_EQ(stored(StereoCoordinator::autoStopSilenceMinutesKey), DefaultsValue(0));
    EXPECT_FALSE(log_->contains("Délai d'extinction"));
}

TEST_F(StartupTest, StoredFalseForLinkedVolumeKeysUnlinksThemAtStartUp)
{
    hotKeys_->forwarding = true;
    defaults_->set(StereoCoordinator::linkVolumeKeysKey, false);
    auto& c = create();
    EXPECT_FALSE(c.linkHardwareVolumeKeys().get());
    // The handler while loading, then the start-up link with the flag already off.
    EXPECT_THAT(hotKeys_->calls, ElementsAre("setForwarding:off", "stop", "rebind", "setForwarding:off", "stop"));
    // Forwarding is switched off twice, yet the change is logged once: the start-up link adds no
    // second line.
    EXPECT_EQ(log_->count("Contrôle par touches multimédia (F8/F10/F11/F12): Désactivé"), 1u);
}

TEST_F(StartupTest, AudioValuesAreAppliedOnlyWhenStored)
{
    // Volume and delay are stored and balance is not, so balance stays at its 0. The delay also
    // shows that an integer is accepted for a float setting and that 5000 ends at 2500.
    defaults_->set(StereoCoordinator::masterVolumeKey, 0.3);
    defaults_->set(StereoCoordinator::interSpeakerDelayMsKey, 5000); // an integer, beyond the DSP's range
    auto& c = create();
    EXPECT_FLOAT_EQ(c.dsp()->masterVolume.get(), 0.3f);
    EXPECT_FLOAT_EQ(c.dsp()->balance.get(), 0.0f);
    EXPECT_FLOAT_EQ(c.dsp()->interSpeakerDelayMs.get(), 2500.0f);
}

TEST_F(StartupTest, StoredSingleSpeakerModeIsMappedOrKept)
{
    struct Case {
        std::string stored;
        SingleSpeakerMode mode;
        std::string storedAfter;
        bool logged;
    };
    // An unknown text such as "Stereo" leaves the start mode and the stored text alone. The French
    // label ends at monoMixdown, which is the start mode, so it is not rewritten either. The long
    // English label gives dedicatedChannel, a change, so the handler stores the short form "Single
    // Channel" and logs it.
    const Case cases[] = {
        {"Stereo", SingleSpeakerMode::monoMixdown, "Stereo", false},
        {"Mode Mono (G + D fusionnés à -3 dB)", SingleSpeakerMode::monoMixdown, "Mode Mono (G + D fusionnés à -3 dB)",
            false},
        {"Single Dedicated Channel (Left or Right only)", SingleSpeakerMode::dedicatedChannel, "Single Channel", true},
    };
    for (const auto& c : cases) {
        coordinator_.reset();
        // The log outlives the coordinator, so without this a line from an earlier case could
        // decide a later one.
        log_->clear();
        defaults_->set(StereoCoordinator::singleSpeakerModeKey, c.stored);
        auto& coordinator = create();
        EXPECT_EQ(coordinator.singleSpeakerMode().get(), c.mode) << c.stored;
        EXPECT_EQ(stored(StereoCoordinator::singleSpeakerModeKey), DefaultsValue(c.storedAfter)) << c.stored;
        EXPECT_EQ(log_->contains("Comportement enceinte unique"), c.logged) << c.stored;
    }
}

TEST_F(StartupTest, ScaledMetersFollowTheStoredSetting)
{
    defaults_->set(StereoCoordinator::scaleVUMeterToSpeakerVolumeKey, true);
    auto& c = create();
    // The DSP has a flag of its own, and the stored setting must reach it as well as the
    // coordinator's property.
    EXPECT_TRUE(c.dsp()->scaleMeterToSpeakerVolume.load());
}

TEST_F(StartupTest, ComponentsAreStartedAndTheRoutingApplied)
{
    // Routing and targets are set before create(), since start-up applies what the monitor holds
    // at that moment. The two targets 7 and 9 give the "2" in the expected call.
    monitor_->routing.set(AudioRoutingMode::selectedApps);
    monitor_->targets = {7, 9};
    create();
    EXPECT_THAT(discovery_->calls, ElementsAre("startDiscovery"));
    EXPECT_THAT(monitor_->calls, ElementsAre("startMonitoring"));
    EXPECT_THAT(capture_->calls, ElementsAre("applyRoutingConfiguration:selected:2"));
}

TEST_F(StartupTest, NotificationRightsAreAskedOnlyFromAnInstalledApplication)
{
    create();
    EXPECT_THAT(notifications_->authorizationRequests, IsEmpty());

    coordinator_.reset();
    app_.hasBundleIdentifier = true;
    create();
    // Exactly one request, with both options joined in one mask: the first start-up, without a
    // bundle identifier, added none.
    EXPECT_THAT(notifications_->authorizationRequests,
        ElementsAre(static_cast<unsigned>(NotificationAuthorizationOption::alert)
            | static_cast<unsigned>(NotificationAuthorizationOption::sound)));
}

TEST_F(StartupTest, SelfTestRunsOnlyWhenAskedAfterItsLogLine)
{
    // Lets the runner note how many lines the log holds when it is run. If that equals the final
    // count below, the self-test's log line was written before the run and not after it.
    selfTest_->logLineCount = [this] { return log_->lines().size(); };
    create();
    loop_.runPending();
    EXPECT_EQ(selfTest_->ranWith, nullptr);
    EXPECT_FALSE(log_->contains("--self-test"));

    coordinator_.reset();
    app_.arguments = {"tandrel", "--self-test"};
    auto& c = create();
    EXPECT_EQ(selfTest_->ranWith, nullptr); // a task of its own
    loop_.runPending();
    ASSERT_EQ(selfTest_->ranWith.get(), &c);
    EXPECT_TRUE(log_->contains("Mode --self-test détecté..."));
    EXPECT_EQ(selfTest_->linesBeforeRun, log_->lines().size());

    // The runner holds the coordinator: it lives on after its owner lets go.
    std::weak_ptr<StereoCoordinator> weak = coordinator_;
    // Now ranWith is the last owner. That its reset destroys the coordinator shows that no queued
    // task or callback still holds a strong reference.
    coordinator_.reset();
    EXPECT_FALSE(weak.expired());
    selfTest_->ranWith.reset();
    EXPECT_TRUE(weak.expired());
}

TEST_F(StartupTest, OnlyTheEngineTheStoreAndTheLoginItemAreRequired)
{
    auto env = environment();
    env.hotKeys = nullptr;
    env.volumeDisplay = nullptr;
    env.notifications = nullptr;
    env.microphones = nullptr;
    env.introController = nullptr;
    env.acousticMeasurement = nullptr;
    env.microphonePermission = nullptr;
    env.diagnostics = nullptr;
    env.selfTest = nullptr;
    // Asks for the self-test and claims a bundle identifier, so start-up reaches for the runner
    // and the notifications although both are null.
    env.app = {{"tandrel", "--self-test"}, true};
    defaults_->set(StereoCoordinator::linkVolumeKeysKey, false);
    auto coordinator = StereoCoordinator::create(env);
    // Notifications start on, so switching them off first makes the second call a real change.
    coordinator->setEnableNotifications(false);
    coordinator->setEnableNotifications(true);
    // Gives the cancel below a running phase to end; from idle the check would prove nothing.
    coordinator->setCalibrationPhase(AcousticCalibrationPhase::analyzing());
    coordinator->cancelAcousticCalibration();
    EXPECT_EQ(coordinator->calibrationPhase().get(), AcousticCalibrationPhase::idle());
    EXPECT_EQ(coordinator->hotKeys(), nullptr);
    // Lets the work due within 20 seconds run while the optional services are null.
    loop_.advance(std::chrono::seconds(20));
    coordinator.reset();

    // A required service is refused at creation with an exception; the login item is the one tried
    // here.
    auto missing = environment();
    missing.loginItem = nullptr;
    EXPECT_THROW(StereoCoordinator::create(missing), std::invalid_argument);
}

} // namespace
} // namespace tandrel::testing
