/*
 * Drives the room intro on a hand-advanced main loop, with a fake presentation and a fake sound
 * player, and checks what is visible, playing or gone at given seconds. A test calls startIntro(),
 * lets the pending loop turn take the snapshot, then moves the clock with advanceTo() and reads
 * the controller and the fakes. Deadlines are bracketed by a check shortly before and one shortly
 * after, which holds a timer to about 10 ms. Times count from the run's startTime().
 */
#include "calibration/AcousticRoomIntroController.h"

#include "platform/dispatch/ManualMainLoop.h"
#include "tests/calibration/support/FakeIntroPresentation.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tandrel {
namespace {

using namespace std::chrono_literals;
using testing::FakePresentation;

// Lives outside the players, since the controller owns them and may destroy one before a test
// reads the counts.
struct SoundLog {
    int played = 0;
    std::vector<double> fades;
    int stopped = 0;
};

// Makes no sound and never ends on its own: fadeOut() only records its length, so isPlaying()
// stays true from play() until the controller calls stop().
class FakeSound final : public IntroSoundPlayer {
public:
    explicit FakeSound(std::shared_ptr<SoundLog> log) : log_(std::move(log)) {}
    void play(std::function<void()> finished) override
    {
        ++log_->played;
        playing_ = true;
        // Kept but never called, so no test sees a sound reach its natural end.
        finished_ = std::move(finished);
    }
    bool isPlaying() const override { return playing_; }
    void fadeOut(double seconds) override { log_->fades.push_back(seconds); }
    void stop() override
    {
        // A stop() on an idle or already stopped player is not counted, so the figure gives the
        // playbacks that were cut off.
        if (playing_)
            ++log_->stopped;
        playing_ = false;
    }

private:
    std::shared_ptr<SoundLog> log_;
    bool playing_ = false;
    std::function<void()> finished_;
};

class IntroControllerTest : public ::testing::Test {
protected:
    IntroControllerTest()
    {
        controller.setPresentation(&presentation);
        // The lambda holds its own reference to the log, so the players of successive runs all
        // write to the one the test reads.
        controller.setSoundFactory([log = sound] { return std::make_unique<FakeSound>(log); });
    }

    // Starts a run and lets the capture turn pass; returns the run's start time.
    double startRun()
    {
        controller.startIntro();
        loop.runPending();
        return controller.startTime();
    }
    double elapsed(double since) const { return AcousticRoomIntroController::mediaTime() - since; }
    void advanceTo(double since, double seconds)
    {
        // The wait is worked out anew from the media clock, so targets are absolute: after 0.84, a
        // call with 0.86 moves the loop on by just 20 ms.
        const double rest = seconds - elapsed(since);
        loop.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(rest)));
    }

    // Members are destroyed in reverse order, so the controller, declared last, goes first, while
    // the loop and the presentation it points to still exist.
    ManualMainLoop loop;
    FakePresentation presentation;
    std::shared_ptr<SoundLog> sound = std::make_shared<SoundLog>();
    AcousticRoomIntroController controller;
};

TEST_F(IntroControllerTest, CaptureTurnThenRevealAndOverlayTimeline)
{
    controller.startIntro();
    // startIntro() only raises this flag; the capture and the sound wait for the next loop turn.
    EXPECT_TRUE(controller.isCapturingSnapshot().get());
    EXPECT_EQ(presentation.captures, 0);
    EXPECT_EQ(sound->played, 0);
    EXPECT_FALSE(controller.isPopoverShaderActive().get());

    loop.runPending();
    const double start = controller.startTime();
    EXPECT_FALSE(controller.isCapturingSnapshot().get());
    ASSERT_TRUE(controller.popoverSnapshotImage().get());
    EXPECT_TRUE(controller.isPopoverShaderActive().get());
    EXPECT_EQ(sound->played, 1);
    EXPECT_TRUE(presentation.overlayUp);
    EXPECT_TRUE(presentation.overlayState->isActive);
    EXPECT_DOUBLE_EQ(presentation.overlayState->startTime, start);
    EXPECT_TRUE(presentation.clickMonitor);
    EXPECT_FLOAT_EQ(controller.currentPopoverParameters(start + 0.2).popoverRadius, 12);

    // The reveal ends about 0.85 s after the start, taking the snapshot and the click monitor with
    // it; the overlay outlives it until about 3.22 s.
    advanceTo(start, 0.84);
    EXPECT_TRUE(controller.isPopoverShaderActive().get());
    advanceTo(start, 0.86);
    EXPECT_FALSE(controller.isPopoverShaderActive().get());
    EXPECT_FALSE(controller.popoverSnapshotImage().get());
    EXPECT_FALSE(presentation.clickMonitor);
    EXPECT_TRUE(presentation.overlayUp);

    advanceTo(start, 3.21);
    EXPECT_TRUE(presentation.overlayUp);
    advanceTo(start, 3.23);
    EXPECT_FALSE(presentation.overlayUp);
    EXPECT_FALSE(controller.overlayState());
    EXPECT_TRUE(sound->fades.empty()); // the sound plays to its end
}

TEST_F(IntroControllerTest, ReduceMotionSkipsSnapshotAndBackdropWithShorterTimers)
{
    presentation.motionReduced = true;
    controller.startIntro();
    // Read without running the loop: with no snapshot to take, the run has begun inside
    // startIntro().
    const double start = controller.startTime();
    EXPECT_TRUE(controller.isReduceMotionActive().get());
    EXPECT_TRUE(controller.isPopoverShaderActive().get());
    EXPECT_FALSE(controller.popoverSnapshotImage().get());
    EXPECT_EQ(presentation.captures, 0);
    EXPECT_FALSE(presentation.overlayState->isActive); // no backdrop

    // The reveal now ends near 0.65 s and the overlay near 1.18 s, against 0.85 s and 3.22 s in a
    // full run.
    advanceTo(start, 0.64);
    EXPECT_TRUE(controller.isPopoverShaderActive().get());
    advanceTo(start, 0.66);
    EXPECT_FALSE(controller.isPopoverShaderActive().get());
    advanceTo(start, 1.17);
    EXPECT_TRUE(presentation.overlayUp);
    advanceTo(start, 1.19);
    EXPECT_FALSE(presentation.overlayUp);
}

TEST_F(IntroControllerTest, ReduceTransparencyKeepsTheOverlayWithoutBackdrop)
{
    presentation.transparencyReduced = true;
    startRun();
    EXPECT_TRUE(presentation.overlayUp);
    EXPECT_FALSE(presentation.overlayState->isActive);
}

TEST_F(IntroControllerTest, RestartLeavesOldTimersInertAndFadesOldSound)
{
    const double first = startRun();
    advanceTo(first, 0.5);
    controller.startIntro();
    EXPECT_FALSE(presentation.overlayUp); // the first run's overlay went at once
    ASSERT_EQ(sound->fades, (std::vector<double> { 0.08 }));
    loop.runPending();
    const double second = controller.startTime();
    EXPECT_EQ(presentation.overlaysCreated, 2);

    advanceTo(second, 0.12);
    EXPECT_EQ(sound->stopped, 1); // the faded player stops after 0.08 + 0.03 s
    // 0.9 s of the first run is about 0.4 s of the second, so a timer that ignored the restart
    // would end the new reveal too soon.
    advanceTo(first, 0.9); // the first run's reveal stop would be due now
    EXPECT_TRUE(controller.isPopoverShaderActive().get());
    advanceTo(first, 3.3);
    EXPECT_TRUE(presentation.overlayUp);
    advanceTo(second, 0.86);
    EXPECT_FALSE(controller.isPopoverShaderActive().get());
    advanceTo(second, 3.23);
    EXPECT_FALSE(presentation.overlayUp);
}

TEST_F(IntroControllerTest, CloseRemovesOverlayAtOnceAndFadesSound)
{
    const double start = startRun();
    advanceTo(start, 0.3);
    const auto generation = controller.animationGeneration();
    controller.handlePopoverClosed();
    EXPECT_EQ(controller.animationGeneration(), generation + 1);
    EXPECT_FALSE(presentation.overlayUp);
    EXPECT_FALSE(controller.isPopoverShaderActive().get());
    EXPECT_FALSE(presentation.clickMonitor);
    EXPECT_EQ(sound->fades, (std::vector<double> { 0.15 }));
    // The stop is due at 0.3 + 0.15 + 0.03 = 0.48 s: close time, fade and a short margin.
    advanceTo(start, 0.47);
    EXPECT_EQ(sound->stopped, 0);
    advanceTo(start, 0.49);
    EXPECT_EQ(sound->stopped, 1);

    advanceTo(start, 4.0);
    EXPECT_EQ(presentation.overlaysCreated, 1);
    EXPECT_FALSE(controller.isPopoverShaderActive().get());
}

TEST_F(IntroControllerTest, EarlyClickShortensTheRevealOnce)
{
    const double start = startRun();
    advanceTo(start, 0.5);
    presentation.click();
    ASSERT_TRUE(controller.earlyClickResolveStartTime());
    const double click = *controller.earlyClickResolveStartTime();
    EXPECT_DOUBLE_EQ(presentation.overlayState->earlyClickResolveStartTime.value(), click);
    advanceTo(start, 0.55);
    presentation.click(); // a second click changes nothing
    EXPECT_DOUBLE_EQ(*controller.earlyClickResolveStartTime(), click);

    // The click at 0.5 s moves the reveal's end to about 0.68 s; had the click at 0.55 s counted,
    // it would end near 0.73 s and the check at 0.69 s would fail.
    advanceTo(start, 0.67);
    EXPECT_TRUE(controller.isPopoverShaderActive().get());
    advanceTo(start, 0.69);
    EXPECT_FALSE(controller.isPopoverShaderActive().get());
    EXPECT_TRUE(presentation.overlayUp);
}

TEST_F(IntroControllerTest, ClickAfterTheRevealWindowIsIgnored)
{
    const double start = startRun();
    // A copy, because the presentation's own callback is gone once the reveal ends.
    const auto monitor = presentation.clickMonitor;
    advanceTo(start, 0.9);
    monitor(); // a press delivered late, after the monitor's removal was asked
    EXPECT_FALSE(controller.earlyClickResolveStartTime());
}

TEST_F(IntroControllerTest, WithoutCompositorTheRestGoesOn)
{
    presentation.compositor = false;
    const double start = startRun();
    EXPECT_FALSE(presentation.overlayUp);
    EXPECT_FALSE(controller.overlayState());
    EXPECT_TRUE(controller.isPopoverShaderActive().get());
    EXPECT_EQ(sound->played, 1);
    advanceTo(start, 0.86);
    EXPECT_FALSE(controller.isPopoverShaderActive().get());
    advanceTo(start, 3.3);
}

TEST_F(IntroControllerTest, PopoverClosedDuringCaptureTurnOnlyResetsTheFlag)
{
    controller.startIntro();
    // Hidden between startIntro() and the capture turn, so that turn has to look at the popover
    // again before it captures.
    presentation.shown = false;
    loop.runPending();
    EXPECT_FALSE(controller.isCapturingSnapshot().get());
    EXPECT_EQ(presentation.captures, 0);
    EXPECT_EQ(sound->played, 0);
    EXPECT_FALSE(controller.isPopoverShaderActive().get());
    EXPECT_FALSE(presentation.overlayUp);
}

TEST_F(IntroControllerTest, TinyPopoverGivesNoSnapshotButRuns)
{
    presentation.snapshotSize = 1;
    startRun();
    EXPECT_EQ(presentation.captures, 1);
    EXPECT_FALSE(controller.popoverSnapshotImage().get());
    EXPECT_TRUE(controller.isPopoverShaderActive().get());
}

TEST_F(IntroControllerTest, NoPopoverOrNoSeamDoesNothing)
{
    presentation.shown = false;
    controller.startIntro();
    EXPECT_EQ(controller.animationGeneration(), 0u);
    EXPECT_FALSE(controller.isCapturingSnapshot().get());

    AcousticRoomIntroController detached;
    detached.startIntro();
    EXPECT_EQ(detached.animationGeneration(), 0u);
}

TEST_F(IntroControllerTest, SilentRunWithoutSound)
{
    // A factory may return null; starting and closing then go on without a player.
    controller.setSoundFactory([] { return nullptr; });
    const double start = startRun();
    EXPECT_TRUE(controller.isPopoverShaderActive().get());
    controller.handlePopoverClosed();
    advanceTo(start, 1.0);
    EXPECT_TRUE(sound->fades.empty());
}

} // namespace
} // namespace tandrel
