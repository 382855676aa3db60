/*
 * Checks launchDetached() with real child processes. The call returns a pid or an error at once,
 * and the way the child ended arrives later through a callback on the main queue. Each test
 * therefore owns a ManualMainLoop and runs it until the report is there.
 */
#include "platform/workspace/DetachedLaunch.h"

#include "platform/dispatch/ManualMainLoop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <thread>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

struct Case {
    const char* name;
    std::vector<std::string> argv;
    DetachedExit expected;
};

TEST(DetachedLaunchTest, ReportsHowTheChildEndedOnTheMainQueue)
{
    // The number beside the kind is the exit status for an exited child and the signal for a
    // killed one; the last script sends SIGTERM to its own shell.
    const Case cases[] = {
        {"exit 0", {"true"}, {DetachedExit::Kind::exited, 0}},
        {"exit 3", {"sh", "-c", "exit 3"}, {DetachedExit::Kind::exited, 3}},
        {"killed", {"sh", "-c", "kill -TERM $$"}, {DetachedExit::Kind::killedBySignal, SIGTERM}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualMainLoop loop;
        std::optional<DetachedExit> reported;
        bool onMain = false;
        // The 30s deadline is longer than the 20s wait below, so a stillRunning report cannot
        // arrive within the time the test waits.
        auto pid = launchDetached(c.argv, [&](const DetachedExit& exit) {
            reported = exit;
            onMain = mainQueue().isCurrent();
        }, 30s);
        ASSERT_TRUE(pid.ok());
        EXPECT_GT(*pid, 0);
        ASSERT_TRUE(loop.runUntil([&] { return reported.has_value(); }, 20s));
        EXPECT_EQ(*reported, c.expected);
        EXPECT_TRUE(onMain);
    }
}

TEST(DetachedLaunchTest, AChildStillRunningAtTheDeadlineIsReportedOnceAndReapedLater)
{
    ManualMainLoop loop;
    std::vector<DetachedExit> reports;
    auto pid = launchDetached({"sleep", "30"}, [&](const DetachedExit& exit) { reports.push_back(exit); }, 100ms);
    ASSERT_TRUE(pid.ok());
    ASSERT_TRUE(loop.runUntil([&] { return !reports.empty(); }, 20s));
    EXPECT_EQ(reports.front(), (DetachedExit {DetachedExit::Kind::stillRunning, 0}));

    // Succeeds only if the child still exists, so this also shows that reaching the deadline did
    // not end it.
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    // Reaped by the worker: the pid stops naming a process (a zombie would still answer kill 0).
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (::kill(*pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_NE(::kill(*pid, 0), 0);
    // Delivers whatever is still queued, so that a second report after the reaping would be
    // counted.
    loop.runPending();
    EXPECT_EQ(reports.size(), 1u);
}

TEST(DetachedLaunchTest, AMissingProgramIsAnErrorAndNothingIsReported)
{
    ManualMainLoop loop;
    bool reported = false;
    auto pid = launchDetached({"tandrel-no-such-program"}, [&](const DetachedExit&) { reported = true; });
    ASSERT_FALSE(pid.ok());
    EXPECT_EQ(pid.error().code, ENOENT);
    EXPECT_NE(pid.error().message.find("tandrel-no-such-program"), std::string::npos);
    // An empty argument list is an error too, even without a callback.
    EXPECT_FALSE(launchDetached({}).ok());
    loop.runPending();
    EXPECT_FALSE(reported);
}

TEST(DetachedLaunchTest, ArgumentsReachTheProgramVerbatimWithoutAShell)
{
    ManualMainLoop loop;
    std::optional<DetachedExit> reported;
    // The child compares its argument with the text: a shell in between would have expanded it.
    const std::string text = "$(echo expanded) *; 'quoted'";
    // The word after the script becomes $0, so the two copies of the text are $1 and $2. The
    // comparison exits with 0 when they are equal.
    auto pid = launchDetached({"sh", "-c", "[ \"$1\" = \"$2\" ]", "sh", text, text},
                              [&](const DetachedExit& exit) { reported = exit; });
    ASSERT_TRUE(pid.ok());
    ASSERT_TRUE(loop.runUntil([&] { return reported.has_value(); }, 20s));
    EXPECT_EQ(*reported, (DetachedExit {DetachedExit::Kind::exited, 0}));
}

} // namespace
} // namespace tandrel
