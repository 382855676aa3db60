/*
 * Checks that a left double click on an anchored control runs the anchor's action in place of the
 * control's own double-click handling. Synthetic mouse events go to real, shown widgets; the
 * registry matches them against its anchors, swallows a match and posts the action, so a test must
 * call processEvents before it counts. The registry is shared by the whole process and filters
 * events only while an anchor is registered, so anchors left behind by one test would show in the
 * next.
 */
#include "ui/kit/TandrelDoubleClickRegistry.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace tandrel {
namespace {

// Stands for a slider: counts what reaches it.
class Control final : public QWidget {
public:
    using QWidget::QWidget;
    int presses = 0;
    int doubleClicks = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    // QWidget's own version forwards to mousePressEvent, so without this override a double click
    // would be counted as a press.
    void mouseDoubleClickEvent(QMouseEvent*) override { ++doubleClicks; }
};

struct Window {
    Window()
    {
        window.resize(300, 200);
        control = new Control(&window);
        control->setGeometry(10, 10, 200, 40);
        window.show();
    }
    QWidget window;
    Control* control;
};

// In the control's own coordinates, inside its 200 by 40 area.
const QPoint kInside(50, 20);

TEST(TandrelDoubleClickRegistry, ADoubleClickRunsOneActionAfterTheHandlerReturned)
{
    Window window;
    int resets = 0;
    auto* anchor = new TandrelDoubleClickAnchor(window.control, [&] { ++resets; });
    EXPECT_EQ(anchor->geometry(), window.control->rect());
    QTest::mouseDClick(window.control, Qt::LeftButton, {}, kInside);
    EXPECT_EQ(resets, 0); // posted, not run inside the event handler
    // The control must not see the double click at all: the registry consumed it.
    EXPECT_EQ(window.control->doubleClicks, 0);
    QApplication::processEvents();
    EXPECT_EQ(resets, 1);

    // Single clicks and the third press of a triple click pass untouched.
    const int pressesBefore = window.control->presses;
    QTest::mouseClick(window.control, Qt::LeftButton, {}, kInside);
    QTest::mousePress(window.control, Qt::LeftButton, {}, kInside);
    QApplication::processEvents();
    // Compared with the earlier count because the double click above may have delivered presses of
    // its own.
    EXPECT_EQ(window.control->presses, pressesBefore + 2);
    EXPECT_EQ(resets, 1);
    // A right double click is not a reset.
    QTest::mouseDClick(window.control, Qt::RightButton, {}, kInside);
    QApplication::processEvents();
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(window.control->doubleClicks, 1);
}

TEST(TandrelDoubleClickRegistry, ClicksOutsideAnchorsOrInAnotherWindowPass)
{
    Window first;
    Window second;
    int resets = 0;
    new TandrelDoubleClickAnchor(first.control, [&] { ++resets; });
    auto* plain = new Control(&first.window);
    plain->setGeometry(10, 100, 200, 40);
    // A child added after its window was shown stays hidden until shown itself.
    plain->show();
    QTest::mouseDClick(plain, Qt::LeftButton, {}, kInside);
    // The other window's control lies at the same place on the screen as the anchored one.
    second.window.move(first.window.pos());
    // Matching by screen position alone would run the first window's action here.
    QTest::mouseDClick(second.control, Qt::LeftButton, {}, kInside);
    QApplication::processEvents();
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(plain->doubleClicks, 1);
    EXPECT_EQ(second.control->doubleClicks, 1);
}

TEST(TandrelDoubleClickRegistry, OverlappingAnchorsRunOneActionTheFirstRegistered)
{
    Window window;
    int first = 0;
    int second = 0;
    new TandrelDoubleClickAnchor(window.control, [&] { ++first; });
    // Both anchors cover the same control, so the order of registration is all that can choose
    // between them.
    new TandrelDoubleClickAnchor(window.control, [&] { ++second; });
    QTest::mouseDClick(window.control, Qt::LeftButton, {}, kInside);
    QApplication::processEvents();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

TEST(TandrelDoubleClickRegistry, ThePartScrolledOutOfViewDoesNotMatch)
{
    QScrollArea area;
    area.resize(250, 100);
    // On the heap because setWidget hands it to the scroll area, which deletes it.
    auto* content = new QWidget;
    content->resize(220, 400);
    auto* control = new Control(content);
    control->setGeometry(0, 150, 200, 120);
    area.setWidget(content);
    area.show();
    int resets = 0;
    new TandrelDoubleClickAnchor(control, [&] { ++resets; });
    area.verticalScrollBar()->setValue(200); // the control's top 50 pixels are above the viewport
    QApplication::processEvents();
    // The control starts at 150 in the content, so this point is at 160, above the visible part
    // that starts at 200. The later click at 70 is at 220, 20 pixels into the view.
    QTest::mouseDClick(control, Qt::LeftButton, {}, QPoint(20, 10));
    QApplication::processEvents();
    EXPECT_EQ(resets, 0);
    // An unmatched double click goes through to the control as usual.
    EXPECT_EQ(control->doubleClicks, 1);
    QTest::mouseDClick(control, Qt::LeftButton, {}, QPoint(20, 70));
    QApplication::processEvents();
    EXPECT_EQ(resets, 1);
}

TEST(TandrelDoubleClickRegistry, TheFilterExistsOnlyWhileAnAnchorIsRegistered)
{
    auto& registry = TandrelDoubleClickRegistry::shared();
    // Also shows that the anchors of earlier tests in this process are gone.
    ASSERT_FALSE(registry.isFiltering());
    Window window;
    int resets = 0;
    auto* anchor = new TandrelDoubleClickAnchor(window.control, [&] { ++resets; });
    EXPECT_TRUE(registry.isFiltering());
    EXPECT_EQ(registry.anchorCount(), 1u);

    anchor->hide();
    EXPECT_FALSE(registry.isFiltering());
    // Must have no effect: the total of 1 checked below comes from the click made after the anchor
    // is shown again.
    QTest::mouseDClick(window.control, Qt::LeftButton, {}, kInside);
    anchor->show(); // shown again: registered and matched again
    EXPECT_TRUE(registry.isFiltering());
    QTest::mouseDClick(window.control, Qt::LeftButton, {}, kInside);
    QApplication::processEvents();
    EXPECT_EQ(resets, 1);

    anchor->setEnabled(false);
    EXPECT_FALSE(registry.isFiltering());
    anchor->setEnabled(true);
    EXPECT_TRUE(registry.isFiltering());

    // A hidden window takes its anchors out.
    window.window.hide();
    EXPECT_FALSE(registry.isFiltering());
    window.window.show();
    EXPECT_TRUE(registry.isFiltering());

    // Destroyed while its action waits: the action is dropped, nothing dangles.
    QTest::mouseDClick(window.control, Qt::LeftButton, {}, kInside);
    // Deleted before processEvents on purpose, while the posted action is still queued; the count
    // must stay at 1.
    delete anchor;
    EXPECT_FALSE(registry.isFiltering());
    EXPECT_EQ(registry.anchorCount(), 0u);
    QApplication::processEvents();
    EXPECT_EQ(resets, 1);
}

} // namespace
} // namespace tandrel
