/*
 * Exercises counting, timeouts and cross-thread wake-ups of semaphores, then uses semaphores as
 * gates and completion flags to check when a group's waits return and its notification runs.
 */
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;

namespace tandrel {
namespace {

TEST(DispatchSemaphore, TimesOutWithoutSignalAndCountsSignals)
{
    DispatchSemaphore semaphore(0);
    EXPECT_FALSE(semaphore.waitFor(10ms));
    semaphore.signal();
    semaphore.signal();
    // A zero timeout only polls: the two stored signals satisfy two waits, and the third finds the
    // count back at 0.
    EXPECT_TRUE(semaphore.waitFor(0ms));
    EXPECT_TRUE(semaphore.waitFor(0ms));
    EXPECT_FALSE(semaphore.waitFor(0ms));

    DispatchSemaphore initial(1);
    EXPECT_TRUE(initial.waitFor(0ms));
}

TEST(DispatchSemaphore, WakesAWaiterOnAnotherThread)
{
    DispatchSemaphore semaphore;
    globalQueue().asyncAfter(5ms, [&] { semaphore.signal(); });
    EXPECT_TRUE(semaphore.waitFor(5s));
}

TEST(DispatchGroup, WaitsForEveryTaskAndNotifiesOnce)
{
    auto notifyQueue = SerialQueue::create("notify");
    DispatchGroup group;
    std::atomic<int> ran{0};
    std::atomic<int> notified{0};
    // Starts at -1 so that a notification that never ran differs from one that ran before any
    // task, which would store 0.
    std::atomic<int> ranWhenNotified{-1};
    DispatchSemaphore gate;
    for (int i = 0; i < 16; ++i) {
        group.async(globalQueue(), [&] {
            gate.waitFor(5s);
            // Passes the signal on, so the single one from the test thread releases all 16 tasks
            // in turn, however many run at once.
            gate.signal();
            ++ran;
        });
    }
    group.notify(*notifyQueue, [&] {
        ranWhenNotified = ran.load();
        ++notified;
    });
    EXPECT_FALSE(group.waitFor(20ms)); // all blocked on the gate
    gate.signal();
    ASSERT_TRUE(group.waitFor(5s));
    // The group's wait may return before the notification has run; this empty task queues behind
    // it on the serial queue.
    notifyQueue->sync([] {});
    EXPECT_EQ(ran.load(), 16);
    EXPECT_EQ(notified.load(), 1);
    EXPECT_EQ(ranWhenNotified.load(), 16);
}

TEST(DispatchGroup, NotifyOnAnEmptyGroupRunsAtOnce)
{
    auto queue = SerialQueue::create("notify");
    DispatchGroup group;
    DispatchSemaphore done;
    group.notify(*queue, [&] { done.signal(); });
    EXPECT_TRUE(done.waitFor(5s));
    group.wait(); // empty: returns at once
}

} // namespace
} // namespace tandrel
