/*
 * Follows one settings window from creation through showing, closing and showing again, with a
 * line edit as its content. Both callbacks append to one list, so the order of the notifications
 * can be compared as a whole. The same window pointer and the typed text show that closing hides
 * the window and keeps its content.
 */
#include "app/SettingsWindowController.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>

#include <gtest/gtest.h>

#include <cstdlib>

namespace tandrel {
namespace {

TEST(SettingsWindowControllerTest, OneWindowOfTheSizesThatHidesOnCloseAndComesBackWithItsState)
{
    std::vector<std::string> calls;
    auto content = std::make_unique<QLineEdit>();
    // Taken before the move leaves content empty; the test reaches the field through it
    // afterwards.
    auto* field = content.get();
    SettingsWindowController controller(std::move(content),
        {[&](bool shown) { calls.push_back(shown ? "shown" : "closed"); }, [&] { calls.push_back("refresh"); }});
    auto* window = controller.window();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Tandrel Settings");
    EXPECT_EQ(window->size(), QSize(830, 620));
    EXPECT_EQ(window->minimumSize(), QSize(780, 540));
    auto area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((window->geometry().center() - area.center()).manhattanLength(), 2); // centred, to rounding
    window->resize(300, 200);
    EXPECT_EQ(window->size(), QSize(780, 540)); // never below the minimum

    controller.showSettingsWindow();
    EXPECT_TRUE(window->isVisible());
    field->setText("typed");
    window->close();
    EXPECT_FALSE(window->isVisible());
    QCoreApplication::processEvents();

    controller.showSettingsWindow();
    EXPECT_EQ(controller.window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(field->text(), "typed");
    EXPECT_EQ(calls, (std::vector<std::string> {"shown", "refresh", "closed", "shown", "refresh"}));

    if (const char* folder = std::getenv("TANDREL_RENDER_DIR"))
        window->grab().save(QString("%1/settings-window.png").arg(folder));
    // Closes after the list was compared, so a notification from this close is not part of the
    // expected five.
    window->close();
}

} // namespace
} // namespace tandrel
