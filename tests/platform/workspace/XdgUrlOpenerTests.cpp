#include "platform/workspace/XdgUrlOpener.h"

#include "tests/platform/workspace/StubTools.h"
#include "tests/support/LogLines.h"

#include <gtest/gtest.h>

#include <csignal>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

TEST(XdgUrlOpenerTest, MailGoesToXdgEmailAndTheRestToXdgOpen)
{
    const std::pair<std::string, std::string> rows[] = {
        {"mailto:support@tandrel.example?subject=%5BTandrel%5D&body=a%26b", "xdg-email"},
        {"MAILTO:support@tandrel.example", "xdg-email"},
        {"https://tandrel.example/help", "xdg-open"},
        {"mailto", "xdg-open"},
        {"", "xdg-open"},
    };
    for (const auto& [url, helper] : rows) {
        SCOPED_TRACE(url);
        EXPECT_EQ(XdgUrlOpener::commandFor(url), (std::vector<std::string> {helper, url}));
    }
}

// Stub helpers record their arguments, then end as each case asks.
class XdgUrlOpenerLaunchTest : public ::testing::Test {
protected:
    // A long settle time by default, so that a slow machine never reads a quick exit as running.
    std::optional<bool> open(const std::string& url, std::chrono::milliseconds settle = 20s)
    {
        std::optional<bool> outcome;
        bool onMain = false;
        XdgUrlOpener(settle).open(url, [&](bool opened) {
            outcome = opened;
            onMain = mainQueue().isCurrent();
        });
        EXPECT_FALSE(outcome.has_value()) << "answered before open() returned";
        loop_.runUntil([&] { return outcome.has_value(); }, 20s);
        EXPECT_TRUE(onMain);
        return outcome;
    }

    testing::StubTools tools_;
    ManualMainLoop loop_;
    std::shared_ptr<testing::LogLines> log_ = testing::LogLines::install();
    testing::LogSinkReset resetLog_;
};

TEST_F(XdgUrlOpenerLaunchTest, TheOutcomeFollowsHowTheHelperEnded)
{
    const std::string mail = "mailto:support@tandrel.example?subject=%5BTandrel%5D%20Bug&body=x%26y%23z%2B%25%0A";
    struct Case {
        const char* name;
        std::string then; // the stub's body after it recorded its arguments
        bool opened;
        const char* logged; // nullptr: no line
        std::chrono::milliseconds settle = 20s;
    };
    const Case cases[] = {
        {"exits 0", "exit 0", true, nullptr},
        {"exits 3", "exit 3", false, "I xdg-email exited with status 3"},
        {"killed", "kill -TERM $$", false, "I xdg-email was stopped by signal 15"},
        // Some clients keep the helper in the foreground: still running at the settle time counts.
        {"keeps running", "echo $$ > \"" + (tools_.records() / "pid").string() + "\"; exec /bin/sleep 30", true, nullptr,
         200ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(tools_.records() / "xdg-email");
        log_->clear();
        tools_.recordingStub("xdg-email", c.then);
        EXPECT_EQ(open(mail, c.settle), c.opened);
        // The whole URL arrives as one argument, untouched by any shell.
        EXPECT_EQ(tools_.recorded(loop_, "xdg-email"), mail + "\n");
        if (c.logged)
            EXPECT_EQ(log_->lines(), std::vector<std::string> {c.logged});
        else
            EXPECT_TRUE(log_->lines().empty());
    }
    const auto sleeper = testing::readFile(tools_.records() / "pid");
    ::kill(std::stoi(sleeper), SIGKILL);
}

TEST_F(XdgUrlOpenerLaunchTest, AMissingHelperIsNotOpenedAndSaysWhy)
{
    tools_.recordingStub("xdg-open");
    EXPECT_EQ(open("mailto:support@tandrel.example"), false);
    EXPECT_EQ(log_->count("I URL helper could not be started: xdg-email"), 1u);
    EXPECT_FALSE(std::filesystem::exists(tools_.records() / "xdg-open"));

    EXPECT_EQ(open("https://tandrel.example/"), true);
    EXPECT_EQ(tools_.recorded(loop_, "xdg-open"), "https://tandrel.example/\n");
}

} // namespace
} // namespace tandrel
