#include "tests/ui/settings/TabTestSupport.h"

#include "ui/kit/TandrelBorderlessIconButton.h"
#include "ui/settings/AutomationTab.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>

namespace tandrel::testing {
namespace {

TEST(AutomationTab, ListsTheCommandsAndShowsTheSchemeWithCodeSpans)
{
    SettingsFixture fixture;
    fixture.show();
    AutomationTab& tab = showTab<AutomationTab>(fixture, SettingsTab::automation);
    EXPECT_EQ(tab.schemeTitle()->text(), "<code>tandrel://</code> URL Scheme");
    // The command as this desktop runs it.
    EXPECT_TRUE(tab.schemeDescription()->text().contains("<code>xdg-open &quot;tandrel://...&quot;</code>"));
    EXPECT_FALSE(tab.schemeDescription()->text().contains('`'));
    ASSERT_EQ(tab.copyButtons().size(), 11u);
    EXPECT_EQ(tab.copyButtons()[4]->property("url").toString(), "tandrel://volume?set=50");
    EXPECT_EQ(tab.copyButtons()[0]->accessibleName(), "Copy Toggle stream");
    EXPECT_EQ(tab.copyButtons()[0]->toolTip(), "Copy URL");
    for (auto* button : tab.copyButtons())
        EXPECT_GE(button->sizeHint().height(), 40);
    renderBothSchemes(fixture, "settings-automation");
}

// Copies 1 s apart: the first row reverts at once, the second keeps its check mark until 1.8 s
// after its own copy; copying a URL again does not extend its confirmation.
TEST(AutomationTab, CopyConfirmationsOnVirtualTime)
{
    SettingsFixture fixture;
    fixture.show();
    AutomationTab& tab = showTab<AutomationTab>(fixture, SettingsTab::automation);
    auto* first = tab.copyButtons()[0];
    auto* second = tab.copyButtons()[4];

    QTest::mouseClick(first, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "tandrel://toggle");
    EXPECT_EQ(first->systemName(), "checkmark");
    EXPECT_EQ(first->accessibleName(), "Copied Toggle stream");
    EXPECT_EQ(first->toolTip(), "Copied");
    fixture.loop().advance(1000ms);
    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "tandrel://volume?set=50");
    EXPECT_EQ(first->systemName(), "doc.on.doc");
    EXPECT_EQ(second->systemName(), "checkmark");
    fixture.loop().advance(800ms); // the first copy's reset finds another URL and leaves it
    EXPECT_EQ(second->systemName(), "checkmark");
    fixture.loop().advance(1000ms);
    EXPECT_EQ(second->systemName(), "doc.on.doc");
    EXPECT_EQ(tab.copiedURLCommand(), std::nullopt);

    QTest::mouseClick(second, Qt::LeftButton);
    fixture.loop().advance(1000ms);
    QTest::mouseClick(second, Qt::LeftButton);
    fixture.loop().advance(800ms); // 1.8 s after the first of the two copies
    EXPECT_EQ(second->systemName(), "doc.on.doc");
}

} // namespace
} // namespace tandrel::testing
