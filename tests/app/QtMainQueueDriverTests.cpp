/*
 * Checks that Qt's event loop runs the tasks of the main queue while a QtMainQueueDriver exists.
 * Each test creates the driver first, posts its tasks, then turns the loop through spinUntil. The
 * tasks report through locals captured by reference, which the wait condition reads between turns.
 */
#include "app/QtMainQueueDriver.h"

#include "platform/dispatch/MainQueue.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

// Runs the Qt event loop until `done` or a generous limit.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

TEST(QtMainQueueDriverTest, TheEventLoopRunsPostsFromAnyThreadAndDelayedTasksInOrder)
{
    QtMainQueueDriver driver;
    std::vector<std::string> ran;
    bool onMainThread = true;
    // Taken before asyncAfter, so the span measured from here covers the whole delay and the 120
    // ms lower bound holds.
    auto posted = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point delayedRanAt;

    mainQueue().asyncAfter(120ms, [&] {
        delayedRanAt = std::chrono::steady_clock::now();
        ran.push_back("delayed");
    });
    std::thread worker([&] {
        for (int index = 0; index < 3; ++index)
            mainQueue().async([&, index] {
                onMainThread = onMainThread && mainQueue().isCurrent();
                ran.push_back("post" + std::to_string(index));
            });
    });
    // The worker only posts, so it can end before the loop turns for the first time.
    worker.join();

    ASSERT_TRUE(spinUntil([&] { return ran.size() == 4; }));
    EXPECT_EQ(ran, (std::vector<std::string> {"post0", "post1", "post2", "delayed"}));
    EXPECT_TRUE(onMainThread);
    EXPECT_GE(delayedRanAt - posted, 120ms); // never early
}

TEST(QtMainQueueDriverTest, ATaskPostedByATaskRunsToo)
{
    QtMainQueueDriver driver;
    int depth = 0;
    std::function<void()> again = [&] {
        // Runs one to four each post a successor and the fifth posts none, so depth stops at 5.
        if (++depth < 5)
            mainQueue().async(again);
    };
    mainQueue().async(again);
    EXPECT_TRUE(spinUntil([&] { return depth == 5; }));
}

} // namespace
} // namespace tandrel
