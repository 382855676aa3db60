// The level meter: the smoothing and the fill's geometry on their own, then the bar with a
// manual frame clock and the real DSP.
#include "tests/ui/kit/KitTestSupport.h"

#include "capture/DSPProcessor.h"
#include "ui/kit/DisplayLinkVUMeterBar.h"
#include "ui/kit/LevelMeterSmoother.h"

#include <QVBoxLayout>

#include <cmath>
#include <vector>

namespace tandrel {
namespace {

using testing::KitWindow;
using testing::ScopedManualFrameClock;

// Each step keeps e^(-dt/τ) of the gap to the target. These factors multiply, so only the total
// time counts, not how frames divide it: three steps of 0.006 s leave e^-1 of the gap, as one step
// of 0.018 s does.
TEST(LevelMeterSmoother, AttackAndReleaseReachTheirTimeConstantsForAnySplitIntoFrames)
{
    const double share = 1 - std::exp(-1.0);
    for (const std::vector<double>& split : { std::vector<double> { 0.018 }, { 0.006, 0.006, 0.006 }, { 0.009, 0.009 },
                                              { 0.0045, 0.0045, 0.0045, 0.0045 } }) {
        LevelMeterSmoother meter;
        for (double dt : split)
            meter.step(1.0f, dt);
        EXPECT_NEAR(meter.smoothedLevel, share, 1e-6);
    }
    for (const std::vector<double>& split : { std::vector<double> { 0.0475, 0.0475 }, { 0.019, 0.019, 0.019, 0.019, 0.019 },
                                              { 0.05, 0.045 } }) {
        LevelMeterSmoother meter { 0.8f };
        for (double dt : split)
            meter.step(0.0f, dt);
        EXPECT_NEAR(meter.smoothedLevel, 0.8 * std::exp(-1.0), 1e-6);
    }
}

TEST(LevelMeterSmoother, FramesLevelsAndQuietAreClamped)
{
    // The pair is the previous and the current frame time. A gap of 1 s is cut to 0.05 s, 1 ms is
    // raised to 1/240 s (about 4.2 ms), and a gap that is not a number takes the lower bound.
    EXPECT_DOUBLE_EQ(LevelMeterSmoother::frameInterval({ 1, 2 }), 0.05);
    EXPECT_DOUBLE_EQ(LevelMeterSmoother::frameInterval({ 1, 1.001 }), 1.0 / 240);
    EXPECT_DOUBLE_EQ(LevelMeterSmoother::frameInterval({ 1, std::nan("") }), 1.0 / 240);

    LevelMeterSmoother meter;
    meter.step(std::nanf(""), 0.05);
    EXPECT_EQ(meter.smoothedLevel, 0);
    meter.step(7.0f, 1); // a level above 1 counts as 1
    EXPECT_LE(meter.smoothedLevel, 1.0f);
    // Quiet input below 0.004 snaps to 0.
    meter.smoothedLevel = 0.0041f;
    // One release step takes 0.0041 to about 0.0039, just under the threshold, so the snap comes
    // within this step.
    meter.step(0.0f, 1.0 / 240);
    EXPECT_EQ(meter.smoothedLevel, 0);
    // The level alone does not decide the snap: 0.003 is under the threshold, but an input of
    // 0.002 keeps it alive.
    meter.smoothedLevel = 0.003f;
    meter.step(0.002f, 1.0 / 240); // not quiet enough
    EXPECT_GT(meter.smoothedLevel, 0);
}

TEST(LevelMeterSmoother, TheFillKeepsARoundCapAndHidesWhenQuiet)
{
    struct Case {
        float level;
        double width, height;
        std::optional<double> fill;
    };
    // A fill narrower than the bar's height is widened to it, so 0.01 of 100 gives 5 and not 1.
    // The bar's width limits the result last, so the same level in a bar 3 wide gives 3. No value
    // means no fill: here for levels up to 0.005, a bar without width or height, and a level that
    // is not a number.
    const Case cases[] = {
        { 0.01f, 100, 5, 5 }, { 0.005f, 100, 5, std::nullopt }, { 0.004f, 100, 5, std::nullopt },
        { 0.5f, 100, 5, 50 }, { 1.5f, 100, 5, 100 },            { 0.5f, 0, 5, std::nullopt },
        { 0.5f, 100, 0, std::nullopt }, { std::nanf(""), 100, 5, std::nullopt },
        { 0.01f, 3, 5, 3 }, // never wider than the bar
    };
    for (const Case& c : cases)
        EXPECT_EQ(LevelMeterSmoother::fillWidth(c.level, c.width, c.height), c.fill) << c.level << " in " << c.width;
}

// Fixes the bar's width at 100, so that a fill width reads as a percentage. The window is already
// shown when the holder is added, and Qt does not show such late children by itself, hence the
// explicit show.
struct MeterWindow {
    explicit MeterWindow(DisplayLinkVUMeterBar* meter) : bar(meter)
    {
        holder = new QWidget(window.window());
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        meter->setParent(holder);
        layout->addWidget(meter);
        holder->setFixedWidth(100);
        holder->show();
        holder->adjustSize();
    }
    KitWindow window;
    QWidget* holder;
    DisplayLinkVUMeterBar* bar;
};

TEST(DisplayLinkVUMeterBar, TheClockRunsOnlyWhileShownAndActiveOrShowingALevel)
{
    ScopedManualFrameClock clock;
    float level = 1;
    MeterWindow meter(new DisplayLinkVUMeterBar(true, std::nullopt, [&] { return level; }));
    DisplayLinkVUMeterBar& bar = *meter.bar;
    EXPECT_EQ(bar.height(), 5);
    EXPECT_EQ(bar.width(), 100);
    EXPECT_TRUE(bar.isClockRunning());
    EXPECT_FALSE(bar.renderedFillWidth());

    clock.frames(10);
    EXPECT_GT(bar.smoothedLevel(), 0.9f);
    EXPECT_NEAR(*bar.renderedFillWidth(), 100 * bar.smoothedLevel(), 1e-3);

    // A hidden ancestor stops the clock; showing it again starts it.
    meter.holder->hide();
    EXPECT_FALSE(bar.isClockRunning());
    meter.holder->show();
    EXPECT_TRUE(bar.isClockRunning());

    // No new layout for a change of 0.05 or less.
    level = bar.smoothedLevel();
    const int layouts = bar.fillLayoutCount();
    clock.frames(5);
    EXPECT_EQ(bar.fillLayoutCount(), layouts);

    // Deactivated at 0.5: it decays with the release, then the clock stops at 0.
    level = 0.5;
    // Sixty frames are 0.5 s, about 5.3 release time constants: even from 1, the gap left is near
    // 0.003.
    clock.frames(60);
    ASSERT_NEAR(bar.smoothedLevel(), 0.5, 0.01);
    bar.updateConfiguration(false, std::nullopt, [&] { return level; });
    EXPECT_TRUE(bar.isClockRunning());
    // The source still returns 0.5, so the fall shows that an inactive bar ignores it. Twelve
    // frames add up to 0.095 s, one release time constant, which leaves 0.5 × 0.368 ≈ 0.18.
    clock.frames(12, 0.095 / 12);
    EXPECT_NEAR(bar.smoothedLevel(), 0.5 * std::exp(-1.0), 0.01);
    clock.runUntilIdle();
    EXPECT_FALSE(bar.isClockRunning());
    EXPECT_EQ(bar.smoothedLevel(), 0);
    EXPECT_FALSE(bar.renderedFillWidth());

    // Inactive and quiet: showing does not start it.
    meter.holder->hide();
    meter.holder->show();
    EXPECT_FALSE(bar.isClockRunning());
}

TEST(DisplayLinkVUMeterBar, AMinimisedWindowStopsTheClockAndRestoringItStartsIt)
{
    ScopedManualFrameClock clock;
    MeterWindow meter(new DisplayLinkVUMeterBar(true, std::nullopt, [] { return 1.0f; }));
    ASSERT_TRUE(meter.bar->isClockRunning());
    for (int round = 0; round < 2; ++round) {
        meter.window.window()->showMinimized();
        QApplication::processEvents();
        EXPECT_TRUE(meter.bar->isVisible()); // to Qt a minimised window's widgets stay visible
        EXPECT_FALSE(meter.bar->isClockRunning());
        const double level = meter.bar->smoothedLevel();
        // The source reads 1 and the level is still 0, since no frame has ticked while the clock
        // ran. A single frame reaching the bar would lift it to about 0.37.
        clock.frames(5);
        EXPECT_EQ(meter.bar->smoothedLevel(), level);
        meter.window.window()->showNormal();
        QApplication::processEvents();
        EXPECT_TRUE(meter.bar->isClockRunning());
    }
}

TEST(DisplayLinkVUMeterBar, TheDSPFormReadsTheMetersAndStopsOnceTheDSPIsGone)
{
    ScopedManualFrameClock clock;
    auto dsp = std::make_shared<DSPProcessor>();
    // A loud left channel, a silent right one.
    std::vector<float> quantum(704, 0.0f);
    // Samples are interleaved, left first: even indices alternate between -0.9 and 0.9, and odd
    // ones, the right channel, stay 0.
    for (std::size_t i = 0; i < quantum.size(); i += 2)
        quantum[i] = (i / 2) % 2 ? 0.9f : -0.9f;
    dsp->processStereoQuantum(quantum);
    ASSERT_GT(dsp->leftMeterLevel(), 0.5f);
    ASSERT_EQ(dsp->rightMeterLevel(), 0.0f);

    MeterWindow left(new DisplayLinkVUMeterBar(dsp, StereoChannelSide::left, true, std::nullopt, false));
    auto* right = new DisplayLinkVUMeterBar(dsp, StereoChannelSide::right, true, std::nullopt, false, left.holder);
    left.holder->layout()->addWidget(right);
    right->show();
    clock.frames(30);
    EXPECT_NEAR(left.bar->smoothedLevel(), dsp->leftMeterLevel(), 1e-3);
    EXPECT_EQ(right->smoothedLevel(), 0);

    // Scaled to the speakers' volume (the DSP's effective levels, which follow its own setting):
    // muted reads 0, whichever side asks for the scaling.
    dsp->isMuted = true;
    const auto scaled = DisplayLinkVUMeterBar::dspLevel(dsp, StereoChannelSide::left, true);
    const auto raw = DisplayLinkVUMeterBar::dspLevel(dsp, StereoChannelSide::left, false);
    EXPECT_EQ(scaled(), dsp->leftMeterLevel());
    EXPECT_GT(raw(), 0.5f);
    // Both closures were made before this change, so their new results show that they read the DSP
    // at each call.
    dsp->scaleMeterToSpeakerVolume = true;
    EXPECT_EQ(scaled(), 0.0f);
    EXPECT_EQ(raw(), 0.0f);

    // Both bars are still active, and an active bar keeps its clock running even at level 0. The
    // clocks can therefore stop only because the bars notice that the DSP is gone, so they must
    // not share its ownership.
    dsp.reset();
    EXPECT_EQ(scaled(), 0.0f);
    clock.runUntilIdle();
    EXPECT_FALSE(left.bar->isClockRunning());
    EXPECT_FALSE(right->isClockRunning());
    EXPECT_EQ(left.bar->smoothedLevel(), 0);
}

} // namespace
} // namespace tandrel
