#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "platform/dispatch/SerialQueue.h"
#include "tests/platform/dispatch/QueueHold.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace tandrel {
namespace {

TEST(DispatchTimer, RepeatsFromItsDeadlinesInVirtualTime)
{
    ManualMainLoop loop;
    std::vector<std::chrono::milliseconds> firedAt;
    const auto start = loop.now();
    auto timer = DispatchTimer::create(mainQueueHandle(), [&] {
        firedAt.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(loop.now() - start));
    });
    timer->schedule(15s, 15s); // the keep-alive shape: first after one interval
    loop.advance(14s);
    EXPECT_TRUE(firedAt.empty());
    loop.advance(47s);
    EXPECT_EQ(firedAt, (std::vector<std::chrono::milliseconds>{15s, 30s, 45s, 60s}));
    timer->cancel();
    loop.advance(60s);
    EXPECT_EQ(firedAt.size(), 4u);
    EXPECT_FALSE(timer->isScheduled());
}

TEST(DispatchTimer, OneShotFiresOnceAndRescheduleReplacesThePendingFiring)
{
    ManualMainLoop loop;
    int fired = 0;
    auto timer = DispatchTimer::create(mainQueueHandle(), [&] { ++fired; });
    timer->schedule(1s);
    timer->schedule(3s); // the 1 s firing is superseded
    loop.advance(2s);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(timer->isScheduled());
    loop.advance(2s);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isScheduled());
    loop.advance(10s);
    EXPECT_EQ(fired, 1);
}

// The silence watchdog's shape: a one-shot firing moved along its grid of 50 ms beats to the first
// beat more than 60 ms away, on a queue that can move it; elsewhere nothing changes. The queue is
// held while the timer is set up, so that the firing waits however slow the machine is, and a
// marker due between the old and the new firing tells them apart by order, not by the clock.
TEST(DispatchTimer, PostponeMovesAOneShotFiringByWholeStepsWhereTheQueueCan)
{
    auto queue = SerialQueue::create("timer");
    std::mutex mutex;
    std::vector<std::string> order;
    auto record = [&](std::string name) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(name));
    };
    std::atomic<int> fired { 0 };
    DispatchSemaphore firing;
    auto timer = DispatchTimer::create(queue, [&] {
        fired.fetch_add(1);
        record("timer");
        firing.signal();
    });
    testing::QueueHold hold(*queue);
    const auto start = queue->now();
    timer->schedule(20ms);
    queue->asyncAt(queue->now() + 40ms, [&] { record("marker"); });
    ASSERT_TRUE(timer->postpone(60ms, 50ms)); // 20 ms + 50 ms: the first beat past 60 ms
    EXPECT_TRUE(timer->postpone(10ms, 50ms)); // already past: stays
    hold.open();
    ASSERT_TRUE(firing.waitFor(5s));
    EXPECT_GE(queue->now() - start, 70ms);
    queue->sync([] {});
    EXPECT_EQ(fired.load(), 1);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(order, (std::vector<std::string> { "marker", "timer" }));
    }
    EXPECT_FALSE(timer->postpone(60ms, 50ms)); // nothing waits any more

    timer->schedule(1s, 1s);
    EXPECT_FALSE(timer->postpone(5s, 1s)); // repeating timers keep their beat
    timer->cancel();

    ManualMainLoop loop;
    int mainFired = 0;
    auto onMain = DispatchTimer::create(mainQueueHandle(), [&] { ++mainFired; });
    onMain->schedule(20ms);
    EXPECT_FALSE(onMain->postpone(60ms, 50ms)); // the main queue cannot move its tasks
    loop.advance(20ms);
    EXPECT_EQ(mainFired, 1);
}

TEST(DispatchTimer, CancelFromItsOwnHandlerStopsTheRepeats)
{
    ManualMainLoop loop;
    int fired = 0;
    std::shared_ptr<DispatchTimer> timer;
    timer = DispatchTimer::create(mainQueueHandle(), [&] {
        if (++fired == 3)
            timer->cancel();
    });
    timer->schedule(0s, 100ms);
    loop.advance(2s);
    EXPECT_EQ(fired, 3);
}

TEST(DispatchTimer, DroppedTimerNeverFires)
{
    ManualMainLoop loop;
    int fired = 0;
    {
        auto timer = DispatchTimer::create(mainQueueHandle(), [&] { ++fired; });
        timer->schedule(1s, 1s);
    }
    loop.advance(5s);
    EXPECT_EQ(fired, 0);
}

// Cancelled from another thread while its handler may be running on its queue: no handler
// starts after cancel() returns, and nothing races (run under TSan).
TEST(DispatchTimer, CancelWhileRunningOnARealQueue)
{
    auto queue = SerialQueue::create("timer");
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> fired{0};
        std::atomic<bool> cancelled{false};
        std::atomic<bool> firedAfterCancel{false};
        DispatchSemaphore firstFire;
        auto timer = DispatchTimer::create(queue, [&] {
            if (cancelled.load())
                firedAfterCancel = true;
            if (fired.fetch_add(1) == 0)
                firstFire.signal();
        });
        timer->schedule(0ms, 200us);
        ASSERT_TRUE(firstFire.waitFor(5s));
        timer->cancel();
        // A handler that passed its check before cancel() may still finish; wait it out.
        queue->sync([] {});
        cancelled = true;
        queue->sync([] {});
        std::this_thread::sleep_for(1ms); // give a stray firing the chance to show itself
        queue->sync([] {});
        EXPECT_FALSE(firedAfterCancel) << "round " << round;
    }
}

} // namespace
} // namespace tandrel
