/*
 * Runs the report generator's three ways out, the clipboard, a saved file and a support mail,
 * against a fake desktop. Desk plays the clipboard, dialog, activator and URL opener at once and
 * records what it was asked; FixedHost answers with constants. Each generator test first calls
 * start(), then sets Desk's replies, runs one action and checks Desk and the log. The mail URL and
 * the build's contact values are also tested on their own.
 */
#include "diagnostics/DiagnosticReportGenerator.h"
#include "diagnostics/GraphemeCount.h"
#include "diagnostics/SupportContact.h"
#include "diagnostics/SupportMailURL.h"

#include "capture/DSPProcessor.h"
#include "platform/url/URL.h"
#include "tests/coordinator/support/CoordinatorFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

// Constant answers, the clock above all, let two reports made at different moments be compared for
// equality.
class FixedHost final : public DiagnosticHostInfo {
public:
    WallTime now() const override { return WallTime(1'765'567'231'000ms); }
    std::string osVersion() const override { return "Debian GNU/Linux 12 (bookworm) 6.1.0-28-amd64"; }
    std::optional<std::string> bundleIdentifier() const override { return std::nullopt; }
    std::string bundlePath() const override { return "/opt/tandrel/bin/tandrel"; }
    std::int32_t processID() const override { return 4242; }
};

// One record of every desktop call, in order.
struct Desk final : Clipboard, SaveDialog, AppActivator, UrlOpener {
    std::vector<std::string> calls;
    std::string clipboard;
    // Left empty, this is a cancelled dialog; a path is the user's choice.
    std::optional<std::filesystem::path> answer;
    std::optional<Request> request;
    bool opens = true;
    std::optional<std::string> openedURL;

    void setText(const std::string& text) override
    {
        calls.push_back("clipboard");
        clipboard = text;
    }
    std::optional<std::filesystem::path> run(const Request& r) override
    {
        calls.push_back("dialog");
        request = r;
        return answer;
    }
    void activate() override { calls.push_back("activate"); }
    void open(const std::string& url, std::function<void(bool)> completion) override
    {
        calls.push_back("open");
        openedURL = url;
        // Runs before open() returns, so a test can read the outcome right after the call, without
        // turning the loop.
        completion(opens);
    }
};

std::string readFile(const std::filesystem::path& path)
{
    // Binary mode keeps line endings as written, so the comparison is byte for byte. A file that
    // can't be opened reads as "".
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class SupportDeskTest : public testing::CoordinatorFixture {
protected:
    // Log lines from creation and from the first loop run are cleared last. A test may then take
    // any line it finds as the effect of its own action, and CancelledExport can demand an empty
    // log.
    StereoCoordinator& start()
    {
        auto& coordinator = create();
        loop_.runPending();
        log_->clear();
        return coordinator;
    }

    Desk desk_;
    DiagnosticReportGenerator generator_ { std::make_shared<FixedHost>() };
};

TEST_F(SupportDeskTest, CopyPutsTheReportOnTheClipboardAndCountsGraphemes)
{
    auto& coordinator = start();
    // The family emoji is three people of 4 bytes and two joiners of 3, so 18 bytes that count as
    // one character.
    discovery_->setSpeakers({ AirPlaySpeaker("F", "F@x", "Famille \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d"
                                                         "\xf0\x9f\x91\xa7",
                                             "h", "10.0.0.2", 7000, "m", "", "0,1", "0", "0x4",
                                             SpeakerTransportKind::airPlay) });
    discovery_->setLeftSpeakerID("F");

    const auto report = generator_.copyReportToClipboard(coordinator, desk_);
    EXPECT_EQ(desk_.clipboard, report);
    EXPECT_THAT(report, ::testing::HasSubstr("`Famille \xf0\x9f\x91\xa8"));
    const auto count = graphemeCount(report);
    // One family alone takes 17 off the byte count, more than the margin of 10, so a count of
    // bytes fails here.
    EXPECT_LT(count + 10, report.size()); // the family and the dashes are one character each
    EXPECT_TRUE(log_->contains("I Full diagnostic report copied to clipboard (" + std::to_string(count)
                               + " characters)."));
}

TEST_F(SupportDeskTest, ExportProposesADatedNameAndWritesTheReport)
{
    auto& coordinator = start();
    const auto folder = directory_ / "exports";
    // The export doesn't create a missing folder, as the vanished-folder test shows.
    std::filesystem::create_directory(folder);
    desk_.answer = folder / "report.md";

    // The same Desk serves as dialog and activator, so a single list shows that the app is brought
    // forward before the dialog appears.
    generator_.exportReportToFile(coordinator, desk_, desk_);
    EXPECT_THAT(desk_.calls, ::testing::ElementsAre("activate", "dialog"));
    ASSERT_TRUE(desk_.request);
    EXPECT_EQ(desk_.request->title, "Export Tandrel Diagnostic Report");
    // Only the shape of the date is checked, so the test does not depend on the time zone.
    EXPECT_TRUE(std::regex_match(desk_.request->proposedFileName,
                                 std::regex(R"(Tandrel_Diagnostic_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.md)")))
        << desk_.request->proposedFileName;
    EXPECT_EQ(readFile(*desk_.answer), generator_.generateMarkdownAndJSONReport(coordinator));
    EXPECT_TRUE(log_->contains("I Rapport de diagnostic exporté vers " + desk_.answer->string()));
}

TEST_F(SupportDeskTest, CancelledExportWritesAndLogsNothing)
{
    auto& coordinator = start();
    // No answer is set, so the dialog reports a cancel.
    generator_.exportReportToFile(coordinator, desk_, desk_);
    EXPECT_TRUE(log_->lines().empty());
}

TEST_F(SupportDeskTest, ExportIntoAVanishedFolderLogsTheErrorLine)
{
    auto& coordinator = start();
    desk_.answer = directory_ / "gone" / "report.md";
    generator_.exportReportToFile(coordinator, desk_, desk_);
    EXPECT_FALSE(std::filesystem::exists(*desk_.answer));
    EXPECT_EQ(log_->count("E Erreur lors de l'export du rapport: "), 1u);
}

TEST_F(SupportDeskTest, MailURLDecodesBackToExactlyTheSubjectAndBody)
{
    const std::string subject = "[Tandrel] Bug Report — macOS";
    // Holds the characters that would break a query if left raw (& = # + % ?), both CRLF and a
    // lone LF, and multi-byte text.
    const std::string body = "a & b=c #1 + 100% ?\r\nline \xc3\xa9\n• done/x";
    const auto url = supportMailURL("support@tandrel.example", subject, body);
    EXPECT_TRUE(url.starts_with("mailto:support@tandrel.example?subject=%5BTandrel%5D%20Bug%20Report%20"));
    // A space must be %20 and a plus %2B: in a mailto URL "+" is a literal plus, not a space.
    EXPECT_EQ(url.find('+'), std::string::npos);
    EXPECT_EQ(url.find(' '), std::string::npos);
    const auto query = url.substr(url.find('?') + 1);
    const auto bodyAt = query.find("&body=");
    ASSERT_NE(bodyAt, std::string::npos);
    EXPECT_EQ(query.find('&', bodyAt + 1), std::string::npos) << "the body carries no raw '&'";
    // 8 is the length of "subject=" and 6 below that of "&body=".
    EXPECT_EQ(percentDecoded(query.substr(8, bodyAt - 8)), subject);
    EXPECT_EQ(percentDecoded(query.substr(bodyAt + 6)), body);
}

TEST_F(SupportDeskTest, MailOutcomeFollowsTheOpener)
{
    auto& coordinator = start();
    for (bool opens : { true, false }) {
        desk_.opens = opens;
        // Without this the success line of the first round would still be found in the second.
        log_->clear();
        std::optional<bool> outcome;
        generator_.openSupportEmailClient(coordinator, { true, "Hello & #goodbye", true }, desk_, desk_,
                                          [&](bool opened) { outcome = opened; });
        // The optional starts unset, so this also fails if the callback is never called.
        EXPECT_EQ(outcome, opens);
        ASSERT_TRUE(desk_.openedURL);
        EXPECT_TRUE(desk_.openedURL->starts_with("mailto:" + std::string(supportContact().email) + "?subject="));
        const auto bodyAt = desk_.openedURL->find("&body=");
        // The clipboard holds the mail's full text in both rounds, so the user can still paste it
        // when no mail client opens.
        EXPECT_EQ(percentDecoded(desk_.openedURL->substr(bodyAt + 6)), desk_.clipboard);
        EXPECT_THAT(desk_.clipboard, ::testing::HasSubstr("\nHello & #goodbye\n"));
        EXPECT_EQ(log_->contains("I Opening mail client for support (Bug, logs=true)."), opens);
        EXPECT_EQ(log_->contains("E No mail client could be opened for support."), !opens);
    }
}

TEST(SupportContactTest, TheBuildsValuesAreAnAddressAndAWebSite)
{
    // The values are set by the build, so only their form is checked: an "@" in the address, a
    // company, and a web URL with a host.
    const auto& contact = supportContact();
    EXPECT_NE(contact.email.find('@'), std::string_view::npos);
    EXPECT_FALSE(contact.company.empty());
    const auto site = URL::parse(contact.website);
    EXPECT_THAT(site.scheme(), ::testing::AnyOf("https", "http"));
    ASSERT_TRUE(site.host());
    EXPECT_FALSE(site.host()->empty());
}

TEST_F(SupportDeskTest, ATooLongMessageOpensNothingButStaysOnTheClipboard)
{
    auto& coordinator = start();
    // Escaped as %26, the 51,200 characters become 153,600 bytes of URL.
    const std::string message(50 * 1024, '&'); // three URL bytes each
    std::optional<bool> outcome;
    generator_.openSupportEmailClient(coordinator, { false, message, false }, desk_, desk_,
                                      [&](bool opened) { outcome = opened; });
    // The callback still runs and reports false, although the opener was never asked.
    EXPECT_EQ(outcome, false);
    EXPECT_FALSE(desk_.openedURL);
    EXPECT_THAT(desk_.clipboard, ::testing::HasSubstr(message));
}

} // namespace
} // namespace tandrel
