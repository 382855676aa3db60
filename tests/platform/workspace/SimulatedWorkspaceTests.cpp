/*
 * Launches and terminates made-up applications on a simulated workspace and checks which observers
 * hear of it, and when. Each test creates a ManualMainLoop first, since handlers run only inside
 * its runPending(). The handlers write into captured locals, which the test reads after the loop
 * has run.
 */
#include "platform/workspace/SimulatedWorkspace.h"

#include "platform/dispatch/ManualMainLoop.h"

#include <gtest/gtest.h>

#include <thread>

namespace tandrel {
namespace {

RunningApplication app(std::int32_t pid, std::string id)
{
    RunningApplication a;
    a.processIdentifier = pid;
    a.bundleIdentifier = id;
    a.localizedName = id;
    a.isRegular = true;
    return a;
}

TEST(SimulatedWorkspaceTest, NoticesReachTheObserversOfTheirKindOnTheMainQueue)
{
    ManualMainLoop loop;
    SimulatedWorkspace workspace;
    std::vector<std::string> seen;
    auto onLaunch = workspace.addObserver(Workspace::Notice::didLaunchApplication,
        [&](const RunningApplication& a) { seen.push_back("+" + *a.bundleIdentifier); });
    workspace.addObserver(Workspace::Notice::didTerminateApplication,
        [&](const RunningApplication& a) { seen.push_back("-" + *a.bundleIdentifier); });

    // Joining before terminate() fixes the order of the three notices, two launches from another
    // thread and then the termination.
    std::thread([&] {
        workspace.launch(app(10, "a"));
        workspace.launch(app(11, "b"));
    }).join();
    EXPECT_TRUE(seen.empty()); // nothing runs before the main queue does
    EXPECT_TRUE(workspace.terminate(10));
    // Pid 99 was never launched, so no notice is posted for it and the list below has three
    // entries.
    EXPECT_FALSE(workspace.terminate(99));
    loop.runPending();
    EXPECT_EQ(seen, (std::vector<std::string> { "+a", "+b", "-a" }));
    EXPECT_EQ(workspace.runningApplications(), std::vector<RunningApplication> { app(11, "b") });

    // A notice already posted is not delivered to an observer removed before it runs.
    workspace.launch(app(12, "c"));
    workspace.removeObserver(onLaunch);
    loop.runPending();
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(workspace.observerCount(), 1u);
}

TEST(SimulatedWorkspaceTest, AHandlerMayRemoveAnotherObserverOfTheSameNotice)
{
    ManualMainLoop loop;
    SimulatedWorkspace workspace;
    int secondCalls = 0;
    Workspace::ObserverToken second = 0;
    workspace.addObserver(
        Workspace::Notice::didLaunchApplication, [&](const RunningApplication&) { workspace.removeObserver(second); });
    // The first handler holds the token by reference and so sees the value stored here. The
    // expected zero needs the removal to take effect within the notice already being delivered.
    second = workspace.addObserver(
        Workspace::Notice::didLaunchApplication, [&](const RunningApplication&) { ++secondCalls; });
    workspace.launch(app(1, "x"));
    loop.runPending();
    EXPECT_EQ(secondCalls, 0);
}

} // namespace
} // namespace tandrel
