/*
 * Drives the tray icon's controller through emitted tray signals and direct calls, then checks
 * popover visibility, tooltip, size and the order of the two callbacks. The fixture records the
 * callbacks as strings, so a missed or doubled report shows up as a wrong list. Time moves only
 * when a test advances the manual loop, which makes the reopen guard exact to test. The placement
 * arithmetic is checked apart from the controller, as a static function over plain rectangles.
 */
#include "app/StatusItemController.h"
#include "tests/app/SizedContent.h"

#include "platform/dispatch/ManualMainLoop.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <cstdlib>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

class StatusItemControllerTest : public ::testing::Test {
protected:
    ManualMainLoop loop_; // the reopen guard reads the main queue's (virtual) time
    std::vector<std::string> calls_;
    // Declared last, so it is destroyed first: its callbacks write to calls_, which has to outlive
    // it.
    StatusItemController controller_ {std::make_unique<testing::SizedContent>(),
                                      {[this] { calls_.push_back("willShow"); }, [this] { calls_.push_back("didClose"); }}};
};

TEST_F(StatusItemControllerTest, ClicksToggleThePopoverAndEveryCloseIsReported)
{
    auto& tray = controller_.trayIcon();
    // Idle until told otherwise, and the tooltip follows the icon's state.
    EXPECT_EQ(tray.toolTip(), QString::fromUtf8("Tandrel — Not streaming"));
    controller_.setIconState(MenuBarIconVisualState::activeStereo(), Qt::white);
    EXPECT_EQ(tray.toolTip(), QString::fromUtf8("Tandrel — Stereo Streaming"));
    controller_.setIconState(MenuBarIconVisualState::noSpeakers(), Qt::white);
    EXPECT_EQ(tray.toolTip(), QString::fromUtf8("Tandrel — No speakers chosen"));
    EXPECT_EQ(tray.contextMenu(), nullptr);

    Q_EMIT tray.activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(controller_.isPopoverShown());
    auto& popover = controller_.popover();
    EXPECT_EQ(popover.size(), QSize(372, 420));
    // Qt itself closes a Qt::Popup window on a click outside it, so the popover can close without
    // any call to the controller.
    EXPECT_TRUE(popover.windowFlags() & Qt::Popup);
    EXPECT_TRUE(popover.windowFlags() & Qt::FramelessWindowHint);
    // Opt-in: with the variable unset no image is written.
    if (const char* folder = std::getenv("TANDREL_RENDER_DIR"))
        popover.grab().save(QString("%1/popover.png").arg(folder));

    Q_EMIT tray.activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(controller_.isPopoverShown());
    loop_.advance(50ms); // a close asked for by a click leaves the next click alone
    Q_EMIT tray.activated(QSystemTrayIcon::Context);
    EXPECT_TRUE(controller_.isPopoverShown());
    Q_EMIT tray.activated(QSystemTrayIcon::DoubleClick); // only the two clicks toggle
    Q_EMIT tray.activated(QSystemTrayIcon::MiddleClick);
    EXPECT_TRUE(controller_.isPopoverShown());
    controller_.closePopover();
    // Two full open and close pairs; the double and middle clicks added nothing.
    EXPECT_EQ(calls_, (std::vector<std::string> {"willShow", "didClose", "willShow", "didClose"}));
}

TEST_F(StatusItemControllerTest, ATrayClickRightAfterAnOutsideClickClosedThePopoverDoesNotReopenIt)
{
    controller_.handleStatusBarButtonClick();
    controller_.popover().hide(); // what a click elsewhere does to a popup
    EXPECT_EQ(calls_.back(), "didClose");
    loop_.advance(200ms);
    controller_.handleStatusBarButtonClick(); // the same click, reaching the tray
    EXPECT_FALSE(controller_.isPopoverShown());
    // No time has passed since the swallowed click, so the guard is spent by one click rather than
    // blocking until it expires.
    controller_.handleStatusBarButtonClick(); // the next one opens it
    EXPECT_TRUE(controller_.isPopoverShown());

    controller_.popover().hide();
    // At 300 ms the guard has lapsed, while at 200 ms above it still held.
    loop_.advance(300ms);
    controller_.handleStatusBarButtonClick();
    EXPECT_TRUE(controller_.isPopoverShown());
    controller_.closePopover();
}

TEST_F(StatusItemControllerTest, ThePopoverFollowsItsContentsSizeHint)
{
    controller_.showPopover();
    auto* content = controller_.popover().findChild<testing::SizedContent*>();
    ASSERT_NE(content, nullptr);
    content->setMinimumSize(400, 500); // a content that asks for more room
    // The resize arrives through a posted layout request, so the popover has its new size only
    // after the events are processed.
    content->updateGeometry();
    QCoreApplication::processEvents();
    EXPECT_EQ(controller_.popover().size(), QSize(400, 500));
    controller_.closePopover();
}

TEST(PopoverPlacementTest, UnderTheAnchorAboveWhenNoRoomAndOnTheScreen)
{
    const QRect screen(0, 0, 1920, 1080);
    const QSize size(372, 420);
    struct Row {
        const char* name;
        QRect anchor;
        QPoint expected;
    };
    // The anchor's centre is QRect's integer centre: (1000 + 1023) / 2 = 1011, less half the
    // width, 186. At the right edge 1909 - 186 = 1723 would end at 2095, so x is pulled back to
    // 1548; at the left edge 11 - 186 is negative and becomes 0. Below the bottom panel y would
    // start at 1080, hence 1056 - 420 = 636.
    const Row rows[] = {
        {"top bar", QRect(1000, 0, 24, 24), QPoint(1011 - 186, 24)},
        {"bottom panel", QRect(1000, 1056, 24, 24), QPoint(1011 - 186, 1056 - 420)},
        {"right edge", QRect(1900, 0, 20, 24), QPoint(1920 - 372, 24)},
        {"left edge", QRect(0, 0, 24, 24), QPoint(0, 24)},
        {"cursor point", QRect(500, 300, 1, 1), QPoint(500 - 186, 301)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PopoverWindow::placement(row.anchor, size, screen), row.expected);
    }
}

} // namespace
} // namespace tandrel
