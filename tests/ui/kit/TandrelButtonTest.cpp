/*
 * Checks the kit's buttons as a window shows them: which label parts they hold, what size they ask
 * for, when their spinner and colour motions run, and how their labels read once rendered. A
 * KitWindow stands for the desktop in these tests and is made first, since the buttons take their
 * palette and traits from the window they sit in. Motion is a program-wide switch, so the tests
 * that animate turn it on through a guard object that turns it off again at the end of the test.
 * Animations are found as children of the button and moved by setting their time, so no test here
 * waits for real time to pass.
 */
#include "tests/ui/kit/ContrastProbe.h"
#include "tests/ui/kit/KitTestSupport.h"
#include "tests/ui/kit/StillAnimationClock.h"

#include "ui/kit/ButtonSurface.h"
#include "ui/kit/TandrelBorderlessIconButton.h"
#include "ui/kit/TandrelButton.h"
#include "ui/kit/TandrelTintedGlassPillButton.h"
#include "ui/kit/TandrelTouchIconButton.h"

#include <QTest>

#include <array>
#include <functional>
#include <tuple>

namespace tandrel {
namespace {

using testing::KitWindow;

// Turns motion on without touching the animation clock, unlike testing::MotionOn. That is enough
// where the test runs no event loop between starting an animation and setting its time. The
// destructor sets motion to off and not to an earlier value, so two of these must not be nested.
struct MotionOn {
    MotionOn() { Motion::setEnabledForTesting(true); }
    ~MotionOn() { Motion::setEnabledForTesting(false); }
};

TandrelButton::Options withIcon(const QString& icon)
{
    TandrelButton::Options options;
    options.icon = icon;
    return options;
}

TEST(TandrelButton, EmptyTitleShowsTheIconOrSpinnerOnly)
{
    KitWindow window;
    TandrelButton iconOnly("", withIcon("xmark"), {}, window.window());
    EXPECT_FALSE(iconOnly.label().showTitle);
    EXPECT_EQ(iconOnly.label().lead, ButtonLabel::Lead::icon);
    const BezelMetrics bezel = bezelMetrics(TandrelControlSize::regular);
    // The width is the padding on both sides plus the 14.5 icon slot, rounded up to whole pixels;
    // an empty title adds neither text nor a gap.
    EXPECT_EQ(iconOnly.sizeHint(), QSize(qCeil(2 * bezel.horizontalPadding + 14.5), qCeil(bezel.height)));
    iconOnly.setBusy(true);
    EXPECT_EQ(iconOnly.label().lead, ButtonLabel::Lead::spinner);
    EXPECT_FALSE(iconOnly.label().showTitle);
}

TEST(TandrelButton, BusyOrSpinningPutsTheSpinnerInTheIconSlot)
{
    KitWindow window;
    TandrelButton::Options options = withIcon("waveform");
    options.size = TandrelControlSize::large;
    TandrelButton button("Sync Audio", options, {}, window.window());
    const QSize idle = button.sizeHint();
    button.setBusy(true);
    EXPECT_EQ(button.label().lead, ButtonLabel::Lead::spinner);
    // The large size has a 16 slot where the regular size has 14.5. The spinner has to keep to it,
    // or the button would change width whenever it turns busy.
    EXPECT_EQ(button.label().slot, 16);
    EXPECT_EQ(button.sizeHint(), idle); // the spinner takes the icon's slot
    button.setBusy(false);
    button.setIconSpinning(true);
    EXPECT_EQ(button.label().lead, ButtonLabel::Lead::spinner);

    // Without an icon the spinner shows too, and widens the button by its slot.
    TandrelButton plain("Connect", {}, {}, window.window());
    const int width = plain.sizeHint().width();
    plain.setBusy(true);
    EXPECT_EQ(plain.label().lead, ButtonLabel::Lead::spinner);
    // 14.5 + 5.5 is a whole 20, so it passes through the rounding of the size hint unchanged: the
    // wider hint is the old one plus exactly 20.
    EXPECT_EQ(plain.sizeHint().width(), width + qCeil(14.5 + 5.5));
}

TEST(TandrelButton, TheSpinnerTurnsOnlyWhileShown)
{
    KitWindow window;
    TandrelButton::Options busy;
    busy.isBusy = true;
    auto* button = new TandrelButton("Connecting", busy, {}, window.window());
    // Busy from the start but not yet shown, so nothing turns and no animation wakes the program
    // for a hidden button.
    EXPECT_FALSE(button->isSpinnerRunning());
    button->show();
    EXPECT_TRUE(button->isSpinnerRunning());
    button->hide();
    EXPECT_FALSE(button->isSpinnerRunning());
    button->show();
    // Now the other way to stop: the button stays visible and the busy state ends.
    button->setBusy(false);
    EXPECT_FALSE(button->isSpinnerRunning());

    auto* pill = new TandrelTintedGlassPillButton("Busy", { .isBusy = true }, {}, window.window());
    pill->show();
    EXPECT_TRUE(pill->isSpinnerRunning());
    // The pill itself is not told to hide. Hiding its window hides it as a child, and that has to
    // stop the spinner as well.
    window.window()->hide();
    EXPECT_FALSE(pill->isSpinnerRunning());
}

TEST(TandrelButton, TitleAndBusyChangesAnimateWithTheirSprings)
{
    const MotionOn motionOn;
    KitWindow window;
    auto* button = new TandrelButton("Start", {}, {}, window.window());
    button->show();
    const int before = button->sizeHint().width();
    button->setTitle("Start Streaming Now");
    auto animations = button->findChildren<MotionAnimation*>();
    ASSERT_EQ(animations.size(), 2); // the label's fade and the button's resize
    std::vector<int> durations;
    for (auto* animation : animations)
        durations.push_back(animation->duration());
    // The order of the children says nothing about which animation is which, so the durations are
    // sorted: the 0.22 spring settles before the 0.28 one. The tolerance of 1 allows for durations
    // held in whole milliseconds.
    std::sort(durations.begin(), durations.end());
    EXPECT_NEAR(durations[0], (Spring { 0.22, 1.0 }).settlingDuration() * 1000, 1);
    EXPECT_NEAR(durations[1], (Spring { 0.28, 1.0 }).settlingDuration() * 1000, 1);
    EXPECT_EQ(button->sizeHint().width(), before); // the resize has not moved yet
    // Setting the time to the full duration brings an animation to its end at once, without
    // waiting for the springs.
    for (auto* animation : animations)
        animation->setCurrentTime(animation->duration());
    EXPECT_GT(button->sizeHint().width(), before + 40);

    // With the desktop's animations off the change lands at once.
    window.setDesktop(false, false, false);
    // Without this the finished animations would still be children of the button, and the check
    // for an empty list would find them. Deferred deletions wait for an event loop, which this
    // test does not run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the finished animations
    button->setBusy(true);
    EXPECT_TRUE(button->findChildren<MotionAnimation*>().isEmpty());
}

// A new tint moves every colour of the pill from what is shown, the title's with the fill: the
// colours weighted by alpha move by the curve's progress. A change of mind midway leaves from
// where the colours are; a tint without a curve lands at once.
TEST(TandrelTintedGlassPillButton, ANewTintMovesItsColoursAlongTheCurve)
{
    // Motion is still off here, so the pill shows its plain colours at once and they can serve as
    // the starting point.
    KitWindow window;
    const KitPalette palette = window.palette();
    auto* pill = new TandrelTintedGlassPillButton("Stream", {}, {}, window.window());
    pill->show();
    const PillColors plain = pill->shownColors();
    // The end colours are asked of the style itself, with the pill's own traits, so a changed
    // palette needs no change in this test.
    const PillColors accent = TintedGlassPillStyle { palette.accent }.colors(UiEnvironment::traitsOf(pill), palette);
    ASSERT_NE(plain.surface.fill, accent.surface.fill);
    ASSERT_NE(plain.foreground, accent.foreground);

    const testing::MotionOn motionOn;
    const MotionCurve spring = MotionCurve::spring(0.3, 0.82);
    pill->setTint(palette.accent, spring);
    auto* motion = pill->findChild<MotionAnimation*>();
    ASSERT_NE(motion, nullptr);
    // Paused, the motion moves by setCurrentTime alone, and the colours read after each step
    // belong to exactly that time.
    motion->pause();
    // Gives red, blue and alpha, the colours multiplied by alpha: a red of 1 at alpha 0.5 counts
    // as 0.5. Plain channels would not follow the curve when the two ends differ in alpha.
    const auto weighted = [](const QColor& c) { return std::array { c.redF() * c.alphaF(), c.blueF() * c.alphaF(), c.alphaF() }; };
    for (const int ms : { 0, 30, 80, 200 }) {
        motion->setCurrentTime(ms);
        // The curve takes a fraction of the duration, not milliseconds. A spring can run past 1
        // before it settles, and the clamp keeps the expected colour between the two ends.
        const double progress = std::clamp(spring.progressAt(double(ms) / motion->duration()), 0.0, 1.0);
        const PillColors shown = pill->shownColors();
        for (const auto& [from, to, now] : { std::tuple { plain.surface.fill, accent.surface.fill, shown.surface.fill },
                                             std::tuple { plain.surface.border, accent.surface.border, shown.surface.border },
                                             std::tuple { plain.foreground, accent.foreground, shown.foreground } }) {
            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_NEAR(weighted(now)[i], weighted(from)[i] + (weighted(to)[i] - weighted(from)[i]) * progress, 0.004)
                    << ms << " ms";
        }
    }

    // The loop left the motion at 200 ms. With the clock standing still, the new tint's motion is
    // at its own start, so the colours must equal these exactly.
    const PillColors midway = pill->shownColors();
    pill->setTint(palette.orange, spring);
    EXPECT_EQ(pill->shownColors().surface.fill, midway.surface.fill);
    EXPECT_EQ(pill->shownColors().foreground, midway.foreground);

    pill->setTint(std::nullopt);
    EXPECT_EQ(pill->shownColors().surface.fill, plain.surface.fill);
    EXPECT_EQ(pill->shownColors().foreground, plain.foreground);
}

// Every label on a tint reads at 4.5:1 or more, read off the render: the pills and the filled and
// faintly tinted buttons, on each colour the windows tint them with (the stream's accent, the
// takeover's and a stop's orange, the success green, red), in both schemes and with increased
// contrast. The dark scheme's status colours are pale: white on its orange read 1.6:1.
TEST(TintedLabels, ReadOnEveryTintInEveryScheme)
{
    using Make = std::function<QWidget*(const QColor& tint, QWidget* parent)>;
    // Makes a factory for one variant and surface. Both are captured by value because the factory
    // is called long after this function has returned.
    const auto button = [](TandrelButtonVariant variant, TandrelButtonSurface surface) -> Make {
        return [variant, surface](const QColor& tint, QWidget* parent) {
            return new TandrelButton("Stop", {.variant = variant, .surface = surface, .tint = tint}, {}, parent);
        };
    };
    const std::pair<const char*, Make> controls[] = {
        {"tinted pill button",
         [](const QColor& tint, QWidget* parent) { return new TandrelTintedGlassPillButton("Live", {.tint = tint}, {}, parent); }},
        {"prominent button", button(TandrelButtonVariant::accent, TandrelButtonSurface::bordered)},
        {"prominent glass button", button(TandrelButtonVariant::accent, TandrelButtonSurface::adaptiveGlass)},
        {"button's pill", button(TandrelButtonVariant::accent, TandrelButtonSurface::tintedGlassPill)},
        {"tinted bordered button", button(TandrelButtonVariant::secondary, TandrelButtonSurface::bordered)},
    };
    // Pointers to members rather than colours: the palette differs by scheme, and palette.*tint
    // reads the colour from the one in force.
    const std::pair<const char*, QColor KitPalette::*> tints[] = {
        {"accent", &KitPalette::accent}, {"orange", &KitPalette::orange}, {"green", &KitPalette::green}, {"red", &KitPalette::red}};
    const struct {
        bool dark;
        bool increasedContrast;
        const char* name;
    } schemes[] = {{false, false, "light"}, {true, false, "dark"}, {false, true, "light, increased contrast"},
                   {true, true, "dark, increased contrast"}};
    // Four schemes, five controls and four tints make 80 renders; the trace names the one that
    // fails.
    for (const auto& scheme : schemes) {
        KitWindow window(scheme.dark);
        // The constructor takes the dark flag alone, so contrast is set here, and the palette has
        // to be read after it.
        window.setDesktop(scheme.dark, scheme.increasedContrast, true);
        const KitPalette palette = window.palette();
        for (const auto& [control, make] : controls) {
            for (const auto& [tintName, tint] : tints) {
                SCOPED_TRACE(std::string(control) + " on " + tintName + ", " + scheme.name);
                QWidget* widget = make(palette.*tint, window.window());
                // At least 80 wide, so that the band read below, the middle half, spans 40 pixels
                // or more even for a short title.
                widget->resize(widget->sizeHint().expandedTo(QSize(80, 0)));
                widget->move(20, 20);
                widget->show();
                QApplication::processEvents();
                const QImage image = testing::renderWindow(*window.window());
                // The middle of the label, on the fill alone (the corners show the window).
                const QRect band(widget->width() / 4, widget->height() / 2 - 4, widget->width() / 2, 8);
                const testing::InkReading reading = testing::readInk(image, testing::boxIn(*window.window(), *widget, band));
                EXPECT_GE(reading.contrast, kReadableContrast)
                    << reading.ink.name().toStdString() << " on " << reading.surface.name().toStdString();
                // The next control goes to the same place, so this one must be gone before the
                // window is rendered again.
                delete widget;
            }
        }
    }
}

TEST(TandrelButton, MinTouchTargetOnlyOnPillAndBorderless)
{
    KitWindow window;
    for (const TandrelButtonSurface surface : { TandrelButtonSurface::bordered, TandrelButtonSurface::adaptiveGlass,
                                                TandrelButtonSurface::tintedGlassPill, TandrelButtonSurface::borderless }) {
        TandrelButton::Options options = withIcon("xmark");
        options.surface = surface;
        options.minTouchTarget = 60;
        TandrelButton button("", options, {}, window.window());
        const QSize size = button.sizeHint();
        // An equality of two conditions, so it fails both ways: when a pill stays under 60 and
        // when a bordered button reaches it.
        EXPECT_EQ(size.height() >= 60, surface == TandrelButtonSurface::tintedGlassPill
                                           || surface == TandrelButtonSurface::borderless) << int(surface);
        EXPECT_EQ(size.width() >= 60, surface == TandrelButtonSurface::borderless) << int(surface);
    }
}

TEST(TandrelButton, ClickRunsTheAction)
{
    KitWindow window;
    int clicks = 0;
    auto* button = new TandrelButton("Center", withIcon("scope"), [&] { ++clicks; }, window.window());
    // No layout sizes the button here, and mouseClick aims at the middle of the widget, so it
    // needs its real size first.
    button->resize(button->sizeHint());
    button->show();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    button->setEnabled(false);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST(IconButtons, DefaultSizesAndAccessibilityLabelsOnlyWhenGiven)
{
    KitWindow window;
    TandrelBorderlessIconButton regular("doc.on.doc", {}, {}, window.window());
    EXPECT_EQ(regular.iconSize(), 13.5);
    EXPECT_TRUE(regular.accessibleName().isEmpty());
    TandrelBorderlessIconButton labelled("doc.on.doc", { .controlSize = PlatformControlSize::mini, .hitTargetSize = 28, .accessibilityLabel = QString("Copy") }, {},
                                         window.window());
    EXPECT_EQ(labelled.iconSize(), 10.5);
    EXPECT_EQ(labelled.accessibleName(), "Copy");
    // With a hit target given, the size hint is that target and not the 10.5 icon with its
    // padding.
    EXPECT_EQ(labelled.sizeHint(), QSize(28, 28));
    EXPECT_EQ(labelled.property("symbolName").toString(), "doc.on.doc");

    TandrelTouchIconButton::Options options;
    options.visualSize = { 20, 20 };
    options.hitTargetSize = 30;
    TandrelTouchIconButton touch("xmark", options, {}, window.window());
    EXPECT_TRUE(touch.accessibleName().isEmpty());
    EXPECT_EQ(touch.sizeHint(), QSize(30, 30));
    options.accessibilityLabel = "Dismiss";
    EXPECT_EQ(TandrelTouchIconButton("xmark", options, {}, window.window()).accessibleName(), "Dismiss");
}

} // namespace
} // namespace tandrel
