/*
 * Drives the settings window through a fixture that owns the view, its window, the coordinator,
 * the speaker discovery and the key monitor, and checks the shell around the tabs rather than
 * their contents. The tests act as a user would, with clicks, typed keys, hiding and showing, or
 * change the models directly, then read back the selected tab, sidebar state and refresh counters.
 * Where a model change reaches the view on a later event loop turn, `settle()` or
 * `processEvents()` comes before the check. Checks without such a call also require the effect to
 * be immediate.
 */
#include "tests/ui/settings/SettingsFixture.h"

#include "core/DiagnosticLogger.h"
#include "ui/kit/KitPalette.h"
#include "ui/kit/TandrelSettingsToggleRow.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/settings/SettingsCard.h"
#include "ui/settings/SettingsSidebar.h"
#include "ui/settings/SupportTab.h"
#include "ui/settings/model/ShortcutRecording.h"

#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>

namespace tandrel::testing {
namespace {

TEST(SettingsShell, TheWindowHasItsSizesAndTheSidebarItsSectionsAndRows)
{
    SettingsFixture fixture;
    fixture.show();
    auto& view = fixture.view();
    EXPECT_EQ(view.size(), QSize(830, 620));
    EXPECT_EQ(view.sidebar()->width(), 230);
    EXPECT_EQ(view.sidebar()->minimumWidth(), 200);
    EXPECT_EQ(view.sidebar()->maximumWidth(), 280);
    EXPECT_EQ(view.sidebar()->searchField()->placeholderText(), "Search");
    EXPECT_EQ(view.sidebar()->visibleSectionTitles(), (QStringList {"Audio", "System", "Help"}));
    for (auto tab : kAllSettingsTabs) {
        auto* row = view.sidebar()->row(tab);
        // The row's text is streamed into the failure message, since the loop would otherwise not
        // say which tab is too low.
        EXPECT_GE(row->height(), 38) << row->text().toStdString();
        EXPECT_EQ(row->property("symbolName").toString().toStdString(), settingsTabIconName(tab));
    }
    EXPECT_EQ(view.selectedTab(), SettingsTab::speakers);
    EXPECT_EQ(view.detailTitle(), "Speakers & Sync");

    // A click anywhere in a row selects its tab.
    auto* permissions = view.sidebar()->row(SettingsTab::permissions);
    // Four pixels from the right edge is well away from the start of the row, so this fails if
    // only the icon or the text takes clicks.
    QTest::mouseClick(permissions, Qt::LeftButton, {}, QPoint(permissions->width() - 4, permissions->height() / 2));
    EXPECT_EQ(view.selectedTab(), SettingsTab::permissions);
    EXPECT_EQ(view.detailTitle(), "Permissions");
    EXPECT_TRUE(view.sidebar()->row(SettingsTab::permissions)->isSelectedTab());
    EXPECT_FALSE(view.sidebar()->row(SettingsTab::speakers)->isSelectedTab());
}

TEST(SettingsShell, SearchHidesEmptySectionsAndNeverChangesTheDetail)
{
    SettingsFixture fixture;
    fixture.show();
    auto& view = fixture.view();
    // Support is chosen because "mic" does not match it: its own row disappears, which lets the
    // test tell filtering from selecting.
    view.selectTab(SettingsTab::support);
    // Typed with spaces and in capitals to show that the query is trimmed and compared without
    // case. It leaves Speakers under Audio and Permissions under System, so Help has no row left
    // and its title goes too.
    QTest::keyClicks(view.sidebar()->searchField(), " MIC ");
    EXPECT_EQ(view.sidebar()->visibleSectionTitles(), (QStringList {"Audio", "System"}));
    EXPECT_TRUE(view.sidebar()->row(SettingsTab::speakers)->isVisible());
    EXPECT_FALSE(view.sidebar()->row(SettingsTab::mixer)->isVisible());
    EXPECT_TRUE(view.sidebar()->row(SettingsTab::permissions)->isVisible());
    EXPECT_EQ(view.selectedTab(), SettingsTab::support); // the hidden tab stays shown
    fixture.render("settings-search-mic-light");

    // The query is matched as one string, not word by word: "media keys" finds tabs, the same
    // words reversed find none. Even with an empty sidebar the detail stays on Support.
    view.setSearchText("keys media");
    EXPECT_TRUE(view.sidebar()->visibleSectionTitles().isEmpty());
    EXPECT_EQ(view.detailTitle(), "Support");
    // A line separator (U+2028), a newline and spaces are all trimmed, so this counts as an empty
    // query and brings every section back.
    view.setSearchText(QString::fromUtf8("\xE2\x80\xA8\n  "));
    EXPECT_EQ(view.sidebar()->visibleSectionTitles(), (QStringList {"Audio", "System", "Help"}));
}

TEST(SettingsShell, ATabRequestedWhileHiddenIsHonouredOnShowAndOneWhileShownAtOnce)
{
    SettingsFixture fixture;
    // Requested before the first show. The request has to stay in the coordinator, because the
    // view takes it up only when it is shown.
    fixture.coordinator().setRequestedSettingsTab(SettingsTab::permissions);
    fixture.settle();
    EXPECT_EQ(fixture.view().selectedTab(), SettingsTab::speakers); // not shown yet
    fixture.show();
    EXPECT_EQ(fixture.view().selectedTab(), SettingsTab::permissions);
    // Taking up a request also clears it; a leftover value would override the user's own choice of
    // tab on a later show.
    EXPECT_EQ(fixture.coordinator().requestedSettingsTab().get(), std::nullopt);

    // The window is already visible here, so no further show is needed: the request is applied and
    // cleared once the events have run.
    fixture.coordinator().openSettings(SettingsTab::support);
    fixture.settle();
    EXPECT_EQ(fixture.view().selectedTab(), SettingsTab::support);
    EXPECT_EQ(fixture.coordinator().requestedSettingsTab().get(), std::nullopt);

    // Hidden again: a request waits for the next show.
    fixture.window().hide();
    fixture.coordinator().setRequestedSettingsTab(SettingsTab::general);
    fixture.settle();
    EXPECT_EQ(fixture.view().selectedTab(), SettingsTab::support);
    fixture.show();
    EXPECT_EQ(fixture.view().selectedTab(), SettingsTab::general);
}

TEST(SettingsShell, TheCustomSilenceFlagIsSetOnShowAndOnlyRaisedWhileShown)
{
    SettingsFixture fixture;
    auto& coordinator = fixture.coordinator();
    // 45 is not one of the preset durations, so the first show has to come up with the custom mode
    // selected.
    coordinator.setAutoStopSilenceMinutes(45);
    fixture.show();
    EXPECT_TRUE(fixture.view().isCustomSilenceModeSelected());
    coordinator.setAutoStopSilenceMinutes(10); // a preset while shown leaves the flag
    EXPECT_TRUE(fixture.view().isCustomSilenceModeSelected());

    // Only a show can lower the flag. With 15, a preset, stored while the window is away, the next
    // show works the flag out afresh and finds it false.
    fixture.window().hide();
    coordinator.setAutoStopSilenceMinutes(15);
    fixture.show();
    EXPECT_FALSE(fixture.view().isCustomSilenceModeSelected());
    // 7 is no preset, so the flag goes up while the window is shown. Nothing is settled in
    // between: it must be raised within the setter's own notification.
    coordinator.setAutoStopSilenceMinutes(7);
    EXPECT_TRUE(fixture.view().isCustomSilenceModeSelected());
}

TEST(SettingsShell, ABurstOfModelNoticesRefreshesOnceOnTheNextTurn)
{
    SettingsFixture fixture;
    fixture.show();
    auto& refresh = fixture.view().refresh();
    // Counts are compared with a value taken after the show, since showing refreshes by itself.
    const int before = refresh.refreshCount();
    // Three changes from two different models, with no event loop turn between them. The first
    // schedules a refresh and the others join it, so the count stays at `before` until events run
    // and then rises by one, not three.
    fixture.coordinator().setShowAcousticSyncInPopover(true);
    fixture.coordinator().setShowBalanceInPopover(true);
    fixture.discovery().setLeftSpeakerID(std::string("AA"));
    EXPECT_TRUE(refresh.isScheduled());
    EXPECT_EQ(refresh.refreshCount(), before);
    QApplication::processEvents();
    EXPECT_EQ(refresh.refreshCount(), before + 1);
    EXPECT_FALSE(refresh.isScheduled());
}

TEST(SettingsShell, NothingIsRefreshedWhileHiddenOrMinimisedAndShowingRefreshesOnce)
{
    SettingsFixture fixture;
    fixture.show();
    auto& refresh = fixture.view().refresh();
    // Each way pairs a means of taking the window out of sight with the one that undoes it, so
    // closing and minimising go through identical checks.
    struct Way {
        const char* name;
        std::function<void()> hide;
        std::function<void()> show;
    };
    const Way ways[] = {
        {"closed", [&] { fixture.window().hide(); }, [&] { fixture.show(); }},
        {"minimised", [&] { fixture.window().showMinimized(); }, [&] { fixture.window().showNormal(); }},
    };
    int round = 0;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        way.hide();
        fixture.settle();
        // Read after hiding has settled, so that a refresh still pending from the previous step is
        // not counted against the hidden time.
        const int before = refresh.refreshCount();
        // The second counter covers the receivers' own runs; without it, work done for a hidden
        // window outside a full refresh would go unnoticed.
        const int receiversBefore = refresh.receiverRunCount();
        // The model and the log change as they do while the window is away.
        fixture.coordinator().setShowBalanceInPopover(++round % 2 == 1);
        // The round number keeps the values different: the balance setting goes true then false,
        // the speaker "AA1" then "AA2". Repeating a value in the second round might notify nobody
        // and prove nothing.
        fixture.discovery().setLeftSpeakerID("AA" + std::to_string(round));
        DiagnosticLogger::shared().log(LogCategory::sync, "line while hidden " + std::to_string(round), false);
        fixture.settle();
        EXPECT_EQ(refresh.refreshCount(), before);
        EXPECT_EQ(refresh.receiverRunCount(), receiversBefore);
        EXPECT_FALSE(refresh.isScheduled());
        // The changes are not lost: they leave the refresh marked stale, and that mark is what the
        // next show acts on.
        EXPECT_TRUE(refresh.isStale());

        way.show();
        fixture.settle();
        // Several changes were missed, yet coming back costs a single refresh, which also removes
        // the stale mark.
        EXPECT_EQ(refresh.refreshCount(), before + 1);
        EXPECT_GT(refresh.receiverRunCount(), receiversBefore);
        EXPECT_FALSE(refresh.isStale());
    }
}

TEST(SettingsShell, OnlyTheSelectedTabIsRefreshedAndATabIsWrittenAsItComesIntoSight)
{
    SettingsFixture fixture;
    fixture.show();
    auto& support = *qobject_cast<SupportTab*>(fixture.view().tabContent(SettingsTab::support));
    // Returns the message of the last log row the tab currently displays. The empty string for no
    // rows avoids calling `back()` on an empty vector and still differs from the lines logged
    // below.
    const auto lastShownLine = [&] {
        const auto rows = support.shownLogRows();
        return rows.empty() ? std::string() : rows.back().message;
    };
    // Support must be out of sight before the line is logged, or it would rightly show it at once.
    fixture.view().selectTab(SettingsTab::speakers);
    fixture.settle();
    DiagnosticLogger::shared().log(LogCategory::sync, "a line behind the speakers tab", false);
    fixture.settle();
    EXPECT_NE(lastShownLine(), "a line behind the speakers tab");

    const int before = fixture.view().refresh().refreshCount();
    fixture.view().selectTab(SettingsTab::support);
    // No settling before these checks: `selectTab` has to refresh the incoming tab before it
    // returns, so that old content is never seen first.
    EXPECT_EQ(fixture.view().refresh().refreshCount(), before + 1);
    EXPECT_EQ(lastShownLine(), "a line behind the speakers tab");
    DiagnosticLogger::shared().log(LogCategory::sync, "a line in sight", false);
    fixture.settle();
    EXPECT_EQ(lastShownLine(), "a line in sight");
}

TEST(SettingsShell, TheKeyboardAloneReachesTheSearchFieldAndEveryTab)
{
    SettingsFixture fixture;
    fixture.show();
    fixture.window().activateWindow();
    // Qt reports a focus widget only while one of the application's windows is active, so
    // everything below depends on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&fixture.window()));
    auto* sidebar = fixture.view().findChild<SettingsSidebar*>();
    ASSERT_NE(sidebar, nullptr);
    // Tab from wherever the focus starts reaches the search field, then the list.
    const auto tabUntil = [&](QWidget* target) {
        // The limit of 60 presses turns an unreachable target into a failed assertion instead of
        // an endless loop.
        for (int i = 0; i < 60 && QApplication::focusWidget() != target; ++i) {
            // With no focus widget yet, the key goes to the window itself, which starts the focus
            // chain.
            QWidget* from = QApplication::focusWidget() ? QApplication::focusWidget() : &fixture.window();
            QTest::keyClick(from, Qt::Key_Tab);
        }
        return QApplication::focusWidget() == target;
    };
    ASSERT_TRUE(tabUntil(sidebar->searchField()));
    QTest::keyClick(sidebar->searchField(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), sidebar->list());
    // The list's keyboard position starts on the selected tab, not simply on the first row.
    EXPECT_EQ(sidebar->keyboardTab(), fixture.view().selectedTab());

    // Down to the end of the list, choosing each tab with Return, then up again with Space.
    QTest::keyClick(sidebar->list(), Qt::Key_Home);
    std::vector<SettingsTab> chosen;
    // Return selects the row under the keyboard position, and Down then moves that position on.
    // The Down after the last tab must stay there instead of wrapping round, which the step up
    // below relies on.
    for (std::size_t i = 0; i < std::size(kAllSettingsTabs); ++i) {
        QTest::keyClick(sidebar->list(), Qt::Key_Return);
        chosen.push_back(fixture.view().selectedTab());
        EXPECT_TRUE(sidebar->row(fixture.view().selectedTab())->isKeyboardCurrent());
        QTest::keyClick(sidebar->list(), Qt::Key_Down);
    }
    std::vector<SettingsTab> listed;
    // The expected order is that of the sidebar's sections, from top to bottom, and need not be
    // that of `kAllSettingsTabs`.
    for (const auto& section : settingsSidebarSections())
        listed.insert(listed.end(), section.tabs.begin(), section.tabs.end());
    EXPECT_EQ(chosen, listed);
    QTest::keyClick(sidebar->list(), Qt::Key_Up);
    QTest::keyClick(sidebar->list(), Qt::Key_Space);
    // One step up from the last row is the last but one, hence `size() - 2`.
    EXPECT_EQ(fixture.view().selectedTab(), listed[listed.size() - 2]);

    // A search narrows what the arrows move over.
    QTest::keyClicks(sidebar->searchField(), "mic");
    sidebar->list()->setFocus();
    // "mic" leaves only Speakers and Permissions, so End lands on Permissions and not on the last
    // tab of the full list.
    QTest::keyClick(sidebar->list(), Qt::Key_End);
    QTest::keyClick(sidebar->list(), Qt::Key_Return);
    EXPECT_EQ(fixture.view().selectedTab(), SettingsTab::permissions);
}

TEST(SettingsShell, HidingTheWindowEndsARecording)
{
    // The test keeps its own share of the monitor, so it can ask whether it is installed after the
    // fixture has been given it.
    auto monitor = std::make_shared<ScriptedKeyDownMonitor>();
    SettingsFixture::Options options;
    options.keyMonitor = monitor;
    SettingsFixture fixture(options);
    fixture.show();
    fixture.view().startRecordingShortcut(HotKeyAction::toggleMute);
    EXPECT_TRUE(monitor->isInstalled());
    EXPECT_EQ(fixture.view().recordingAction(), HotKeyAction::toggleMute);
    fixture.window().hide();
    // Checked straight after `hide()`: a monitor left installed would go on taking keys for a
    // window no longer in sight.
    EXPECT_FALSE(monitor->isInstalled());
    EXPECT_EQ(fixture.view().recordingAction(), std::nullopt);
    fixture.view().stopRecordingShortcut(); // harmless when idle
    EXPECT_FALSE(fixture.view().shortcutRecording().hasMonitor());
}

TEST(SettingsShell, CardsAndRowsHaveTheirInsetsColoursAndBorders)
{
    UiTraits light;
    UiTraits dark;
    dark.isDark = true;
    // Copied from the dark traits, so the checks below show that increased contrast takes
    // precedence over the dark border colour.
    UiTraits contrast = dark;
    contrast.increasedContrast = true;
    EXPECT_EQ(SettingsSectionCard::borderWidth(light), 0.6);
    EXPECT_EQ(SettingsSectionCard::borderWidth(contrast), 1.0);
    EXPECT_EQ(SettingsSectionCard::borderColor(dark), withOpacity(Qt::white, 0.09));
    EXPECT_EQ(SettingsSectionCard::borderColor(light), withOpacity(Qt::black, 0.08));
    EXPECT_EQ(SettingsSectionCard::borderColor(contrast), KitPalette::make(contrast, QPalette()).separator);
    EXPECT_EQ(SettingsSectionCard::fillColor(dark), withOpacity(Qt::white, 0.05));

    auto* content = new QWidget;
    std::unique_ptr<QWidget> row(settingsCardRow(content));
    const auto margins = row->layout()->contentsMargins();
    EXPECT_EQ(margins, QMargins(14, 10, 14, 10));

    int flips = 0;
    std::unique_ptr<TandrelSettingsToggleRow> toggle(
        settingsToggleRow("menubar.rectangle", "Title", "Subtitle", false, [&](bool) { ++flips; }));
    toggle->resize(400, 40);
    toggle->show();
    EXPECT_GE(toggle->minimumHeight(), 36);
    // The middle of a 400 by 40 row. Exactly one flip is expected: none would mean that the texts
    // are dead, two that row and switch both handled the click.
    QTest::mouseClick(toggle.get(), Qt::LeftButton, {}, QPoint(200, 20)); // on the texts, not the switch
    EXPECT_EQ(flips, 1);
}

} // namespace
} // namespace tandrel::testing
