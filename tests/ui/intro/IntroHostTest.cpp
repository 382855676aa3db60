/*
 * Drives the introduction's host widget through chosen moments of its animation and judges what it
 * paints by the pixels. A hand-run main loop and a scripted desktop replace real time and real
 * settings: a test starts the intro, runs the pending work, then asks for frames at offsets from
 * the start time. The pure function that decides between effect, veil and plain content is tested
 * on its own first. A last test steps through a whole dark reveal and compares each frame with its
 * neighbours and with both ends. Rendered frames are also saved as pictures.
 */
#include "calibration/AcousticRoomIntroController.h"
#include "platform/appearance/ScriptedDesktopAppearance.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "tests/support/TreePath.h"
#include "ui/intro/QtIntroPresentation.h"
#include "ui/intro/TandrelAcousticIntroHost.h"
#include "ui/kit/DesktopAppearanceBridge.h"
#include "ui/kit/UiEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tandrel {
namespace {

// A content of one known colour, so that the snapshot's effect and the fades show in pixels.
class SolidContent final : public QWidget {
public:
    SolidContent() { setFixedSize(360, 460); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(40, 90, 200)); }
};

// Members are destroyed in reverse order: the presentation goes first, then the host, then the
// controller and the bridge. The host is declared after the controller and the content because its
// constructor takes both.
class IntroHostTest : public testing::Test {
protected:
    IntroHostTest()
    {
        host.setProperty("cornerRadius", 14.0);
        environment = new UiEnvironment(&host, &bridge);
        // The presentation is attached before the intro can start, and the host is shown and its
        // events processed so that it has been laid out before the first frame is asked for.
        controller.setPresentation(&presentation);
        host.show();
        QApplication::processEvents();
    }
    ~IntroHostTest() override
    {
        // The presentation is destroyed before the controller, so the controller must let go of it
        // here, while both still exist.
        controller.setPresentation(nullptr);
        // The switch is static and would otherwise stay off for the tests that run after the one
        // that turns it off.
        TandrelAcousticIntroHost::setEffectsAvailableForTesting(true);
    }

    // Starts the intro and runs the turn that takes the snapshot, then returns the start time,
    // which is read only after that turn. Frame times in the tests are offsets from it, so no test
    // depends on the real clock.
    double start()
    {
        controller.startIntro();
        loop.runPending();
        return controller.startTime();
    }
    QImage render(double now, const char* name)
    {
        // The host is set to the frame first and grabbed afterwards, so the picture shows exactly
        // this moment. It also leaves currentFrame() describing this frame until the next call.
        host.showFrame(now);
        QImage image = host.grab().toImage();
        const QString folder = QString::fromStdString(tandrel::test::treePath(TANDREL_INTRO_RENDER_DIR));
        QDir().mkpath(folder);
        image.save(QString(folder + "/host-%1.png").arg(name));
        return image;
    }

    // The desktop's settings: disabled animations ask for reduced motion.
    void setAnimationsEnabled(bool enabled)
    {
        desktop->set({ true, ColorSchemePreference::light, false, enabled });
        // Lets a change that travels through the event queue arrive before the intro is started.
        QApplication::processEvents();
    }

    ManualMainLoop loop;
    std::shared_ptr<ScriptedDesktopAppearance> desktop = std::make_shared<ScriptedDesktopAppearance>();
    DesktopAppearanceBridge bridge { desktop };
    SolidContent* content = new SolidContent;
    AcousticRoomIntroController controller;
    TandrelAcousticIntroHost host { controller, content };
    UiEnvironment* environment = nullptr;
    QtIntroPresentation presentation { content };
};

// The first flag off gives neither effect nor veil. The second on replaces the effect with the
// veil. The effect needs the third and fourth flags as well as parameters that are not settled.
TEST(IntroHostFrame, DecisionTable)
{
    PopoverShaderParameters unsettled;
    unsettled.isSettled = false;
    unsettled.contentOpacity = 0.3;
    // The snapshot's 0.8 differs from the veil's 0.4 used below, so each result shows which input
    // it came from.
    unsettled.snapshotOpacity = 0.8;
    const PopoverShaderParameters settled;

    const auto inactive = introHostFrame(false, false, true, true, unsettled, 0.4);
    EXPECT_FALSE(inactive.useEffect);
    EXPECT_EQ(inactive.snapshotOpacity, 0.0);
    EXPECT_EQ(inactive.veilOpacity, 0.0);

    const auto reveal = introHostFrame(true, false, true, true, unsettled, 0.4);
    EXPECT_TRUE(reveal.useEffect);
    EXPECT_EQ(reveal.snapshotOpacity, 0.8);
    EXPECT_EQ(reveal.veilOpacity, 0.0);

    const auto veil = introHostFrame(true, true, true, true, unsettled, 0.4);
    EXPECT_FALSE(veil.useEffect); // never the effect with Reduce Motion
    EXPECT_EQ(veil.veilOpacity, 0.4);
    EXPECT_EQ(veil.snapshotOpacity, 0.0);

    // Three ways to lose the effect, each changing one input of the reveal case: the third flag,
    // the fourth flag, and settled parameters.
    for (const auto& frame : { introHostFrame(true, false, false, true, unsettled, 0),
             introHostFrame(true, false, true, false, unsettled, 0), introHostFrame(true, false, true, true, settled, 0) }) {
        EXPECT_FALSE(frame.useEffect);
        EXPECT_EQ(frame.snapshotOpacity, 0.0);
    }
}

// The snapshot is taken in a later turn of the main loop, not inside startIntro(). Until that turn
// has run, the content's traits say that a capture is in progress; afterwards the flag is cleared
// and the image exists.
TEST_F(IntroHostTest, CaptureTurnDrawsFlat)
{
    controller.startIntro();
    EXPECT_TRUE(UiEnvironment::traitsOf(content).isCapturingIntroSnapshot);
    loop.runPending();
    EXPECT_FALSE(UiEnvironment::traitsOf(content).isCapturingIntroSnapshot);
    ASSERT_TRUE(controller.popoverSnapshotImage().get());
}

// Only red is compared, because the content's red is just 40 and leaves the most room for
// brightening. The early frame must exceed 100, the middle one must lie between 42 and the early
// value, and the settled one must match the content exactly.
TEST_F(IntroHostTest, SnapshotCrossFadesToTheContent)
{
    const double t0 = start();
    const QRgb contentColour = QColor(40, 90, 200).rgb();
    const QImage early = render(t0 + 0.1, "reveal-0.1s");
    // Overexposed in the light scheme: the snapshot is brighter than the content.
    EXPECT_GT(qRed(early.pixel(180, 230)), qRed(contentColour) + 60);
    EXPECT_EQ(host.currentFrame().snapshotOpacity, 1.0);

    // Half way, between the glowing snapshot and the content.
    const QImage between = render(t0 + 0.62, "reveal-0.62s");
    EXPECT_GT(host.currentFrame().snapshotOpacity, 0.0);
    EXPECT_LT(host.currentFrame().snapshotOpacity, 1.0);
    EXPECT_GT(qRed(between.pixel(180, 230)), qRed(contentColour) + 2);
    EXPECT_LT(qRed(between.pixel(180, 230)), qRed(early.pixel(180, 230)));

    const QImage settled = render(t0 + 0.9, "reveal-0.9s");
    EXPECT_FALSE(host.currentFrame().useEffect);
    EXPECT_EQ(settled.pixel(180, 230), contentColour);
}

TEST_F(IntroHostTest, WithoutEffectsTheContentStaysPlain)
{
    // Switched off before the start, so that the whole run goes without the effect.
    TandrelAcousticIntroHost::setEffectsAvailableForTesting(false);
    const double t0 = start();
    const QImage frame = render(t0 + 0.1, "no-effects-0.1s");
    EXPECT_FALSE(host.currentFrame().useEffect);
    EXPECT_EQ(frame.pixel(180, 230), QColor(40, 90, 200).rgb());
}

TEST_F(IntroHostTest, ReduceMotionShowsAWhiteVeilThatFadesInsteadOfTheSnapshot)
{
    // Must precede start(), since with reduced motion no snapshot is taken at all.
    setAnimationsEnabled(false);
    const double t0 = start();
    EXPECT_NE(presentation.captureSnapshot(), nullptr); // one could be taken,
    EXPECT_EQ(controller.popoverSnapshotImage().get(), nullptr); // but none was
    const QColor content(40, 90, 200);
    // Mixes the content's colour towards white by the given opacity. At 0.48 red goes from 40 to
    // 40 + 215 · 0.48, about 143, green to about 169 and blue to about 226.
    const auto veiled = [&](double opacity) {
        return QColor::fromRgbF(content.redF() + (1 - content.redF()) * opacity,
            content.greenF() + (1 - content.greenF()) * opacity, content.blueF() + (1 - content.blueF()) * opacity);
    };
    struct Row {
        double at;
        double veil;
        const char* name;
    };
    // The veil holds at 0.48 for the first moments, fades, and is gone by 0.62 s. A negative veil
    // marks a row whose exact value is left open and is only bounded on both sides.
    for (const Row& row : { Row { 0, 0.48, "reduce-motion-0s" }, Row { 0.05, 0.48, "reduce-motion-0.05s" },
             Row { 0.3, -1, "reduce-motion-0.3s" }, Row { 0.62, 0, "reduce-motion-0.62s" } }) {
        SCOPED_TRACE(row.name);
        const QColor centre = render(t0 + row.at, row.name).pixelColor(180, 230);
        EXPECT_FALSE(host.currentFrame().useEffect);
        if (row.veil < 0) { // fading: between the content and the starting veil
            EXPECT_GT(centre.red(), content.red() + 2);
            EXPECT_LT(centre.red(), veiled(0.48).red() - 2);
            continue;
        }
        const QColor expected = veiled(row.veil);
        // One level of tolerance per channel absorbs the rounding of the blend.
        EXPECT_NEAR(centre.red(), expected.red(), 1);
        EXPECT_NEAR(centre.green(), expected.green(), 1);
        EXPECT_NEAR(centre.blue(), expected.blue(), 1);
    }
}

// Undoes the sRGB curve before weighting the channels, so that averages over a frame are averages
// of light. The weights sum to 1, so a grey keeps its own linear value: about 0.013 for level 30
// and 0.86 for level 239. A light background showing through a dark frame therefore moves the mean
// clearly.
double relativeLuminance(QRgb colour)
{
    const auto linear = [](int channel) {
        const double value = channel / 255.0;
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(colour)) + 0.7152 * linear(qGreen(colour)) + 0.0722 * linear(qBlue(colour));
}

// A dark popover stand-in: the dark surface with light bars where its texts would be, all grey.
class DarkContent final : public QWidget {
public:
    DarkContent() { setFixedSize(360, 460); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Blue is 2 above red and green here, which is why the tint check further down allows 2
        // and no more.
        painter.fillRect(rect(), QColor(30, 30, 32).toRgb());
        for (int row = 0; row < 12; ++row)
            painter.fillRect(QRect(24, 24 + row * 36, 120 + (row % 4) * 40, 12), QColor(236, 236, 236));
    }
};

// The first launch's reveal in the dark scheme, frame by frame at 60 per second over a bright
// window behind it: each frame's mean luminance stays between its first and last frames' (no
// washed-out block), no pixel takes a colour the grey content does not have (no fringes), and no
// step from one frame to the next is more than a sixth of the way (no snap).
TEST(IntroHostDarkTest, TheDarkRevealStaysWithinItsFirstAndLastFrames)
{
    ManualMainLoop loop;
    auto desktop = std::make_shared<ScriptedDesktopAppearance>();
    // The dark scheme is set before the bridge is made, so the widgets start out dark and no
    // change of scheme falls into the measured frames.
    desktop->set({ true, ColorSchemePreference::dark, false, true });
    DesktopAppearanceBridge bridge { desktop };
    auto* content = new DarkContent;
    AcousticRoomIntroController controller;
    QWidget window;
    // The window's own background is the light palette's: whatever of it shows through is wrong.
    window.setAutoFillBackground(true);
    window.setPalette(QPalette(QColor(239, 239, 239)));
    auto* host = new TandrelAcousticIntroHost(controller, content, &window);
    host->setProperty("cornerRadius", 14.0);
    new UiEnvironment(&window, &bridge);
    QtIntroPresentation presentation { content };
    controller.setPresentation(&presentation);
    window.resize(360, 460);
    window.show();
    QApplication::processEvents();
    ASSERT_TRUE(UiEnvironment::traitsOf(content).isDark);
    controller.startIntro();
    loop.runPending();
    const double t0 = controller.startTime();

    struct Frame {
        double at;
        double luminance;
        int greatestTint;
        QImage image;
    };
    std::vector<Frame> frames;
    // Both ends are included: 61 frames cover one second, and the last one must already be
    // settled.
    for (int index = 0; index <= 60; ++index) {
        const double at = index / 60.0;
        host->showFrame(t0 + at);
        // The window is grabbed rather than the host, so that its light background counts wherever
        // the host fails to cover it.
        const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        double sum = 0;
        int tint = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                sum += relativeLuminance(pixel);
                // Keeps the largest distance of red or blue from green over the whole frame, which
                // is close to 0 for greys and grows with a coloured fringe.
                tint = std::max({ tint, std::abs(qRed(pixel) - qGreen(pixel)), std::abs(qBlue(pixel) - qGreen(pixel)) });
            }
        }
        frames.push_back({ at, sum / (image.width() * image.height()), tint, image });
    }
    // Detached before the next assertion, which returns from the test at once if it fails.
    controller.setPresentation(nullptr);
    ASSERT_TRUE(host->currentFrame().parameters.isSettled);
    const QString folder = QString::fromStdString(tandrel::test::treePath(TANDREL_INTRO_RENDER_DIR));
    QDir().mkpath(folder);
    // Rounding picks the right frame even where the product falls a hair short of a whole number.
    // The pictures are written before the checks below, so they are there to look at when one
    // fails.
    for (const double at : { 0.0, 0.3, 0.6, 0.65, 0.7, 1.0 })
        frames[std::size_t(std::lround(at * 60))].image.save(QString(folder + "/host-dark-reveal-%1s.png").arg(at));

    const double low = std::min(frames.front().luminance, frames.back().luminance);
    const double high = std::max(frames.front().luminance, frames.back().luminance);
    // The sixth of the span takes effect only once the span exceeds 0.012. Below that the fixed
    // allowance of 0.002 per step applies, so nearly equal end frames do not make the test fail on
    // rounding.
    const double span = std::max(high - low, 0.002);
    for (std::size_t index = 0; index < frames.size(); ++index) {
        const auto& frame = frames[index];
        SCOPED_TRACE(::testing::Message() << "frame at " << frame.at << " s, luminance " << frame.luminance << " in ["
                                          << low << ", " << high << "]");
        EXPECT_GE(frame.luminance, low - 0.002);
        EXPECT_LE(frame.luminance, high + 0.002);
        EXPECT_LE(frame.greatestTint, 2);
        if (index > 0) {
            EXPECT_LE(std::abs(frame.luminance - frames[index - 1].luminance), std::max(span / 6, 0.002));
        }
    }
}

} // namespace
} // namespace tandrel

// The platform is chosen before QApplication is constructed, which is when Qt reads it. The last
// argument 0 keeps a platform already set in the environment, so the tests can also be watched on
// a screen.
int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
