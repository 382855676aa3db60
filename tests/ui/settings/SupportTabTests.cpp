/*
 * Tests the support page from typing a message to handing it to a mail client, along with the
 * diagnostic report, the log list and the about section. In most tests one recording object takes
 * the place of the clipboard, save dialog, activator and URL opener, so whatever leaves the page
 * can be read back. The opener answers through the main queue, so a test has to settle between
 * sending and reading the note. The last test keeps the page's own services and replaces only the
 * xdg-email program.
 */
#include "tests/platform/workspace/StubTools.h"
#include "tests/ui/settings/TabTestSupport.h"

#include "diagnostics/DiagnosticReportGenerator.h"
#include "ui/kit/KitPalette.h"
#include "ui/kit/KitText.h"
#include "ui/kit/TandrelButton.h"
#include "ui/kit/TandrelSwitch.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/settings/SupportTab.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

namespace tandrel::testing {
namespace {

// The desktop as the tab sees it: what reached the clipboard, the dialog and the opener, which
// answers on the main queue as the real one does.
struct RecordingDesk final : Clipboard, SaveDialog, AppActivator, UrlOpener {
    std::string clipboard;
    int dialogs = 0;
    bool opens = true;
    std::vector<std::string> openedURLs;

    void setText(const std::string& text) override { clipboard = text; }
    // Counts the request and returns no path, as a cancelled dialog would.
    std::optional<std::filesystem::path> run(const Request&) override
    {
        ++dialogs;
        return std::nullopt;
    }
    void activate() override {}
    void open(const std::string& url, std::function<void(bool)> completion) override
    {
        openedURLs.push_back(url);
        // The answer is copied from opens when the URL is handed over, so changing opens later
        // affects only the next send. The completion runs once the main queue does, never inside
        // open().
        mainQueue().async([completion = std::move(completion), opened = opens] { completion(opened); });
    }
};

class SupportTabTest : public ::testing::Test {
protected:
    SupportTabTest()
    {
        // Starts from the services of the running program and replaces those that reach the
        // desktop. One object plays four roles, so a test can compare the clipboard with the
        // opened URL.
        SupportTabServices services = SupportTabServices::forRunningProgram(&fixture_.view());
        services.reports = reports_;
        services.clipboard = desk_;
        services.saveDialog = desk_;
        services.activator = desk_;
        services.urlOpener = desk_;
        services.website = "https://tandrel.example/help";
        fixture_.view().setTabContent(SettingsTab::support, new SupportTab(fixture_.view(), services));
        fixture_.show();
        fixture_.view().selectTab(SettingsTab::support);
        fixture_.settle();
        // The log is shared by the whole process, so lines from the setup or from earlier tests
        // would otherwise appear in the list. The settle() that follows lets the page take up the
        // cleared log.
        DiagnosticLogger::shared().clear();
        fixture_.settle();
    }
    SupportTab& tab() { return *qobject_cast<SupportTab*>(fixture_.view().tabContent(SettingsTab::support)); }
    // The body the last send put on the clipboard, as the URL carries it too.
    std::string sentBody() const
    {
        // Needs at least one opened URL, since back() on an empty vector is undefined.
        const QUrl url(QString::fromStdString(desk_->openedURLs.back()));
        // The query is cut while still encoded and decoded afterwards. An "&" typed by the user is
        // "%26" at that stage, so the cut stops only at a real separator; decoding first would
        // shorten "It & # stopped" to "It ".
        return QUrl::fromPercentEncoding(url.query(QUrl::FullyEncoded).section("body=", 1).section('&', 0, 0).toUtf8())
            .toStdString();
    }

    SettingsFixture fixture_;
    // Created by its initialiser before the constructor body runs, which passes it on to the
    // services.
    std::shared_ptr<RecordingDesk> desk_ = std::make_shared<RecordingDesk>();
    std::shared_ptr<DiagnosticReportGenerator> reports_
        = std::make_shared<DiagnosticReportGenerator>(std::make_shared<SystemDiagnosticHostInfo>());
};

TEST_F(SupportTabTest, KindSenderAndMessage)
{
    EXPECT_EQ(tab().sendButton()->title(), "Send Bug Report…");
    EXPECT_EQ(tab().messagePlaceholder()->text(), "Describe what happened, steps to reproduce, and your speaker setup…");
    EXPECT_TRUE(tab().messagePlaceholder()->isVisible());
    // The height limits are set on the widget around the editor, not on the editor itself.
    auto* editorField = tab().messageEditor()->parentWidget();
    EXPECT_EQ(editorField->minimumHeight(), 120);
    EXPECT_EQ(editorField->maximumHeight(), 168);

    tab().setKind(SupportRequestKind::featureRequest);
    EXPECT_EQ(tab().sendButton()->title(), "Send Request…");
    EXPECT_EQ(tab().messagePlaceholder()->text(), "Describe the feature or improvement you'd like to see…");
    QTest::keyClicks(tab().messageEditor(), "Night mode");
    EXPECT_FALSE(tab().messagePlaceholder()->isVisible());
    // The placeholder depends on the text and not only on the kind, so switching back must not lay
    // it over what was typed.
    tab().setKind(SupportRequestKind::bugReport);
    EXPECT_EQ(tab().form().notes, "Night mode"); // the text stays
    EXPECT_FALSE(tab().messagePlaceholder()->isVisible());

    // Stored as typed, quotes, "&", "#" and emoji included.
    QTest::keyClicks(tab().senderField(), QStringLiteral("  \"Ann & Bob\" #1 "));
    // The emoji takes two UTF-16 units, and keyClicks would send them as two separate keys. One
    // key event carrying the whole text delivers it in one piece.
    QTest::sendKeyEvent(QTest::Click, tab().senderField(), Qt::Key_unknown, QStringLiteral("🎧"), Qt::NoModifier);
    const QString sender = QStringLiteral("  \"Ann & Bob\" #1 🎧");
    // The leading spaces are stored too; trimming happens only when the request is made from the
    // form.
    EXPECT_EQ(fixture_.stored("Tandrel.SupportSenderEmail"), DefaultsValue(sender.toStdString()));
}

// The mail hand-off's answer decides the note: green when a client opened, orange when none did;
// each for 3 s, the first reset to fire hiding it.
TEST_F(SupportTabTest, SendShowsWhatTheHandOffReported)
{
    QTest::keyClicks(tab().senderField(), "   ");
    QTest::keyClicks(tab().messageEditor(), "It & # stopped");
    tab().sendMessage();
    fixture_.settle();
    ASSERT_EQ(desk_->openedURLs.size(), 1u);
    EXPECT_TRUE(desk_->openedURLs[0].starts_with("mailto:"));
    // The clipboard must hold the same body as the URL, so the user can paste it if the mail
    // client loses it.
    EXPECT_EQ(desk_->clipboard, sentBody());
    EXPECT_NE(sentBody().find("It & # stopped"), std::string::npos);
    EXPECT_EQ(sentBody().find("Reply-To: "), std::string::npos); // a sender of spaces is none
    ASSERT_TRUE(tab().sendNote()->isVisible());
    EXPECT_EQ(tab().shownNote(), SupportSendNote::opened);
    EXPECT_EQ(tab().sendNoteText()->text(), "Email opened — report copied to clipboard");
    EXPECT_EQ(tab().sendNoteText()->role(), KitText::Role::green);

    // The first send's reset is due at 3 s. The second send comes at 2 s, so the 1 s added further
    // down reaches that reset and hides the second note after just one second.
    fixture_.loop().advance(2s);
    desk_->opens = false;
    tab().sendMessage();
    fixture_.settle();
    EXPECT_EQ(tab().sendNoteText()->text(), "Couldn't open a mail client — message copied to clipboard");
    EXPECT_EQ(tab().sendNoteText()->role(), KitText::Role::orange);
    fixture_.loop().advance(1s); // the first send's reset
    EXPECT_FALSE(tab().sendNote()->isVisible());
    EXPECT_EQ(tab().form().notes, "It & # stopped"); // nothing is cleared

    // A message too long for a URL (each "&" takes three bytes there): nothing opens, the orange
    // note, the body on the clipboard.
    tab().messageEditor()->setPlainText(QString(50 * 1024, QChar('&')));
    // 51,200 ampersands become 153,600 bytes as "%26". The opener would answer yes here, so the
    // orange note can only come from the length, and the count of opened URLs stays at 2.
    desk_->opens = true;
    tab().sendMessage();
    fixture_.settle();
    EXPECT_EQ(desk_->openedURLs.size(), 2u);
    EXPECT_EQ(tab().shownNote(), SupportSendNote::notOpened);
    EXPECT_NE(desk_->clipboard.find(std::string(50 * 1024, '&')), std::string::npos);
}

TEST_F(SupportTabTest, DiagnosticsCopySaveClearAndTheLogList)
{
    tab().copyReport();
    EXPECT_EQ(desk_->clipboard.substr(0, 2), "# ");
    EXPECT_NE(desk_->clipboard.find("```json"), std::string::npos);
    EXPECT_EQ(tab().copyButton()->title(), "Copied");
    // The title is still "Copied" at 1900 ms and back to normal at 2000 ms, which places the reset
    // in the last 100 ms.
    fixture_.loop().advance(1900ms);
    EXPECT_EQ(tab().copyButton()->title(), "Copied");
    fixture_.loop().advance(100ms);
    EXPECT_EQ(tab().copyButton()->title(), "Copy Report");

    QTest::mouseClick(tab().saveButton(), Qt::LeftButton);
    EXPECT_EQ(desk_->dialogs, 1);

    EXPECT_EQ(tab().logView()->height(), 140);
    for (int i = 0; i < 70; ++i)
        DiagnosticLogger::shared().log(LogCategory::raop, "line " + std::to_string(i), i == 69);
    fixture_.settle();
    ASSERT_EQ(tab().shownLogRows().size(), 60u);
    EXPECT_EQ(tab().shownLogRows().back().message, "line 69");
    EXPECT_TRUE(tab().shownLogRows().back().isError);
    const auto labels = tab().logView()->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 60);
    // The error colour is written into the label's text, so the test looks for the name of the
    // current palette's red there.
    EXPECT_TRUE(labels.back()->text().contains(UiEnvironment::paletteOf(&tab()).red.name()));
    QTest::keyClicks(tab().messageEditor(), "Typed text");
    for (bool dark : {false, true}) {
        fixture_.setDark(dark);
        auto* scroll = tab().findChild<QScrollArea*>();
        // Back to the top first, because the pass before left the page scrolled to its end.
        scroll->verticalScrollBar()->setValue(0);
        fixture_.render(QString("settings-support-") + (dark ? "dark" : "light"));
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        fixture_.render(QString("settings-support-bottom-") + (dark ? "dark" : "light"));
    }

    QTest::mouseClick(tab().clearButton(), Qt::LeftButton);
    fixture_.settle();
    EXPECT_TRUE(tab().shownLogRows().empty());
    // The labels have to go as well as the rows behind them.
    EXPECT_TRUE(tab().logView()->findChildren<QLabel*>().isEmpty());
}

TEST_F(SupportTabTest, AboutNamesTheVersionAndLinksTheSite)
{
    // The two literals are joined at compile time, so the expected text follows the version of the
    // build.
    EXPECT_EQ(tab().aboutTitle()->text(), "Tandrel " TANDREL_PROJECT_VERSION);
    ASSERT_NE(tab().websiteLink(), nullptr);
    // The link shows only the host, while a click opens the full address.
    EXPECT_TRUE(tab().websiteLink()->text().contains(">tandrel.example<"));
    Q_EMIT tab().websiteLink()->linkActivated("https://tandrel.example/help");
    EXPECT_EQ(desk_->openedURLs, (std::vector<std::string> {"https://tandrel.example/help"}));
}

} // namespace
} // namespace tandrel::testing

namespace tandrel::testing {
namespace {

// The tab as the program builds it: the desktop's clipboard and a stub xdg-email alone on the
// PATH, which exits 0 (a client opened) or 3 (none did).
TEST(SupportTabDesktop, SendGoesThroughXdgEmail)
{
    // Declared before the fixture, so the stub tools are in place when the page is built and are
    // removed only after it is gone.
    StubTools tools;
    SettingsFixture fixture;
    fixture.show();
    auto& tab = showTab<SupportTab>(fixture, SettingsTab::support);
    // Typed once for both cases, since sending does not clear the message.
    QTest::keyClicks(tab.messageEditor(), "Both speakers went quiet");
    const std::pair<const char*, SupportSendNote> cases[] = {{"exit 0", SupportSendNote::opened},
                                                             {"exit 3", SupportSendNote::notOpened}};
    for (const auto& [then, note] : cases) {
        SCOPED_TRACE(then);
        // Removes the record of the previous case, which could otherwise be taken for this one's.
        std::filesystem::remove(tools.records() / "xdg-email");
        tools.recordingStub("xdg-email", then);
        tab.sendMessage();
        const auto recorded = tools.recorded(fixture.loop(), "xdg-email");
        ASSERT_TRUE(recorded.has_value());
        EXPECT_TRUE(recorded->starts_with("mailto:"));
        // A real process has to exit before the note is known, so the wait allows up to 20 s and
        // ends as soon as this case's note appears.
        EXPECT_TRUE(fixture.loop().runUntil([&] { return tab.shownNote() == note; }, 20s));
        EXPECT_TRUE(QGuiApplication::clipboard()->text().contains("Both speakers went quiet"));
        // Lets the reset run out, so the next case starts with no note and no pending timer that
        // would hide its own too early.
        fixture.loop().advance(3s);
        EXPECT_FALSE(tab.shownNote().has_value());
    }
}

} // namespace
} // namespace tandrel::testing
