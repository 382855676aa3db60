/*
 * Launches the application delegate over a coordinator built from the fixture's doubles, and
 * follows what launch options, URLs, later-launch requests and popover or window changes do to
 * both. The delegate receives a factory rather than a coordinator; each factory here also stores
 * its result in coordinator_, so a test can act on the same object the delegate uses. Effects are
 * read from the doubles' call lists, the stored defaults, the log and the icon state. Many of them
 * travel through the main queue, so tests run or advance the loop before looking.
 */
#include "app/TandrelAppDelegate.h"

#include "app/SettingsWindowController.h"
#include "app/StatusItemController.h"
#include "calibration/AcousticRoomIntroController.h"
#include "capture/DSPProcessor.h"
#include "tests/coordinator/support/CoordinatorFixture.h"
#include "ui/intro/TandrelAcousticIntroHost.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/popover/MenuBarContentView.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using namespace std::chrono_literals;
using State = MenuBarIconVisualState;

// The delegate over a coordinator of doubles, on virtual time and Qt's offscreen platform.
class TandrelAppDelegateTest : public testing::CoordinatorFixture {
protected:
    // Runs before the base fixture's members are destroyed, so the delegate goes while the doubles
    // it works with still exist. Both checks matter: some tests have already reset the delegate,
    // and a delegate that never got as far as its settings window has none to close.
    ~TandrelAppDelegateTest() override
    {
        if (delegate_ && delegate_->settingsWindowController())
            delegate_->settingsWindowController()->window()->close();
        delegate_.reset();
    }

    TandrelAppDelegate& launch(std::vector<std::string> arguments = {})
    {
        // The application double gets the full command line with the program name first, while
        // LaunchOptions::parse is given the arguments without it.
        app_.arguments = arguments;
        app_.arguments.insert(app_.arguments.begin(), "tandrel");
        delegate_ = std::make_shared<TandrelAppDelegate>(LaunchOptions::parse(arguments), defaults_, [this] {
            coordinator_ = StereoCoordinator::create(environment());
            return coordinator_;
        });
        delegate_->applicationDidFinishLaunching();
        return *delegate_;
    }
    State icon() const { return delegate_->statusItem()->iconState(); }
    // A start scripted this way stays pending until releaseHeldStart() or stopStream(), which
    // keeps the icon in its connecting state for as long as a test needs.
    static testing::FakeTransmitter::Script held()
    {
        testing::FakeTransmitter::Script script;
        script.held = true;
        return script;
    }
    std::size_t count(const std::vector<std::string>& calls, const std::string& call) const
    {
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
    }

    std::shared_ptr<TandrelAppDelegate> delegate_;
};

TEST_F(TandrelAppDelegateTest, TheIntroductionFlagIsWrittenOnTheFirstOrdinaryLaunchOnly)
{
    struct Row {
        std::vector<std::string> arguments;
        bool playedBefore;
        bool playedAfter;
    };
    const Row rows[] = {
        {{}, false, true},
        {{"--open-settings"}, false, true},
        {{"--self-test"}, false, false},
        {{"--replay-intro"}, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.empty() ? "ordinary" : row.arguments.front());
        // The defaults are shared by the rows, so the flag written by one row must go before the
        // next starts. Otherwise the self-test row would find the flag left by the row before it.
        defaults_->remove(TandrelAppDelegate::kHasPlayedIntroKey);
        if (row.playedBefore)
            defaults_->set(TandrelAppDelegate::kHasPlayedIntroKey, true);
        launch(row.arguments);
        // Only the presence of the key is compared, not its value.
        EXPECT_EQ(stored(TandrelAppDelegate::kHasPlayedIntroKey).has_value(), row.playedAfter);
        delegate_->settingsWindowController()->window()->close();
        // Each row builds a new coordinator, so the old one's holders are released in turn: the
        // delegate, the self-test double, then the fixture. The loop runs last to drain what the
        // row left queued.
        delegate_.reset();
        selfTest_->ranWith.reset(); // the self-test double keeps the coordinator it ran with
        coordinator_.reset();
        loop_.runPending();
    }
}

TEST_F(TandrelAppDelegateTest, OpenSettingsShowsTheWindow350msAfterLaunchAndReportsIt)
{
    launch({"--open-settings"});
    auto* window = delegate_->settingsWindowController()->window();
    loop_.advance(349ms);
    EXPECT_FALSE(window->isVisible());
    // Drops the calls made during launch, so the list below holds only what opening the window
    // caused.
    monitor_->calls.clear();
    loop_.advance(1ms);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(monitor_->calls, (std::vector<std::string> {"setUIVisible:1", "refreshAudioProcesses"}));
    EXPECT_FALSE(delegate_->statusItem()->isPopoverShown()); // the popover is left as it is
    window->close();
    EXPECT_EQ(monitor_->calls.back(), "setUIVisible:0");
}

TEST_F(TandrelAppDelegateTest, EveryWayThePopoverOpensOrClosesIsReported)
{
    launch();
    // Lets the work queued by launch finish first; otherwise its calls could land in the list
    // after it is cleared.
    loop_.runPending();
    auto& statusItem = *delegate_->statusItem();
    monitor_->calls.clear();
    statusItem.handleStatusBarButtonClick();
    EXPECT_EQ(monitor_->calls, (std::vector<std::string> {"setUIVisible:1", "refreshAudioProcesses"}));
    statusItem.handleStatusBarButtonClick();
    EXPECT_EQ(monitor_->calls.back(), "setUIVisible:0");
    EXPECT_EQ(intro_->closed, 1);

    statusItem.showPopover();
    // Hides the window directly, bypassing the controller's close method, and the report must
    // still arrive.
    statusItem.popover().hide(); // a click elsewhere
    EXPECT_EQ(monitor_->calls.back(), "setUIVisible:0");
    EXPECT_EQ(intro_->closed, 2);

    // The coordinator's settings request closes the popover first.
    loop_.advance(1s);
    statusItem.showPopover();
    coordinator_->openSettings(std::nullopt);
    EXPECT_FALSE(statusItem.isPopoverShown());
    EXPECT_TRUE(delegate_->settingsWindowController()->window()->isVisible());
    EXPECT_EQ(intro_->closed, 3);
}

TEST_F(TandrelAppDelegateTest, TheIconFollowsSpeakersConnectionAndTopology)
{
    launch();
    loop_.runPending();
    EXPECT_EQ(icon(), State::noSpeakers());

    discovery_->setLeftSpeakerID("left");
    discovery_->setRightSpeakerID("right");
    // Speaker changes reach the icon through the queue, so it is read after the loop has run.
    loop_.runPending();
    EXPECT_EQ(icon(), State::inactive());

    transmitter_->scriptStart(held());
    transmitter_->startSynchronizedStream(std::nullopt, std::nullopt, 0, 0, [](const auto&) {});
    loop_.runPending();
    EXPECT_EQ(icon(), State::connecting(0));
    std::vector<int> phases;
    // One step per 360 ms over three phases: from 0 the four ticks give 1, 2, 0 and 1, so the
    // third shows the wrap.
    for (int tick = 0; tick < 4; ++tick) {
        loop_.advance(360ms);
        phases.push_back(icon().phase);
    }
    EXPECT_EQ(phases, (std::vector<int> {1, 2, 0, 1}));

    transmitter_->releaseHeldStart();
    loop_.runPending();
    EXPECT_EQ(icon(), State::activeStereo());
    // One second would cover two more animation steps, so a timer still running would have
    // replaced the icon.
    loop_.advance(1s);
    EXPECT_EQ(icon(), State::activeStereo()); // the animation stopped

    // The side named first, RIGHT, is the one the icon shows, not the LEFT given last.
    transmitter_->reportTopology(StreamTopologyState::monoFallback("RIGHT", "r", "LEFT"));
    loop_.runPending();
    EXPECT_EQ(icon(), State::activeMono(StereoChannelSide::right));

    // A new connection starts the animation at phase 0 again.
    transmitter_->stopStream(std::nullopt);
    transmitter_->scriptStart(held());
    transmitter_->startSynchronizedStream(std::nullopt, std::nullopt, 0, 0, [](const auto&) {});
    loop_.runPending();
    EXPECT_EQ(icon(), State::connecting(0));
    // Stopped while the start is still held: the icon falls back to inactive, not to no speakers,
    // because both speakers are still chosen.
    transmitter_->stopStream(std::nullopt);
    loop_.runPending();
    EXPECT_EQ(icon(), State::inactive());

    discovery_->setLeftSpeakerID(std::nullopt);
    discovery_->setRightSpeakerID(std::nullopt);
    loop_.runPending();
    EXPECT_EQ(icon(), State::noSpeakers());
}

TEST_F(TandrelAppDelegateTest, WithoutTheIconInATrayAReopenBringsTheSettingsWindow)
{
    launch();
    loop_.advance(1s);
    ASSERT_FALSE(delegate_->statusItem()->isPlacedInWindow()); // offscreen: no tray
    EXPECT_TRUE(delegate_->applicationShouldHandleReopen());
    EXPECT_TRUE(delegate_->settingsWindowController()->window()->isVisible());
    EXPECT_FALSE(delegate_->statusItem()->isPopoverShown());
}

TEST_F(TandrelAppDelegateTest, ThePopoversSettingsButtonClosesItAndOpensTheSettings)
{
    launch();
    delegate_->statusItem()->showPopover();
    auto* button = delegate_->statusItem()->popover().findChild<QAbstractButton*>("settingsButton");
    ASSERT_NE(button, nullptr);
    // The loop isn't run after the click: closing the popover and opening the window both happen
    // within it.
    button->click();
    EXPECT_FALSE(delegate_->statusItem()->isPopoverShown());
    EXPECT_TRUE(delegate_->settingsWindowController()->window()->isVisible());
}

TEST_F(TandrelAppDelegateTest, TheAcousticIntroductionPlaysInsideThePopoverAndEndsWithIt)
{
    // The real controller replaces the fixture's double, since this test needs its actual snapshot
    // and animation state. The factory captures the shared pointer by value, so the test and the
    // coordinator work on one object.
    auto intro = std::make_shared<AcousticRoomIntroController>();
    delegate_ = std::make_shared<TandrelAppDelegate>(LaunchOptions {}, defaults_, [this, intro] {
        // The "this->" is required: the new local is already in scope in its own initializer, so a
        // bare environment() would name the variable instead of the fixture's method.
        auto environment = this->environment();
        environment.introController = intro;
        coordinator_ = StereoCoordinator::create(std::move(environment));
        return coordinator_;
    });
    delegate_->applicationDidFinishLaunching();
    auto& statusItem = *delegate_->statusItem();
    auto* host = statusItem.popover().findChild<TandrelAcousticIntroHost*>();
    ASSERT_NE(host, nullptr);
    EXPECT_NE(host->findChild<MenuBarContentView*>(), nullptr);

    statusItem.showPopover(); // the tray has no place offscreen: opened as a click would
    // Starting only raises the capturing flag; the snapshot is taken when the loop next runs. That
    // gap lets the flat drawing traits be checked before they are switched back.
    coordinator_->introController()->startIntro();
    EXPECT_TRUE(intro->isCapturingSnapshot().get());
    // The popover's own environment: its kit surfaces draw flat for the snapshot.
    ASSERT_NE(UiEnvironment::of(host), nullptr);
    EXPECT_TRUE(UiEnvironment::traitsOf(host).isCapturingIntroSnapshot);
    loop_.runPending();
    EXPECT_FALSE(UiEnvironment::traitsOf(host).isCapturingIntroSnapshot);
    ASSERT_NE(intro->popoverSnapshotImage().get(), nullptr);
    EXPECT_EQ(intro->popoverSnapshotImage().get()->width, statusItem.popover().width());
    EXPECT_TRUE(intro->isPopoverShaderActive().get());
    // The popover's published corner radius shapes the reveal.
    EXPECT_EQ(intro->currentPopoverParameters(AcousticRoomIntroController::mediaTime()).popoverRadius,
              PopoverWindow::kCornerRadius);

    const auto generation = intro->animationGeneration();
    statusItem.closePopover();
    // Exactly one more than before, so closing the popover ends the introduction once.
    EXPECT_EQ(intro->animationGeneration(), generation + 1);
    EXPECT_FALSE(intro->isPopoverShaderActive().get());
    EXPECT_EQ(intro->popoverSnapshotImage().get(), nullptr);
    delegate_.reset();
    // Runs what is still queued while the introduction controller and the coordinator are alive.
    loop_.runPending();
}

TEST_F(TandrelAppDelegateTest, URLsBeforeLaunchAreReplayedInOrderAndLaterOnesGoStraightThrough)
{
    // Built by hand because launch() finishes launching at once, and this test needs the time
    // before that.
    delegate_ = std::make_shared<TandrelAppDelegate>(LaunchOptions {}, defaults_, [this] {
        coordinator_ = StereoCoordinator::create(environment());
        return coordinator_;
    });
    delegate_->application({"tandrel://volume?set=30", "tandrel://mute"});
    // A URL handed over by a later launch joins the same queue as those from application(), behind
    // the two already waiting.
    delegate_->handleInstanceRequest({InstanceRequest::Kind::url, "tandrel://volume?set=40"});
    EXPECT_EQ(delegate_->pendingURLCount(), 3u);
    log_->clear();

    delegate_->applicationDidFinishLaunching();
    EXPECT_EQ(delegate_->pendingURLCount(), 0u);
    std::vector<std::string> received;
    // Picks out the URL lines, so other messages logged during launch don't disturb the
    // comparison.
    for (const auto& line : log_->lines()) {
        if (line.find("Commande URL reçue: ") != std::string::npos)
            received.push_back(line);
    }
    EXPECT_EQ(received, (std::vector<std::string> {"I Commande URL reçue: tandrel://volume?set=30",
                            "I Commande URL reçue: tandrel://mute", "I Commande URL reçue: tandrel://volume?set=40"}));
    // The final state depends on the order: 30 %, then mute, then 40 %. Had the mute been replayed
    // last, the output would still be muted.
    EXPECT_FLOAT_EQ(coordinator_->dsp()->masterVolume.get(), 0.4f);
    EXPECT_FALSE(coordinator_->dsp()->isMuted.get()); // 40 % after the mute unmutes

    delegate_->handleInstanceRequest({InstanceRequest::Kind::url, "tandrel://volume?set=20"});
    EXPECT_EQ(delegate_->pendingURLCount(), 0u);
    EXPECT_FLOAT_EQ(coordinator_->dsp()->masterVolume.get(), 0.2f);
}

// Later launches that ask before launching has finished are served once it has. Offscreen there
// is no tray, so a reopen brings the settings window as "--open-settings" does.
TEST_F(TandrelAppDelegateTest, RequestsBeforeLaunchHasFinishedAreServedOnceItHas)
{
    for (auto kind : {InstanceRequest::Kind::openSettings, InstanceRequest::Kind::reopen}) {
        SCOPED_TRACE(static_cast<int>(kind));
        delegate_ = std::make_shared<TandrelAppDelegate>(LaunchOptions {}, defaults_, [this] {
            coordinator_ = StereoCoordinator::create(environment());
            return coordinator_;
        });
        // Sent before launching has finished, so there is no window yet and the request has to be
        // kept.
        delegate_->handleInstanceRequest({kind, {}});
        delegate_->applicationDidFinishLaunching();
        auto* window = delegate_->settingsWindowController()->window();
        EXPECT_TRUE(window->isVisible());
        // Closed again so that the second request has to show the window itself, rather than pass
        // on the first one's result.
        window->close();
        delegate_->handleInstanceRequest({kind, {}}); // and at once after launch
        EXPECT_TRUE(window->isVisible());
        window->close();
    }
}

TEST_F(TandrelAppDelegateTest, TerminationWritesWhatTheCoordinatorStillHolds)
{
    discovery_->setSpeakers({});
    launch();
    coordinator_->dsp()->masterVolume.set(0.35f); // its mirror waits 0.18 s
    // The loop isn't advanced after the volume change, so the delayed mirror can't have run and
    // the stored value must come from termination.
    delegate_->applicationWillTerminate();
    // The float is widened to double, about 0.34999999, which is not equal to the double literal
    // 0.35.
    EXPECT_EQ(stored(StereoCoordinator::masterVolumeKey), DefaultsValue(double(0.35f)));
}

} // namespace
} // namespace tandrel
