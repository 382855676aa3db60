// What the settings window shows, read off its renders: status words, secondary text and links
// against their surfaces in both schemes, a speaker's name at the window's widths, and the words
// of this desktop.
#include "tests/ui/kit/ContrastProbe.h"
#include "tests/ui/settings/SettingsFixture.h"
#include "tests/ui/settings/TabTestSupport.h"

#include "core/DiagnosticLogger.h"
#include "ui/kit/KitText.h"
#include "ui/kit/TandrelButton.h"
#include "ui/settings/AutomationTab.h"
#include "ui/settings/PermissionsTab.h"
#include "ui/settings/SettingsCapsule.h"
#include "ui/settings/SettingsCard.h"
#include "ui/settings/SpeakerColumnCard.h"
#include "ui/settings/SpeakerRowItem.h"
#include "ui/settings/SpeakersTab.h"
#include "ui/settings/SupportTab.h"
#include "ui/settings/model/SettingsTabCatalog.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <functional>

namespace tandrel::testing {
namespace {

constexpr HueBand kGreen {80, 170};
constexpr HueBand kOrange {10, 50};
constexpr HueBand kBlue {180, 250}; // the accent of a desktop without a theme

struct TextCase {
    const char* name;
    SettingsTab tab;
    // The box the text is drawn in (window coordinates) and the hues its ink has where the box
    // holds other texts too.
    std::function<std::pair<QRect, std::optional<HueBand>>(SettingsFixture&)> locate;
};

// The box of the first text of `tab`'s page that starts with `start`.
std::pair<QRect, std::optional<HueBand>> pageText(SettingsFixture& fixture, SettingsTab tab, const char* start)
{
    for (auto* text : fixture.view().tabContent(tab)->findChildren<KitText*>()) {
        if (text->text().startsWith(QLatin1String(start)))
            return {boxIn(fixture.window(), *text), std::nullopt};
    }
    ADD_FAILURE() << "no text starting " << start;
    return {};
}

std::pair<QRect, std::optional<HueBand>> permissionStatus(SettingsFixture& fixture, const char* label, HueBand hues)
{
    auto* tab = qobject_cast<PermissionsTab*>(fixture.view().tabContent(SettingsTab::permissions));
    for (auto* row : tab->rows()) {
        if (row->status()->text() == QLatin1String(label))
            return {boxIn(fixture.window(), *row->status()), hues};
    }
    ADD_FAILURE() << "no permission shows " << label;
    return {};
}

const TextCase kTexts[] = {
    {"Granted", SettingsTab::permissions, [](SettingsFixture& f) { return permissionStatus(f, "Granted", kGreen); }},
    {"Restricted", SettingsTab::permissions,
     [](SettingsFixture& f) { return permissionStatus(f, "Restricted", kOrange); }},
    {"Disabled", SettingsTab::permissions, [](SettingsFixture& f) { return permissionStatus(f, "Disabled", kOrange); }},
    {"permissions' secondary line", SettingsTab::permissions,
     [](SettingsFixture& f) { return pageText(f, SettingsTab::permissions, "Tandrel uses"); }},
    {"Online", SettingsTab::speakers,
     [](SettingsFixture& f) -> std::pair<QRect, std::optional<HueBand>> {
         auto* tab = qobject_cast<SpeakersTab*>(f.view().tabContent(SettingsTab::speakers));
         auto* row = tab->column(StereoChannelSide::left)->rows().at(0);
         EXPECT_TRUE(row->row().isOnline);
         // The status line: the lower half of the row, where "Online" stands beside grey details.
         return {boxIn(f.window(), *row, QRect(0, row->height() / 2, row->width(), row->height() / 2)), kGreen};
     }},
    {"Automation URL", SettingsTab::automation,
     [](SettingsFixture& f) { return pageText(f, SettingsTab::automation, "tandrel://toggle"); }},
    {"About link", SettingsTab::support,
     [](SettingsFixture& f) -> std::pair<QRect, std::optional<HueBand>> {
         auto* tab = qobject_cast<SupportTab*>(f.view().tabContent(SettingsTab::support));
         auto* link = tab->websiteLink();
         if (!link) {
             ADD_FAILURE() << "no About link";
             return {};
         }
         // Scrolled into sight: the card is the tab's last.
         auto* container = tab->findChild<SettingsTabScrollContainer*>();
         container->ensureWidgetVisible(link);
         f.settle();
         return {boxIn(f.window(), *link), std::nullopt};
     }},
    // The log's category tag, in the accent, between the grey time and the message.
    {"log category", SettingsTab::support,
     [](SettingsFixture& f) -> std::pair<QRect, std::optional<HueBand>> {
         DiagnosticLogger::shared().log(LogCategory::raop, "readable tag", false);
         f.settle();
         auto* tab = qobject_cast<SupportTab*>(f.view().tabContent(SettingsTab::support));
         QLabel* line = nullptr;
         for (auto* label : tab->logView()->findChildren<QLabel*>())
             if (label->text().contains(QLatin1String("readable tag")))
                 line = label;
         if (!line) {
             ADD_FAILURE() << "the logged line is not listed";
             return {};
         }
         tab->findChild<SettingsTabScrollContainer*>()->ensureWidgetVisible(tab->logView());
         tab->logView()->findChild<QScrollArea*>()->ensureWidgetVisible(line);
         f.settle();
         return {boxIn(f.window(), *line), kBlue};
     }},
};

// Every status word, secondary line and link reads at 4.5:1 or more on the surface it is drawn on,
// light and dark, and dark with increased contrast.
TEST(Readability, TextsReadOnTheirSurfacesInBothSchemes)
{
    const struct {
        bool dark;
        bool increasedContrast;
        const char* name;
    } schemes[] = {{false, false, "light"}, {true, false, "dark"}, {true, true, "dark-increased-contrast"}};
    for (const auto& [dark, increasedContrast, scheme] : schemes) {
        SettingsFixture fixture;
        fixture.probes.audioCapture = true;                                            // "Granted"
        fixture.microphonePermission().status = MicrophoneAuthorizationStatus::authorized;
        fixture.probes.microphoneAvailable = false;                                    // "Restricted"
        fixture.coordinator().setEnableNotifications(false);                           // "Disabled"
        fixture.window().resize(SettingsView::kIdealSize);
        fixture.show();
        fixture.setDark(dark, increasedContrast);
        for (const auto& text : kTexts) {
            SCOPED_TRACE(std::string(text.name) + " in " + scheme);
            fixture.view().selectTab(text.tab);
            fixture.settle();
            const auto [box, hues] = text.locate(fixture);
            ASSERT_FALSE(box.isEmpty());
            const QImage image = renderWindow(fixture.window());
            const InkReading reading = readInk(image, box, hues);
            EXPECT_GE(reading.contrast, kReadableContrast)
                << reading.ink.name().toStdString() << " on " << reading.surface.name().toStdString();
        }
        for (auto tab : {SettingsTab::speakers, SettingsTab::permissions, SettingsTab::automation}) {
            fixture.view().selectTab(tab);
            fixture.render(QStringLiteral("readability-%1-%2").arg(int(tab)).arg(QLatin1String(scheme)));
        }
    }
}

// A name whose end tells a pair apart keeps its end: whole at the window's first size, cut in
// the middle at its narrowest, and whole in the tooltip.
TEST(Readability, ASpeakerNameKeepsItsEndAtEveryWindowWidth)
{
    SettingsFixture fixture;
    fixture.hardware().addDevice(
        simulated_device::output("PairLUID", "Studio Monitor Pair L", audio_transport::kUSB));
    fixture.hardware().addDevice(
        simulated_device::output("PairRUID", "Studio Monitor Pair R", audio_transport::kUSB));
    fixture.window().resize(SettingsView::kIdealSize);
    fixture.show();
    ASSERT_TRUE(fixture.waitUntil([&] { return fixture.speakerNamed("Studio Monitor Pair L").has_value(); }));
    const std::string id = fixture.speakerNamed("Studio Monitor Pair L")->id();
    fixture.discovery().assignSpeaker(id, StereoChannelSide::left); // chosen: drawn in its widest weight
    auto& tab = showTab<SpeakersTab>(fixture, SettingsTab::speakers);
    auto* row = tab.column(StereoChannelSide::left)->row(id);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->row().isSelected);

    fixture.settle();
    EXPECT_EQ(row->shownName(QFont::DemiBold), "Studio Monitor Pair L") << "at " << row->width();

    fixture.window().resize(SettingsView::kMinimumSize);
    fixture.settle();
    const QString shown = row->shownName(QFont::DemiBold);
    EXPECT_TRUE(shown.contains(QChar(0x2026)) && shown.endsWith(QLatin1String(" Pair L")))
        << shown.toStdString() << " at " << row->width();
    EXPECT_EQ(row->toolTip(), "Studio Monitor Pair L");
    fixture.render("readability-names-narrowest");
}

// A wide window gives the page its whole width: the column grows to its own limit and stays
// centred, and the scroll bar runs along the window's right edge.
TEST(Readability, TheColumnGrowsWithTheWindowAndTheScrollBarKeepsToItsEdge)
{
    SettingsFixture fixture;
    fixture.window().resize(1500, 500); // short: the General tab scrolls
    fixture.show();
    showTab<QWidget>(fixture, SettingsTab::general);
    auto* container = fixture.view().tabContent(SettingsTab::general)->findChild<SettingsTabScrollContainer*>();
    ASSERT_NE(container, nullptr);
    QScrollBar* bar = container->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    const QRect barBox = boxIn(fixture.window(), *bar);
    EXPECT_GE(barBox.right(), fixture.window().width() - 2);
    auto* card = container->widget()->findChild<SettingsSectionCard*>();
    ASSERT_NE(card, nullptr);
    const int column = card->width() + 2 * SettingsTabScrollContainer::kHorizontalInset;
    EXPECT_EQ(column, SettingsTabScrollContainer::kMaxWidth);
    const QRect cardBox = boxIn(fixture.window(), *card);
    const QRect page = boxIn(fixture.window(), *container->viewport());
    EXPECT_NEAR(cardBox.center().x(), page.center().x(), 2);
}

// The Support tab's log list in the dark scheme: its scroll bar draws a thumb a little lighter
// than the list's fill and nothing brighter (no light track or arrows).
TEST(Readability, TheLogListsScrollBarFollowsTheDarkScheme)
{
    SettingsFixture fixture;
    fixture.show();
    fixture.setDark(true);
    auto& tab = showTab<SupportTab>(fixture, SettingsTab::support);
    for (int i = 0; i < 40; ++i)
        DiagnosticLogger::shared().log(LogCategory::raop, "line " + std::to_string(i), false);
    fixture.settle();
    auto* list = tab.logView()->findChild<QScrollArea*>();
    ASSERT_NE(list, nullptr);
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    tab.findChild<SettingsTabScrollContainer*>()->ensureWidgetVisible(tab.logView());
    fixture.settle();
    const QImage image = renderWindow(fixture.window(), 1);
    const QRect box = boxIn(fixture.window(), *bar);
    int darkest = 255;
    int brightest = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const int lightness = image.pixelColor(x, y).lightness();
            darkest = std::min(darkest, lightness);
            brightest = std::max(brightest, lightness);
        }
    EXPECT_GT(brightest, darkest + 20) << "no thumb";
    EXPECT_LT(brightest, 140) << "a light part in a dark window";
    fixture.render("readability-log-list-dark");
}

// What the windows show says what a Linux desktop calls things.
TEST(Readability, NoTabShowsAnotherDesktopsWords)
{
    SettingsFixture fixture;
    fixture.show();
    const char* foreign[] = {"menu bar", "Login Items", "AirPods", "IINA", "com.spotify"};
    int texts = 0;
    for (auto tab : kAllSettingsTabs) {
        fixture.view().selectTab(tab);
        fixture.settle();
        QStringList shown;
        for (auto* text : fixture.view().tabContent(tab)->findChildren<KitText*>())
            shown << text->text();
        for (auto* label : fixture.view().tabContent(tab)->findChildren<QLabel*>())
            shown << label->text();
        for (auto* button : fixture.view().tabContent(tab)->findChildren<TandrelButton*>())
            shown << button->title();
        texts += int(shown.size());
        for (const QString& text : shown) {
            for (const char* word : foreign)
                EXPECT_FALSE(text.contains(QLatin1String(word), Qt::CaseInsensitive))
                    << settingsTabTitle(tab) << ": " << text.toStdString();
        }
    }
    EXPECT_GT(texts, 100);
}

} // namespace
} // namespace tandrel::testing
