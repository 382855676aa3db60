// Where the keyboard's focus is, as the window shows it: the sidebar's row follows the tab chosen by
// a click, and Tab moves a visible ring over a page's controls.
#include "tests/ui/kit/ContrastProbe.h"
#include "tests/ui/settings/SettingsFixture.h"

#include "ui/settings/SettingsSidebar.h"

#include <QTest>

#include <set>

namespace tandrel::testing {
namespace {

void activate(SettingsFixture& fixture)
{
    fixture.show();
    fixture.window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&fixture.window()));
}

// After the keyboard chose a tab, a click on another row leaves one row looking chosen: the
// clicked one, which the keyboard then moves on from.
TEST(KeyboardFocus, AClickedSidebarRowTakesTheKeyboardsPlace)
{
    SettingsFixture fixture;
    activate(fixture);
    auto* sidebar = fixture.view().sidebar();
    sidebar->list()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sidebar->list(), Qt::Key_Down);
    QTest::keyClick(sidebar->list(), Qt::Key_Return);
    ASSERT_EQ(fixture.view().selectedTab(), SettingsTab::mixer);

    QTest::mouseClick(sidebar->row(SettingsTab::automation), Qt::LeftButton);
    fixture.settle();
    EXPECT_EQ(fixture.view().selectedTab(), SettingsTab::automation);
    std::vector<SettingsTab> marked;
    for (auto tab : kAllSettingsTabs) {
        if (sidebar->row(tab)->isKeyboardCurrent() || sidebar->row(tab)->isSelectedTab())
            marked.push_back(tab);
    }
    EXPECT_EQ(marked, (std::vector<SettingsTab> {SettingsTab::automation}));
    QTest::keyClick(sidebar->list(), Qt::Key_Down);
    EXPECT_EQ(sidebar->keyboardTab(), SettingsTab::permissions);
}

// Tab from the sidebar walks the General tab's controls; around each, in turn, a ring shows that
// stands at 3:1 or more against what the same pixels show without it, light and dark.
TEST(KeyboardFocus, TabRingsEachControlOfTheGeneralTabInTurn)
{
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        SettingsFixture fixture;
        fixture.window().resize(SettingsView::kIdealSize.width(), 900); // the whole tab in sight
        activate(fixture);
        fixture.setDark(dark);
        fixture.view().selectTab(SettingsTab::general);
        QWidget* page = fixture.view().tabContent(SettingsTab::general);
        fixture.view().sidebar()->list()->setFocus(Qt::TabFocusReason);
        fixture.settle();
        const QImage before = renderWindow(fixture.window());

        std::set<QWidget*> ringed;
        for (int press = 0; press < 40; ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            fixture.settle();
            QWidget* control = QApplication::focusWidget();
            if (!control || !page->isAncestorOf(control))
                continue;
            if (ringed.count(control))
                break; // round again
            ringed.insert(control);
            SCOPED_TRACE(control->metaObject()->className());
            const auto ring = weakestRingSide(before, renderWindow(fixture.window()), boxIn(fixture.window(), *control));
            EXPECT_GE(ring.contrast, 3.0) << "at " << ring.at.x() << "," << ring.at.y() << ": "
                                          << ring.now.name().toStdString() << " over "
                                          << ring.before.name().toStdString();
        }
        // The switches, the timeout picker and the desktop settings button.
        EXPECT_GE(ringed.size(), 6u);
        fixture.render(dark ? "focus-general-dark" : "focus-general-light");
    }
}

} // namespace
} // namespace tandrel::testing
