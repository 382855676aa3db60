/*
 * Checks how the desktop's settings become the traits of a window and reach what is drawn in it.
 * Settings come in three ways: through KitWindow's setDesktop, from the palette when there is no
 * bridge, and from a settings portal on a private bus. UiEnvironment turns them into UiTraits and
 * signals a change, and child widgets and menus take their look from the window they belong to.
 * Repaints and bus messages arrive through the event loop, so the tests wait for them with a time
 * limit.
 */
#include "tests/ui/kit/KitTestSupport.h"

#include "platform/appearance/PortalDesktopAppearance.h"
#include "tests/support/dbus/FakeSettingsPortal.h"

#include "ui/kit/KitMenu.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPainter>

#include <cmath>

namespace tandrel {
namespace {

using namespace std::chrono_literals;
using testing::KitWindow;

// Counts its paints, to see a change repaint the window.
class PaintCounter final : public QWidget {
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// Runs the event loop until the condition holds, for 10 seconds at most. The condition is asked
// once more at the end, so one that came true in the last round still counts.
bool waitFor(const std::function<bool()>& condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

TEST(UiEnvironment, TheDesktopsSettingsBecomeTheTraitsAndRepaint)
{
    KitWindow window(false);
    auto* child = new PaintCounter(window.window());
    child->resize(50, 50);
    child->show();
    // Lets the first paints happen now, or they could be taken for the repaint that the change has
    // to cause.
    QApplication::processEvents();
    int changes = 0;
    QObject::connect(window.environment(), &UiEnvironment::changed, [&] { ++changes; });
    EXPECT_FALSE(window.environment()->traits().isDark);

    window.setDesktop(true, true, false);
    const UiTraits traits = window.environment()->traits();
    EXPECT_TRUE(traits.isDark);
    EXPECT_TRUE(traits.increasedContrast);
    // No setting for transparency was passed: it follows from increased contrast.
    EXPECT_TRUE(traits.reduceTransparency);
    EXPECT_TRUE(traits.reduceMotion);
    // Three settings changed in one call, and listeners hear of it once.
    EXPECT_EQ(changes, 1);
    const int paints = child->paints;
    EXPECT_TRUE(waitFor([&] { return child->paints > paints; }));
    EXPECT_EQ(UiEnvironment::traitsOf(child), traits);

    // This trait is set on the environment, not by the desktop, yet it travels the same way and
    // counts as the second change.
    window.environment()->setCapturingIntroSnapshot(true);
    EXPECT_TRUE(UiEnvironment::traitsOf(child).isCapturingIntroSnapshot);
    EXPECT_EQ(changes, 2);
}

// WCAG's contrast ratio of two opaque colours.
double contrastRatio(const QColor& a, const QColor& b)
{
    // Takes each channel out of its gamma curve before weighting it. White has luminance 1 and
    // black 0, which gives 1.05 / 0.05 = 21 below; two equal colours give 1.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(UiEnvironment, TheWindowPaintsTheSchemesBackgroundAndFollowsAChange)
{
    struct Case {
        bool dark;
        bool highContrast;
    };
    KitWindow window(false);
    // What Qt draws itself: a label's text and a scroll bar's groove.
    auto* label = new QLabel(QStringLiteral("Settings\u2026"), window.window());
    label->setGeometry(10, 10, 200, 30);
    label->show();
    // Renders the window with its children, so the point asked must lie clear of the label, which
    // ends at 210 by 40.
    const auto backgroundAt = [&](QPoint point) { return window.window()->grab().toImage().pixelColor(point); };
    // Each case differs from the one before it, and the last goes back to the first, so a colour
    // left over from increased contrast would show.
    for (const Case c : {Case {true, false}, Case {false, false}, Case {true, true}, Case {false, true}, Case {true, false}}) {
        SCOPED_TRACE(std::string(c.dark ? "dark" : "light") + (c.highContrast ? ", increased contrast" : ""));
        window.setDesktop(c.dark, c.highContrast, true);
        const KitPalette palette = window.palette();
        EXPECT_EQ(palette.windowBackground.lightness() < 128, c.dark);
        EXPECT_EQ(backgroundAt({300, 250}), palette.windowBackground);
        EXPECT_EQ(label->palette().color(QPalette::WindowText), palette.primary);
        EXPECT_GE(contrastRatio(palette.primary, palette.windowBackground), c.highContrast ? 15 : 10);
        // The secondary colour is translucent, and a contrast ratio needs opaque colours, so it is
        // first laid over the background by its own alpha.
        const QColor subdued = mixColors(palette.windowBackground, withOpacity(palette.secondary, 1), palette.secondary.alphaF());
        EXPECT_GE(contrastRatio(subdued, palette.windowBackground), c.highContrast ? 7 : 3);
        // The label's darkest (light scheme) or brightest (dark scheme) pixel is the text colour.
        const QImage text = label->grab().toImage();
        // Starts at the far end: 0 when looking for the brightest pixel, 255 when looking for the
        // darkest.
        int extreme = c.dark ? 0 : 255;
        for (int y = 0; y < text.height(); ++y)
            for (int x = 0; x < text.width(); ++x)
                extreme = c.dark ? std::max(extreme, qGray(text.pixel(x, y))) : std::min(extreme, qGray(text.pixel(x, y)));
        // Lower than the bound for the palette colour, since smoothed glyph edges mix text and
        // background and thin strokes may not reach the full colour.
        EXPECT_GE(contrastRatio(QColor(extreme, extreme, extreme), palette.windowBackground), 4.5);
    }
}

TEST(UiEnvironment, AMenuOpenedFromTheWindowWearsItsScheme)
{
    KitWindow window(true);
    auto* parent = new QWidget(window.window());
    QMenu* menu = makeKitMenu(parent);
    menu->addAction(menuText(QStringLiteral("Swap Left & Right")));
    menu->popup(QPoint(0, 0));
    EXPECT_EQ(menu->palette().color(QPalette::Window), window.palette().windowBackground);
    // A single ampersand would mark a mnemonic and vanish from the entry, so menuText doubles it.
    EXPECT_EQ(menu->actions().front()->text(), "Swap Left && Right");
    menu->hide();
    // The same menu is opened again after the scheme changed, so colours fixed when it was built
    // would fail here.
    window.setDesktop(false, false, true);
    menu->popup(QPoint(0, 0));
    EXPECT_EQ(menu->palette().color(QPalette::Window), window.palette().windowBackground);
    menu->hide();
}

TEST(UiEnvironment, WithoutAPortalThePaletteDecides)
{
    for (const bool darkPalette : { false, true }) {
        QWidget window;
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, darkPalette ? QColor(40, 40, 40) : QColor(240, 240, 240));
        window.setPalette(palette);
        auto* environment = new UiEnvironment(&window, nullptr);
        // The four traits after isDark stay false: a palette tells light from dark and nothing
        // else.
        EXPECT_EQ(environment->traits(), (UiTraits { darkPalette, false, false, false, false }));
        // A window without an environment asks the palette too.
        QWidget bare;
        bare.setPalette(palette);
        EXPECT_EQ(UiEnvironment::traitsOf(&bare).isDark, darkPalette);
    }
}

TEST(UiEnvironment, FollowsTheSettingsPortal)
{
    testing::PrivateBus bus;
    TANDREL_SKIP_WITHOUT_DBUS(bus);
    testing::FakeSettingsPortal portal(bus);
    // Set before the appearance connects, so that its first reading already holds the dark scheme.
    ASSERT_TRUE(portal.setNumber("org.freedesktop.appearance", "color-scheme", 1));
    auto appearance = std::make_shared<PortalDesktopAppearance>(PortalDesktopAppearance::Options { bus.address(), 2000ms });
    ASSERT_TRUE(appearance->waitForFirstReading(10s));
    // Made before the window that uses it, so it is destroyed after it.
    DesktopAppearanceBridge bridge(appearance);
    QWidget window;
    QPalette light = window.palette();
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    window.setPalette(light);
    auto* environment = new UiEnvironment(&window, &bridge);
    // Checked without waiting, because the first reading has arrived; the later changes come as
    // signals and need waitFor.
    EXPECT_TRUE(environment->traits().isDark); // the portal's dark over a light palette

    ASSERT_TRUE(portal.setNumber("org.freedesktop.appearance", "contrast", 1));
    EXPECT_TRUE(waitFor([&] { return environment->traits().increasedContrast; }));
    EXPECT_TRUE(environment->traits().reduceTransparency);
    ASSERT_TRUE(portal.setFlag("org.gnome.desktop.interface", "enable-animations", false));
    EXPECT_TRUE(waitFor([&] { return environment->traits().reduceMotion; }));
    ASSERT_TRUE(portal.setNumber("org.freedesktop.appearance", "color-scheme", 2));
    EXPECT_TRUE(waitFor([&] { return !environment->traits().isDark; }));
}

} // namespace
} // namespace tandrel
