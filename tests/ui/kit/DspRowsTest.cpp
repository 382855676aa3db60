// The rows bound to the DSP, offscreen, with a manual frame clock and the real DSP (its clamps
// and its refusal of non-finite values run).
#include "tests/ui/kit/KitTestSupport.h"

#include "capture/DSPProcessor.h"
#include "ui/kit/KitText.h"
#include "ui/kit/TandrelBorderlessIconButton.h"
#include "ui/kit/TandrelButton.h"
#include "ui/kit/TandrelDoubleClickRegistry.h"
#include "ui/kit/TandrelExactOffsetField.h"
#include "ui/kit/TandrelFluidSlider.h"
#include "ui/kit/TandrelIsolatedBalanceRow.h"
#include "ui/kit/TandrelIsolatedLatencyReadoutCard.h"
#include "ui/kit/TandrelIsolatedManualDelaySection.h"
#include "ui/kit/TandrelIsolatedVolumeRow.h"
#include "ui/kit/TandrelSliderRow.h"

#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <vector>

namespace tandrel {
namespace {

using testing::keepRender;
using testing::KitWindow;
using testing::renderWidget;
using testing::ScopedManualFrameClock;

// Sends one left-button event straight to the widget, so its handler has run by the time this
// returns. The point keeps its fraction of a pixel, which QTest's mouse helpers, taking a QPoint,
// would lose.
void mouse(QWidget* widget, QEvent::Type type, QPointF at)
{
    // A mouse event reports the buttons still down after it: none on a release, the left one on a
    // press or a move. Without that a move would not look like a drag.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A row in a shown window, with every write of the DSP's published values recorded.
struct RowFixture : ::testing::Test {
    // Puts the row in a layout on the window, which makes it a Qt child there, so tests keep a
    // plain pointer and delete nothing. Call it once per test: a widget takes one layout.
    template <class Row>
    Row* show(Row* row)
    {
        auto* layout = new QVBoxLayout(window.window());
        layout->addWidget(row);
        window.window()->resize(460, 300);
        // Keyboard focus goes to widgets of the active window; the field tests that call setFocus
        // and then check hasFocus depend on this.
        QApplication::setActiveWindow(window.window());
        QApplication::processEvents();
        return row;
    }
    // Call this after the set-up writes that a test does not want to count. Subscribing must not
    // report the current value, since tests go on to expect an empty list.
    void recordWrites()
    {
        subscriptions.push_back(dsp->interSpeakerDelayMs.subscribe([this](float v) { delayWrites.push_back(v); }));
        subscriptions.push_back(dsp->masterVolume.subscribe([this](float v) { volumeWrites.push_back(v); }));
    }

    // Declared first so that the manual clock is in place before the window and the DSP are made,
    // and goes away after them.
    ScopedManualFrameClock clock;
    KitWindow window;
    std::shared_ptr<DSPProcessor> dsp = std::make_shared<DSPProcessor>();
    std::vector<Subscription> subscriptions;
    std::vector<float> delayWrites;
    std::vector<float> volumeWrites;
};

using DelaySection = RowFixture;

TEST_F(DelaySection, ADragWritesWholeMillisecondsAndSettlesOnTheSnappedValue)
{
    auto* section = show(new TandrelIsolatedManualDelaySection(dsp, [] {}));
    recordWrites();
    TandrelFluidSlider* slider = section->slider();
    mouse(slider, QEvent::MouseButtonPress, slider->knobCentre(0));
    mouse(slider, QEvent::MouseMove, slider->knobCentre(37.4));
    // Eight frames with the button still down let the spring move, so writes made during the drag
    // are checked for whole numbers along with those made after the release.
    clock.frames(8);
    mouse(slider, QEvent::MouseMove, slider->knobCentre(37.4) + QPointF(0.3, 0));
    mouse(slider, QEvent::MouseButtonRelease, slider->knobCentre(37.4) + QPointF(0.3, 0));
    clock.runUntilIdle();
    ASSERT_FALSE(delayWrites.empty());
    for (float v : delayWrites)
        EXPECT_EQ(v, std::round(v));
    // The expected delay comes from the spring's own target, not from a fixed 37: the last move of
    // 0.3 pixels shifts the target a little, and how far depends on the slider's width.
    EXPECT_EQ(dsp->interSpeakerDelayMs.get(), std::round(slider->spring().finalValue(slider->spring().targetNormalized())));
    EXPECT_EQ(slider->spring().displayValue.get(), dsp->interSpeakerDelayMs.get());

    // Near the centre it sticks at 0.
    mouse(slider, QEvent::MouseButtonPress, slider->knobCentre(dsp->interSpeakerDelayMs.get()));
    // 1.7 lies in the band around the centre that snaps to 0; rounding alone would settle on 2.
    mouse(slider, QEvent::MouseMove, slider->knobCentre(1.7));
    mouse(slider, QEvent::MouseButtonRelease, slider->knobCentre(1.7));
    clock.runUntilIdle();
    EXPECT_EQ(dsp->interSpeakerDelayMs.get(), 0);
}

TEST_F(DelaySection, AnExternalChangeGlidesWithoutWritingBackAndHidingStopsTheClock)
{
    auto* section = show(new TandrelIsolatedManualDelaySection(dsp, [] {}));
    // Set before recordWrites, so the list holds nothing of this outside change, and finding it
    // empty later proves that the glide wrote nothing back.
    dsp->interSpeakerDelayMs = 120.4f;
    recordWrites();
    TandrelFluidSlider* slider = section->slider();
    EXPECT_TRUE(clock->isRunning());
    clock.frames(3);
    EXPECT_GT(slider->spring().displayValue.get(), 0);
    EXPECT_LT(slider->spring().displayValue.get(), 120);
    clock.runUntilIdle();
    // The glide ends on 120.4, not 120: whole milliseconds are for values the user drags to, while
    // an outside value is shown as it is. The tolerance covers the float's error.
    EXPECT_NEAR(slider->spring().displayValue.get(), 120.4, 1e-4);
    EXPECT_TRUE(delayWrites.empty());

    dsp->interSpeakerDelayMs = -300.0f;
    EXPECT_TRUE(clock->isRunning());
    // No frame runs between the new value and the hide, so the glide to -300 is still pending.
    // Hiding has to stop the clock by itself.
    section->hide();
    EXPECT_FALSE(clock->isRunning());
    section->show(); // back on the bound value at once
    EXPECT_EQ(slider->spring().displayValue.get(), -300);
    EXPECT_FALSE(clock->isRunning());
}

TEST_F(DelaySection, StatusResetAndTheKnobFollowTheDelay)
{
    auto* section = show(new TandrelIsolatedManualDelaySection(dsp, [] {}));
    struct Case {
        float delay;
        const char* status;
        bool reset;
    };
    // Both limits lie at 0.05 but treat it differently: there the status already names a channel
    // while the reset button is still hidden, and 0.06 brings both. The sign picks the channel,
    // positive for right and negative for left.
    for (const Case c : { Case { 0.04f, "Channels aligned", false }, Case { 0.05f, "Right channel delayed", false },
                          Case { 0.06f, "Right channel delayed", true }, Case { -120, "Left channel delayed", true } }) {
        dsp->interSpeakerDelayMs = c.delay;
        EXPECT_EQ(section->status()->text(), c.status) << c.delay;
        // isHidden tells whether the button itself was hidden; isVisible would also depend on its
        // ancestors.
        EXPECT_EQ(!section->resetButton()->isHidden(), c.reset) << c.delay;
    }
    // 900 typed: the knob at the end, the real value in the field and the status.
    QLineEdit* field = section->exactField()->field();
    field->setFocus();
    field->selectAll();
    // The keys arrive one by one, so the field sees 9 and 90 before 900. The slider ends at 400,
    // and the knob settling there must not write 400 over the typed delay.
    QTest::keyClicks(field, "900");
    EXPECT_EQ(dsp->interSpeakerDelayMs.get(), 900);
    clock.runUntilIdle();
    EXPECT_EQ(section->slider()->spring().displayValue.get(), 400);
    EXPECT_EQ(field->text(), "900");
    EXPECT_EQ(section->status()->text(), "Right channel delayed");
}

TEST_F(DelaySection, ADoubleClickCancelsTheDragAndResets)
{
    int resets = 0;
    // The closure plays the owner: the section calls it, and the write to the DSP is made here,
    // not in the section.
    auto* section = show(new TandrelIsolatedManualDelaySection(dsp, [&] {
        ++resets;
        dsp->interSpeakerDelayMs = 0.0f;
    }));
    dsp->interSpeakerDelayMs = 200.0f;
    clock.runUntilIdle();
    recordWrites();
    TandrelFluidSlider* slider = section->slider();
    ASSERT_NE(slider->doubleClickAnchor(), nullptr);
    // -100 is far from the knob at 200, so a click handled as a drag would pull the delay towards
    // -100 and leave extra entries in delayWrites.
    const QPoint at = slider->knobCentre(-100).toPoint();
    QTest::mousePress(slider, Qt::LeftButton, {}, at);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, at);
    // The single click before this has already pressed and released the slider. The double click
    // has to drop whatever that started and call the reset exactly once.
    QTest::mouseDClick(slider, Qt::LeftButton, {}, at);
    QApplication::processEvents();
    EXPECT_EQ(resets, 1);
    clock.runUntilIdle();
    EXPECT_EQ(delayWrites, std::vector<float> { 0.0f }); // the reset's own write, nothing from the slider
    EXPECT_EQ(slider->spring().displayValue.get(), 0);
}

using ExactField = RowFixture;

TEST_F(ExactField, TypingSetsTheDelayLiveAndCommittingReformats)
{
    auto* entry = show(new TandrelExactOffsetField(dsp, { -2500, 2500 }, 64));
    QLineEdit* field = entry->field();
    EXPECT_EQ(field->width(), 64);
    EXPECT_EQ(field->height(), 24);
    EXPECT_GE(entry->height(), 34);
    // Selecting everything first makes the typed keys replace the old text instead of extending
    // it.
    auto type = [&](const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    };
    struct Case {
        const char* typed;
        float live;
        const char* committed;
    };
    const Case cases[] = {
        { "12,5", 12.5f, "12.5" },
        { " -30 ms ", -30, "-30" },
        { "3000", 2500, "2500" },
        { "+12", 12, "12" },
        { ".5", 0.5f, "0.5" },
    };
    // "3000" is clamped to 2500 in the DSP, while the text stays "3000" until Return rewrites it.
    // In " -30 ms " the halfway text " -30 m" is no number, so the delay just stays at the -30
    // already set.
    for (const Case& c : cases) {
        type(c.typed);
        ASSERT_TRUE(field->hasFocus());
        EXPECT_EQ(dsp->interSpeakerDelayMs.get(), c.live) << c.typed;
        EXPECT_EQ(field->text(), c.typed); // left as typed
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_FALSE(field->hasFocus());
        EXPECT_EQ(field->text(), c.committed);
        EXPECT_EQ(dsp->interSpeakerDelayMs.get(), c.live);
    }
    // A lone minus changes nothing, and commits 0.
    type("-");
    // The 0.5 is left over from ".5", the last entry of the table.
    EXPECT_EQ(dsp->interSpeakerDelayMs.get(), 0.5f);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), "0");
    EXPECT_EQ(dsp->interSpeakerDelayMs.get(), 0);
    // Letters and non-finite text change nothing and put the last value back (typed a key at a
    // time: no prefix of these parses).
    for (const char* bad : { "abc", "nan", "inf", "++1", "+-1" }) {
        // Going back to 7 gives each string a value to fall back on that cannot be confused with a
        // 0 or a 1 taken from the text.
        dsp->interSpeakerDelayMs = 7.0f;
        type(bad);
        EXPECT_EQ(dsp->interSpeakerDelayMs.get(), 7.0f) << bad;
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(field->text(), "7") << bad;
        EXPECT_EQ(dsp->interSpeakerDelayMs.get(), 7.0f);
    }
}

TEST_F(ExactField, ArrowsNudgeEscapeRestoresAndChangesFromElsewhereReplaceTheText)
{
    auto* entry = show(new TandrelExactOffsetField(dsp, { -2500, 2500 }, 64));
    QLineEdit* field = entry->field();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "12.3");
    // Up adds 1 and Shift makes it 10, counted from the number in the field: 12.3 becomes 13.3,
    // then 23.3. The text is reformatted at once, with the cursor at its end.
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(field->text(), "13.3");
    // 12.3f + 1 need not be the same float as 13.3f, so the comparison allows a few units in the
    // last place.
    EXPECT_FLOAT_EQ(dsp->interSpeakerDelayMs.get(), 13.3f);
    EXPECT_EQ(field->cursorPosition(), 4);
    QTest::keyClick(field, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(field->text(), "23.3");
    field->selectAll();
    QTest::keyClicks(field, "12.3");
    QTest::keyClick(field, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(field->text(), "22.3");
    field->selectAll();
    QTest::keyClicks(field, "-2500");
    // -2500 is the lower end of the range, so a step down is clamped back to it and does not reach
    // -2501.
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(field->text(), "-2500");
    EXPECT_EQ(dsp->interSpeakerDelayMs.get(), -2500);

    // Escape after typing 40 (already set live) shows 40.
    field->selectAll();
    QTest::keyClicks(field, "40");
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(field->text(), "40");
    EXPECT_EQ(dsp->interSpeakerDelayMs.get(), 40);
    EXPECT_FALSE(field->hasFocus());

    // Mid-edit, a change from elsewhere over 0.001 rewrites the text; one of 0.001 does not.
    field->setFocus();
    field->selectAll();
    // "40,0" means 40 but is not how the field would format it, so a rewrite of the text could not
    // go unnoticed.
    QTest::keyClicks(field, "40,0");
    // As floats, 40.001 and 40 differ by about 0.0009995, just under the limit, so the edit in
    // progress is left alone.
    dsp->interSpeakerDelayMs = 40.001f;
    EXPECT_EQ(field->text(), "40,0");
    dsp->interSpeakerDelayMs = 52.5f;
    EXPECT_EQ(field->text(), "52.5");
    // A value within 0.001 of the DSP's is not written.
    std::vector<float> writes;
    Subscription watch = dsp->interSpeakerDelayMs.subscribe([&](float v) { writes.push_back(v); });
    // setText leaves the cursor at the end, so the keys that follow extend "52.500".
    field->setText("52.500");
    QTest::keyClicks(field, "5");
    EXPECT_EQ(field->text(), "52.5005");
    EXPECT_TRUE(writes.empty());
    QTest::keyClicks(field, "1"); // 52.50051: still the same delay
    // Three backspaces take 52.50051 back through 52.5005 and 52.500 to 52.50, still within 0.001
    // of 52.5. The 2 then makes 52.502, which is 0.002 away and causes the one expected write.
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, "2"); // 52.502
    EXPECT_EQ(writes, std::vector<float> { 52.502f });
}

using VolumeRow = RowFixture;

TEST_F(VolumeRow, StepsFollowTheGridMuteAtZeroAndUnmuteFirst)
{
    auto* row = show(new TandrelIsolatedVolumeRow(dsp, {}));
    EXPECT_EQ(row->readout()->text(), "65%");
    // The plain sum 0.65 + 0.0625 would be 0.7125. The expected 0.71875 is 23/32, so a step lands
    // on a grid and does not just add; the readout rounds 71.875 to 72%.
    row->increaseButton()->click();
    EXPECT_EQ(dsp->masterVolume.get(), 0.71875f);
    EXPECT_EQ(row->readout()->text(), "72%");
    EXPECT_EQ(row->increaseButton()->toolTip(), "Increase volume");
    EXPECT_EQ(row->decreaseButton()->size(), QSize(30, 26));

    dsp->masterVolume = 0.05f;
    // 0.05 is less than one step of 0.0625, so the volume stops at 0, and reaching 0 with the
    // button also sets the mute flag.
    row->decreaseButton()->click();
    EXPECT_EQ(dsp->masterVolume.get(), 0);
    EXPECT_TRUE(dsp->isMuted.get());
    EXPECT_EQ(row->readout()->text(), "Muted");
    EXPECT_EQ(row->readout()->role(), KitText::Role::red);

    // One click both clears the mute and takes the step up from 0.
    row->increaseButton()->click();
    EXPECT_FALSE(dsp->isMuted.get());
    EXPECT_EQ(dsp->masterVolume.get(), 0.0625f);
    EXPECT_EQ(row->readout()->role(), KitText::Role::secondary);
}

TEST_F(VolumeRow, TheSliderNeverMutesAndUnmutesAboveAThreshold)
{
    auto* row = show(new TandrelIsolatedVolumeRow(dsp, {}));
    TandrelFluidSlider* slider = row->slider();
    mouse(slider, QEvent::MouseButtonPress, slider->knobCentre(0.65));
    // Unlike the minus button, a drag to 0 leaves isMuted alone: a volume of 0 and being muted are
    // separate states here.
    mouse(slider, QEvent::MouseMove, slider->knobCentre(0));
    mouse(slider, QEvent::MouseButtonRelease, slider->knobCentre(0));
    clock.runUntilIdle();
    EXPECT_EQ(dsp->masterVolume.get(), 0);
    EXPECT_FALSE(dsp->isMuted.get());

    dsp->isMuted = true;
    mouse(slider, QEvent::MouseButtonPress, slider->knobCentre(0));
    // Dragging up clears a mute that was set elsewhere. 0.5 is well up the range, so this does not
    // pin down where the threshold lies.
    mouse(slider, QEvent::MouseMove, slider->knobCentre(0.5));
    mouse(slider, QEvent::MouseButtonRelease, slider->knobCentre(0.5));
    clock.runUntilIdle();
    EXPECT_FALSE(dsp->isMuted.get());
    EXPECT_NEAR(dsp->masterVolume.get(), 0.5, 0.01);
}

TEST_F(VolumeRow, WithAnOwnersStepTheDSPIsUntouched)
{
    std::vector<float> steps;
    // Given a step closure, the row passes on the signed step and leaves the volume and the mute
    // flag to its owner; even the unmuting that otherwise comes with a step up must not happen.
    auto* row = show(new TandrelIsolatedVolumeRow(dsp, [&](float step) { steps.push_back(step); }));
    recordWrites();
    dsp->isMuted = true;
    row->increaseButton()->click();
    row->decreaseButton()->click();
    EXPECT_EQ(steps, (std::vector<float> { 0.0625f, -0.0625f }));
    EXPECT_TRUE(volumeWrites.empty());
    EXPECT_TRUE(dsp->isMuted.get());
}

TEST_F(VolumeRow, TheMuteToggleFormDropsTheClosureAndStepsTheDSPItself)
{
    auto held = std::make_shared<int>(0);
    auto* row = show(new TandrelIsolatedVolumeRow(dsp, TandrelIsolatedVolumeRow::OnToggleMute { [held] { ++*held; } }));
    // The closure passed above held a second reference to the counter and went with the
    // temporaries of that statement, so a count of 1 shows that the row holds no copy.
    EXPECT_EQ(held.use_count(), 1); // not kept
    dsp->masterVolume = 0.05f;
    row->decreaseButton()->click();
    EXPECT_EQ(dsp->masterVolume.get(), 0);
    EXPECT_TRUE(dsp->isMuted.get());
    EXPECT_EQ(row->readout()->text(), "Muted");
    row->increaseButton()->click();
    EXPECT_FALSE(dsp->isMuted.get());
    EXPECT_EQ(dsp->masterVolume.get(), 0.0625f);
    EXPECT_EQ(row->readout()->text(), "6%");
    EXPECT_EQ(*held, 0);
}

// The red of "Muted" differs between the schemes; a switch with the DSP unchanged must repaint in
// the new one. Dark backgrounds darken every partly covered pixel, so the light red cannot show up
// there by blending.
TEST_F(VolumeRow, MutedRedFollowsASchemeSwitch)
{
    // Muted before the row exists, so the readout says "Muted" from the start and the scheme is
    // the one thing that changes later.
    dsp->isMuted = true;
    auto* row = show(new TandrelIsolatedVolumeRow(dsp, {}));
    // Counts the pixels within 2 of the colour in each channel, which forgives small rounding in
    // the render. The combined test adds 0 or 1 to the count.
    const auto pixelsNear = [](const QImage& image, const QColor& color) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count += std::abs(c.red() - color.red()) <= 2 && std::abs(c.green() - color.green()) <= 2
                    && std::abs(c.blue() - color.blue()) <= 2;
            }
        return count;
    };
    const KitPalette light = window.palette();
    EXPECT_GT(pixelsNear(renderWidget(*row->readout(), light.windowBackground, 3), light.red), 0);

    window.setDesktop(true, false, true);
    ASSERT_TRUE(UiEnvironment::traitsOf(row).isDark);
    const KitPalette dark = window.palette();
    // Stops here if both schemes had the same red, since the two counts below could then not both
    // hold.
    ASSERT_NE(dark.red, light.red);
    const QImage image = renderWidget(*row->readout(), dark.windowBackground, 3);
    EXPECT_GT(pixelsNear(image, dark.red), 0);
    EXPECT_EQ(pixelsNear(image, light.red), 0);
    keepRender(*row, dark.windowBackground, "volume-row-muted-light-to-dark");
}

using BalanceRow = RowFixture;

TEST_F(BalanceRow, ReadoutCenterButtonAndSnap)
{
    int resets = 0;
    auto* row = show(new TandrelIsolatedBalanceRow(dsp, [&] { ++resets; }));
    struct Case {
        float balance;
        const char* readout;
        bool center;
    };
    for (const Case c : { Case { -0.015f, "Centered", false }, Case { -0.02f, "Left 2%", true },
                          Case { 0.5f, "Right 50%", true }, Case { -1, "Left 100%", true } }) {
        dsp->balance = c.balance;
        EXPECT_EQ(row->readout()->text(), c.readout);
        EXPECT_EQ(!row->centerButton()->isHidden(), c.center);
    }
    row->centerButton()->click();
    EXPECT_EQ(resets, 1);
    ASSERT_NE(row->slider()->doubleClickAnchor(), nullptr);

    // Dragged to 0.03 it snaps to the centre; 0.05 passes.
    dsp->balance = -0.5f;
    clock.runUntilIdle();
    TandrelFluidSlider* slider = row->slider();
    for (const auto& [to, expected] : { std::pair { 0.03, 0.0f }, std::pair { 0.05, 0.05f } }) {
        // This is the order of a drag: begin editing, set the target, end editing. Leaving the
        // pointer out keeps the targets exact, with no mapping through pixels.
        slider->spring().setEditing(true);
        slider->spring().setInteractiveTarget(to);
        slider->spring().setEditing(false);
        clock.runUntilIdle();
        EXPECT_NEAR(dsp->balance.get(), expected, 1e-6) << to;
    }
    // A key step (0.02) is narrower than the centre's snap (0.04): the second one leaves it.
    dsp->balance = 0.0f;
    clock.runUntilIdle();
    QTest::keyClick(slider, Qt::Key_Right);
    clock.runUntilIdle();
    EXPECT_EQ(dsp->balance.get(), 0);
    // The first key moved the target to 0.02, which settled on 0. The second must count from that
    // 0.02 to reach 0.04, where the snap ends; counted from the settled 0 it would give 0.02 again
    // and the keys could not leave the centre.
    QTest::keyClick(slider, Qt::Key_Right);
    clock.runUntilIdle();
    EXPECT_NEAR(dsp->balance.get(), 0.04, 1e-6);
    QTest::keyClick(slider, Qt::Key_Left);
    clock.runUntilIdle();
    EXPECT_EQ(dsp->balance.get(), 0);
}

TEST(FluidSlider, WithoutAResetDoubleClicksReachTheSlider)
{
    ScopedManualFrameClock clock;
    KitWindow window;
    Published<double> value { 0.5 };
    // The notice carries no value: observe says that something changed, and the number has to be
    // read through get.
    SliderBinding binding {
        .get = [&] { return value.get(); },
        .set = [&](double v) { value = v; },
        .observe = [&](std::function<void()> notice) { return value.subscribe([notice](double) { notice(); }); },
    };
    auto* slider = new TandrelFluidSlider(binding, { 0, 1 }, {}, window.window());
    // No layout sizes this slider, so it gets its width by hand before knobCentre is asked for a
    // point.
    slider->resize(200, slider->height());
    slider->show();
    EXPECT_EQ(slider->doubleClickAnchor(), nullptr);
    const QPoint at = slider->knobCentre(0.9).toPoint();
    QTest::mouseDClick(slider, Qt::LeftButton, {}, at); // press, release, then the double click (a press)
    // Ends the press that the double click left open, so that the slider no longer counts as being
    // edited in the check below.
    QTest::mouseRelease(slider, Qt::LeftButton, {}, at);
    QApplication::processEvents();
    EXPECT_FALSE(slider->spring().isEditing());
    clock.runUntilIdle();
    // toPoint rounds to whole pixels. Half a pixel on a slider 200 wide is about 0.0025 of the
    // range, which 0.01 covers.
    EXPECT_NEAR(value.get(), 0.9, 0.01);
    // The registry is shared, so a count of 0 also requires that sliders from earlier tests have
    // taken their anchors out.
    EXPECT_EQ(TandrelDoubleClickRegistry::shared().anchorCount(), 0u);

    // Arrow keys move the target by 1/100 of the range.
    const double before = value.get();
    QTest::keyClick(slider, Qt::Key_Left);

    clock.runUntilIdle();
    EXPECT_NEAR(value.get(), before - 0.01, 1e-9);
    EXPECT_EQ(slider->spring().displayValue.get(), value.get());
}

TEST(SliderRow, ShowsTheReadoutAsGivenAndAtLeast32ForTheLine)
{
    ScopedManualFrameClock clock;
    KitWindow window;
    Published<double> value { 0.25 };
    // With observe left empty, the row has to work with a binding that reports no changes.
    SliderBinding binding { .get = [&] { return value.get(); }, .set = [&](double v) { value = v; }, .observe = {} };
    auto* row = new TandrelSliderRow("Volume", "25%", std::nullopt, binding, { 0, 1 },
                                     { .systemImage = QString("speaker.wave.2.fill") }, window.window());
    row->resize(300, row->sizeHint().height());
    row->show();
    EXPECT_EQ(row->readout()->text(), "25%");
    EXPECT_GE(row->slider()->parentWidget()->height(), 32);
    // The text comes from the caller, not from the binding: it turns to "Muted" while the value
    // stays 0.25.
    row->setReadout("Muted", window.palette().red);
    EXPECT_EQ(row->readout()->color(), window.palette().red);
}

using LatencyCard = RowFixture;

TEST_F(LatencyCard, ShowsTheRoundedTotalCopiesItAndBreaksItDown)
{
    std::vector<float> askedFor;
    // 152.5 is not the sum of the other figures, so "153 ms" shows that the card prints the
    // report's total and adds nothing up itself.
    LatencyBreakdown report { 14.7, 1000.0, std::nullopt, 0, 152.5 };
    QStringList copies;
    auto* card = show(new TandrelIsolatedLatencyReadoutCard(
        dsp, false,
        [&](float delay) {
            askedFor.push_back(delay);
            // The answer is a copy with the requested delay filled in, so report stays as the test
            // set it. The closure sees report by reference: a later assignment shows on the card
            // once a change of the delay makes it ask again.
            LatencyBreakdown r = report;
            r.appliedInterSpeakerDelayMs = delay;
            return r;
        },
        [&](const QString& text) { copies << text; }));
    EXPECT_EQ(card->total()->text(), "153 ms");
    EXPECT_EQ(card->copyButton()->toolTip(), "Copy latency (153)");
    EXPECT_EQ(card->copyButton()->systemName(), "doc.on.doc");
    // A channel without a value gets no item, and neither does the sync when the delay is 0.
    EXPECT_EQ(card->breakdownTexts(), QStringList({ "Capture ~15 ms", "• L 1000 ms" }));
    card->copyButton()->click();
    EXPECT_EQ(copies, QStringList { "153" });

    card->setCopiedFeedback(true);
    EXPECT_EQ(card->copyButton()->systemName(), "checkmark");
    EXPECT_EQ(card->copyButton()->toolTip(), "Copied 153");

    report = { 14.7, std::nullopt, std::nullopt, 0, 14.7 };
    dsp->interSpeakerDelayMs = -120.4f;
    EXPECT_EQ(askedFor.back(), -120.4f);
    EXPECT_EQ(card->total()->text(), "15 ms");
    // The delay is negative, yet the item reads +120: it gives the size of the shift, not its
    // direction.
    EXPECT_EQ(card->breakdownTexts(), QStringList({ "Capture ~15 ms", "• Sync +120 ms" }));
    report = { 14.7, 31.9, 119.7, 0, 300 };
    // 0.4 is enough of a change to make the card ask again but too small for a sync item.
    dsp->interSpeakerDelayMs = 0.4f;
    EXPECT_EQ(card->breakdownTexts(), QStringList({ "Capture ~15 ms", "• L 32 ms", "• R 120 ms" }));
}

} // namespace
} // namespace tandrel
