#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/ManualMainLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace tandrel {
namespace {

// The launch checks of the application run at 1.5, 4, 8 and 14 s.
TEST(ManualMainLoop, FiresTimersInOrderWithoutSleeping)
{
    ManualMainLoop loop;
    std::vector<std::string> fired;
    const auto wallStart = std::chrono::steady_clock::now();
    mainQueue().asyncAfter(14s, [&] { fired.push_back("14"); });
    mainQueue().asyncAfter(4s, [&] { fired.push_back("4"); });
    mainQueue().asyncAfter(1500ms, [&] {
        fired.push_back("1.5");
        // Posted by a timer: runs in the same turn, before the 4 s timer.
        mainQueue().async([&] { fired.push_back("posted by 1.5"); });
    });
    mainQueue().asyncAfter(8s, [&] { fired.push_back("8"); });

    loop.advance(1s);
    EXPECT_TRUE(fired.empty());
    loop.advance(7s); // now at 8 s exactly: the 8 s timer is due
    EXPECT_EQ(fired, (std::vector<std::string>{"1.5", "posted by 1.5", "4", "8"}));
    loop.advance(10s);
    EXPECT_EQ(fired.back(), "14");
    EXPECT_LT(std::chrono::steady_clock::now() - wallStart, 5s);
}

TEST(ManualMainLoop, TimersSeeVirtualTimeAtTheirDeadline)
{
    ManualMainLoop loop;
    const auto start = loop.now();
    std::vector<std::chrono::milliseconds> seen;
    for (auto delay : {300ms, 100ms, 200ms}) {
        mainQueue().asyncAfter(delay, [&] {
            seen.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(mainQueue().now() - start));
        });
    }
    loop.advance(1s);
    EXPECT_EQ(seen, (std::vector<std::chrono::milliseconds>{100ms, 200ms, 300ms}));
    EXPECT_EQ(loop.now() - start, 1s);
}

TEST(ManualMainLoop, PostsFromOtherThreadsRunInPostingOrderOnTheMainThread)
{
    ManualMainLoop loop;
    std::vector<int> order;
    std::atomic<bool> allOnMain{true};
    std::thread producer([&] {
        EXPECT_FALSE(mainQueue().isCurrent());
        for (int i = 0; i < 500; ++i) {
            mainQueue().async([&, i] {
                if (!mainQueue().isCurrent())
                    allOnMain = false;
                order.push_back(i);
            });
        }
    });
    ASSERT_TRUE(loop.runUntil([&] { return order.size() == 500; }));
    producer.join();
    EXPECT_TRUE(allOnMain);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(order[i], i);
}

TEST(ManualMainLoop, DropsWhatIsLeftWhenItEnds)
{
    int ran = 0;
    {
        ManualMainLoop loop;
        mainQueue().async([&] { ++ran; });
        mainQueue().asyncAfter(1s, [&] { ++ran; });
    }
    ManualMainLoop next;
    next.advance(5s);
    EXPECT_EQ(ran, 0);
}

TEST(MainQueue, PlainLoopRunsUntilStopped)
{
    std::atomic<int> ran{0};
    std::thread mainThread([&] {
        mainQueue().asyncAfter(20ms, [&] {
            ++ran;
            mainQueue().stop();
        });
        mainQueue().async([&] { ++ran; });
        mainQueue().run();
    });
    mainThread.join();
    EXPECT_EQ(ran.load(), 2);
}

// The application's event loop drives the main queue from outside: the waker tells it that work
// was added (from any thread), and it drains the queue and arms a timer for the next deadline.
// This stand-in does the same with a condition variable.
TEST(MainQueue, EventLoopDriverRunsWorkWhenWokenAndAtDeadlines)
{
    std::mutex mutex;
    std::condition_variable wake;
    bool woken = false; // guarded by mutex
    bool quit = false;  // guarded by mutex
    mainQueue().setWaker([&] {
        std::lock_guard lock(mutex);
        woken = true;
        wake.notify_all();
    });

    std::thread eventLoop([&] {
        mainQueue().bindToCurrentThread();
        std::unique_lock lock(mutex);
        while (!quit) {
            woken = false;
            lock.unlock();
            mainQueue().drain();
            const auto next = mainQueue().nextDeadline();
            lock.lock();
            if (next)
                wake.wait_until(lock, *next, [&] { return woken || quit; });
            else
                wake.wait(lock, [&] { return woken || quit; });
        }
    });

    std::vector<std::string> order; // written on the event loop's thread only
    std::atomic<bool> allOnMain{true};
    DispatchSemaphore done;
    const auto deadline = mainQueue().now() + 30ms;
    std::atomic<bool> delayedRanEarly{false};
    auto record = [&](std::string name) {
        if (!mainQueue().isCurrent())
            allOnMain = false;
        order.push_back(std::move(name));
    };
    mainQueue().asyncAt(deadline, [&] {
        delayedRanEarly = mainQueue().now() < deadline;
        record("delayed");
        done.signal();
    });
    mainQueue().async([&] { record("first"); });
    mainQueue().async([&] {
        record("second");
        mainQueue().async([&] { record("posted by second"); });
    });
    const bool finished = done.waitFor(5s);

    {
        std::lock_guard lock(mutex);
        quit = true;
        wake.notify_all();
    }
    eventLoop.join();
    mainQueue().setWaker(nullptr);

    ASSERT_TRUE(finished);
    // The delayed task may come before the others on a machine slow enough to reach its
    // deadline first; the posted ones keep their order.
    std::vector<std::string> posted;
    std::copy_if(order.begin(), order.end(), std::back_inserter(posted), [](const auto& name) { return name != "delayed"; });
    EXPECT_EQ(posted, (std::vector<std::string>{"first", "second", "posted by second"}));
    EXPECT_EQ(std::count(order.begin(), order.end(), "delayed"), 1);
    EXPECT_TRUE(allOnMain);
    EXPECT_FALSE(delayedRanEarly);
}

} // namespace
} // namespace tandrel
