#include "tests/ui/kit/KitTestSupport.h"

#include "platform/appearance/PortalDesktopAppearance.h"
#include "tests/platform/appearance/PortalTestSupport.h"

#include <QElapsedTimer>
#include <QPainter>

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
    QApplication::processEvents();
    int changes = 0;
    QObject::connect(window.environment(), &UiEnvironment::changed, [&] { ++changes; });
    EXPECT_FALSE(window.environment()->traits().isDark);

    window.setDesktop(true, true, false);
    const UiTraits traits = window.environment()->traits();
    EXPECT_TRUE(traits.isDark);
    EXPECT_TRUE(traits.increasedContrast);
    EXPECT_TRUE(traits.reduceTransparency);
    EXPECT_TRUE(traits.reduceMotion);
    EXPECT_EQ(changes, 1);
    const int paints = child->paints;
    EXPECT_TRUE(waitFor([&] { return child->paints > paints; }));
    EXPECT_EQ(UiEnvironment::traitsOf(child), traits);

    window.environment()->setCapturingIntroSnapshot(true);
    EXPECT_TRUE(UiEnvironment::traitsOf(child).isCapturingIntroSnapshot);
    EXPECT_EQ(changes, 2);
}

TEST(UiEnvironment, WithoutAPortalThePaletteDecides)
{
    for (const bool darkPalette : { false, true }) {
        QWidget window;
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, darkPalette ? QColor(40, 40, 40) : QColor(240, 240, 240));
        window.setPalette(palette);
        auto* environment = new UiEnvironment(&window, nullptr);
        EXPECT_EQ(environment->traits(), (UiTraits { darkPalette, false, false, false, false }));
        // A window without an environment asks the palette too.
        QWidget bare;
        bare.setPalette(palette);
        EXPECT_EQ(UiEnvironment::traitsOf(&bare).isDark, darkPalette);
    }
}

TEST(UiEnvironment, FollowsTheSettingsPortal)
{
    testing::PrivateSessionBus bus;
    TANDREL_SKIP_WITHOUT_DBUS(bus);
    testing::FakeSettingsPortal portal(bus.address());
    ASSERT_TRUE(portal.setNumber("org.freedesktop.appearance", "color-scheme", 1));
    auto appearance = std::make_shared<PortalDesktopAppearance>(PortalDesktopAppearance::Options { bus.address(), 2000ms });
    ASSERT_TRUE(appearance->waitForFirstReading(10s));
    DesktopAppearanceBridge bridge(appearance);
    QWidget window;
    QPalette light = window.palette();
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    window.setPalette(light);
    auto* environment = new UiEnvironment(&window, &bridge);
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
