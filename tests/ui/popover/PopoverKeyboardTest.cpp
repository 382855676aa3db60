// The popover from the keyboard alone: Tab walks its controls in reading order under a visible
// ring, and a speaker is chosen from a pill's menu without the pointer.
#include "tests/ui/kit/ContrastProbe.h"
#include "tests/ui/popover/PopoverFixture.h"
#include "tests/ui/popover/model/RoutableApps.h"

#include "coordinator/DiscoveryControl.h"
#include "ui/kit/KitFocusRing.h"
#include "ui/popover/SpeakerColumn.h"
#include "ui/popover/StereoPairHeroCard.h"

#include <QMenu>
#include <QTest>

namespace tandrel {
namespace {

using testing::PopoverFixture;

struct KeyboardFixture : PopoverFixture {
    void TestBody() override {}

    // The popover as a user opens it: listed apps and a pair, and no control focused yet (a popup
    // opens without one).
    MenuBarContentView& open(bool dark)
    {
        monitor_->setVisibleApps({testing::routableApp("radio", "Radio", true, true),
                                  testing::routableApp("notes", "Notes", false, true)});
        discovery_->setSpeakers({testing::makeSpeaker("Kitchen"), testing::makeSpeaker("Den"), testing::makeSpeaker("Hall")});
        assign("Kitchen", "Den");
        create();
        auto& view = show(dark);
        host().window()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(host().window()));
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        settle();
        return view;
    }
    void press(Qt::Key key)
    {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : host().window(), key);
        settle();
    }
    KitFocusRing* ring() { return host().view().findChild<KitFocusRing*>(); }
};

QPoint middleIn(QWidget& window, QWidget& widget) { return widget.mapTo(&window, widget.rect().center()); }

// From nothing focused, Tab stops at each control once, top to bottom and left to right in a row,
// the two speaker pills included, until it comes round; the ring shows around each stop and
// stands at 3:1 or more from what its pixels show without it, light and dark.
TEST(PopoverKeyboard, TabWalksTheControlsInReadingOrderUnderARing)
{
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        KeyboardFixture f;
        auto& view = f.open(dark);
        QWidget& window = *f.host().window();
        const QImage before = testing::renderWindow(window);
        std::vector<QWidget*> stops;
        for (int press = 0; press < 30; ++press) {
            f.press(Qt::Key_Tab);
            QWidget* control = QApplication::focusWidget();
            ASSERT_TRUE(control);
            if (!stops.empty() && control == stops.front())
                break; // round again
            ASSERT_TRUE(std::find(stops.begin(), stops.end(), control) == stops.end())
                << control->metaObject()->className() << " came twice before the round ended";
            SCOPED_TRACE(control->metaObject()->className());
            if (!stops.empty()) {
                const QPoint last = middleIn(window, *stops.back());
                const QPoint now = middleIn(window, *control);
                EXPECT_TRUE(now.y() > last.y() || (now.y() == last.y() && now.x() > last.x()))
                    << "from " << stops.back()->metaObject()->className() << " at " << last.x() << "," << last.y()
                    << " back to " << now.x() << "," << now.y();
            }
            stops.push_back(control);
            EXPECT_EQ(f.ring()->target(), control);
            const auto ring = testing::weakestRingSide(before, testing::renderWindow(window),
                                                       testing::boxIn(window, *control));
            EXPECT_GE(ring.contrast, 3.0) << "at " << ring.at.x() << "," << ring.at.y() << ": "
                                          << ring.now.name().toStdString() << " over " << ring.before.name().toStdString();
        }
        for (auto side : {StereoChannelSide::left, StereoChannelSide::right}) {
            QWidget* pill = view.heroCard()->column(side)->pill();
            EXPECT_TRUE(std::find(stops.begin(), stops.end(), pill) != stops.end()) << "a speaker pill is never reached";
        }
        // Stream, both pills, the volume, two source rows, Settings and Quit.
        EXPECT_GE(stops.size(), 8u);
        testing::keepRender(window, f.host().palette().windowBackground,
                            QStringLiteral("focus-%1").arg(dark ? QStringLiteral("dark") : QStringLiteral("light")), 1);
    }
}

// Tab to the left pill, Space opens its menu, Down and Return choose the speaker under the
// highlight: the left side takes it, and the ring is back on the pill once the menu closes.
TEST(PopoverKeyboard, ASpeakerIsChosenFromThePillsMenuByKeys)
{
    KeyboardFixture f;
    auto& view = f.open(false);
    SpeakerPill* pill = view.heroCard()->column(StereoChannelSide::left)->pill();
    for (int press = 0; press < 10 && QApplication::focusWidget() != pill; ++press)
        f.press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), pill) << "Tab never reached the left pill";

    f.press(Qt::Key_Space);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu) << "Space opened no menu";
    // Down to the first speaker that is not the left one already.
    QString chosen;
    for (int press = 0; press < 10; ++press) {
        QTest::keyClick(menu, Qt::Key_Down);
        QAction* action = menu->activeAction();
        if (action && action->isEnabled() && !action->isChecked() && action->text().contains(QStringLiteral("Hall"))) {
            chosen = action->text();
            break;
        }
    }
    ASSERT_FALSE(chosen.isEmpty()) << "no entry for Hall under the arrows";
    QTest::keyClick(menu, Qt::Key_Return);
    f.settle();
    EXPECT_EQ(f.discovery_->leftSpeakerID().get(), testing::makeSpeaker("Hall").id());
    EXPECT_FALSE(QApplication::activePopupWidget());
    EXPECT_EQ(QApplication::focusWidget(), pill);
    EXPECT_EQ(f.ring()->target(), pill) << "the ring went with the menu";
}

} // namespace
} // namespace tandrel
