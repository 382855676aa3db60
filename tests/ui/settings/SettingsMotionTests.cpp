#include "tests/ui/settings/TabTestSupport.h"

#include "tests/ui/kit/StillAnimationClock.h"

#include "coordinator/ProcessMonitorControl.h"
#include "ui/kit/KitPalette.h"
#include "ui/kit/KitText.h"
#include "ui/kit/Motion.h"
#include "ui/kit/TandrelButton.h"
#include "ui/kit/TandrelSettingsIconBadge.h"
#include "ui/kit/TandrelSettingsToggleRow.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/settings/GeneralTab.h"
#include "ui/settings/MixerTab.h"
#include "ui/settings/PermissionsTab.h"
#include "ui/settings/SettingsCapsule.h"
#include "ui/settings/SettingsReveal.h"
#include "ui/settings/SettingsSegmentedPicker.h"
#include "ui/settings/SettingsSourceRow.h"
#include "ui/settings/SpeakerAlignmentCards.h"
#include "ui/settings/SpeakerColumnCard.h"
#include "ui/settings/SpeakerRowItem.h"
#include "ui/settings/SpeakersTab.h"
#include "ui/settings/SupportTab.h"

#include <QAbstractAnimation>
#include <QGraphicsEffect>
#include <QPainter>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

// The window's motions on a clock the tests move: each running motion is paused and set to a
// time, and what it moves is read against the spring's closed form at that time.
namespace tandrel::testing {
namespace {

constexpr double kTolerance = 0.01;
constexpr double kPixel = 1; // sizes are whole pixels

// The motion `owner` runs under `name`, paused so that the test moves its clock (a finished one
// may linger until the event loop deletes it).
MotionAnimation* motionNamed(QObject* owner, const QString& name)
{
    for (auto* motion : owner->findChildren<MotionAnimation*>(name, Qt::FindDirectChildrenOnly)) {
        if (motion->state() != QAbstractAnimation::Stopped) {
            motion->pause();
            return motion;
        }
    }
    return nullptr;
}

void setClock(MotionAnimation* motion, double seconds)
{
    motion->setCurrentTime(std::min(motion->duration(), int(std::lround(seconds * 1000))));
}

// Every motion under `root`, paused at `seconds` after its start.
void holdAllAt(QWidget* root, double seconds)
{
    for (auto* motion : root->findChildren<MotionAnimation*>()) {
        if (motion->state() == QAbstractAnimation::Stopped)
            continue;
        motion->pause();
        setClock(motion, seconds);
    }
    // The layouts follow the moved sizes through their posted requests, one level at a time.
    for (int level = 0; level < 4; ++level)
        QApplication::sendPostedEvents();
}

void finishAll(QWidget* root)
{
    for (auto* motion : root->findChildren<MotionAnimation*>()) {
        if (motion->state() != QAbstractAnimation::Stopped)
            motion->setCurrentTime(motion->duration());
    }
}

// `read` goes from `from` to `to` along the spring: checked at a few times and at the end.
void expectFollowsSpring(MotionAnimation* motion, Spring spring, double from, double to,
                         const std::function<double()>& read, const char* what, double tolerance = kTolerance)
{
    ASSERT_NE(motion, nullptr) << what;
    for (double seconds : {0.0, 0.04, 0.1, 0.2}) {
        setClock(motion, seconds);
        EXPECT_NEAR(read(), from + (to - from) * spring.value(seconds), tolerance) << what << " at " << seconds;
    }
    motion->setCurrentTime(motion->duration());
    EXPECT_NEAR(read(), to, 1e-9) << what << " at the end";
}

// A block of two colours, red over blue, 20 px each, between two labels.
struct RevealWindow {
    RevealWindow()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(new QWidget);
        block = new QWidget;
        auto* halves = new QVBoxLayout(block);
        halves->setContentsMargins(0, 0, 0, 0);
        halves->setSpacing(0);
        for (const QColor colour : {QColor(Qt::red), QColor(Qt::blue)}) {
            auto* half = new QWidget;
            half->setFixedHeight(20);
            half->setAutoFillBackground(true);
            QPalette palette = half->palette();
            palette.setColor(QPalette::Window, colour);
            half->setPalette(palette);
            halves->addWidget(half);
        }
        layout->addWidget(block);
        layout->addStretch(1);
        window.resize(200, 120);
        window.show();
        QApplication::processEvents();
    }
    QColor pixel(int y)
    {
        QApplication::processEvents();
        QImage image(window.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        window.render(&image);
        return image.pixelColor(100, block->y() + y);
    }

    QWidget window;
    QWidget* block;
};

// Growing in, the block's place follows the spring; moving from the top shows the block's lower
// half first (blue at its top), a plain fade shows the upper half (red); the scaling one keeps its
// whole place. Going out runs the same spring backwards and ends hidden.
TEST(SettingsMotion, BlocksComeAndGoOnTheirSpringWithTheirTransition)
{
    const Spring spring {0.28, 0.85};
    struct Case {
        RevealTransition transition;
        bool growsItsPlace;
        std::optional<QRgb> topPixelHalfway; // the block's first row when half shown
    };
    for (const Case& c : {Case {RevealTransition::opacityMoveFromTop, true, qRgb(0, 0, 255)},
                          Case {RevealTransition::opacity, true, qRgb(255, 0, 0)},
                          Case {RevealTransition::opacityScale, false, std::nullopt}}) {
        RevealWindow view;
        revealBlock(view.block, false, MotionCurve::spring(0.28, 0.85), c.transition); // the first state: at once
        EXPECT_TRUE(view.block->isHidden());
        const MotionOn motion;
        MotionAnimation* in = revealBlock(view.block, true, MotionCurve::spring(0.28, 0.85), c.transition);
        ASSERT_NE(in, nullptr);
        in->pause();
        EXPECT_TRUE(view.block->isVisible());
        for (double seconds : {0.03, 0.06, 0.12}) {
            setClock(in, seconds);
            const double shown = spring.value(seconds);
            EXPECT_NEAR(revealProgress(view.block), shown, kTolerance) << int(c.transition) << " at " << seconds;
            if (c.growsItsPlace)
                EXPECT_NEAR(view.block->maximumHeight(), shown * 40, 1.0) << int(c.transition) << " at " << seconds;
            else
                EXPECT_EQ(view.block->maximumHeight(), QWIDGETSIZE_MAX);
        }
        if (c.topPixelHalfway) {
            // Half shown: 20 px of place, drawn at half opacity over white.
            const double halfway = 0.06; // the spring passes 0.5 near here; find it
            double t = halfway;
            while (spring.value(t) < 0.5)
                t += 0.001;
            setClock(in, t);
            const QColor top = view.pixel(2);
            const QColor expected = QColor::fromRgb(*c.topPixelHalfway);
            EXPECT_GT(expected == QColor(Qt::blue) ? top.blue() - top.red() : top.red() - top.blue(), 60)
                << int(c.transition) << " " << top.name().toStdString();
        }
        in->setCurrentTime(in->duration());
        EXPECT_EQ(view.block->graphicsEffect(), nullptr);
        EXPECT_EQ(view.block->maximumHeight(), QWIDGETSIZE_MAX);
        EXPECT_TRUE(view.block->isVisible());

        MotionAnimation* out = revealBlock(view.block, false, MotionCurve::spring(0.28, 0.85), c.transition);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(revealBlock(view.block, false, MotionCurve::spring(0.28, 0.85), c.transition), nullptr); // the same way
        out->pause();
        setClock(out, 0.1);
        EXPECT_NEAR(revealProgress(view.block), 1 - spring.value(0.1), kTolerance);
        out->setCurrentTime(out->duration());
        EXPECT_TRUE(view.block->isHidden());
    }
}

// A change of mind midway starts from where the block is, and the abandoned motion never lands.
TEST(SettingsMotion, AReversalTakesOverFromWhereTheBlockIs)
{
    RevealWindow view;
    const auto transition = RevealTransition::opacityMoveFromTop;
    revealBlock(view.block, false, MotionCurve::spring(0.28, 0.85), transition);
    const MotionOn motion;
    QPointer<MotionAnimation> in = revealBlock(view.block, true, MotionCurve::spring(0.28, 0.85), transition);
    in->pause();
    setClock(in, 0.05);
    const double reached = revealProgress(view.block);
    ASSERT_GT(reached, 0.1);
    ASSERT_LT(reached, 0.9);
    MotionAnimation* out = revealBlock(view.block, false, MotionCurve::spring(0.28, 0.85), transition);
    out->pause();
    EXPECT_TRUE(!in || in->state() == QAbstractAnimation::Stopped);
    setClock(out, 0);
    EXPECT_NEAR(revealProgress(view.block), reached, kTolerance);
    setClock(out, 0.1);
    EXPECT_NEAR(revealProgress(view.block), reached * (1 - Spring {0.28, 0.85}.value(0.1)), kTolerance);
    out->setCurrentTime(out->duration());
    EXPECT_TRUE(view.block->isHidden());

    // Two changes of mind before the event loop has deleted the finished motions: the motion
    // under way still gives way, and only the last one lands.
    QPointer<MotionAnimation> again = revealBlock(view.block, true, MotionCurve::spring(0.28, 0.85), transition);
    MotionAnimation* last = revealBlock(view.block, false, MotionCurve::spring(0.28, 0.85), transition);
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(!again || again->state() == QAbstractAnimation::Stopped);
    last->setCurrentTime(last->duration());
    EXPECT_TRUE(view.block->isHidden());
}

// The block that moves is the live block: its contents keep their full size and place inside it
// (moved by the transition, not squeezed), its frame is the one a surface of its own is painted
// in, and a change made while it moves shows at once. A block without a layout keeps its place.
TEST(SettingsMotion, AMovingBlockStaysLive)
{
    RevealWindow view;
    QWidget* lower = view.block->layout()->itemAt(1)->widget();
    const auto transition = RevealTransition::opacityMoveFromTop;
    revealBlock(view.block, false, MotionCurve::spring(0.28, 0.85), transition);
    const MotionOn motion;
    MotionAnimation* in = revealBlock(view.block, true, MotionCurve::spring(0.28, 0.85), transition);
    ASSERT_NE(in, nullptr);
    in->pause();
    double t = 0.03;
    while (Spring {0.28, 0.85}.value(t) < 0.5)
        t += 0.001;
    setClock(in, t);
    QApplication::processEvents();
    const double shown = revealProgress(view.block);
    const int top = -qRound((1 - shown) * 40);
    EXPECT_EQ(revealedFrame(view.block), QRect(0, top, view.block->width(), 40));
    EXPECT_EQ(lower->geometry(), QRect(0, top + 20, view.block->width(), 20)); // full height, moved up

    QPalette green = lower->palette();
    green.setColor(QPalette::Window, Qt::green);
    lower->setPalette(green);
    const QColor seen = view.pixel(2);
    EXPECT_GT(seen.green() - std::max(seen.red(), seen.blue()), 40) << seen.name().toStdString();
    in->setCurrentTime(in->duration());
    EXPECT_EQ(revealedFrame(view.block), view.block->rect());

    auto* leaf = new QWidget;
    leaf->setFixedHeight(12);
    view.window.layout()->addWidget(leaf);
    revealBlock(leaf, false, MotionCurve::spring(0.28, 0.85), RevealTransition::opacity);
    MotionAnimation* leafIn = revealBlock(leaf, true, MotionCurve::spring(0.28, 0.85), RevealTransition::opacity);
    ASSERT_NE(leafIn, nullptr);
    leafIn->pause();
    setClock(leafIn, t);
    EXPECT_EQ(leaf->maximumHeight(), 12);
    EXPECT_NEAR(revealProgress(leaf), shown, kTolerance);
}

class FourSpeakersInMotion : public ::testing::Test {
protected:
    FourSpeakersInMotion()
    {
        fixture.hardware().addDevice(simulated_device::output("BudsUID", "Buds", audio_transport::kBluetooth));
        fixture.announceAirPlay("AA0000000001@Kitchen", "kitchen.local");
        fixture.show();
        EXPECT_TRUE(fixture.waitUntil([&] { return fixture.discovery().speakers().get().size() == 3; }));
        kitchen = fixture.speakerNamed("Kitchen").value().id();
    }
    SpeakersTab& tab() { return *qobject_cast<SpeakersTab*>(fixture.view().tabContent(SettingsTab::speakers)); }

    SettingsFixture fixture;
    std::string kitchen;
};

// Choosing a speaker: the row's colours move on the column's spring (0.24) while the pair memory
// slides in on its own (0.28). Kept mid-way and settled, light and dark.
TEST_F(FourSpeakersInMotion, AChoiceMovesTheRowAndSlidesInThePairMemory)
{
    const MotionOn motion;
    SpeakerRowItem* row = tab().column(StereoChannelSide::left)->row(kitchen);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, 20));
    fixture.settle();
    ASSERT_EQ(fixture.discovery().leftSpeakerID().get(), kitchen);

    for (bool dark : {false, true}) {
        fixture.setDark(dark);
        holdAllAt(&fixture.window(), 0.06);
        fixture.render(QStringLiteral("settings-motion-speakers-mid-") + (dark ? "dark" : "light"));
        auto* canvas = tab().findChild<QScrollArea*>()->widget();
        EXPECT_EQ(canvas->height(), canvas->heightForWidth(canvas->width())); // the column grows with the block
    }
    expectFollowsSpring(motionNamed(row, "selectionMotion"), {0.24, 0.85}, 0, 1, [&] { return row->selectionProgress(); },
                        "row selection");
    expectFollowsSpring(motionNamed(tab().pairMemory(), "revealAnimation"), {0.28, 0.85}, 0, 1,
                        [&] { return revealProgress(tab().pairMemory()); }, "pair memory");
    finishAll(&fixture.window());
    renderBothSchemes(fixture, "settings-motion-speakers-settled");
    EXPECT_TRUE(tab().pairMemory()->isVisible());
    EXPECT_EQ(tab().pairMemory()->graphicsEffect(), nullptr);
}

// A speaker that comes along fades into both columns on the list's spring (0.28).
TEST_F(FourSpeakersInMotion, ANewSpeakerFadesIntoTheColumns)
{
    const MotionOn motion;
    fixture.hardware().addDevice(simulated_device::output("DacUID", "Desk DAC", audio_transport::kUSB));
    ASSERT_TRUE(fixture.waitUntil([&] { return fixture.discovery().speakers().get().size() == 4; }));
    const std::string dac = fixture.speakerNamed("Desk DAC").value().id();
    for (auto side : {StereoChannelSide::left, StereoChannelSide::right}) {
        SpeakerRowItem* row = tab().column(side)->row(dac);
        ASSERT_NE(row, nullptr);
        expectFollowsSpring(motionNamed(row, "revealAnimation"), {0.28, 0.85}, 0, 1, [&] { return revealProgress(row); },
                            "new speaker row");
        EXPECT_EQ(motionNamed(tab().column(side)->row(kitchen), "revealAnimation"), nullptr); // already there
    }
}

// A sync that starts brings its progress box in with its steps already drawn (the live box, its
// pills at their full height while it grows); the next phase cross-fades the steps on the
// calibration's spring (0.28). Kept mid-way, light and dark.
TEST_F(FourSpeakersInMotion, TheSyncBoxComesInWithItsStepsAndMovesThemOnThePhase)
{
    auto& coordinator = fixture.coordinator();
    fixture.discovery().assignSpeaker(kitchen, StereoChannelSide::left);
    fixture.settle();
    fixture.window().resize(830, 1400);
    AlignmentStatusBox* status = tab().alignment().syncStatus();
    const MotionOn motion;
    coordinator.setCalibrationPhase(AcousticCalibrationPhase::listeningLeft());
    fixture.settle();
    MotionAnimation* in = motionNamed(status, "revealAnimation");
    ASSERT_NE(in, nullptr);
    setClock(in, 0.05);
    QApplication::processEvents();
    ASSERT_GT(revealProgress(status), 0.1);
    ASSERT_LT(status->height(), status->sizeHint().height());
    for (CalibrationStepPill* pill : status->pills())
        EXPECT_EQ(pill->height(), pill->sizeHint().height()) << pill->title().toStdString();
    EXPECT_EQ(status->pills()[1]->state(), StepPillState::active);
    in->setCurrentTime(in->duration());

    coordinator.setCalibrationPhase(AcousticCalibrationPhase::listeningRight());
    fixture.settle();
    CalibrationStepPill* left = status->pills()[1];
    CalibrationStepPill* right = status->pills()[2];
    EXPECT_EQ(left->state(), StepPillState::completed);
    EXPECT_EQ(right->state(), StepPillState::active);
    for (bool dark : {false, true}) {
        fixture.setDark(dark);
        holdAllAt(&fixture.window(), 0.06);
        fixture.render(QStringLiteral("settings-motion-sync-steps-mid-") + (dark ? "dark" : "light"));
    }
    for (CalibrationStepPill* pill : {left, right})
        expectFollowsSpring(motionNamed(pill, "crossFade"), {0.28, 0.85}, 0, 1,
                            [&] { return pill->crossFade().progress(); }, "step pill");
    EXPECT_EQ(motionNamed(status->pills()[3], "crossFade"), nullptr); // "Align" stays idle
}

// The support kind slides the choice on its 0.22 spring; a status capsule trades its colours on
// the permissions' 0.25 spring.
TEST(SettingsMotion, TheKindPickerSlidesAndACapsuleMovesItsColours)
{
    SettingsFixture fixture;
    fixture.show();
    SupportTab& support = showTab<SupportTab>(fixture, SettingsTab::support);
    SettingsSegmentedPicker* picker = support.kindPicker();
    ASSERT_EQ(picker->currentIndex(), 0);
    const MotionOn motion;
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(1).center().toPoint());
    fixture.settle();
    EXPECT_EQ(picker->currentIndex(), 1);
    for (bool dark : {false, true}) {
        fixture.setDark(dark);
        holdAllAt(&fixture.window(), 0.05);
        fixture.render(QStringLiteral("settings-motion-support-mid-") + (dark ? "dark" : "light"));
    }
    expectFollowsSpring(motionNamed(picker, "selectionMotion"), {0.22, 0.85}, 0, 1,
                        [&] { return picker->selectionPosition(); }, "kind picker");
    finishAll(&fixture.window());
    renderBothSchemes(fixture, "settings-motion-support-settled");

    SettingsCapsule capsule(QStringLiteral("Needed"), SettingsCapsule::Tone::orange, {});
    capsule.show();
    capsule.setTone(SettingsCapsule::Tone::green, MotionCurve::spring(0.25, 0.85));
    expectFollowsSpring(motionNamed(&capsule, "toneMotion"), {0.25, 0.85}, 0, 1, [&] { return capsule.toneProgress(); },
                        "capsule tone");
}

// Audio & Sources: a new selection's fill moves on the routing's spring (0.24), and an
// application that starts playing enters the list on the list's spring (0.26).
TEST(SettingsMotion, SourceRowsMoveTheirSelectionAndNewOnesComeIn)
{
    SettingsFixture fixture;
    fixture.show();
    MixerTab& mixer = showTab<MixerTab>(fixture, SettingsTab::mixer);
    const RunningApplication player {4001, "org.example.player", "Player", std::nullopt, std::nullopt, true};
    const RunningApplication radio {4002, "org.example.radio", "Radio", std::nullopt, std::nullopt, true};
    fixture.workspace().setRunningApplications({player});
    fixture.hardware().addProcess({4001, "org.example.player", {}, true});
    fixture.coordinator().processMonitor().refreshAudioProcessesImmediately(true);
    fixture.settle();
    ASSERT_EQ(mixer.sourceRows().size(), 2u);
    SettingsSourceRow* playerRow = mixer.sourceRows()[1];
    const MotionOn motion;

    QTest::mouseClick(playerRow, Qt::LeftButton, {}, QPoint(60, 20));
    fixture.settle();
    ASSERT_EQ(mixer.sourceRows()[1], playerRow); // the same row, shown anew
    ASSERT_TRUE(playerRow->model().isSelected);
    expectFollowsSpring(motionNamed(playerRow, "selectionMotion"), {0.24, 0.85}, 0, 1,
                        [&] { return playerRow->selectionProgress(); }, "source selection");
    SettingsSourceRow* all = mixer.sourceRows()[0];
    expectFollowsSpring(motionNamed(all, "selectionMotion"), {0.24, 0.85}, 1, 0, [&] { return all->selectionProgress(); },
                        "all audio deselected");

    fixture.workspace().setRunningApplications({player, radio});
    fixture.hardware().addProcess({4002, "org.example.radio", {}, true});
    fixture.coordinator().processMonitor().refreshAudioProcessesImmediately(true);
    fixture.settle();
    ASSERT_EQ(mixer.sourceRows().size(), 3u);
    SettingsSourceRow* radioRow = mixer.sourceRows()[2];
    expectFollowsSpring(motionNamed(radioRow, "revealAnimation"), {0.26, 0.85}, 0, 1,
                        [&] { return revealProgress(radioRow); }, "new source row");
}

// Stop trades orange for the accent on the toggle's spring, then the button has no tint of its own.
TEST(SettingsMotion, StopMovesTheStreamTintBackToTheAccent)
{
    SettingsFixture fixture(seededOptions([](UserDefaults& defaults) {
        defaults.set("Tandrel.LeftSpeakerID", std::string("coreaudio:BuiltInSpeakerDevice"));
    }));
    fixture.show();
    MixerTab& mixer = showTab<MixerTab>(fixture, SettingsTab::mixer);
    QTest::mouseClick(mixer.streamButton(), Qt::LeftButton);
    ASSERT_TRUE(fixture.waitUntil([&] { return fixture.coordinator().isStreaming().get(); }));
    const KitPalette palette = UiEnvironment::paletteOf(&mixer);
    ASSERT_EQ(mixer.streamButton()->options().tint, palette.orange);

    const MotionOn motion;
    QTest::mouseClick(mixer.streamButton(), Qt::LeftButton); // "Stop"
    fixture.settle();
    ASSERT_FALSE(fixture.coordinator().isStreaming().get());
    // How far the tint has gone from orange to the accent, by its blue channel.
    const auto moved = [&] {
        const QColor tint = mixer.streamButton()->options().tint.value_or(palette.accent);
        return (tint.blueF() - palette.orange.blueF()) / (palette.accent.blueF() - palette.orange.blueF());
    };
    expectFollowsSpring(motionNamed(mixer.streamButton(), "tintMotion"), {0.26, 0.85}, 0, 1, moved, "stream tint");
    fixture.settle();
    EXPECT_EQ(mixer.streamButton()->options().tint, std::nullopt);
}

// A start trades the stream badge's symbol in place by a cross-fade on the stream's spring (0.28).
// While streaming, buds on the right turn the built-in output's lossless format into a hybrid one:
// the quality badge cross-fades on the quality's spring (0.26). Kept mid-way and settled, light and
// dark.
TEST(SettingsMotion, TheCardBadgesCrossFadeTheirSymbols)
{
    SettingsFixture fixture(seededOptions([](UserDefaults& defaults) {
        defaults.set("Tandrel.LeftSpeakerID", std::string("coreaudio:BuiltInSpeakerDevice"));
    }));
    const AudioObjectID buds
        = fixture.hardware().addDevice(simulated_device::output("BudsUID", "Buds", audio_transport::kBluetooth));
    fixture.show();
    MixerTab& mixer = showTab<MixerTab>(fixture, SettingsTab::mixer);
    TandrelSettingsIconBadge* stream = mixer.streamBadge();
    ASSERT_EQ(stream->systemName(), "hifispeaker.2");
    const MotionOn motion;

    QTest::mouseClick(mixer.streamButton(), Qt::LeftButton);
    ASSERT_TRUE(fixture.waitUntil([&] { return fixture.coordinator().isStreaming().get(); }));
    fixture.settle();
    ASSERT_EQ(mixer.streamBadge(), stream); // the same badge, changed in place
    EXPECT_EQ(stream->systemName(), "hifispeaker.2.fill");
    for (bool dark : {false, true}) {
        fixture.setDark(dark);
        holdAllAt(&fixture.window(), 0.05);
        fixture.render(QStringLiteral("settings-motion-stream-badge-mid-") + (dark ? "dark" : "light"));
    }
    expectFollowsSpring(motionNamed(stream, "crossFade"), {0.28, 0.85}, 0, 1,
                        [&] { return stream->crossFade().progress(); }, "stream badge");
    finishAll(&fixture.window());
    renderBothSchemes(fixture, "settings-motion-stream-badge-settled");

    // Buds that come along restart the stream, and the quality's change may land with the stream's
    // own stop and start (on its spring). Their going later leaves the stream running: the quality
    // alone changes.
    ASSERT_TRUE(fixture.waitUntil([&] { return fixture.speakerNamed("Buds").has_value(); }));
    fixture.discovery().assignSpeaker(fixture.speakerNamed("Buds")->id(), StereoChannelSide::right);
    fixture.coordinator().startStreaming(false);
    TandrelSettingsIconBadge* quality = mixer.qualityBadge();
    ASSERT_TRUE(fixture.waitUntil([&] { return quality->systemName() == "dot.radiowaves.left.and.right"; }));
    finishAll(&fixture.window());
    fixture.hardware().removeDevice(buds);
    ASSERT_TRUE(fixture.waitUntil([&] { return quality->systemName() == "waveform.badge.checkmark"; }));
    EXPECT_TRUE(fixture.coordinator().isStreaming().get());
    ASSERT_EQ(mixer.qualityBadge(), quality);
    expectFollowsSpring(motionNamed(quality, "crossFade"), {0.26, 0.85}, 0, 1,
                        [&] { return quality->crossFade().progress(); }, "quality badge");
}

// Headphones that come along: "Pause for headphones" cross-fades to the text naming them on the
// headphones' spring (0.24) and the row's height moves with it; their going fades the old text
// back on the same spring. Kept mid-way, light and dark.
TEST(SettingsMotion, DetectedHeadphonesCrossFadeTheSubtitleAndMoveTheRow)
{
    SettingsFixture fixture;
    fixture.show();
    GeneralTab& tab = showTab<GeneralTab>(fixture, SettingsTab::general);
    TandrelSettingsToggleRow* row = tab.toggles()[3];
    KitText* subtitle = row->subtitleText();
    const auto height = [&] { return double(subtitle->heightForWidth(subtitle->width())); };
    const double without = height();
    const MotionOn motion;

    // A long name: three lines where the text without one takes at most two. (A name with "left"
    // or "right" in it would be taken for a side of the pair, and then for no headphones.)
    const std::string name = "Over-Ear Noise Cancelling Wireless Studio Headphones (Study Desk, Second Drawer)";
    const AudioObjectID buds = fixture.hardware().addDevice(
        simulated_device::output("StudioUID", name, audio_transport::kBluetooth));
    ASSERT_EQ(fixture.hardware().setProperty(kAudioSystemObject, {audio_property::kDefaultOutputDevice}, buds),
              kAudioStatusOK);
    ASSERT_TRUE(fixture.waitUntil([&] { return fixture.coordinator().detectedHeadphoneName().get() == name; }));
    fixture.settle();
    ASSERT_EQ(row->subtitle().toStdString(),
              "Active: " + name + ". Pauses speakers while headphones are connected.");
    const double with = KitText(row->subtitle(), subtitle->textFont(), KitText::Role::secondary, true)
                            .heightForWidth(subtitle->width());
    ASSERT_GT(with, without);

    for (bool dark : {false, true}) {
        fixture.setDark(dark);
        holdAllAt(&fixture.window(), 0.05);
        fixture.render(QStringLiteral("settings-motion-headphones-mid-") + (dark ? "dark" : "light"));
    }
    expectFollowsSpring(motionNamed(subtitle, "crossFade"), {0.24, 0.85}, without, with, height, "subtitle height",
                        kPixel);
    renderBothSchemes(fixture, "settings-motion-headphones-settled");

    fixture.hardware().removeDevice(buds);
    ASSERT_TRUE(fixture.waitUntil([&] { return !fixture.coordinator().detectedHeadphoneName().get(); }));
    fixture.settle();
    EXPECT_EQ(row->subtitle(), "Pauses speakers while headphones are connected, then resumes.");
    expectFollowsSpring(motionNamed(subtitle, "crossFade"), {0.24, 0.85}, 0, 1,
                        [&] { return subtitle->crossFade().progress(); }, "subtitle fade");
}

// A Wayland session: the only one whose Permissions tab has an accessibility row.
SettingsFixture::Options waylandSession()
{
    SettingsFixture::Options options;
    options.adjust = [](SettingsServices& services) { services.permissions.isWayland = true; };
    return options;
}

// The Permissions tab shown with accessibility not granted: its row.
PermissionStatusRow& accessibilityRow(SettingsFixture& fixture)
{
    fixture.probes.accessibilityTrusted = false;
    fixture.show();
    fixture.view().selectTab(SettingsTab::permissions);
    fixture.settle();
    return *qobject_cast<PermissionsTab*>(fixture.view().tabContent(SettingsTab::permissions))->rows().at(2);
}

void trustAccessibility(SettingsFixture& fixture, bool trusted)
{
    fixture.probes.accessibilityTrusted = trusted;
    fixture.view().refreshPermissionsStatus();
    fixture.settle();
}

// A permission that changes state trades its capsule's label by a cross-fade and its colours on
// the tab's spring (0.25); the capsule's width moves between the two labels'.
TEST(SettingsMotion, APermissionsNewStateCrossFadesItsLabel)
{
    SettingsFixture fixture(waylandSession());
    SettingsCapsule* capsule = accessibilityRow(fixture).status();
    ASSERT_EQ(capsule->text(), "Optional");
    const int before = capsule->sizeHint().width();

    const MotionOn motion;
    trustAccessibility(fixture, true);
    EXPECT_EQ(capsule->text(), "Granted");
    for (bool dark : {false, true}) {
        fixture.setDark(dark);
        holdAllAt(&fixture.window(), 0.05);
        fixture.render(QStringLiteral("settings-motion-permissions-mid-") + (dark ? "dark" : "light"));
    }
    const int after = SettingsCapsule("Granted", SettingsCapsule::Tone::green, {.dotSize = 5.5}).sizeHint().width();
    ASSERT_NE(before, after);
    expectFollowsSpring(motionNamed(capsule, "crossFade"), {0.25, 0.85}, before, after,
                        [&] { return double(capsule->sizeHint().width()); }, "capsule width", kPixel);
    expectFollowsSpring(motionNamed(capsule, "toneMotion"), {0.25, 0.85}, 0, 1, [&] { return capsule->toneProgress(); },
                        "capsule tone");
    // A refresh that changes none of the tab's states moves nothing.
    fixture.view().refreshPermissionsStatus();
    fixture.settle();
    EXPECT_EQ(motionNamed(capsule, "crossFade"), nullptr);
}

// Granted, a permission's button trades the glass for the bordered surface by a cross-fade on the
// tab's spring (0.25), its width moving between the two surfaces'; withdrawn, it goes back the same
// way. Kept mid-way and settled, light and dark.
TEST(SettingsMotion, APermissionButtonCrossFadesItsSurface)
{
    SettingsFixture fixture(waylandSession());
    TandrelButton* button = accessibilityRow(fixture).button();
    ASSERT_EQ(button->options().surface, TandrelButtonSurface::adaptiveGlass);
    const auto width = [&] { return double(button->sizeHint().width()); };
    const double glass = width();
    const auto fade = [&] { return button->surfaceFade().progress(); };

    const MotionOn motion;
    trustAccessibility(fixture, true);
    EXPECT_EQ(button->options().surface, TandrelButtonSurface::bordered);
    for (bool dark : {false, true}) {
        fixture.setDark(dark);
        holdAllAt(&fixture.window(), 0.05);
        fixture.render(QStringLiteral("settings-motion-permission-button-mid-") + (dark ? "dark" : "light"));
    }
    expectFollowsSpring(motionNamed(button, "crossFade"), {0.25, 0.85}, 0, 1, fade, "to bordered");
    finishAll(&fixture.window());
    renderBothSchemes(fixture, "settings-motion-permission-button-settled");
    const double bordered = width();

    trustAccessibility(fixture, false);
    EXPECT_EQ(button->options().surface, TandrelButtonSurface::adaptiveGlass);
    expectFollowsSpring(motionNamed(button, "crossFade"), {0.25, 0.85}, bordered, glass, width, "width back to glass",
                        kPixel);
}

} // namespace
} // namespace tandrel::testing
